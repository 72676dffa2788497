// A test module: its initModule does what the global crashMode says.
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "host_api.h"

// Faults through a null pointer on the thread that initModule starts in "thread" mode, not on the
// thread that called initModule.
static void *fault_without_script(void *) {
    volatile int *p = nullptr;
    *p = 1;
    return nullptr;
}

extern "C" void initModule(duk_context *cx, const kst_host_api *api) {
    kst_value global = api->JS_GetGlobalObject(cx);
    const char *mode = api->getBytesProperty(cx, global, "crashMode", "count");
    if (std::strcmp(mode, "segv") == 0) {
        volatile int *p = nullptr;
        *p = 1;
    } else if (std::strcmp(mode, "thread") == 0) {
        pthread_t t;
        pthread_create(&t, nullptr, fault_without_script, nullptr);
        pthread_join(t, nullptr);
    } else {
        // Any other mode, the default "count" included, adds one to the global initCount (0 when
        // absent), so each load can be counted.
        double n = api->getNumberProperty(cx, global, "initCount", 0);
        api->JS_DefineProperty(cx, global, "initCount", api->newNumber(cx, n + 1), nullptr, nullptr,
                               KST_PROP_ENUMERATE);
    }
}
