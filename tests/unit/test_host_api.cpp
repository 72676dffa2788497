/*
 * Checks the function table that modules call the host through: one test pins the position of
 * every entry, and the other calls the entries on an engine made by engine_setup. The live test
 * builds an object holding a number, a byte string with a zero byte and a null, then reads it back
 * through the getters, propertyValues, evaluate and the suspend and resume pair. KST_VOID marks an
 * absent value, and arrays from propertyValues are released with JS_free.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "host/engine.h"
#include "host/native.h"

using namespace kst;

// Modules find each entry by its position: the order is the interface.
TEST(HostApiTable, EntriesKeepTheirPositions) {
    const size_t p = sizeof(void *);
    // Each entry is one pointer wide, so any added, removed or widened entry changes this total;
    // with 8-byte pointers it is 248 bytes.
    EXPECT_EQ(sizeof(kst_host_api), 31 * p);
    EXPECT_EQ(offsetof(kst_host_api, getProperty), 0 * p);
    EXPECT_EQ(offsetof(kst_host_api, valueToBytes), 1 * p);
    EXPECT_EQ(offsetof(kst_host_api, valueToChars), 2 * p);
    EXPECT_EQ(offsetof(kst_host_api, valueToLength), 3 * p);
    EXPECT_EQ(offsetof(kst_host_api, valueToNumber), 4 * p);
    EXPECT_EQ(offsetof(kst_host_api, getNumberProperty), 5 * p);
    EXPECT_EQ(offsetof(kst_host_api, getBytesProperty), 6 * p);
    EXPECT_EQ(offsetof(kst_host_api, getCharsProperty), 7 * p);
    EXPECT_EQ(offsetof(kst_host_api, newString), 8 * p);
    EXPECT_EQ(offsetof(kst_host_api, newStringN), 9 * p);
    EXPECT_EQ(offsetof(kst_host_api, newNumber), 10 * p);
    EXPECT_EQ(offsetof(kst_host_api, evaluate), 11 * p);
    EXPECT_EQ(offsetof(kst_host_api, propertyValues), 12 * p);
    EXPECT_EQ(offsetof(kst_host_api, initClass), 13 * p);
    EXPECT_EQ(offsetof(kst_host_api, newObject), 14 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_GetGlobalObject), 15 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_malloc), 16 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_free), 17 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_NewArrayObject), 18 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_SetElement), 19 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_GetElement), 20 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_GetArrayLength), 21 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_DefineProperty), 22 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_DefineFunctions), 23 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_SetPrivate), 24 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_GetPrivate), 25 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_ReportError), 26 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_BeginRequest), 27 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_SuspendRequest), 28 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_ResumeRequest), 29 * p);
    EXPECT_EQ(offsetof(kst_host_api, JS_EndRequest), 30 * p);
}

TEST(HostApiTable, EntriesWorkOnALiveEngine) {
    duk_context *cx = engine_setup();
    const kst_host_api *api = host_api();
    kst_value obj = api->newObject(cx, KST_VOID);
    api->JS_DefineProperty(cx, obj, "n", api->newNumber(cx, 4.5), nullptr, nullptr, KST_PROP_ENUMERATE);
    // The length is passed because the text holds a zero byte, which a plain C string would end
    // at.
    api->JS_DefineProperty(cx, obj, "s", api->newStringN(cx, "a\0\xff", 3), nullptr, nullptr, KST_PROP_ENUMERATE);
    api->JS_DefineProperty(cx, obj, "z", KST_NULL, nullptr, nullptr, KST_PROP_ENUMERATE);
    EXPECT_EQ(api->getNumberProperty(cx, obj, "n", 0), 4.5);
    EXPECT_EQ(api->getNumberProperty(cx, obj, "missing", 7), 7);
    // Only undefined gives the default: null is a value.
    EXPECT_EQ(api->getNumberProperty(cx, obj, "z", 7), 0);
    // Null still converts to the text "null" instead of taking the default "d".
    EXPECT_STREQ(api->getBytesProperty(cx, obj, "z", "d"), "null");
    kst_value s = api->getProperty(cx, obj, "s");
    // The length counts the zero byte, giving 3 where strlen would give 1.
    EXPECT_EQ(api->valueToLength(cx, s), 3u);
    EXPECT_EQ(std::memcmp(api->valueToBytes(cx, s), "a\0\xff", 3), 0);
    EXPECT_EQ(api->getProperty(cx, obj, "missing"), KST_VOID);

    // Values come back in definition order and the list ends with a KST_VOID entry, so three
    // properties fill four slots.
    kst_value *vals = api->propertyValues(cx, obj);
    ASSERT_NE(vals, nullptr);
    EXPECT_EQ(api->valueToNumber(cx, vals[0]), 4.5);
    EXPECT_EQ(vals[2], KST_NULL);
    EXPECT_EQ(vals[3], KST_VOID);
    api->JS_free(cx, vals);
    // An object with no properties still gets an array, holding only the closing KST_VOID.
    kst_value *none = api->propertyValues(cx, api->newObject(cx, KST_VOID));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], KST_VOID);
    api->JS_free(cx, none);

    kst_value result = KST_VOID;
    EXPECT_EQ(api->evaluate(cx, "t", "6*7", &result), 1);
    EXPECT_EQ(api->valueToNumber(cx, result), 42);
    // A throw returns 0 and leaves the thrown value in result.
    EXPECT_EQ(api->evaluate(cx, "t", "throw 5", &result), 0);
    EXPECT_EQ(api->valueToNumber(cx, result), 5);

    // The token from the suspend must be handed back to resume the request.
    int token = api->JS_SuspendRequest(cx);
    EXPECT_FALSE(request_held_here());
    api->JS_ResumeRequest(cx, token);
    EXPECT_TRUE(request_held_here());
    duk_set_top(cx, 0);
}
