// Reading the properties of a request object handed to a System native
// (service configuration, registry request, shortcut description). A
// property that is undefined counts as absent; an argument that is not an
// object has no properties.
#pragma once
#include <string>
#include "host/bytes.h"
#include "host/native.h"

namespace kst {

inline bool has_props(duk_context *cx, duk_idx_t obj) {
    return duk_is_object(cx, obj) || duk_is_string(cx, obj) || duk_is_number(cx, obj) || duk_is_boolean(cx, obj);
}

// Pushes obj[name] (undefined when obj has no properties); caller pops.
inline void push_prop(duk_context *cx, duk_idx_t obj, const char *name) {
    if (has_props(cx, obj))
        duk_get_prop_string(cx, obj, name);
    else
        duk_push_undefined(cx);
}

// The property's text as UTF-8; false (and *out untouched) when absent.
inline bool prop_text(duk_context *cx, duk_idx_t obj, const char *name, std::string *out) {
    push_prop(cx, obj, name);
    bool present = !duk_is_undefined(cx, -1);
    if (present) *out = get_text(cx, -1);
    duk_pop(cx);
    return present;
}

// The property's 8-bit form; false when absent.
inline bool prop_bytes(duk_context *cx, duk_idx_t obj, const char *name, std::string *out) {
    push_prop(cx, obj, name);
    bool present = !duk_is_undefined(cx, -1);
    if (present) *out = get_bytes(cx, -1);
    duk_pop(cx);
    return present;
}

inline double prop_number(duk_context *cx, duk_idx_t obj, const char *name, double def) {
    push_prop(cx, obj, name);
    double d = duk_is_undefined(cx, -1) ? def : duk_to_number(cx, -1);
    duk_pop(cx);
    return d;
}

// A number converted to a 32-bit integer, truncating toward zero.
inline int32_t prop_int32(duk_context *cx, duk_idx_t obj, const char *name, int32_t def) {
    push_prop(cx, obj, name);
    int32_t v = duk_is_undefined(cx, -1) ? def : duk_to_int32(cx, -1);
    duk_pop(cx);
    return v;
}

} // namespace kst
