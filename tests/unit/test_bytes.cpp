#include <gtest/gtest.h>

#include "host/bytes.h"
#include "host/engine.h"

using namespace kst;

TEST(ByteStrings, EveryByteValueSurvivesBothWays) {
    std::string all;
    for (int i = 0; i < 256; i++) all.push_back(char(i));
    // Repeated so the word-at-a-time paths and the tails are both taken.
    std::string data = all + all.substr(0, 7) + std::string(64, 'a') + all;
    std::string internal = bytes_to_internal(data.data(), data.size());
    EXPECT_EQ(internal_to_bytes(internal.data(), internal.size()), data);
}

TEST(ByteStrings, AsciiIsUnchangedAndHighBytesTakeTwo) {
    EXPECT_EQ(bytes_to_internal("abc", 3), "abc");
    std::string one("\xff", 1);
    EXPECT_EQ(bytes_to_internal(one.data(), 1), std::string("\xc3\xbf"));
    std::string sym("\x80\x81\x82", 3);
    // Never a leading 0x80-0x82 or 0xFF byte: those would make a symbol.
    std::string in = bytes_to_internal(sym.data(), sym.size());
    EXPECT_EQ((unsigned char)in[0], 0xC2);
}

TEST(ByteStrings, CharactersAboveByteRangeKeepLowEightBits) {
    // U+0141 (C5 81) and U+20AC (E2 82 AC) as the engine stores them.
    std::string internal = "\xc5\x81\xe2\x82\xac";
    EXPECT_EQ(internal_to_bytes(internal.data(), internal.size()), std::string("\x41\xac", 2));
}

TEST(ByteStrings, RoundTripThroughTheEngine) {
    duk_context *cx = engine_setup();
    std::string all;
    for (int i = 0; i < 256; i++) all.push_back(char(i));
    push_bytes(cx, all);
    EXPECT_EQ(duk_get_length(cx, -1), 256u);
    // The length scripts see counts characters, one per byte.
    duk_get_prop_string(cx, -1, "length");
    EXPECT_EQ(duk_get_int(cx, -1), 256);
    duk_pop(cx);
    // Character codes seen by scripts are the byte values.
    duk_push_string(cx, "charCodeAt");
    duk_push_int(cx, 255);
    duk_call_prop(cx, -3, 1);
    EXPECT_EQ(duk_get_int(cx, -1), 255);
    duk_pop(cx);
    EXPECT_EQ(get_bytes(cx, -1), all);
    duk_pop(cx);
}
