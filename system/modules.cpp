// Extension modules: shared libraries exporting initModule, loaded for the
// life of the process.
#include <dlfcn.h>

#include <cstdio>

#include "host/bytes.h"
#include "platform/fs.h"
#include "system/system.h"

namespace kst {

// Loads the library and lets its initModule register itself with the context and host API; on
// failure it prints the path as the script wrote it and returns false.
KST_NATIVE(sys_loadModule) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.loadModule(<path>)");
    duk_idx_t p = real_index(cx, argv[0]);
    std::string path = native_path(get_text(cx, p));
    std::string shown = get_bytes(cx, p);
    // RTLD_NOW makes an unresolved symbol fail the load here rather than at a later call.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::printf("Unable to load module '%s'\n", shown.c_str());
        std::fflush(stdout);
        *rval = KST_FALSE;
        return 1;
    }
    auto init = reinterpret_cast<kst_init_module>(dlsym(lib, "initModule"));
    if (!init) {
        std::printf("Unable to init module '%s'\n", shown.c_str());
        std::fflush(stdout);
        *rval = KST_FALSE;
        return 1;
    }
    init(cx, host_api());
    *rval = KST_TRUE;
    return 1;
}

} // namespace kst
