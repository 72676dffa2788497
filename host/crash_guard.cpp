/*
 * Turns an access fault (SIGSEGV or SIGBUS) during a script evaluation into a log file named after
 * the local time, then ends the process with status 1. GuardedEvaluation objects form a per-thread
 * chain whose innermost entry supplies the source name. AllocatorMark counts allocator depth on
 * the thread. crash_guard_thread_init installs the handlers once per process and gives each thread
 * an alternate signal stack. The handler reads the engine's call stack only outside the allocator
 * and only while this thread holds the request lock.
 */
#include "host/crash_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "host/engine.h"

namespace kst {

namespace {

// These two are shared by all threads: crash_guard_set_logging switches logging, and g_crashing
// lets only the first fault run the handler.
std::atomic<bool> g_logging{true};
std::atomic<int> g_crashing{0};
thread_local GuardedEvaluation *t_eval = nullptr;
thread_local int t_in_alloc = 0;
thread_local bool t_altstack = false;
std::once_flag g_install_once;

// The code an access fault carries in the log, whatever the signal.
constexpr unsigned kAccessViolation = 0xC0000005u;

// Retries short writes, and stops without a report on an error or a zero-length write.
void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

// Innermost frame that belongs to a script (natives have no file name).
bool innermost_script_frame(duk_context *cx, char *file, size_t fileSize, long *line) {
    // Walks outward from the innermost entry until Duktape returns undefined past the outermost
    // one, or for at most 9999 levels.
    for (duk_int_t level = -1; level > -10000; level--) {
        duk_inspect_callstack_entry(cx, level);
        if (duk_is_undefined(cx, -1)) {
            duk_pop(cx);
            return false;
        }
        duk_get_prop_string(cx, -1, "lineNumber");
        long ln = long(duk_get_int(cx, -1));
        duk_pop(cx);
        duk_get_prop_string(cx, -1, "function");
        duk_get_prop_string(cx, -1, "fileName");
        const char *fn = duk_get_string(cx, -1);
        // Index -2 is the function, under its fileName; a C function is skipped even when a
        // fileName is present.
        bool found = fn && !duk_is_c_function(cx, -2);
        if (found) {
            std::snprintf(file, fileSize, "%s", fn);
            *line = ln;
        }
        duk_pop_3(cx);
        if (found) return true;
    }
    return false;
}

void on_fault(int, siginfo_t *si, void *) {
    // Any fault after the first, in any thread or inside this handler, exits at once.
    if (g_crashing.exchange(1)) _exit(1);
    GuardedEvaluation *ev = t_eval;
    if (!g_logging.load() || !ev) {
        std::fflush(nullptr);
        _exit(1);
    }
    char stamp[19];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tmv);
    char name[260];
    std::snprintf(name, sizeof name, "core_dump_%s.log", stamp);
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        // What is known without the engine goes out first, in case looking
        // into the engine faults again.
        char head[64];
        int n = std::snprintf(head, sizeof head, "Core exception (0x%08X) in '", kAccessViolation);
        write_all(fd, head, size_t(n));
        write_all(fd, ev->source, std::strlen(ev->source));
        write_all(fd, "' from '", 8);
        char file[1024] = "";
        long line = 0;
        bool have = false;
        // When this thread lacks the request, it is taken without waiting. If that fails, or no
        // script frame is found, the partial log is closed and removed.
        if (t_in_alloc == 0 && (request_held_here() || request_try_begin()))
            have = innermost_script_frame(ev->cx, file, sizeof file, &line);
        if (!have) {
            ::close(fd);
            ::unlink(name);
        } else {
            char tail[1200];
            n = std::snprintf(tail, sizeof tail, "%s' -> %ld\nfrom (0x%08lX)", file, line,
                              (unsigned long)(uintptr_t)si->si_addr);
            write_all(fd, tail, size_t(n));
            ::close(fd);
        }
    }
    std::fflush(nullptr);
    _exit(1);
}

void install_handlers() {
#ifndef KESTUN_SANITIZER_BUILD
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    // SA_ONSTACK runs the handler on the thread's alternate stack, which lets a fault from stack
    // exhaustion still be handled.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
#endif
}

} // namespace

void crash_guard_thread_init(void *stack, size_t size) {
    std::call_once(g_install_once, install_handlers);
#ifndef KESTUN_SANITIZER_BUILD
    if (t_altstack) return;
    // A fault from stack exhaustion needs a stack of its own to be handled.
    if (!stack) {
        size = 64 * 1024;
        stack = std::malloc(size);  // the main thread's, kept for the process
    }
    stack_t ss;
    ss.ss_sp = stack;
    ss.ss_size = size;
    ss.ss_flags = 0;
    // t_altstack is set only when sigaltstack accepted the stack, so a repeat call returns early
    // and crash_guard_thread_exit knows whether to disable it.
    if (ss.ss_sp && sigaltstack(&ss, nullptr) == 0) t_altstack = true;
#else
    (void)stack;
    (void)size;
#endif
}

void crash_guard_thread_exit() {
#ifndef KESTUN_SANITIZER_BUILD
    if (!t_altstack) return;
    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    t_altstack = false;
#endif
}

void crash_guard_set_logging(bool on) { g_logging.store(on); }

// Each guard saves the previous innermost one and restores it on destruction, so guards must end
// in reverse order of creation.
GuardedEvaluation::GuardedEvaluation(duk_context *c, const char *s) : cx(c), source(s), prev(t_eval) {
    t_eval = this;
}
GuardedEvaluation::~GuardedEvaluation() { t_eval = prev; }

AllocatorMark::AllocatorMark() { t_in_alloc++; }
AllocatorMark::~AllocatorMark() { t_in_alloc--; }

} // namespace kst
