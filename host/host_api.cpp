/*
 * Builds the host API table through which natives reach the engine. A kst_value is either an
 * absolute value-stack index or one of four constants standing for undefined, null, true and
 * false; real_index and classify convert between the two forms. Natives and finalizers are kept in
 * fixed tables, and each kind is called through one trampoline chosen by the function's magic
 * number. API entries push their results on the caller's value stack and return the index, so a
 * result lives until the native returns. Strings cross through the bytes.h conversions.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/crash_guard.h"
#include "host/engine.h"
#include "host/native.h"
#include "host/reporter.h"

namespace kst {

namespace {

// Natives are found by the function's magic number, an index into this
// table, which is cheaper per call than a property lookup. Entries are only
// added (under the request) and never move.
struct NativeEntry {
    kst_native fn;
    int nargs;
};
// Bounds the trampoline's magic index; each used slot holds a distinct (fn, nargs) pair.
constexpr int kMaxNatives = 32000;
NativeEntry g_natives[kMaxNatives];
int g_native_count = 0;

struct FinalizerEntry {
    kst_finalizer fn;
};
constexpr int kMaxFinalizers = 1024;
FinalizerEntry g_finalizers[kMaxFinalizers];
int g_finalizer_count = 0;

// Duktape's error-code flag that blames the calling script rather than a C
// file (not exported by duktape.h, stable across 2.x).
constexpr duk_errcode_t kNoBlameFileLine = duk_errcode_t(1L << 24);

const char kPrivateKey[] = DUK_HIDDEN_SYMBOL("kstPrivate");

// What an entry leaves on the caller's stack stays there until the native
// returns, so a native building a large result (rows, a walk, a listing)
// grows the stack for as long as it runs. Every entry that pushes first
// makes room for the most it pushes (its result and its temporaries).
constexpr duk_idx_t kEntryRoom = 8;

void make_room(duk_context *cx, duk_idx_t values = kEntryRoom) { duk_require_stack(cx, values); }

// Reuses the slot of an identical (fn, nargs) pair, so defining the same native again takes no new
// slot. Returns -1 once all 32000 slots are used.
int native_slot(kst_native fn, int nargs) {
    for (int i = 0; i < g_native_count; i++)
        if (g_natives[i].fn == fn && g_natives[i].nargs == nargs) return i;
    if (g_native_count >= kMaxNatives) return -1;
    g_natives[g_native_count] = {fn, nargs};
    return g_native_count++;
}

void push_value(duk_context *cx, kst_value v);

// Arguments are padded with undefined up to the declared count. Example: a native declared with
// nargs 2 and called with one argument sees argc 1 and argv[1] == KST_VOID. Up to 8 arguments fit
// the local array; more use a vector.
duk_ret_t trampoline(duk_context *cx) {
    const NativeEntry &e = g_natives[duk_get_current_magic(cx)];
    int argc = int(duk_get_top(cx));
    int slots = argc > e.nargs ? argc : e.nargs;
    duk_set_top(cx, slots);
    kst_value small[8];
    std::vector<kst_value> big;
    kst_value *argv = small;
    if (slots > 8) {
        big.resize(size_t(slots));
        argv = big.data();
    }
    for (int i = 0; i < slots; i++) argv[i] = classify(cx, i);
    // this is pushed just above the arguments, at index slots, so self is an ordinary index unless
    // this is undefined, null or a boolean.
    duk_push_this(cx);
    kst_value self = classify(cx, slots);
    kst_value rval = KST_VOID;
    // rval starts as KST_VOID, so a native that sets nothing returns undefined; a false return
    // throws a generic error instead.
    if (!e.fn(cx, self, argc, argv, &rval))
        throw_error(cx, "native function failed");
    if (rval == KST_VOID) return 0;
    push_value(cx, rval);
    return 1;
}

// Duktape passes the object being finalized at index 0, which is the value handed to the
// finalizer.
duk_ret_t finalizer_trampoline(duk_context *cx) {
    const FinalizerEntry &e = g_finalizers[duk_get_current_magic(cx)];
    e.fn(cx, 0);
    return 0;
}

kst_value pushed(duk_context *cx) { return classify(cx, duk_get_top_index(cx)); }

// Pushes a copy of v (the constant itself for a pseudo-value).
void push_value(duk_context *cx, kst_value v) {
    // A pseudo-value becomes the matching constant; an index is duplicated, so the copy lands on
    // top.
    switch (v) {
    case KST_VOID: duk_push_undefined(cx); break;
    case KST_NULL: duk_push_null(cx); break;
    case KST_TRUE: duk_push_true(cx); break;
    case KST_FALSE: duk_push_false(cx); break;
    default: duk_dup(cx, v);
    }
}

// Text kept alive on the value stack until the native returns.
const char *keep_text(duk_context *cx, const std::string &s) {
    // The buffer is a value-stack slot, so the pointer stays valid as long as the slot does. The
    // added zero ends the text for C readers, which also stop at any embedded zero byte.
    char *p = static_cast<char *>(duk_push_fixed_buffer(cx, s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

kst_value api_getProperty(duk_context *cx, kst_value obj, const char *name) {
    make_room(cx);
    duk_idx_t o = real_index(cx, obj);
    // A non-object gives KST_VOID, and so does a property holding undefined, so the typed property
    // getters return their default in both cases.
    if (!duk_is_object(cx, o)) return KST_VOID;
    push_bytes(cx, name, std::strlen(name));
    duk_get_prop(cx, o);
    return pushed(cx);
}

const char *api_valueToBytes(duk_context *cx, kst_value v) {
    make_room(cx);
    return keep_text(cx, get_bytes(cx, real_index(cx, v)));
}

const char *api_valueToChars(duk_context *cx, kst_value v) {
    make_room(cx);
    return keep_text(cx, get_text(cx, real_index(cx, v)));
}

// Counts characters of the string form; for a byte string made by push_bytes that equals its byte
// count.
size_t api_valueToLength(duk_context *cx, kst_value v) {
    make_room(cx);
    duk_idx_t i = real_index(cx, v);
    if (duk_is_string(cx, i)) return duk_get_length(cx, i);
    duk_dup(cx, i);
    duk_to_string(cx, -1);
    size_t n = duk_get_length(cx, -1);
    duk_pop(cx);
    return n;
}

double api_valueToNumber(duk_context *cx, kst_value v) {
    make_room(cx);
    return arg_number(cx, v);
}

double api_getNumberProperty(duk_context *cx, kst_value obj, const char *name, double def) {
    kst_value v = api_getProperty(cx, obj, name);
    return v == KST_VOID ? def : api_valueToNumber(cx, v);
}

const char *api_getBytesProperty(duk_context *cx, kst_value obj, const char *name, const char *def) {
    kst_value v = api_getProperty(cx, obj, name);
    return v == KST_VOID ? def : api_valueToBytes(cx, v);
}

const char *api_getCharsProperty(duk_context *cx, kst_value obj, const char *name, const char *def) {
    kst_value v = api_getProperty(cx, obj, name);
    return v == KST_VOID ? def : api_valueToChars(cx, v);
}

// bytes takes precedence over chars, and when both are null the result is an empty string.
kst_value api_newString(duk_context *cx, const char *bytes, const char *chars) {
    make_room(cx);
    // UTF-8 text from the system is a byte string like any other text.
    const char *text = bytes ? bytes : chars ? chars : "";
    push_bytes(cx, text, std::strlen(text));
    return duk_get_top_index(cx);
}

kst_value api_newStringN(duk_context *cx, const char *bytes, size_t len) {
    make_room(cx);
    push_bytes(cx, bytes, len);
    return duk_get_top_index(cx);
}

kst_value api_newNumber(duk_context *cx, double d) {
    make_room(cx);
    duk_push_number(cx, d);
    return duk_get_top_index(cx);
}

int api_evaluate(duk_context *cx, const char *fileName, const char *source, kst_value *result) {
    // A null context falls back to the main thread's context.
    if (!cx) cx = main_context();
    make_room(cx);
    return evaluate_source(cx, fileName, source, std::strlen(source), result);
}

kst_value *api_propertyValues(duk_context *cx, kst_value obj) {
    make_room(cx);
    duk_idx_t o = real_index(cx, obj);
    if (!duk_is_object(cx, o)) return nullptr;
    std::vector<std::string> keys;
    // Keys are copied out first and the enumerator is popped, so the value fetches below push one
    // slot per key, reserved just before.
    duk_enum(cx, o, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(cx, -1, 0)) {
        duk_size_t n;
        const char *k = duk_to_lstring(cx, -1, &n);
        keys.emplace_back(k, n);
        duk_pop(cx);
    }
    duk_pop(cx);
    make_room(cx, duk_idx_t(keys.size()) + kEntryRoom);
    // The list is allocated on the engine heap with room for a KST_VOID terminator; an own
    // property holding undefined also reads as KST_VOID.
    kst_value *vec = static_cast<kst_value *>(duk_alloc(cx, (keys.size() + 1) * sizeof(kst_value)));
    if (!vec) return nullptr;
    for (size_t i = 0; i < keys.size(); i++) {
        duk_get_prop_lstring(cx, o, keys[i].data(), keys[i].size());
        vec[i] = pushed(cx);
    }
    vec[keys.size()] = KST_VOID;
    return vec;
}

void define_specs(duk_context *cx, duk_idx_t obj, const kst_property_spec *props,
                  const kst_function_spec *funcs) {
    for (; props && props->name; props++) {
        duk_push_string(cx, props->name);
        duk_push_number(cx, props->number);
        // Every HAVE flag is set, so each attribute is stated outright. Example:
        // KST_PROP_READONLY|KST_PROP_PERMANENT gives a non-enumerable, non-writable,
        // non-configurable property.
        duk_uint_t f = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_HAVE_ENUMERABLE |
                       DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_CONFIGURABLE;
        if (props->attrs & KST_PROP_ENUMERATE) f |= DUK_DEFPROP_ENUMERABLE;
        if (!(props->attrs & KST_PROP_READONLY)) f |= DUK_DEFPROP_WRITABLE;
        if (!(props->attrs & KST_PROP_PERMANENT)) f |= DUK_DEFPROP_CONFIGURABLE;
        duk_def_prop(cx, obj, f);
    }
    for (; funcs && funcs->name; funcs++) {
        push_native(cx, funcs->call, funcs->nargs, funcs->name);
        duk_put_prop_string(cx, obj, funcs->name);
    }
}

// Defines a constructor native and a fresh prototype and links them through constructor and
// prototype. It stores the constructor on the global object under name and returns the prototype's
// index; both values stay on the caller's stack.
kst_value api_initClass(duk_context *cx, const char *name, kst_native ctor, int nargs,
                        const kst_property_spec *props, const kst_function_spec *funcs,
                        const kst_property_spec *staticProps, const kst_function_spec *staticFuncs,
                        kst_finalizer finalize) {
    make_room(cx);
    push_native(cx, ctor, nargs, name);
    duk_idx_t c = duk_get_top_index(cx);
    duk_push_object(cx);
    duk_idx_t p = duk_get_top_index(cx);
    define_specs(cx, p, props, funcs);
    define_specs(cx, c, staticProps, staticFuncs);
    duk_dup(cx, c);
    duk_put_prop_string(cx, p, "constructor");
    duk_dup(cx, p);
    duk_put_prop_string(cx, c, "prototype");
    // The finalizer is set on the prototype, where inheriting objects find it. Once 1024
    // finalizers exist, a new class gets none.
    if (finalize && g_finalizer_count < kMaxFinalizers) {
        int slot = g_finalizer_count++;
        g_finalizers[slot] = {finalize};
        duk_push_c_function(cx, finalizer_trampoline, 2);
        duk_set_magic(cx, -1, slot);
        duk_set_finalizer(cx, p);
    }
    duk_push_global_object(cx);
    duk_dup(cx, c);
    duk_put_prop_string(cx, -2, name);
    duk_pop(cx);
    return p;
}

kst_value api_newObject(duk_context *cx, kst_value proto) {
    make_room(cx);
    duk_push_object(cx);
    duk_idx_t o = duk_get_top_index(cx);
    // Without a usable proto the object keeps the Object.prototype given by duk_push_object.
    if (proto != KST_VOID && proto != KST_NULL) {
        push_value(cx, proto);
        duk_set_prototype(cx, o);
    }
    return o;
}

kst_value api_getGlobalObject(duk_context *cx) {
    make_room(cx);
    duk_push_global_object(cx);
    return duk_get_top_index(cx);
}

void *api_malloc(duk_context *cx, size_t n) { return duk_alloc(cx, n); }
void api_free(duk_context *cx, void *p) { duk_free(cx, p); }

kst_value api_newArrayObject(duk_context *cx, int length, const kst_value *vector) {
    make_room(cx);
    duk_push_array(cx);
    duk_idx_t a = duk_get_top_index(cx);
    for (int i = 0; i < length; i++) {
        // With vector null each element is undefined, and the explicit length write then restates
        // the count.
        if (vector)
            push_value(cx, vector[i]);
        else
            duk_push_undefined(cx);
        duk_put_prop_index(cx, a, duk_uarridx_t(i));
    }
    if (!vector && length > 0) {
        duk_push_int(cx, length);
        duk_put_prop_string(cx, a, "length");
    }
    return a;
}

int api_setElement(duk_context *cx, kst_value obj, int index, kst_value v) {
    make_room(cx);
    duk_idx_t o = real_index(cx, obj);
    push_value(cx, v);
    duk_put_prop_index(cx, o, duk_uarridx_t(index));
    return 1;
}

kst_value api_getElement(duk_context *cx, kst_value obj, int index) {
    make_room(cx);
    duk_idx_t o = real_index(cx, obj);
    if (!duk_is_object(cx, o)) return KST_VOID;
    duk_get_prop_index(cx, o, duk_uarridx_t(index));
    return pushed(cx);
}

int api_getArrayLength(duk_context *cx, kst_value obj, unsigned *length) {
    make_room(cx);
    duk_idx_t o = real_index(cx, obj);
    // A non-object returns 0 and leaves *length unchanged.
    if (!duk_is_object(cx, o)) return 0;
    *length = unsigned(duk_get_length(cx, o));
    return 1;
}

int api_defineProperty(duk_context *cx, kst_value obj, const char *name, kst_value v,
                       kst_native getter, kst_native setter, unsigned attrs) {
    make_room(cx);
    duk_idx_t o = real_index(cx, obj);
    // The name as 8-bit text: a column or field name from outside never
    // turns into a symbol.
    push_bytes(cx, name, std::strlen(name));
    duk_uint_t f = DUK_DEFPROP_FORCE | DUK_DEFPROP_HAVE_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE;
    if (attrs & KST_PROP_ENUMERATE) f |= DUK_DEFPROP_ENUMERABLE;
    if (!(attrs & KST_PROP_PERMANENT)) f |= DUK_DEFPROP_CONFIGURABLE;
    // Getter and setter are pushed in that order, as duk_def_prop expects, and an accessor gets no
    // writable flag.
    if (getter || setter) {
        if (getter) {
            push_native(cx, getter, 0, name);
            f |= DUK_DEFPROP_HAVE_GETTER;
        }
        if (setter) {
            push_native(cx, setter, 1, name);
            f |= DUK_DEFPROP_HAVE_SETTER;
        }
    } else {
        push_value(cx, v);
        f |= DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE;
        if (!(attrs & KST_PROP_READONLY)) f |= DUK_DEFPROP_WRITABLE;
    }
    duk_def_prop(cx, o, f);
    return 1;
}

int api_defineFunctions(duk_context *cx, kst_value obj, const kst_function_spec *specs) {
    make_room(cx);
    define_specs(cx, real_index(cx, obj), nullptr, specs);
    return 1;
}

// The private slot is an own property, written and read as such: an object
// made with Object.create(instance) inherits the instance's methods but
// never its record, so neither its calls nor its finalizer reach the record.
int api_setPrivate(duk_context *cx, kst_value obj, void *p) {
    make_room(cx);
    duk_idx_t o = real_index(cx, obj);
    duk_push_string(cx, kPrivateKey);
    duk_push_pointer(cx, p);
    // Forced: a frozen object still lets its finalizer clear the slot.
    duk_def_prop(cx, o, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_SET_WRITABLE |
                            DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
    return 1;
}

void *api_getPrivate(duk_context *cx, kst_value obj) {
    make_room(cx);
    duk_idx_t o = real_index(cx, obj);
    if (!duk_is_object(cx, o)) return nullptr;
    duk_push_string(cx, kPrivateKey);
    // Reads the own descriptor, pushed as an object or as undefined, so an inherited slot yields
    // null; a value that is not a pointer also yields null.
    duk_get_prop_desc(cx, o, 0);
    void *p = nullptr;
    if (duk_is_object(cx, -1)) {
        duk_get_prop_string(cx, -1, "value");
        p = duk_get_pointer(cx, -1);
        duk_pop(cx);
    }
    duk_pop(cx);
    return p;
}

// The GNU form: it is part of the function's type, as the table's entry
// declares it (clang refuses the standard attribute there).
__attribute__((noreturn)) void api_reportError(duk_context *cx, const char *format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    // Messages longer than 2047 bytes are cut by vsnprintf.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    throw_error(cx, buf);
}

void api_beginRequest(duk_context *) { request_begin(); }
int api_suspendRequest(duk_context *cx) { return request_suspend(cx); }
void api_resumeRequest(duk_context *cx, int token) { request_resume(cx, token); }
void api_endRequest(duk_context *) { request_end(); }

// Positional initializers: this order must match the field order of kst_host_api.
const kst_host_api g_api = {
    api_getProperty,      api_valueToBytes,    api_valueToChars,    api_valueToLength,
    api_valueToNumber,    api_getNumberProperty, api_getBytesProperty, api_getCharsProperty,
    api_newString,        api_newStringN,      api_newNumber,       api_evaluate,
    api_propertyValues,   api_initClass,       api_newObject,       api_getGlobalObject,
    api_malloc,           api_free,            api_newArrayObject,  api_setElement,
    api_getElement,       api_getArrayLength,  api_defineProperty,  api_defineFunctions,
    api_setPrivate,       api_getPrivate,      api_reportError,     api_beginRequest,
    api_suspendRequest,   api_resumeRequest,   api_endRequest,
};

} // namespace

const kst_host_api *host_api() { return &g_api; }

// Each pseudo-value pushes a new slot, so repeated calls grow the stack. An index is made absolute
// and must be valid, or Duktape throws.
duk_idx_t real_index(duk_context *cx, kst_value v) {
    switch (v) {
    case KST_VOID: duk_push_undefined(cx); return duk_get_top_index(cx);
    case KST_NULL: duk_push_null(cx); return duk_get_top_index(cx);
    case KST_TRUE: duk_push_true(cx); return duk_get_top_index(cx);
    case KST_FALSE: duk_push_false(cx); return duk_get_top_index(cx);
    default: return duk_require_normalize_index(cx, v);
    }
}

// An index past the top (DUK_TYPE_NONE) also reads as KST_VOID, and booleans become constants a
// native can compare directly.
kst_value classify(duk_context *cx, duk_idx_t idx) {
    switch (duk_get_type(cx, idx)) {
    case DUK_TYPE_UNDEFINED: case DUK_TYPE_NONE: return KST_VOID;
    case DUK_TYPE_NULL: return KST_NULL;
    case DUK_TYPE_BOOLEAN: return duk_get_boolean(cx, idx) ? KST_TRUE : KST_FALSE;
    default: return duk_normalize_index(cx, idx);
    }
}

bool is_absent(kst_value v) { return v == KST_VOID; }

double arg_number(duk_context *cx, kst_value v) {
    // Coerces a copy so the argument's slot keeps its original value.
    duk_dup(cx, real_index(cx, v));
    double d = duk_to_number(cx, -1);
    duk_pop(cx);
    return d;
}

int32_t arg_int32(duk_context *cx, kst_value v) {
    duk_dup(cx, real_index(cx, v));
    int32_t r = duk_to_int32(cx, -1);
    duk_pop(cx);
    return r;
}

void push_native(duk_context *cx, kst_native fn, int nargs, const char *name) {
    int slot = native_slot(fn, nargs);
    if (slot < 0) throw_error(cx, "too many native functions");
    // DUK_VARARGS lets the trampoline see the real argument count; length is then forced to nargs
    // so scripts read the declared count.
    duk_push_c_function(cx, trampoline, DUK_VARARGS);
    duk_set_magic(cx, -1, slot);
    duk_push_string(cx, "length");
    duk_push_int(cx, nargs);
    duk_def_prop(cx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
    if (name) {
        duk_push_string(cx, "name");
        duk_push_string(cx, name);
        duk_def_prop(cx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
    }
}

[[noreturn]] void throw_error(duk_context *cx, const std::string &msg) {
    // The message travels as bytes: a path or text in it keeps its bytes.
    // Blame the calling script, not this C file, in fileName/lineNumber.
    duk_push_error_object_raw(cx, DUK_ERR_ERROR | kNoBlameFileLine, nullptr, 0, "%s", "");
    push_bytes(cx, msg);
    duk_put_prop_string(cx, -2, "message");
    duk_throw(cx);
    // Never reached: duk_throw does not return, and the loop satisfies [[noreturn]].
    for (;;) {}
}

// Expects the value on top of the stack. The key is inserted under it after obj is made absolute,
// so the insert does not shift obj. The property is enumerable and configurable but not writable.
void def_readonly(duk_context *cx, duk_idx_t obj, const char *name) {
    obj = duk_require_normalize_index(cx, obj);
    duk_push_string(cx, name);
    duk_insert(cx, -2);
    duk_def_prop(cx, obj, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_SET_ENUMERABLE |
                              DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
}

} // namespace kst
