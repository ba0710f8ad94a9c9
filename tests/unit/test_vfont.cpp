// The TrueType text cache against a recording target (no window): which
// texts get rasterised, where their slots go, what is queued; the font
// checks on damaged files; rendered pixels against stb_truetype's own.
#include <gtest/gtest.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/memtrack.h"
#include "gfx/vfont.h"
#include "gfx/vfont_stbtt.h"
#include "test_support.h"

namespace {

const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Blit {
    TexHandle tex;
    uint32_t x, y, w, h;
};
struct Draw {
    TexHandle tex;
    Rect src, dst;
};
struct Recorder {
    uint32_t frame = 0;
    TexHandle next = 1;
    std::vector<std::pair<uint32_t, uint32_t>> pages;
    std::vector<TexHandle> freed;
    std::vector<Blit> blits;
    std::vector<Draw> draws;
    uint32_t max_size = 0;  // not known
};
Recorder rec;

const VfontTarget RECORDER = {
    [](uint32_t w, uint32_t h) {
        rec.pages.push_back({w, h});
        return rec.next++;
    },
    [](TexHandle t, const void*, uint32_t x, uint32_t y, uint32_t w, uint32_t h) { rec.blits.push_back({t, x, y, w, h}); },
    [](TexHandle t) { rec.freed.push_back(t); },
    [](TexHandle t, uint32_t, const Rect* s, const Rect* d, Color) { rec.draws.push_back({t, *s, *d}); },
    [] { return rec.frame; },
    [] { return rec.max_size; },
    nullptr,  // pages never go
};

bool overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
float width(const Rect& r) { return r.right - r.left; }

struct Vfont : test_support::TempFolders {
    void SetUp() override {
        TempFolders::SetUp();
        put("sans.ttf", test_support::slurp_bytes(DEJAVU));
        rec = Recorder{};
        vfont_set_target(&RECORDER);
        vfont_init();
        vfont_select("sans.ttf", 20);
        rendered_before = vfont_stats().texts_rendered;
    }
    void TearDown() override {
        vfont_close();
        vfont_set_target(nullptr);
        TempFolders::TearDown();
    }
    uint64_t rendered_before = 0;
    uint64_t rendered() const { return vfont_stats().texts_rendered - rendered_before; }
    Rect box(const char* text) {
        Rect b{-1, -1, -1, -1};
        uint32_t page;
        EXPECT_TRUE(vfont_find(text, &b, &page)) << text;
        return b;
    }
    // A text of "M"s and "i"s whose width w satisfies pred.
    template <typename Pred>
    std::string text_where(Pred pred) {
        for (int m = 0; m < 30; ++m)
            for (int i = 0; i < 30; ++i) {
                std::string s = std::string(m, 'M') + std::string(i, 'i');
                if (!s.empty() && pred(vfont_size(s.c_str()).x)) return s;
            }
        ADD_FAILURE() << "no such text";
        return "M";
    }
};

TEST_F(Vfont, EachDistinctTextIsRenderedOncePerSelection) {
    vfont_draw("Hello", 0, {10.7f, 5.2f}, COLOR_WHITE);
    vfont_draw("Hello", 1, {0, 0}, COLOR_WHITE);
    EXPECT_EQ(rendered(), 1u);
    ASSERT_EQ(rec.draws.size(), 2u);
    // One quad each, at the floored position, the size of the slot.
    EXPECT_EQ(rec.draws[0].dst.left, 10.0f);
    EXPECT_EQ(rec.draws[0].dst.top, 5.0f);
    EXPECT_EQ(width(rec.draws[0].dst), width(rec.draws[0].src));
    vfont_select("sans.ttf", 30);
    vfont_draw("Hello", 0, {0, 0}, COLOR_WHITE);
    EXPECT_EQ(rendered(), 2u);
    EXPECT_EQ(vfont_stats().entries, 2u);
    vfont_select("sans.ttf", 20);  // back to the loaded selection: still cached
    vfont_draw("Hello", 0, {0, 0}, COLOR_WHITE);
    EXPECT_EQ(rendered(), 2u);
    EXPECT_EQ(vfont_stats().pages, 1u);
}

TEST_F(Vfont, LongTextsKeepOneEntryEach) {
    // Texts past any fixed record size that differ only in their last byte,
    // and texts with the separator in them.
    std::string a(300, 'x'), b = a;
    a += "A";
    b += "B";
    const char* texts[] = {a.c_str(), b.c_str(), "1:2", "1", "0:1"};
    for (const char* t : texts) vfont_precache(t);
    EXPECT_EQ(vfont_stats().entries, 5u);
    EXPECT_EQ(rendered(), 5u);
    for (size_t i = 0; i < 5; ++i)
        for (size_t j = i + 1; j < 5; ++j) EXPECT_FALSE(overlap(box(texts[i]), box(texts[j]))) << i << " " << j;
    vfont_invalidate(a.c_str());
    uint32_t page;
    Rect r;
    EXPECT_FALSE(vfont_find(a.c_str(), &r, &page));
    EXPECT_TRUE(vfont_find(b.c_str(), &r, &page));
}

TEST_F(Vfont, WideTextsGetAPageOfTheirOwn) {
    std::string wide = text_where([](float w) { return w > 600 && w < 1024; });
    vfont_precache(wide.c_str());
    ASSERT_EQ(rec.pages.size(), 1u);
    EXPECT_EQ(rec.pages[0].first, 1024u);
    EXPECT_EQ(rec.pages[0].second, 512u);
}

// A text, a size or a page size whose page the driver cannot hold ends
// with a message naming the text, the font and the limit.
TEST_F(Vfont, PagesLargerThanTheDriverHoldsAreFatalNamingTheText) {
    rec.max_size = 1024;
    EXPECT_EQ(vfont_max_page_size(), 1024u);
    std::string line(3000, 'm');
    EXPECT_EXIT(vfont_precache(line.c_str()), testing::ExitedWithCode(1),
                R"(Text "m{40}\.\.\." in font sans.ttf at size 20 needs a 65536x512 cache page, larger than the )"
                "1024 the video driver holds");
    vfont_select("sans.ttf", 20000);
    EXPECT_EXIT(vfont_precache("A"), testing::ExitedWithCode(1), "Text \"A\" in font sans.ttf at size 20000 needs a");
    vfont_init_ex(2048, 512);
    vfont_select("sans.ttf", 20);
    EXPECT_EXIT(vfont_precache("A"), testing::ExitedWithCode(1), "needs a 2048x512 cache page, larger than the 1024");
    rec.max_size = 2048;
    vfont_precache(line.substr(0, 100).c_str());
    EXPECT_EQ(rec.pages.size(), 1u);
}

TEST_F(Vfont, FreedSlotsAreReused) {
    std::string big = text_where([](float w) { return w >= 100; });
    vfont_precache(big.c_str());
    Rect freed = box(big.c_str());
    float bw = width(freed);
    vfont_invalidate(big.c_str());
    EXPECT_EQ(vfont_stats().free_rects, 1u);
    // A text narrower than 0.9 of the slot takes its left part, and the
    // rest stays free; one nearly as wide takes the whole slot.
    std::string small = text_where([&](float w) { return w < 0.9f * bw && w > 0.3f * bw; });
    vfont_precache(small.c_str());
    Rect s = box(small.c_str());
    EXPECT_EQ(s.left, freed.left);
    EXPECT_EQ(s.top, freed.top);
    EXPECT_EQ(vfont_stats().free_rects, 1u);
    vfont_invalidate(small.c_str());  // back: the shrunk rest and this slot
    vfont_invalidate_all();
    std::string near = text_where([&](float w) { return w >= 0.9f * bw && w <= bw && w != bw; });
    vfont_precache(big.c_str());
    vfont_invalidate(big.c_str());
    vfont_precache(near.c_str());
    EXPECT_EQ(box(near.c_str()).left, freed.left);
    EXPECT_EQ(vfont_stats().free_rects, 0u);
    // Everything dropped: the page fills again from its corner.
    vfont_invalidate_all();
    vfont_precache("again");
    EXPECT_EQ(box("again").left, 0.0f);
    EXPECT_EQ(box("again").top, 0.0f);
    EXPECT_EQ(vfont_stats().pages, 1u);
}

TEST_F(Vfont, InputFieldRecyclesOneSlot) {
    vfont_draw_input("abc", 0, {0, 0}, COLOR_BLACK);
    Rect first = box("abc");
    EXPECT_EQ(width(first), 510.0f);
    rec.frame++;
    vfont_draw_input("abcd", 0, {0, 0}, COLOR_BLACK);
    uint32_t page;
    Rect r;
    EXPECT_FALSE(vfont_find("abc", &r, &page));
    Rect second = box("abcd");
    EXPECT_EQ(second.left, first.left);
    EXPECT_EQ(second.top, first.top);
    EXPECT_EQ(width(second), 510.0f);
    // Font changes between input draws still free the slot of the old font.
    for (int i = 0; i < 20; ++i) {
        rec.frame++;
        vfont_select("sans.ttf", i % 2 ? 20.0f : 24.0f);
        vfont_draw_input("abcd", 0, {0, 0}, COLOR_BLACK);
    }
    EXPECT_EQ(vfont_stats().entries, 1u);
    EXPECT_EQ(vfont_stats().pages, 1u);
    EXPECT_LE(vfont_stats().free_rects, 3u);
}

TEST_F(Vfont, TextsDrawnThisFrameKeepTheirSlots) {
    // Two fields in one frame: the second must not be rendered over the first.
    vfont_draw_input("first", 0, {0, 0}, COLOR_BLACK);
    vfont_draw_input("second", 0, {0, 40}, COLOR_BLACK);
    ASSERT_EQ(rec.draws.size(), 2u);
    ASSERT_EQ(rec.blits.size(), 2u);
    EXPECT_FALSE(overlap(rec.draws[0].src, rec.draws[1].src));
    EXPECT_EQ(vfont_stats().retired, 1u);
    // Explicit invalidation of a text drawn this frame waits as well.
    vfont_draw("shown", 0, {0, 80}, COLOR_BLACK);
    vfont_invalidate("shown");
    vfont_precache("later");
    EXPECT_FALSE(overlap(box("later"), rec.draws[2].src));
    // Next frame the retired slots are free again.
    rec.frame++;
    vfont_precache("next");
    EXPECT_EQ(vfont_stats().retired, 0u);
    EXPECT_GE(vfont_stats().free_rects, 2u);
}

TEST_F(Vfont, SizesUse32BitFloats) {
    // 50 x 1.1 is 55 in floats and 55.00000000000001 in doubles, whose
    // ceiling would give a 56-pixel line.
    volatile float size = 50.0f;
    EXPECT_EQ(ceilf(size * 1.1f), 55.0f);
    EXPECT_EQ(ceil((double)size * 1.1), 56.0);
    vfont_select("sans.ttf", 50);
    EXPECT_EQ(vfont_size("x").y, 55.0f);
    vfont_select("sans.ttf", 20);
    EXPECT_EQ(vfont_size("x").y, 22.0f);
    EXPECT_EQ(vfont_size("").x, 0.0f);
}

TEST_F(Vfont, NoFontOrNoCacheDoesNothing) {
    vfont_close();
    vfont_draw("x", 0, {0, 0}, COLOR_BLACK);
    vfont_invalidate_all();
    EXPECT_EQ(vfont_size("x").x, 0.0f);
    vfont_init();
    EXPECT_FALSE(vfont_has_font());
    vfont_draw("x", 0, {0, 0}, COLOR_BLACK);
    vfont_precache("x");
    EXPECT_TRUE(rec.draws.empty());
    // Opening again closes the old cache and its pages.
    vfont_select("sans.ttf", 12);
    vfont_precache("x");
    vfont_init();
    EXPECT_EQ(rec.freed.size(), 1u);
    EXPECT_FALSE(vfont_has_font());
}

// --- font checks ---------------------------------------------------------

std::vector<uint8_t> dejavu() { return test_support::slurp_bytes(DEJAVU); }

uint32_t be32(const std::vector<uint8_t>& f, size_t at) {
    return (uint32_t)f[at] << 24 | (uint32_t)f[at + 1] << 16 | (uint32_t)f[at + 2] << 8 | f[at + 3];
}
void put16(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    f[at] = (uint8_t)(v >> 8);
    f[at + 1] = (uint8_t)v;
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    put16(f, at, v >> 16);
    put16(f, at + 2, v & 0xFFFF);
}
// Directory record of a table.
size_t record(const std::vector<uint8_t>& f, const char* tag) {
    uint32_t n = (uint32_t)f[4] << 8 | f[5];
    for (uint32_t i = 0; i < n; ++i)
        if (memcmp(&f[12 + 16 * i], tag, 4) == 0) return 12 + 16 * i;
    ADD_FAILURE() << "no table " << tag;
    return 12;
}
size_t table(const std::vector<uint8_t>& f, const char* tag) { return be32(f, record(f, tag) + 8); }

// The offset of glyph g's outline in glyf (long or short loca).
size_t glyph_at(const std::vector<uint8_t>& f, uint32_t g) {
    size_t head = table(f, "head"), loca = table(f, "loca");
    bool longl = f[head + 51] == 1;
    size_t off = longl ? be32(f, loca + 4 * g) : 2 * ((size_t)f[loca + 2 * g] << 8 | f[loca + 2 * g + 1]);
    return table(f, "glyf") + off;
}

TEST(VfontCheck, DamagedAndTruncatedFontsAreRefused) {
    const std::vector<uint8_t> good = dejavu();
    ASSERT_GT(good.size(), 100000u);
    EXPECT_EQ(ttf_check(good.data(), good.size()), nullptr);
    using Damage = void (*)(std::vector<uint8_t>&);
    struct Case {
        const char* what;
        Damage damage;
    } cases[] = {
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }},
        {"header only", [](std::vector<uint8_t>& f) { f.resize(12); }},
        {"directory cut", [](std::vector<uint8_t>& f) { f.resize(40); }},
        {"half the file", [](std::vector<uint8_t>& f) { f.resize(f.size() / 2); }},
        {"last table one byte short",
         [](std::vector<uint8_t>& f) {
             size_t end = 0;
             for (uint32_t i = 0; i < ((uint32_t)f[4] << 8 | f[5]); ++i)
                 end = std::max<size_t>(end, (size_t)be32(f, 12 + 16 * i + 8) + be32(f, 12 + 16 * i + 12));
             f.resize(end - 1);
         }},
        {"CFF font", [](std::vector<uint8_t>& f) { memcpy(&f[0], "OTTO", 4); }},
        {"collection", [](std::vector<uint8_t>& f) { memcpy(&f[0], "ttcf", 4); }},
        {"table past the end", [](std::vector<uint8_t>& f) { put32(f, record(f, "hmtx") + 8, (uint32_t)f.size() - 8); }},
        {"huge table length", [](std::vector<uint8_t>& f) { put32(f, record(f, "GPOS") + 12, 0xFFFFFFF0u); }},
        {"no glyf", [](std::vector<uint8_t>& f) { memcpy(&f[record(f, "glyf")], "xxxx", 4); }},
        {"no glyphs", [](std::vector<uint8_t>& f) { put16(f, table(f, "maxp") + 4, 0); }},
        {"glyph count past loca", [](std::vector<uint8_t>& f) { put16(f, table(f, "maxp") + 4, 0xFFFF); }},
        {"no horizontal metrics", [](std::vector<uint8_t>& f) { put16(f, table(f, "hhea") + 34, 0); }},
        {"descent above ascent", [](std::vector<uint8_t>& f) { put16(f, table(f, "hhea") + 6, 0x7FFF); }},
        {"bad location format", [](std::vector<uint8_t>& f) { put16(f, table(f, "head") + 50, 7); }},
        {"glyph location past glyf",
         [](std::vector<uint8_t>& f) {
             size_t head = table(f, "head"), loca = table(f, "loca");
             if (f[head + 51] == 1) put32(f, loca + 4 * 40, 0x7FFFFFFF);
             else put16(f, loca + 2 * 40, 0xFFFF);
         }},
        {"glyph point count past its outline",
         [](std::vector<uint8_t>& f) {
             size_t g = glyph_at(f, 36);  // a simple glyph (one of the letters)
             int contours = (int16_t)(f[g] << 8 | f[g + 1]);
             ASSERT_GT(contours, 0);
             put16(f, g + 10 + 2 * (contours - 1), 0xFFF0);
         }},
        {"cmap search fields", [](std::vector<uint8_t>& f) {
             size_t cmap = table(f, "cmap");
             uint32_t n = (uint32_t)f[cmap + 2] << 8 | f[cmap + 3];
             for (uint32_t i = 0; i < n; ++i) {
                 size_t sub = cmap + be32(f, cmap + 4 + 8 * i + 4);
                 if (f[sub] == 0 && f[sub + 1] == 4) put16(f, sub + 12, 0xFFFE);  // rangeShift
             }
         }},
        {"kern pairs past the table", [](std::vector<uint8_t>& f) {
             size_t rec = record(f, "kern");
             put16(f, be32(f, rec + 8) + 10, 0xFFFF);
         }},
        {"GPOS lookup list outside", [](std::vector<uint8_t>& f) { put16(f, table(f, "GPOS") + 8, 0xFFFF); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = good;
        c.damage(f);
        // Exact-size copy so reads past the end would be caught by the
        // sanitiser build.
        std::vector<uint8_t> exact(f.begin(), f.end());
        EXPECT_NE(ttf_check(exact.data(), exact.size()), nullptr) << c.what;
    }
}

TEST(VfontCheck, CompositeGlyphThatUsesItselfIsRefused) {
    std::vector<uint8_t> f = dejavu();
    // Find a composite glyph and point its first component at itself.
    size_t maxp = table(f, "maxp");
    uint32_t n = (uint32_t)f[maxp + 4] << 8 | f[maxp + 5];
    for (uint32_t g = 0; g < n; ++g) {
        size_t at = glyph_at(f, g);
        if (glyph_at(f, g + 1) == at) continue;
        if ((int16_t)(f[at] << 8 | f[at + 1]) >= 0) continue;
        put16(f, at + 12, g);
        EXPECT_STREQ(ttf_check(f.data(), f.size()), "composite glyph refers to itself");
        return;
    }
    FAIL() << "no composite glyph";
}

// --- pixels ----------------------------------------------------------------

TEST(VfontRender, SingleGlyphsMatchStbTruetype) {
    std::vector<uint8_t> file = dejavu();
    uint8_t* data = static_cast<uint8_t*>(MEM_ALLOC(file.size()));
    memcpy(data, file.data(), file.size());
    const char* reason = nullptr;
    VfontFace* face = vfont_stbtt_open(data, file.size(), 20.0f, &reason);
    ASSERT_NE(face, nullptr) << reason;
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, file.data(), 0));
    float scale = stbtt_ScaleForPixelHeight(&info, 22.0f);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    int baseline = (int)(ascent * scale);
    // The same glyph twice exercises the glyph cache's copy.
    for (int round = 0; round < 2; ++round)
        for (const char* text : {"A", "g", "W", "@"}) {
            uint32_t w, h;
            vfont_stbtt_measure(face, text, &w, &h);
            const uint8_t* px = vfont_stbtt_render(face, text, w, h);
            int gw, gh, xoff, yoff, advance, lsb;
            unsigned char* cov = stbtt_GetCodepointBitmapSubpixel(&info, scale, scale, 0, 0, text[0], &gw, &gh, &xoff, &yoff);
            stbtt_GetCodepointHMetrics(&info, text[0], &advance, &lsb);
            int left = (int)(lsb * scale), top = baseline + yoff;
            EXPECT_EQ(w, (uint32_t)ceilf(advance * scale)) << text;
            int lit = 0, mismatches = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    int gx = (int)x - left, gy = (int)y - top;
                    int want = (gx >= 0 && gy >= 0 && gx < gw && gy < gh) ? cov[gy * gw + gx] : 0;
                    const uint8_t* p = px + 4 * (y * w + x);
                    if (p[3] != want || p[0] != 255 || p[1] != 255 || p[2] != 255) ++mismatches;
                    lit += want > 0;
                }
            EXPECT_EQ(mismatches, 0) << text;
            EXPECT_GT(lit, 20) << text;
            stbtt_FreeBitmap(cov, nullptr);
        }
    EXPECT_GE(vfont_stbtt_stats()->glyph_cache_hits, 4u);
    // Widths add the font's kerning (DejaVu kerns "AV" and "To"), summed
    // in 32-bit floats as the pen moves.
    for (const char* pair : {"AV", "To", "ab"}) {
        int a = stbtt_FindGlyphIndex(&info, pair[0]), b = stbtt_FindGlyphIndex(&info, pair[1]), adv_a, adv_b, lsb;
        stbtt_GetGlyphHMetrics(&info, a, &adv_a, &lsb);
        stbtt_GetGlyphHMetrics(&info, b, &adv_b, &lsb);
        int kern = stbtt_GetGlyphKernAdvance(&info, a, b);
        if (pair[0] != 'a') {
            EXPECT_LT(kern, 0) << pair;
        }
        float total = (float)adv_a * scale;
        total += (float)kern * scale;
        total += (float)adv_b * scale;
        uint32_t w, h;
        vfont_stbtt_measure(face, pair, &w, &h);
        EXPECT_EQ(w, (uint32_t)ceilf(total)) << pair;
    }
    vfont_stbtt_close(face);
    vfont_stbtt_release_caches();
}

}  // namespace
