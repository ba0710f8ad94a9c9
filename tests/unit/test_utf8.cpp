#include <gtest/gtest.h>

#include <cstring>

#include "base/utf8.h"

TEST(Utf8, DecodeIsStrict) {
    struct {
        const char* text;
        int32_t code;  // -1: one bad byte
        uint32_t bytes;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xEF\xBB\xBF", 0xFEFF, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},  // last before the surrogates
        {"\xC3"
         "A",
         -1, 1},                      // lead byte without continuation
        {"\xC3", -1, 1},              // cut by the terminator
        {"\xC0\x80", -1, 1},          // overlong
        {"\xC1\xBF", -1, 1},          // overlong
        {"\xE0\x80\x80", -1, 1},      // overlong
        {"\xE0\x9F\xBF", -1, 1},      // overlong
        {"\xF0\x80\x80\x80", -1, 1},  // overlong
        {"\xF0\x8F\xBF\xBF", -1, 1},  // overlong
        {"\xE2\x82", -1, 1},          // three-byte form cut short
        {"\xF0\x9F\x98", -1, 1},
        {"\x80\x80", -1, 1},              // stray continuation
        {"\xF8\x88\x80\x80\x80", -1, 1},  // five-byte form
        {"\xF5\x80\x80\x80", -1, 1},      // F5 to F7 lead nothing
        {"\xF7\xBF\xBF\xBF", -1, 1},
        {"\xED\xA0\x80", -1, 1},      // high surrogate
        {"\xED\xBF\xBF", -1, 1},      // low surrogate
        {"\xF4\x90\x80\x80", -1, 1},  // above U+10FFFF
        {"\xFF", -1, 1},
    };
    for (auto& c : cases) {
        uint32_t n = 0;
        EXPECT_EQ(utf8_decode(c.text, SIZE_MAX, &n), c.code) << c.text;
        EXPECT_EQ(n, c.bytes) << c.text;
        // A sequence is never read past the bytes it may use.
        if (c.bytes > 1) {
            EXPECT_EQ(utf8_decode(c.text, c.bytes - 1, &n), -1) << c.text;
        }
    }
}

TEST(Utf8, EncodeAndStepBack) {
    for (uint32_t code : {0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFDu, 0x10000u, 0x10FFFFu}) {
        char b[4];
        uint32_t n = utf8_encode(code, b), used;
        ASSERT_GT(n, 0u);
        EXPECT_EQ(utf8_decode(b, n, &used), (int32_t)code);
        EXPECT_EQ(used, n);
        EXPECT_EQ(utf8_length_before(b + n, n), n);
    }
    char b[4];
    for (uint32_t code : {0xD800u, 0xDFFFu, 0x110000u}) EXPECT_EQ(utf8_encode(code, b), 0u) << code;
    // Stepping back needs the whole sequence to end exactly there.
    const char* t = "a\xC3\xA9\xA9";
    EXPECT_EQ(utf8_length_before(t + 3, 3), 2u);
    EXPECT_EQ(utf8_length_before(t + 4, 4), 0u);  // a stray continuation
    EXPECT_EQ(utf8_length_before(t + 3, 1), 0u);  // the lead lies beyond avail
    EXPECT_EQ(utf8_length_before(t + 1, 1), 1u);
}
