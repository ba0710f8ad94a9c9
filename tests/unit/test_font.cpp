/*
 * Builds font files byte by byte in memory, parses them and checks the glyph table, the status for
 * damaged input and the text measurements taken from loaded fonts. The parsing tests go from bft()
 * through bft_parse() to a BftFile, then release its glyph array with memtrack_free(). The
 * measuring tests pass the parsed result to font_load_parsed() instead and work through the
 * handles it returns. Those two handles are shared by the whole FontPool suite.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/memtrack.h"
#include "gfx/font.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::put16;

// One glyph record, with its fields in the order they are stored. They are signed so that a test
// can write a negative code or offset.
struct Rec {
    int16_t code, x, y, w, h, xo, yo, adv;
};

// Layout: 4 bytes of magic, line height, name length, the name without a terminator, record count,
// then 16 bytes per record. With the name "f.png" the count is at offset 13 and the records start
// at 15, so two records make 47 bytes.
Bytes bft(uint16_t line_height, const std::string& name, const std::vector<Rec>& recs) {
    Bytes b = {'F', 'O', 'N', 'T'};
    put16(b, line_height);
    put16(b, (uint16_t)name.size());
    b.insert(b.end(), name.begin(), name.end());
    put16(b, (uint16_t)recs.size());
    for (const Rec& r : recs)
        for (int16_t v : {r.code, r.x, r.y, r.w, r.h, r.xo, r.yo, r.adv}) put16(b, (uint16_t)v);
    return b;
}

// Keeps the order of the parsed array, so comparing the result checks sorting as well as content.
std::vector<int32_t> codes(const BftFile& f) {
    std::vector<int32_t> c;
    for (uint32_t i = 0; i < f.glyph_count; ++i) c.push_back(f.glyphs[i].code);
    return c;
}

// Returns -1 when the code is absent, a value no case expects, so a missing space glyph cannot
// pass as one of advance 0.
float advance_of(const BftFile& f, int32_t code) {
    for (uint32_t i = 0; i < f.glyph_count; ++i)
        if (f.glyphs[i].code == code) return f.glyphs[i].x_advance;
    return -1;
}

}  // namespace

TEST(BftParse, SpaceRulesAndOrder) {
    const Rec a{'a', 0, 0, 5, 8, 0, 1, 7};
    const Rec b{'b', 5, 0, 5, 8, 0, 1, 6};
    struct {
        const char* what;
        std::vector<Rec> recs;
        std::vector<int32_t> codes;
        float space_advance;
    } cases[] = {
        {"no space: added with the advance of a", {b, a}, {' ', 'a', 'b'}, 7},
        {"no space and no a: advance 0", {b}, {' ', 'b'}, 0},
        {"no glyphs at all", {}, {' '}, 0},
        {"space of advance 0 takes the advance of a", {a, {' ', 0, 0, 0, 0, 0, 0, 0}, b}, {' ', 'a', 'b'}, 7},
        {"space of its own advance keeps it", {{' ', 0, 0, 0, 0, 0, 0, 4}, a}, {' ', 'a'}, 4},
        {"records out of order are sorted",
         {{'z', 0, 0, 1, 1, 0, 0, 1}, b, {' ', 0, 0, 0, 0, 0, 0, 3}, a, {-5, 0, 0, 1, 1, 0, 0, 1}},
         {-5, ' ', 'a', 'b', 'z'},
         3},
    };
    for (auto& c : cases) {
        Bytes file = bft(12, "glyphs.png", c.recs);
        BftFile f;
        // The checks below read the glyph array, so a failed parse has to end the test here.
        ASSERT_EQ(bft_parse(file.data(), file.size(), &f), BFT_OK) << c.what;
        EXPECT_EQ(codes(f), c.codes) << c.what;
        EXPECT_EQ(advance_of(f, ' '), c.space_advance) << c.what;
        EXPECT_EQ(f.line_height, 12.0f);
        EXPECT_STREQ(f.texture_name, "glyphs.png");
        memtrack_free(f.glyphs);
    }
    // Fields of a record land where they belong.
    Bytes file = bft(9, "t.png", {{'q', 3, 4, 5, 6, -1, 2, 8}});
    BftFile f;
    ASSERT_EQ(bft_parse(file.data(), file.size(), &f), BFT_OK);
    // Index 1, because the parser adds the missing space (32), which sorts before 'q' (113).
    const Glyph& g = f.glyphs[1];
    EXPECT_EQ(g.code, 'q');
    EXPECT_EQ(g.source.left, 3);
    EXPECT_EQ(g.source.top, 4);
    // The record holds a size but the glyph holds edges: right is 3 + 5 = 8 and bottom is 4 + 6 =
    // 10.
    EXPECT_EQ(g.source.right, 8);
    EXPECT_EQ(g.source.bottom, 10);
    EXPECT_EQ(g.x_offset, -1);
    EXPECT_EQ(g.y_offset, 2);
    EXPECT_EQ(g.x_advance, 8);
    memtrack_free(f.glyphs);
    // Lookups: a code in the file is found, a code outside it and code 0
    // (even when the file has a glyph for it) are not.
    file = bft(9, "t.png", {{'q', 3, 4, 5, 6, -1, 2, 8}, {0, 1, 1, 1, 1, 0, 0, 1}});
    ASSERT_EQ(bft_parse(file.data(), file.size(), &f), BFT_OK);
    // The font uses the parsed array directly, so the array may be freed only after the last
    // lookup.
    BitmapFont font{0, f.line_height, f.glyph_count, f.glyphs, 1.0f};
    ASSERT_NE(font_find_glyph(&font, 'q'), nullptr);
    EXPECT_EQ(font_find_glyph(&font, 'q')->code, 'q');
    EXPECT_EQ(font_find_glyph(&font, 'r'), nullptr);
    EXPECT_EQ(font_find_glyph(&font, 0), nullptr);
    memtrack_free(f.glyphs);
}

TEST(BftParse, DamagedFiles) {
    Bytes good = bft(10, "f.png", {{'a', 0, 0, 1, 1, 0, 0, 1}, {'b', 0, 0, 1, 1, 0, 0, 1}});
    // Copies the first n bytes; n must not exceed the size of the good file.
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
    Bytes bad_magic = good;
    bad_magic[0] = 'f';
    Bytes count_high = good;
    // The low byte of the record count: 8 bytes of header, then the 5 bytes of "f.png".
    count_high[8 + 5] = 3;  // three records announced, two present
    struct {
        const char* what;
        Bytes bytes;
        BftStatus expect;
    } cases[] = {
        {"empty", {}, BFT_SHORT},
        {"magic only", cut(4), BFT_SHORT},
        {"bad magic", bad_magic, BFT_BAD_MAGIC},
        {"name cut", cut(10), BFT_SHORT},
        {"glyph count missing", cut(8 + 5 + 1), BFT_SHORT},
        {"last record cut", cut(good.size() - 1), BFT_SHORT},
        {"more records announced than present", count_high, BFT_SHORT},
        {"name of 64 bytes", bft(10, std::string(64, 'n'), {}), BFT_NAME_TOO_LONG},
        {"name of 65535 bytes, file short",
         [] {
             // Announces a 65535-byte name and then ends. The expected status is the name error
             // and not BFT_SHORT, so the length limit has to be checked before the remaining size.
             Bytes b = {'F', 'O', 'N', 'T', 1, 0, 0xFF, 0xFF};
             return b;
         }(),
         BFT_NAME_TOO_LONG},
        {"name of 63 bytes", bft(10, std::string(63, 'n'), {}), BFT_OK},
        {"trailing bytes are ignored",
         [&] {
             Bytes b = good;
             b.push_back(1);
             return b;
         }(),
         BFT_OK},
    };
    for (auto& c : cases) {
        BftFile f;
        EXPECT_EQ(bft_parse(c.bytes.data(), c.bytes.size(), &f), c.expect) << c.what;
        // Glyphs must be null exactly when parsing fails, which lets the one free below serve both
        // outcomes.
        EXPECT_EQ(f.glyphs == nullptr, c.expect != BFT_OK) << c.what;
        memtrack_free(f.glyphs);
    }
}

// Measuring on fonts put straight into the pool (the texture handle is
// never touched by measuring).
struct FontPool : testing::Test {
    static FontHandle plain, scaled;
    // Runs once before the first test of the suite, so the tests share two loaded fonts instead of
    // adding two more each.
    static void SetUpTestSuite() {
        Bytes file =
            bft(10, "f.png", {{'a', 0, 0, 5, 8, 0, 1, 7}, {'b', 5, 0, 5, 8, 0, 1, 6}, {'A', 10, 0, 6, 9, 0, 0, 9}});
        BftFile f;
        bft_parse(file.data(), file.size(), &f);
        plain = font_load_parsed(&f, 0, 1.0f);
        // Parsed again so that each font gets a glyph array of its own.
        bft_parse(file.data(), file.size(), &f);
        scaled = font_load_parsed(&f, 0, 2.0f);
    }
};
FontHandle FontPool::plain, FontPool::scaled;

TEST_F(FontPool, WidthHeightAndRect) {
    struct {
        // Literals are split after a hex escape when the next letter is also a hex digit: "\xA9b"
        // would be read as one escape.
        const char* text;
        float width;  // at scale 1
    } cases[] = {
        {"", 0},
        {"ab", 13},
        {"a b", 20},  // space advances like 'a'
        {"a\xC3\xA9"
         "b",
         13},  // missing glyph: skipped, no advance
        {"\xC3"
         "A",
         9},  // U+FFFD for the lone lead byte, skipped
        {"\xE2\x82"
         "A",
         9},
    };
    for (auto& c : cases) {
        EXPECT_EQ(font_width(plain, c.text), c.width) << c.text;
        EXPECT_EQ(font_width(scaled, c.text), 2 * c.width) << c.text;
    }
    EXPECT_EQ(font_height(plain), 10);
    EXPECT_EQ(font_height(scaled), 20);
    // The last argument scales the text: "ab" is 13 x 10, doubled to 26 x 20, so the rectangle
    // runs 13 to each side and 10 up and down from the centre.
    Rect r = font_rect(plain, "ab", Vec2{50, 20}, 2);  // 26 x 20 around (50, 20)
    EXPECT_EQ(r.left, 37);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 63);
    EXPECT_EQ(r.bottom, 30);
    // Bad and free handles measure nothing.
    EXPECT_EQ(font_width(7, "ab"), 0);
    EXPECT_EQ(font_width(3, "ab"), 0);
    EXPECT_EQ(font_get(3), nullptr);
}

TEST_F(FontPool, FifthFontOverflowsThePool) {
    // The loads run in a child process, which is the one that exits; the suite's own fonts stay as
    // they were. That child already holds those two fonts when the loop starts.
    EXPECT_EXIT(
        {
            Bytes file = bft(10, "f.png", {});
            for (int i = 0; i < 5; ++i) {
                BftFile f;
                bft_parse(file.data(), file.size(), &f);
                font_load_parsed(&f, 0, 1.0f);
            }
        },
        testing::ExitedWithCode(1), "Font pool overflow");
}
