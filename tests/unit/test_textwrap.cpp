/*
 * Tests line breaking and boxed drawing with a made-up measure, so expected widths can be counted
 * by hand. The wrap helper turns the reported byte ranges into strings and checks each reported
 * width on the way. The box test records what the draw callback receives instead of drawing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "gfx/textwrap.h"

namespace {

// Every character is one unit wide, "W" three.
float units(void*, const char* text, size_t len) {
    // Combining marks count as characters here, so e with an accent is 2 units. The step is the
    // decoder's byte count, which also carries the loop past a malformed byte.
    float w = 0;
    for (size_t i = 0; i < len;) {
        uint32_t used;
        w += utf8_decode(text + i, len - i, &used) == 'W' ? 3.0f : 1.0f;
        i += used;
    }
    return w;
}

std::vector<std::string> wrap(const char* text, float width) {
    DArray lines = DARRAY_CREATE(sizeof(TextLine), 4);
    text_wrap(text, width, units, nullptr, &lines);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < lines.size; ++i) {
        const TextLine* l = static_cast<const TextLine*>(darray_get(&lines, i));
        // Lines are byte ranges into the caller's text, not strings of their own. Widths are small
        // whole numbers, so comparing floats exactly is sound.
        out.emplace_back(text + l->start, l->length);
        EXPECT_EQ(l->width, units(nullptr, text + l->start, l->length)) << text;
    }
    darray_free(&lines);
    return out;
}

}  // namespace

TEST(TextWrap, BreaksAtOpportunitiesAndWhereItMust) {
    using L = std::vector<std::string>;
    // A line may fill the width exactly: "the quick" is 9 units and fits in 9 but not in 8. Spaces
    // at a break are dropped and not measured, while a hyphen stays on its line. Empty text, or a
    // final newline, still yields an empty line.
    struct {
        const char* text;
        float width;
        L lines;
    } cases[] = {
        {"the quick brown fox", 10, {"the quick", "brown fox"}},
        {"the quick brown fox", 9, {"the quick", "brown fox"}},
        {"the quick brown fox", 8, {"the", "quick", "brown", "fox"}},
        {"the quick brown fox", 0, {"the quick brown fox"}},  // no width: only "\n" cuts
        {"a\nb c", 100, {"a", "b c"}},
        {"a\n\nb", 100, {"a", "", "b"}},
        {"a\n", 100, {"a", ""}},
        {"", 10, {""}},
        {"spaces   at the end   ", 10, {"spaces", "at the end"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},      // a word longer than the width
        {"ab WWW cd", 2, {"ab", "W", "W", "W", "cd"}},  // a character wider than the width alone
        {"well-known", 6, {"well-", "known"}},          // after a hyphen
        {"e\xcc\x81"
         "e\xcc\x81"
         "e\xcc\x81",
         2,
         {"e\xcc\x81", "e\xcc\x81", "e\xcc\x81"}},  // marks stay
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
         2,
         {"\xe6\x97\xa5\xe6\x9c\xac", "\xe8\xaa\x9e"}},  // between ideographs
        {"a\xff"
         "b c",
         3,
         {"a\xff"
          "b",
          "c"}},  // a bad byte is one character
    };
    for (auto& c : cases) EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.text << " / " << c.width;
}

TEST(TextWrap, BoxAlignsAndClips) {
    struct Drawn {
        std::string line;
        Vec2 at;
    };
    std::vector<Drawn> drawn;
    // Without captures the lambda converts to a plain function pointer, so the vector arrives
    // through ctx. The line is copied into a string.
    auto draw = [](void*, void* ctx, const char* line, Vec2 at) {
        static_cast<std::vector<Drawn>*>(ctx)->push_back({line, at});
    };
    const Rect box{10, 20, 20, 45};  // 10 wide, 2.5 lines of 10
    // The lines are "the quick" (9), "brown fox" (9) and "x" (1). Right-aligned they start at 20 -
    // 9 = 11 and 20 - 1 = 19; centred, 10.5 and 14.5 are floored. The third line spans y 40 to 50,
    // past the bottom at 45, so clipping drops it whole.
    struct {
        TextAlign align;
        bool clip;
        std::vector<float> xs;
    } cases[] = {
        {TEXT_LEFT, false, {10, 10, 10}},
        {TEXT_CENTER, false, {10, 10, 14}},  // floor(10 + (10 - w) / 2)
        {TEXT_RIGHT, false, {11, 11, 19}},
        {TEXT_RIGHT, true, {11, 11}},
    };
    for (auto& c : cases) {
        drawn.clear();
        text_draw_box("the quick brown fox x", box, c.align, c.clip, 10, units, draw, nullptr, &drawn);
        // Must stop the test on a mismatch, since the loop indexes xs by the number of drawn
        // lines.
        ASSERT_EQ(drawn.size(), c.xs.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].at.x, c.xs[i]) << drawn[i].line;
            EXPECT_EQ(drawn[i].at.y, 20 + 10 * (float)i);
        }
        EXPECT_EQ(drawn[0].line, "the quick");
    }
}
