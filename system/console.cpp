// Console, evaluation and process basics of System.
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/bytes.h"
#include "host/engine.h"
#include "host/reporter.h"
#include "system/system.h"

namespace kst {


KST_NATIVE(sys_evaluate) {
    (void)self;
    requireArgs(host_api(), cx, argc, 2, "System.evaluate(<script file name>, <script source>)");
    std::string file = get_bytes(cx, real_index(cx, argv[0]));
    std::string src = get_bytes(cx, real_index(cx, argv[1]));
    kst_value result;
    if (!evaluate_source(cx, file.c_str(), src.c_str(), src.size(), &result)) {
        // The evaluated text's exception reaches our caller as its own.
        duk_dup(cx, real_index(cx, result));
        duk_throw(cx);
    }
    *rval = result;
    return 1;
}

KST_NATIVE(sys_openConsole) {
    (void)cx; (void)self; (void)argc; (void)argv; (void)rval;
    // A Linux process already has its terminal; what remains is to make the
    // three streams unbuffered so everything printed shows at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return 1;
}

KST_NATIVE(sys_print) {
    (void)self; (void)rval;
    requireArgs(host_api(), cx, argc, 1, "System.print(<msg>)");
    std::string msg = get_bytes(cx, real_index(cx, argv[0]));
    msg.push_back('\n');
    std::fwrite(msg.data(), 1, msg.size(), stdout);
    return 1;
}

KST_NATIVE(sys_getchar) {
    (void)self; (void)argc; (void)argv;
    int c;
    {
        RequestGap gap(cx);
        c = std::fgetc(stdin);
    }
    char ch = char(c == EOF ? 255 : c);
    push_bytes(cx, &ch, 1);
    *rval = duk_get_top_index(cx);
    return 1;
}

KST_NATIVE(sys_getInput) {
    (void)self; (void)argc; (void)argv;
    char buf[256];
    bool got;
    {
        RequestGap gap(cx);
        got = std::fgets(buf, sizeof buf, stdin) != nullptr;
        if (got) {
            size_t n = std::strlen(buf);
            // Drop the rest of a line longer than the buffer.
            if (n == sizeof buf - 1 && buf[n - 1] != '\n') {
                int c;
                while ((c = std::fgetc(stdin)) != EOF && c != '\n') {}
            }
        }
    }
    // At the end of input there is no line: the empty text.
    if (!got) buf[0] = 0;
    push_bytes(cx, buf, std::strlen(buf));
    *rval = duk_get_top_index(cx);
    return 1;
}

KST_NATIVE(sys_sleep) {
    (void)self; (void)rval;
    requireArgs(host_api(), cx, argc, 1, "System.sleep(<msDelay>)");
    int32_t ms = arg_int32(cx, argv[0]);
    RequestGap gap(cx);
    if (ms > 0) {
        struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0) {}
    } else {
        sched_yield();
    }
    return 1;
}

KST_NATIVE(sys_gc) {
    (void)self; (void)argc; (void)argv; (void)rval;
    duk_gc(cx, 0);
    return 1;
}

KST_NATIVE(sys_exit) {
    (void)self; (void)rval;
    int32_t code = (argc > 0 && argv[0] != KST_VOID) ? arg_int32(cx, argv[0]) : 0;
    // Streams are flushed, but nothing is torn down under threads that may
    // still be running script.
    std::fflush(nullptr);
    _exit(code);
}

// The system name: the kernel's name and release as "Linux/6.01.00"
// (major, two-digit minor, two-digit patch level of `uname -r`).
static std::string sys_name() {
    struct utsname u;
    if (uname(&u) != 0) return "Unknown/0.00.00";
    int major = 0, minor = 0, patch = 0;
    std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s/%d.%02d.%02d", u.sysname, major, minor, patch);
    return buf;
}

KST_NATIVE(sys_getSysName) {
    (void)self;
    std::string name = sys_name();
    if (argc > 0 && argv[0] != KST_VOID) {
        std::string want = get_bytes(cx, real_index(cx, argv[0]));
        *rval = KST_BOOL(name.find(want) != std::string::npos);
    } else {
        push_bytes(cx, name);
        *rval = duk_get_top_index(cx);
    }
    return 1;
}

KST_NATIVE(sys_getLocale) {
    (void)self;
    const char *now;
    if (argc > 0 && argv[0] != KST_VOID) {
        std::string want = get_bytes(cx, real_index(cx, argv[0]));
        now = std::setlocale(LC_ALL, want.c_str());
    } else {
        now = std::setlocale(LC_ALL, "");
    }
    if (!now) now = std::setlocale(LC_ALL, nullptr);
    push_bytes(cx, now ? now : "C", std::strlen(now ? now : "C"));
    *rval = duk_get_top_index(cx);
    return 1;
}

KST_NATIVE(sys_getPID) {
    (void)self; (void)argc; (void)argv;
    duk_push_number(cx, double(getpid()));
    *rval = duk_get_top_index(cx);
    return 1;
}

} // namespace kst
