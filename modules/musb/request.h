// Leaving the engine request around blocking work. The table entry that
// leaves the request is reached through an overload pair so the module keeps
// building whichever spelling the host header gives that entry.
#ifndef KESTUN_MODULE_REQUEST_H
#define KESTUN_MODULE_REQUEST_H

#include "host_api.h"

namespace kst_request_detail {
template <typename A>
auto suspend(const A *api, duk_context *cx, int) -> decltype(api->JS_SuspendRequest(cx)) {
    return api->JS_SuspendRequest(cx);
}
template <typename A>
int suspend(const A *api, duk_context *cx, long) {
    return api->JS_SuspJS_EndRequest(cx);
}
}  // namespace kst_request_detail

// While one of these lives, the thread is outside the request: no api call,
// nothing that throws.
class OutsideRequest {
public:
    OutsideRequest(const kst_host_api *api, duk_context *cx)
        : api_(api), cx_(cx), token_(kst_request_detail::suspend(api, cx, 0)) {}
    ~OutsideRequest() { api_->JS_ResumeRequest(cx_, token_); }
    OutsideRequest(const OutsideRequest &) = delete;
    OutsideRequest &operator=(const OutsideRequest &) = delete;

private:
    const kst_host_api *api_;
    duk_context *cx_;
    int token_;
};

#endif
