/*
 * The host API table: the 31 engine entry points handed to the built-in
 * System and File objects and to every extension module's initModule.
 * The order is part of the module interface; never reorder or insert.
 *
 * How values travel
 * -----------------
 * The engine is Duktape. A value (kst_value) is an index on the calling
 * context's value stack. Entries that make a value push it and return its
 * index; it stays valid until the native returns. Four pseudo-values stand
 * for the constants and are accepted wherever a value is taken:
 *   KST_VOID (undefined), KST_NULL, KST_TRUE, KST_FALSE.
 * Arguments, getProperty and getElement give KST_VOID for undefined and
 * KST_NULL for null, so `argv[i] == KST_VOID` tests an absent argument;
 * booleans arrive as KST_TRUE / KST_FALSE.
 *
 * Objects are values too (stack indexes).
 *
 * Text
 * ----
 * "Bytes" text is the 8-bit form of a string: one byte per character, the
 * low 8 bits of its code (binary data travels this way). "Chars" text is
 * the text for the system (file names, paths, host names): characters up to
 * 0xFF are one byte each as well, so byte strings and UTF-8 text read from
 * files pass unchanged, and higher characters are written in UTF-8. Both
 * entry kinds return a NUL-terminated pointer owned by the engine, valid
 * until the native returns; the byte length of 8-bit text equals
 * valueToLength. Every string an entry makes from native text, property
 * names included, is a byte string: one character per byte.
 *
 * Room
 * ----
 * Values made by entries stay on the calling context's stack until the
 * native returns; each entry makes room for what it pushes, so a native may
 * build results as large as memory allows.
 *
 * Natives
 * -------
 * A native function has the kst_native signature. `self` is `this`, argv[i]
 * the i-th argument; at least `nargs` (the declared count) slots are valid,
 * missing ones KST_VOID. *rval starts as KST_VOID; set it to the result.
 * Return 1 on success. Failures are reported with JS_ReportError, which throws
 * a script Error with the formatted text and does not return; C++ objects
 * on the native's stack are unwound normally.
 *
 * A native that blocks reads all its arguments first, then calls
 * suspendRequest, blocks without touching the engine or throwing, and calls
 * resumeRequest on the same OS thread before using the engine again.
 */
#ifndef KESTUN_HOST_API_H
#define KESTUN_HOST_API_H

#include <stddef.h>
#include "duktape.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef duk_idx_t kst_value;

#define KST_VOID  ((kst_value)-0x40000001)
#define KST_NULL  ((kst_value)-0x40000002)
#define KST_TRUE  ((kst_value)-0x40000003)
#define KST_FALSE ((kst_value)-0x40000004)
#define KST_BOOL(b) ((b) ? KST_TRUE : KST_FALSE)

typedef int (*kst_native)(duk_context *cx, kst_value self, int argc,
                          kst_value *argv, kst_value *rval);

/* A function of an object or class; a list ends with a null name. */
typedef struct kst_function_spec {
    const char *name;
    kst_native call;
    int nargs;          /* declared argument count: the function's length */
} kst_function_spec;

/* A value property of a class's prototype or constructor; ends with a null name. */
typedef struct kst_property_spec {
    const char *name;
    double number;      /* initial value */
    unsigned attrs;     /* KST_PROP_* */
} kst_property_spec;

/* Called with the object being collected (a stack index) when the garbage
 * collector frees an object of the class, also at heap destruction. It runs
 * on the engine's admin context and must not leave the request. */
typedef void (*kst_finalizer)(duk_context *cx, kst_value obj);

#define KST_PROP_ENUMERATE 1u
#define KST_PROP_READONLY  2u
#define KST_PROP_PERMANENT 4u

typedef struct kst_host_api {
    /* 0: the property `name` of obj; KST_VOID when absent. */
    kst_value (*getProperty)(duk_context *cx, kst_value obj, const char *name);
    /* 1: 8-bit text of the value's string form. */
    const char *(*valueToBytes)(duk_context *cx, kst_value v);
    /* 2: UTF-8 text of the value's string form. */
    const char *(*valueToChars)(duk_context *cx, kst_value v);
    /* 3: length in characters of the value's string form. */
    size_t (*valueToLength)(duk_context *cx, kst_value v);
    /* 4: the value converted to a number. */
    double (*valueToNumber)(duk_context *cx, kst_value v);
    /* 5: property as a number, or def when undefined. */
    double (*getNumberProperty)(duk_context *cx, kst_value obj, const char *name, double def);
    /* 6: property as 8-bit text, or def when undefined. */
    const char *(*getBytesProperty)(duk_context *cx, kst_value obj, const char *name, const char *def);
    /* 7: property as UTF-8 text, or def when undefined. */
    const char *(*getCharsProperty)(duk_context *cx, kst_value obj, const char *name, const char *def);
    /* 8: a byte string from the 8-bit text bytes when not null, else from
       the UTF-8 text chars (null gives ""). */
    kst_value (*newString)(duk_context *cx, const char *bytes, const char *chars);
    /* 9: a byte string of exactly len bytes, NULs included. */
    kst_value (*newStringN)(duk_context *cx, const char *bytes, size_t len);
    /* 10: a number. */
    kst_value (*newNumber)(duk_context *cx, double d);
    /* 11: evaluate 8-bit source on cx (null: the main context) against the
       shared global object, first line 1, inside the crash guard. Returns 1
       and sets *result (when given) to the completion value; on a script
       error returns 0 and sets *result to the thrown value. An error of a
       top-level evaluation (no script running on cx) is also printed by the
       host error reporter. */
    int (*evaluate)(duk_context *cx, const char *fileName, const char *source, kst_value *result);
    /* 12: the values of obj's enumerable own properties in enumeration
       order, ended by KST_VOID; allocated with entry 16, freed by the caller
       with entry 17. Null when obj is not an object. */
    kst_value *(*propertyValues)(duk_context *cx, kst_value obj);
    /* 13: define a class on the global object: constructor `name` (called
       with new; a private slot is available through entries 24, 25),
       prototype members, static members, finalizer or null. Gives the
       prototype. */
    kst_value (*initClass)(duk_context *cx, const char *name, kst_native ctor, int nargs,
                           const kst_property_spec *props, const kst_function_spec *funcs,
                           const kst_property_spec *staticProps, const kst_function_spec *staticFuncs,
                           kst_finalizer finalize);
    /* 14: a new object with prototype proto (of its class, finalizer
       included), or a plain object when proto is KST_VOID or KST_NULL. */
    kst_value (*newObject)(duk_context *cx, kst_value proto);
    /* 15: the shared global object. */
    kst_value (*JS_GetGlobalObject)(duk_context *cx);
    /* 16, 17: engine allocator. */
    void *(*JS_malloc)(duk_context *cx, size_t n);
    void (*JS_free)(duk_context *cx, void *p);
    /* 18: an array of length values taken from vector (may be null). */
    kst_value (*JS_NewArrayObject)(duk_context *cx, int length, const kst_value *vector);
    /* 19: obj[index] = v. Returns 1. */
    int (*JS_SetElement)(duk_context *cx, kst_value obj, int index, kst_value v);
    /* 20: obj[index], KST_VOID when absent. */
    kst_value (*JS_GetElement)(duk_context *cx, kst_value obj, int index);
    /* 21: the array's length into *length; 0 when obj is no object. */
    int (*JS_GetArrayLength)(duk_context *cx, kst_value obj, unsigned *length);
    /* 22: define obj.name with value v (or an accessor pair when getter or
       setter is given) and KST_PROP_* attributes. Returns 1. */
    int (*JS_DefineProperty)(duk_context *cx, kst_value obj, const char *name, kst_value v,
                          kst_native getter, kst_native setter, unsigned attrs);
    /* 23: define the functions of specs on obj. Returns 1. */
    int (*JS_DefineFunctions)(duk_context *cx, kst_value obj, const kst_function_spec *specs);
    /* 24, 25: the object's private pointer, an own slot of the object (null
       when never set on the object itself, even if set on its prototype). */
    int (*JS_SetPrivate)(duk_context *cx, kst_value obj, void *p);
    void *(*JS_GetPrivate)(duk_context *cx, kst_value obj);
    /* 26: throw a script Error with the printf-formatted message. */
    void (*JS_ReportError)(duk_context *cx, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((noreturn, format(printf, 2, 3)))
#endif
        ;
    /* 27: take the engine request for cx on this OS thread. */
    void (*JS_BeginRequest)(duk_context *cx);
    /* 28: leave the request around a blocking call; gives the token for 29. */
    int (*JS_SuspendRequest)(duk_context *cx);
    /* 29: take the request back after 28, on the same OS thread. */
    void (*JS_ResumeRequest)(duk_context *cx, int token);
    /* 30: give the request taken with 27 back. */
    void (*JS_EndRequest)(duk_context *cx);
} kst_host_api;

/* Every extension module exports this. */
typedef void (*kst_init_module)(duk_context *cx, const kst_host_api *api);

#ifdef __cplusplus
}

/* For C++ modules: the request is left while one of these lives. Nothing
 * inside its scope may call the table or throw. */
class KstOutsideRequest {
public:
    KstOutsideRequest(const kst_host_api *api, duk_context *cx)
        : api_(api), cx_(cx), token_(api->JS_SuspendRequest(cx)) {}
    ~KstOutsideRequest() { api_->JS_ResumeRequest(cx_, token_); }
    KstOutsideRequest(const KstOutsideRequest &) = delete;
    KstOutsideRequest &operator=(const KstOutsideRequest &) = delete;

private:
    const kst_host_api *api_;
    duk_context *cx_;
    int token_;
};
#endif

#endif
