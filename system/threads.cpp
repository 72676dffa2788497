// Script threads and mutexes.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/bytes.h"
#include "host/crash_guard.h"
#include "host/engine.h"
#include "host/reporter.h"
#include "system/system.h"

namespace kst {

namespace {

// Each native-to-script re-entry takes about a kilobyte of C stack; 2 MiB
// is address space, not memory, until it is used.
constexpr size_t kThreadStack = 2u << 20;

// This is the hand-off record between sys_createThread and thread_body. The creator waits on cv
// until started is true, then reads id and deletes the record.
struct ThreadStart {
    std::string source;
    std::mutex m;
    std::condition_variable cv;
    uint64_t id = 0;
    bool started = false;
};

void *thread_body(void *arg) {
    // The creator waits for our id, then forgets the start record's sync
    // part; the source stays ours.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(arg));
    // The source is moved out first because the creator may free the record as soon as it sees
    // started.
    std::string source = std::move(start->source);
    uint64_t id = os_thread_id();
    {
        std::lock_guard<std::mutex> lk(start->m);
        start->id = id;
        start->started = true;
        start->cv.notify_one();
    }
    // The record is released, not deleted, because the waiting creator deletes it. After the
    // notify, this thread must not touch start.
    start.release();  // the creator owns it from here and frees it

    stack_limit_init();
    // On this thread's own stack: an overflow faults at the other end.
    char altstack[64 * 1024];
    crash_guard_thread_init(altstack, sizeof altstack);

    // The order matters. The mutexes still owned are handed on before the context is released, so
    // their waiters take them as abandoned.
    request_begin();
    duk_context *cx = thread_context_create(id);
    set_current_context(cx);
    evaluate_source(cx, "runThread", source.c_str(), source.size(), nullptr);
    set_current_context(nullptr);
    mutexes_release_owner(id);
    thread_context_release(id);
    request_end();
    crash_guard_thread_exit();
    return nullptr;
}

// This is a recursive mutex: owner 0 means free, and depth counts the owner's nested locks.
struct ScriptMutex {
    uint64_t owner = 0;
    int depth = 0;
    bool abandoned = false;  // the last owner ended without unlocking
    bool destroyed = false;
    std::condition_variable cv;
};

// The table and every mutex's state are guarded by one lock; a wait always
// happens with the engine request left.
std::mutex g_table_lock;
// The mutexes are held by shared_ptr so that a waiter keeps its mutex alive after destroyMutex
// erases it from the table.
std::unordered_map<int64_t, std::shared_ptr<ScriptMutex>> g_table;
// Numbers start at 1 and are never reused. Because of that, the 0 returned by mutex_number never
// names a mutex.
int64_t g_next_mutex = 1;

// Undefined, null, booleans and NaN give 0. Other numbers are truncated, so 2.7 gives 2.
int64_t mutex_number(duk_context *cx, kst_value v) {
    if (v == KST_VOID || v == KST_NULL || v == KST_TRUE || v == KST_FALSE) return 0;
    double d = arg_number(cx, v);
    return d == d ? int64_t(d) : 0;
}

} // namespace

// Returns the new thread's id, or -1 if pthread_create fails. The thread is detached, so nothing
// joins it.
KST_NATIVE(sys_createThread) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.createThread(<function>)");
    auto *start = new ThreadStart;
    start->source = get_bytes(cx, real_index(cx, argv[0]));
    double result = -1;
    {
        // The engine request is left while waiting, so the new thread can begin its own request.
        RequestGap gap(cx);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kThreadStack);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t t;
        if (pthread_create(&t, &attr, thread_body, start) == 0) {
            std::unique_lock<std::mutex> lk(start->m);
            start->cv.wait(lk, [&] { return start->started; });
            result = double(start->id);
        }
        pthread_attr_destroy(&attr);
    }
    delete start;
    duk_push_number(cx, result);
    *rval = duk_get_top_index(cx);
    return 1;
}

KST_NATIVE(sys_createMutex) {
    (void)self; (void)argc; (void)argv;
    int64_t n;
    {
        std::lock_guard<std::mutex> lk(g_table_lock);
        n = g_next_mutex++;
        g_table[n] = std::make_shared<ScriptMutex>();
    }
    duk_push_number(cx, double(n));
    *rval = duk_get_top_index(cx);
    return 1;
}

// An absent or negative timeout waits forever. Returns 1 when locked. Returns 0 on timeout, on an
// unknown number, on destruction, or when an abandoned mutex was taken over; in that last case the
// caller does own it, at depth 1.
KST_NATIVE(sys_lockMutex) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.lockMutex(<mutex>, [timeout])");
    int64_t n = mutex_number(cx, argv[0]);
    int32_t timeout = -1;
    if (argc > 1 && argv[1] != KST_VOID) timeout = arg_int32(cx, argv[1]);
    uint64_t me = os_thread_id();
    int result = 0;
    {
        RequestGap gap(cx);
        std::unique_lock<std::mutex> lk(g_table_lock);
        auto it = g_table.find(n);
        if (it != g_table.end()) {
            std::shared_ptr<ScriptMutex> m = it->second;
            // Including destroyed in the predicate is what lets destroyMutex wake these waiters.
            auto free_or_mine = [&] { return m->destroyed || m->owner == 0 || m->owner == me; };
            bool ready;
            if (timeout < 0)
                m->cv.wait(lk, free_or_mine), ready = true;
            else
                ready = m->cv.wait_for(lk, std::chrono::milliseconds(timeout), free_or_mine);
            if (ready && !m->destroyed) {
                if (m->owner == me) {
                    m->depth++;
                    result = 1;
                } else {
                    m->owner = me;
                    m->depth = 1;
                    // For example, if thread A ends while holding mutex 3, thread B's next
                    // lockMutex(3) returns 0 but B now owns 3.
                    result = m->abandoned ? 0 : 1;
                    m->abandoned = false;
                }
            }
        }
    }
    duk_push_int(cx, result);
    *rval = duk_get_top_index(cx);
    return 1;
}

// A thread that is not the owner changes nothing. Only when the depth reaches 0 is the mutex
// freed, and one waiter woken.
static void release_one(const std::shared_ptr<ScriptMutex> &m, uint64_t me) {
    if (m->owner != me) return;
    if (--m->depth <= 0) {
        m->owner = 0;
        m->depth = 0;
        m->cv.notify_one();
    }
}

// An unknown number, or a mutex owned by another thread, is silently ignored, and no result is
// set.
KST_NATIVE(sys_unlockMutex) {
    (void)self; (void)rval;
    requireArgs(host_api(), cx, argc, 1, "System.unlockMutex(<mutex>)");
    int64_t n = mutex_number(cx, argv[0]);
    uint64_t me = os_thread_id();
    std::lock_guard<std::mutex> lk(g_table_lock);
    auto it = g_table.find(n);
    if (it != g_table.end()) release_one(it->second, me);
    return 1;
}

// The mutex is destroyed whoever owns it. The caller's own level is released first.
KST_NATIVE(sys_destroyMutex) {
    (void)self; (void)rval;
    requireArgs(host_api(), cx, argc, 1, "System.destroyMutex(<mutex>)");
    int64_t n = mutex_number(cx, argv[0]);
    uint64_t me = os_thread_id();
    std::lock_guard<std::mutex> lk(g_table_lock);
    auto it = g_table.find(n);
    if (it == g_table.end()) return 1;
    release_one(it->second, me);
    // Waiters wake and fail: the number is gone.
    it->second->destroyed = true;
    it->second->cv.notify_all();
    g_table.erase(it);
    return 1;
}

// This is called from thread_body when a thread ends. Setting abandoned makes the next locker's
// lockMutex return 0.
void mutexes_release_owner(uint64_t thread) {
    std::lock_guard<std::mutex> lk(g_table_lock);
    for (auto &kv : g_table) {
        ScriptMutex &m = *kv.second;
        if (m.owner == thread) {
            m.owner = 0;
            m.depth = 0;
            m.abandoned = true;
            m.cv.notify_one();
        }
    }
}

} // namespace kst
