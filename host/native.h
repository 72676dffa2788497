// Helpers for the host's own natives, which follow the same convention as a
// module's (host_api.h) and may also call the engine directly.
#pragma once
#include <cstdint>
#include <string>
#include "host/host_api.h"
#include "modules/module_glue.h"

namespace kst {

// The table handed to System, File and every module.
const kst_host_api *host_api();

// The value at v on the stack (pushing the constant for a pseudo-value) as
// a real index; and the other way round.
duk_idx_t real_index(duk_context *cx, kst_value v);
kst_value classify(duk_context *cx, duk_idx_t idx);

// Wraps a native into a Duktape function and pushes it.
void push_native(duk_context *cx, kst_native fn, int nargs, const char *name);

// The argument-count check of every native, shared with the modules:
// requireArgs(host_api(), cx, argc, min, usage).
using kstmod::requireArgs;

// The former spelling, kept only until file/ is on requireArgs.
inline void require_args(duk_context *cx, int argc, int min, const char *usage) {
    requireArgs(host_api(), cx, argc, min, usage);
}

// Throws a script Error with the given message.
[[noreturn]] void throw_error(duk_context *cx, const std::string &msg);

// Defines obj[name] = value at top of stack (popped), enumerable and
// read-only, the attributes natives give to what they build.
void def_readonly(duk_context *cx, duk_idx_t obj, const char *name);

bool is_absent(kst_value v);

// An argument converted as natives convert numbers: to a double, or to a
// 32-bit integer truncated toward zero.
double arg_number(duk_context *cx, kst_value v);
int32_t arg_int32(duk_context *cx, kst_value v);

} // namespace kst

#define KST_NATIVE(fn) \
    int fn(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval)
