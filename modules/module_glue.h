// Small helpers over the host API table for the extension modules, and the
// one argument-count check that every native (the host's own included)
// uses. Each module defines its own kstmod::api (modules are loaded
// separately); the host never uses the helpers that read it.
#ifndef KESTUN_MODULE_GLUE_H
#define KESTUN_MODULE_GLUE_H

#include "host/host_api.h"

#include <string>

namespace kstmod {

extern const kst_host_api *api;

// Throws "Native function format error: <usage>" when a native got fewer
// than min arguments. The table is passed so the host's natives use it too.
inline void requireArgs(const kst_host_api *table, duk_context *cx, int argc, int min, const char *usage) {
    if (argc < min) table->JS_ReportError(cx, "Native function format error: %s", usage);
}

// Runs fn outside the engine request. fn must not touch the engine and must
// not throw: other script threads run meanwhile.
template <typename F>
auto outsideRequest(duk_context *cx, F &&fn) -> decltype(fn()) {
    KstOutsideRequest outside(api, cx);
    return fn();
}

inline std::string chars(duk_context *cx, kst_value v) {
    const char *s = api->valueToChars(cx, v);
    return s ? s : "";
}

inline std::string bytes(duk_context *cx, kst_value v) {
    const char *s = api->valueToBytes(cx, v);
    return s ? std::string(s, api->valueToLength(cx, v)) : std::string();
}

inline std::string charsProp(duk_context *cx, kst_value obj, const char *name) {
    kst_value v = api->getProperty(cx, obj, name);
    if (v == KST_VOID || v == KST_NULL) return "";
    return chars(cx, v);
}

inline void setProp(duk_context *cx, kst_value obj, const char *name, kst_value v) {
    api->JS_DefineProperty(cx, obj, name, v, nullptr, nullptr, KST_PROP_ENUMERATE | KST_PROP_READONLY);
}

inline kst_value str(duk_context *cx, const std::string &s) {
    return api->newStringN(cx, s.data(), s.size());
}

} // namespace kstmod

#endif
