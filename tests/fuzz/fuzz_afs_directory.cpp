// The archive directory's text form: whatever parse_directory accepts,
// directory_text writes back as text it accepts again, unchanged from then
// on (the packer and the reader share these two).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file/afs_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace kst::afs;
    std::string text(reinterpret_cast<const char *>(data), size), err;
    std::vector<Entry> entries;
    if (!parse_directory(text, entries, err)) return 0;
    std::string written = directory_text(entries);
    std::vector<Entry> again;
    if (!parse_directory(written, again, err)) {
        std::fprintf(stderr, "afs_directory: written text refused (%s):\n%s\n", err.c_str(), written.c_str());
        std::abort();
    }
    std::string rewritten = directory_text(again);
    if (rewritten != written) {
        std::fprintf(stderr, "afs_directory: text changed on reading back:\n%s\n---\n%s\n", written.c_str(),
                     rewritten.c_str());
        std::abort();
    }
    return 0;
}
