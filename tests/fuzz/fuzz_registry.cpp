// The registry store's file: the input is a root's store file. Reading it
// either works or gives RegistryDamaged; a file that reads can be changed,
// and the change reads back from the file written.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry_store.h"

namespace {

std::string g_dir;

int remove_one(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// The scratch store goes when the fuzzer ends normally.
void remove_scratch() {
    if (!g_dir.empty()) nftw(g_dir.c_str(), remove_one, 8, FTW_DEPTH | FTW_PHYS);
}

void fail(const std::string &what) {
    std::fprintf(stderr, "registry: %s\n", what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace kst;
    static std::string file;
    if (file.empty()) {
        char dir[] = "/tmp/kestun-fuzz-registry.XXXXXX";
        if (!mkdtemp(dir)) fail("no scratch folder");
        g_dir = dir;
        std::atexit(remove_scratch);
        setenv("KESTUN_REGISTRY_DIR", dir, 1);
        file = registry_file(RegRoot::LocalMachine);
    }
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fail("cannot write " + file);

    std::vector<std::string> keys;
    try {
        registry_enum(RegRoot::LocalMachine, "", &keys);
    } catch (const RegistryDamaged &) {
        return 0;
    }
    try {
        std::string value;
        for (size_t i = 0; i < keys.size() && i < 4; i++) {
            std::vector<std::string> sub;
            registry_enum(RegRoot::LocalMachine, keys[i], &sub);
            registry_get(RegRoot::LocalMachine, keys[i], "", &value);
        }
        if (!registry_set(RegRoot::LocalMachine, "Fuzz\\Key", "Name", "data\t\\\n"))
            fail("a store that reads cannot be changed");
        if (!registry_get(RegRoot::LocalMachine, "fuzz\\KEY", "name", &value) || value != "data\t\\\n")
            fail("a value set does not read back");
        std::vector<std::string> again;
        registry_enum(RegRoot::LocalMachine, "", &again);
        if (again.size() < keys.size()) fail("keys lost when the store was written");
    } catch (const RegistryDamaged &e) {
        fail(std::string("the store we wrote reads as damaged: ") + e.what());
    }
    return 0;
}
