// Process entry: the executable's path as argv[0], its folder as the
// current directory, the engine, argv and envp, and the start-up script.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "file/file.h"
#include "host/bootstrap.h"
#include "host/bytes.h"
#include "host/crash_guard.h"
#include "host/engine.h"
#include "host/reporter.h"
#include "platform/fs.h"
#include "system/system.h"

extern char **environ;

namespace {

// Command-line and environment text reaches scripts byte for byte, as
// every text from the system does (host/bytes.h).
void push_os_text(duk_context *cx, const std::string &s) { kst::push_bytes(cx, s); }

const duk_uint_t kPlainGlobal = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_SET_WRITABLE |
                                DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_CLEAR_ENUMERABLE;

void define_argv(duk_context *cx, int argc, char **argv, const std::string &self) {
    duk_push_global_object(cx);
    duk_push_string(cx, "argv");
    duk_push_array(cx);
    // The first element is the resolved executable path rather than the raw argv[0], so scripts
    // see the same path that set the current directory.
    for (int i = 0; i < argc; i++) {
        push_os_text(cx, i == 0 ? self : std::string(argv[i]));
        duk_push_uint(cx, duk_uint_t(i));
        // Moves the index under the value so the stack reads array, key, value as duk_def_prop
        // expects; elements end up enumerable and read-only but still configurable.
        duk_insert(cx, -2);
        duk_def_prop(cx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_SET_ENUMERABLE |
                                 DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
    }
    // Consumes "argv" and the array, leaving global.argv non-enumerable but writable and
    // replaceable.
    duk_def_prop(cx, -3, kPlainGlobal);
    duk_pop(cx);
}

void define_envp(duk_context *cx) {
    if (!environ) return;
    duk_push_global_object(cx);
    duk_push_string(cx, "envp");
    duk_push_object(cx);
    for (char **e = environ; *e; e++) {
        const char *eq = std::strchr(*e, '=');
        // Entries without '=' are skipped; the name is upper-cased before it becomes a key.
        if (!eq) continue;
        std::string name(*e, size_t(eq - *e));
        for (char &c : name) c = char(std::toupper((unsigned char)c));
        push_os_text(cx, name);
        push_os_text(cx, eq + 1);
        // Names that differ only in case collapse; the later one wins.
        duk_def_prop(cx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_SET_ENUMERABLE |
                                 DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
    }
    duk_def_prop(cx, -3, kPlainGlobal);
    duk_pop(cx);
}

} // namespace

int main(int argc, char **argv) {
    std::string self = kst::executable_path();
    // When the executable path cannot be resolved, the raw argv[0] is used for both argv[0] and
    // the directory.
    if (self.empty()) self = argv[0];
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        // A path such as "/kestun" has its slash at 0 and gives "/"; "/opt/k/kestun" gives
        // "/opt/k". A failed chdir is only printed.
        std::string dir = slash == 0 ? "/" : self.substr(0, slash);
        if (chdir(dir.c_str()) != 0) std::perror("kestun: chdir");
    }

    duk_context *cx = kst::engine_setup();
    kst::crash_guard_thread_init();
    const kst_host_api *api = kst::host_api();
    kst::system_init(cx, api);
    kst::file_init(cx, api);
    // Discards whatever the init calls left on the stack before the globals are defined.
    duk_set_top(cx, 0);

    define_argv(cx, argc, argv, self);
    define_envp(cx);

    // With a null result the completion value is popped; a top-level error is printed by
    // report_error, and the process still exits with 0.
    kst::evaluate_source(cx, "startupScript", kst::kBootstrapScript, std::strlen(kst::kBootstrapScript), nullptr);
    std::fflush(nullptr);
    kst::engine_teardown();
    return 0;
}
