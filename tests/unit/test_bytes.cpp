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
    duk_get_prop_string(cx, -1, "length");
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

TEST(ByteStrings, TextForTheSystemKeepsBytesAndWritesHigherCharactersInUtf8) {
    // Byte values pass as one byte each, 0xFF and Latin-1 included.
    std::string bytes("\xff\xe9\xc3\xa9", 4);
    std::string internal = bytes_to_internal(bytes.data(), bytes.size());
    EXPECT_EQ(internal_to_text(internal.data(), internal.size()), bytes);
    // U+20AC stays in UTF-8, not cut to its low byte.
    EXPECT_EQ(internal_to_text("\xe2\x82\xac", 3), "\xe2\x82\xac");
    // U+1F600 as a script makes it (a surrogate pair) becomes one UTF-8
    // sequence, not CESU-8.
    EXPECT_EQ(internal_to_text("\xed\xa0\xbd\xed\xb8\x80", 6), "\xf0\x9f\x98\x80");
    // A lone surrogate keeps its three bytes.
    EXPECT_EQ(internal_to_text("a\xed\xa0\xbd", 4), "a\xed\xa0\xbd");
}
