#include "host/engine.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "host/crash_guard.h"

namespace kst {

namespace {

duk_context *g_admin = nullptr;
duk_context *g_main = nullptr;
std::mutex g_request;

thread_local bool t_held = false;
thread_local duk_context *t_current = nullptr;
thread_local char *t_stack_limit = nullptr;
// Saved states of suspended requests on this thread, innermost last. A
// native never calls the engine while suspended, so nesting stays shallow
// (one level per native-to-script re-entry).
constexpr int kMaxSuspended = 256;
alignas(16) thread_local duk_thread_state t_saved[kMaxSuspended];
thread_local int t_depth = 0;

void *alloc_fn(void *, duk_size_t n) {
    AllocatorMark mark;
    return std::malloc(n);
}
void *realloc_fn(void *, void *p, duk_size_t n) {
    AllocatorMark mark;
    return std::realloc(p, n);
}
void free_fn(void *, void *p) {
    AllocatorMark mark;
    std::free(p);
}
void fatal_fn(void *, const char *msg) {
    std::fprintf(stderr, "kestun: fatal engine error: %s\n", msg ? msg : "(none)");
    std::fflush(nullptr);
    std::abort();
}

std::string stash_key(uint64_t id) { return "t" + std::to_string(id); }

} // namespace

uint64_t os_thread_id() { return uint64_t(syscall(SYS_gettid)); }

void stack_limit_init() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
        // Keep a margin for the natives and the C library below the check.
        size_t margin = size > (1u << 20) ? (128u << 10) : size / 8;
        t_stack_limit = static_cast<char *>(addr) + margin;
    }
    pthread_attr_destroy(&attr);
}

duk_context *engine_setup() {
    if (g_admin) return g_main;
    stack_limit_init();
    request_begin();
    g_admin = duk_create_heap(alloc_fn, realloc_fn, free_fn, nullptr, fatal_fn);
    if (!g_admin) {
        std::fprintf(stderr, "kestun: unable to create the engine\n");
        std::exit(1);
    }
    g_main = thread_context_create(os_thread_id());
    set_current_context(g_main);
    return g_main;
}

void engine_teardown() {
    if (!g_admin) return;
    set_current_context(nullptr);
    duk_destroy_heap(g_admin);
    g_admin = g_main = nullptr;
    // Script threads still alive are abandoned, not joined: the request
    // stays taken, so none of them can resume on the destroyed heap before
    // the process ends.
}

duk_context *main_context() { return g_main; }
duk_context *admin_context() { return g_admin; }

void request_begin() {
    g_request.lock();
    t_held = true;
}

bool request_try_begin() {
    if (!g_request.try_lock()) return false;
    t_held = true;
    return true;
}

void request_end() {
    t_held = false;
    g_request.unlock();
}

bool request_held_here() { return t_held; }

int request_suspend(duk_context *cx) {
    if (t_depth >= kMaxSuspended) {
        std::fprintf(stderr, "kestun: request suspended too deeply\n");
        std::abort();
    }
    duk_suspend(cx, &t_saved[t_depth]);
    int token = ++t_depth;
    t_held = false;
    g_request.unlock();
    return token;
}

void request_resume(duk_context *cx, int token) {
    g_request.lock();
    t_held = true;
    duk_resume(cx, &t_saved[token - 1]);
    t_depth = token - 1;
}

duk_context *thread_context_create(uint64_t id) {
    duk_context *a = g_admin;
    duk_push_heap_stash(a);
    duk_push_thread(a);
    duk_context *t = duk_get_context(a, -1);
    std::string key = stash_key(id);
    duk_put_prop_lstring(a, -2, key.data(), key.size());
    duk_pop(a);
    return t;
}

void thread_context_release(uint64_t id) {
    duk_context *a = g_admin;
    duk_push_heap_stash(a);
    std::string key = stash_key(id);
    duk_del_prop_lstring(a, -1, key.data(), key.size());
    duk_pop(a);
}

duk_context *current_context() { return t_current; }
void set_current_context(duk_context *cx) { t_current = cx; }

} // namespace kst

// Called by the engine before deepening native recursion: a nonzero answer
// becomes a RangeError instead of a stack overflow.
extern "C" int kst_native_stack_check(void) {
    char here;
    return kst::t_stack_limit && &here < kst::t_stack_limit;
}
