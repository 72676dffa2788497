// Crash guard: an access fault during a script evaluation leaves a crash
// log naming the script and line that ran, then ends the process with 1.
#pragma once
#include <cstddef>
#include "duktape.h"

namespace kst {

// Installs the process-wide handlers (once) and this thread's alternate
// signal stack (stack null: one is allocated); call on every thread that
// runs script, and crash_guard_thread_exit before a given stack goes away.
void crash_guard_thread_init(void *stack = nullptr, size_t size = 0);
void crash_guard_thread_exit();
// The service's stop turns logging off: faults while stopping leave no log.
void crash_guard_set_logging(bool on);

// Marks an evaluation in progress on this thread (nests).
class GuardedEvaluation {
public:
    GuardedEvaluation(duk_context *cx, const char *source);
    ~GuardedEvaluation();
    GuardedEvaluation(const GuardedEvaluation &) = delete;
    GuardedEvaluation &operator=(const GuardedEvaluation &) = delete;
    duk_context *cx;
    const char *source;
    GuardedEvaluation *prev;
};

// Marks allocator activity: the engine is not inspected after a fault there.
class AllocatorMark {
public:
    AllocatorMark();
    ~AllocatorMark();
};

} // namespace kst
