// The engine: one Duktape heap, an admin context that never runs script,
// one Duktape thread per OS thread on the shared global object, and the
// process-wide request lock.
#pragma once
#include <cstdint>
#include <string>
#include "host/host_api.h"

namespace kst {

// Creates the heap, the admin context and the main thread's context; fills
// the host API table and makes System and File. Returns the main context,
// held in the request by the calling thread.
duk_context *engine_setup();
// Destroys the heap (finalizers run on the calling thread).
void engine_teardown();

duk_context *main_context();
duk_context *admin_context();
const kst_host_api *host_api();

// The request lock. begin/end take and give it for a whole script run;
// suspend/resume leave it around a blocking call (duk_suspend/duk_resume on
// the same OS thread).
void request_begin();
void request_end();
int request_suspend(duk_context *cx);
void request_resume(duk_context *cx, int token);
bool request_held_here();
bool request_try_begin();

// RAII gap around a blocking call; nothing inside may touch the engine.
class RequestGap {
public:
    explicit RequestGap(duk_context *cx) : cx_(cx), token_(request_suspend(cx)) {}
    ~RequestGap() { request_resume(cx_, token_); }
    RequestGap(const RequestGap &) = delete;
    RequestGap &operator=(const RequestGap &) = delete;
private:
    duk_context *cx_;
    int token_;
};

// A Duktape thread for the calling OS thread, kept in the heap stash under
// `id` until thread_context_release. Needs the request.
duk_context *thread_context_create(uint64_t id);
void thread_context_release(uint64_t id);

// The context running script on this OS thread (null outside script).
duk_context *current_context();
void set_current_context(duk_context *cx);

// Per-thread native stack bound for the engine's recursion check.
void stack_limit_init();

// Thread identifiers as the OS gives them.
uint64_t os_thread_id();

} // namespace kst
