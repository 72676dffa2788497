// The whole-file archive reader: the input is a file that may carry an
// appended archive; File.initAFS locates it and reads its directory, and
// every entry is extracted (fuzzArchive in checks.js).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kScripts[] = {"scripts/libs/utils.js", nullptr};
    static int fd = -1;
    static std::string path;
    kst::fuzz::engine_start(kScripts);
    if (fd < 0) {
        // A file in memory, opened again by its /proc name.
        fd = memfd_create("afs-input", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
    kst::fuzz::report("afs_file", kst::fuzz::engine_call("fuzzArchive",
                                                         reinterpret_cast<const uint8_t *>(path.data()), path.size()));
    return 0;
}
