// The TrueType text cache against a recording target (no window): which
// texts get rasterised, where their slots go, what is queued; damaged font
// files; rendered pixels against FreeType's own; shaping and lines.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/memtrack.h"
#include "base/utf8.h"
#include "gfx/vfont.h"
#include "gfx/vfont_ft.h"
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
    [](TexHandle t, const void*, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        rec.blits.push_back({t, x, y, w, h});
    },
    [](TexHandle t) { rec.freed.push_back(t); },
    [](TexHandle t, uint32_t, const Rect* s, const Rect* d, Color) {
        rec.draws.push_back({t, *s, *d});
    },
    [] { return rec.frame; },
    [] { return rec.max_size; },
    nullptr,  // pages never go
};

// Edges that merely touch do not count: slots spanning 0 to 10 and 10 to 20 are apart. The page is
// not looked at, so equal coordinates on two pages count as an overlap.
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
    template <typename Pred> std::string text_where(Pred pred) {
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
    // A text that stays, so the page is never left empty (an empty page is
    // filled again from its corner, its free list dropped).
    vfont_precache("anchor");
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
    vfont_precache("anchor");
    std::string near = text_where([&](float w) { return w >= 0.9f * bw && w <= bw && w != bw; });
    vfont_precache(big.c_str());
    vfont_invalidate(big.c_str());
    vfont_precache(near.c_str());
    EXPECT_EQ(box(near.c_str()).left, freed.left);
    EXPECT_EQ(vfont_stats().free_rects, 0u);
    // Everything dropped: the page fills again from its corner.
    vfont_invalidate_all();
    vfont_precache("again");
    EXPECT_EQ(vfont_stats().free_rects, 0u);
    EXPECT_EQ(box("again").left, 0.0f);
    EXPECT_EQ(box("again").top, 0.0f);
    EXPECT_EQ(vfont_stats().pages, 1u);
}

TEST_F(Vfont, InputFieldRecyclesOneSlot) {
    vfont_draw_input("abc", 0, {0, 0}, COLOR_BLACK);
    // An input text gets a slot 510 pixels wide although it is much shorter, so a longer version
    // typed later fits the same place.
    Rect first = box("abc");
    EXPECT_EQ(width(first), 510.0f);
    // Without the new frame the slot of abc would still be in use by this frame's draw, and abcd
    // would have to go elsewhere.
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
        // Even i selects size 24 and odd i size 20, so each pass replaces a text cached under the
        // other selection. A slot lost on each change would show up as extra entries or pages.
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
    // Replacing the input text drops the first one from the cache, but the quad already queued
    // still reads its pixels, so the slot is retired instead of freed.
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
    // The cache sees the new frame number only when it is called, so this request is what lets it
    // release the slots of first and shown.
    vfont_precache("next");
    EXPECT_EQ(vfont_stats().retired, 0u);
    EXPECT_GE(vfont_stats().free_rects, 2u);
}

TEST_F(Vfont, FullCacheEvictsTheTextsDrawnLeastRecently) {
    vfont_init_ex(128, 64, 2);
    vfont_select("sans.ttf", 20);
    vfont_precache("kept");
    std::vector<std::string> seen;
    uint32_t last_page_count = 0;
    for (int f = 0; f < 200; ++f) {
        rec.frame = (uint32_t)f;
        vfont_draw("every frame", 0, {0, 0}, COLOR_WHITE);
        std::string t = "t" + std::to_string(f);
        vfont_draw(t.c_str(), 0, {0, 0}, COLOR_WHITE);
        seen.push_back(t);
        last_page_count = vfont_stats().pages;
        ASSERT_LE(last_page_count, 2u) << f;
    }
    VfontStats st = vfont_stats();
    EXPECT_GT(st.evictions, 150u);
    EXPECT_EQ(st.max_pages, 2u);
    EXPECT_EQ(st.page_bytes, 2u * 128 * 64 * 4);
    Rect r;
    uint32_t page;
    // The text drawn each frame and the precached one stay; of the others
    // only the most recent are left, a run up to the last one.
    EXPECT_TRUE(vfont_find("every frame", &r, &page));
    EXPECT_TRUE(vfont_find("kept", &r, &page));
    size_t first_left = seen.size();
    while (first_left > 0 && vfont_find(seen[first_left - 1].c_str(), &r, &page)) --first_left;
    EXPECT_LT(first_left, seen.size() - 1);
    for (size_t i = 0; i < first_left; ++i) EXPECT_FALSE(vfont_find(seen[i].c_str(), &r, &page)) << seen[i];
    // Texts drawn in the current frame are never evicted: past the budget
    // the cache grows, and every quad of the frame keeps its own slot.
    rec.frame = 1000;
    rec.draws.clear();
    for (int i = 0; i < 20; ++i) vfont_draw(("now " + std::to_string(i)).c_str(), 0, {0, 0}, COLOR_WHITE);
    EXPECT_GT(vfont_stats().pages, 2u);
    for (size_t i = 0; i < rec.draws.size(); ++i)
        for (size_t j = i + 1; j < rec.draws.size(); ++j)
            EXPECT_FALSE(rec.draws[i].tex == rec.draws[j].tex && overlap(rec.draws[i].src, rec.draws[j].src))
                << i << " " << j;
    // Precached texts go only when invalidated.
    EXPECT_TRUE(vfont_find("kept", &r, &page));
    vfont_invalidate("kept");
    EXPECT_FALSE(vfont_find("kept", &r, &page));
}

TEST_F(Vfont, SizesUse32BitFloats) {
    // 50 x 1.1 is 55 in floats and 55.00000000000001 in doubles, whose
    // ceiling would give a 56-pixel line.
    volatile float size = 50.0f;
    // 1.1f lies a little above 1.1, so the exact product is about 55.0000012. Neighbouring floats
    // near 55 are about 0.0000038 apart, so it rounds to 55.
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
    // The table count sits at byte 4 and the 16-byte records start at byte 12: tag, checksum,
    // offset at +8, length at +12.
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
    // Byte 51 of head is the low byte of the location format: 1 means 4-byte offsets, otherwise
    // 2-byte entries that hold half the offset. A short entry of 258 then means 516 bytes into
    // glyf.
    bool longl = f[head + 51] == 1;
    size_t off = longl ? be32(f, loca + 4 * g) : 2 * ((size_t)f[loca + 2 * g] << 8 | f[loca + 2 * g + 1]);
    return table(f, "glyf") + off;
}

// A face of the file's bytes (copied into a tracked block, as the cache
// hands them over).
VfontFace* open(const std::vector<uint8_t>& file, float size, const char** reason) {
    uint8_t* data = static_cast<uint8_t*>(MEM_ALLOC(file.size() + 1));
    if (!file.empty()) memcpy(data, file.data(), file.size());
    return vfont_ft_open(data, file.size(), size, reason);
}

// Alpha of a rendered text, row by row.
std::vector<uint8_t> alpha_of(VfontFace* face, const char* text, uint32_t* w, uint32_t* h) {
    vfont_ft_measure(face, text, w, h);
    const uint8_t* px = vfont_ft_render(face, text, *w, *h);
    std::vector<uint8_t> a((size_t)*w * *h);
    for (size_t i = 0; i < a.size(); ++i) a[i] = px[4 * i + 3];
    return a;
}

TEST(VfontFile, DamagedFontsAreRefusedOrDrawnSafely) {
    const std::vector<uint8_t> good = dejavu();
    ASSERT_GT(good.size(), 100000u);
    using Damage = void (*)(std::vector<uint8_t>&);
    struct Case {
        const char* what;
        Damage damage;
        bool refused;  // else it may load, and then measures and renders within bounds
    } cases[] = {
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }, true},
        {"header only", [](std::vector<uint8_t>& f) { f.resize(12); }, true},
        {"directory cut", [](std::vector<uint8_t>& f) { f.resize(40); }, true},
        {"not a font", [](std::vector<uint8_t>& f) { f.assign(300, 'x'); }, true},
        {"descent above ascent",
         [](std::vector<uint8_t>& f) {
             put16(f, table(f, "hhea") + 4, 10);
             put16(f, table(f, "hhea") + 6, 0x7FFF);
         },
         true},
        {"half the file", [](std::vector<uint8_t>& f) { f.resize(f.size() / 2); }, true},
        {"table past the end", [](std::vector<uint8_t>& f) { put32(f, record(f, "hmtx") + 8, (uint32_t)f.size() - 8); },
         false},
        {"huge table length", [](std::vector<uint8_t>& f) { put32(f, record(f, "GPOS") + 12, 0xFFFFFFF0u); }, false},
        {"glyph count past loca", [](std::vector<uint8_t>& f) { put16(f, table(f, "maxp") + 4, 0xFFFF); }, false},
        {"glyph location past glyf",
         [](std::vector<uint8_t>& f) {
             size_t head = table(f, "head"), loca = table(f, "loca");
             if (f[head + 51] == 1)
                 put32(f, loca + 4 * 40, 0x7FFFFFFF);
             else
                 put16(f, loca + 2 * 40, 0xFFFF);
         },
         false},
        {"glyph point count past its outline",
         [](std::vector<uint8_t>& f) {
             size_t g = glyph_at(f, 36);  // a simple glyph (one of the letters)
             int contours = (int16_t)(f[g] << 8 | f[g + 1]);
             put16(f, g + 10 + 2 * (contours - 1), 0xFFF0);
         },
         false},
        {"huge outline coordinates",
         [](std::vector<uint8_t>& f) {
             for (uint32_t g = 30; g < 80; ++g) put16(f, glyph_at(f, g) + 2, 0x8001);  // xMin
         },
         false},
        {"GPOS lookup list outside", [](std::vector<uint8_t>& f) { put16(f, table(f, "GPOS") + 8, 0xFFFF); }, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = good;
        c.damage(f);
        const char* reason = nullptr;
        VfontFace* face = open(f, 14.0f, &reason);
        EXPECT_EQ(face == nullptr, c.refused) << c.what;
        if (!face) {
            EXPECT_NE(reason, nullptr) << c.what;
            continue;
        }
        uint32_t w, h;
        alpha_of(face, "Hello, AVWg@ \xEF\xAC\x81\nsecond line", &w, &h);
        EXPECT_LT(w, 2000u) << c.what;
        vfont_ft_close(face);
    }
    vfont_ft_release_caches();
}

// --- pixels ----------------------------------------------------------------

// DejaVu's ascender - descender is 2384 units of 2048 to the em: a 149-pixel
// line (size 135.4) is exactly 128 pixels to the em, which FreeType's own
// sizing reaches without rounding.
TEST(VfontRender, SingleGlyphsMatchFreeType) {
    std::vector<uint8_t> file = dejavu();
    const char* reason = nullptr;
    VfontFace* face = open(file, 135.4f, &reason);
    ASSERT_NE(face, nullptr) << reason;
    FT_Library lib;
    FT_Face ft;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Memory_Face(lib, file.data(), (FT_Long)file.size(), 0, &ft), 0);
    FT_Set_Pixel_Sizes(ft, 0, 128);
    const int baseline = (int)(1901.0f * (149.0f / 2384.0f));
    // The same glyph twice exercises the glyph cache's copy.
    for (int round = 0; round < 2; ++round)
        for (const char* text : {"A", "g", "W", "@"}) {
            uint32_t w, h;
            std::vector<uint8_t> got = alpha_of(face, text, &w, &h);
            ASSERT_EQ(FT_Load_Char(ft, (FT_ULong)text[0], FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
            const FT_Bitmap& bm = ft->glyph->bitmap;
            int left = ft->glyph->bitmap_left, top = baseline - ft->glyph->bitmap_top;
            EXPECT_EQ(h, 149u);
            EXPECT_EQ(w, (uint32_t)((ft->glyph->advance.x + 63) >> 6)) << text;
            int lit = 0, mismatches = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    int gx = (int)x - left, gy = (int)y - top;
                    int want = (gx >= 0 && gy >= 0 && gx < (int)bm.width && gy < (int)bm.rows)
                                   ? bm.buffer[gy * bm.pitch + gx]
                                   : 0;
                    mismatches += got[y * w + x] != want;
                    lit += want > 0;
                }
            EXPECT_EQ(mismatches, 0) << text;
            EXPECT_GT(lit, 500) << text;
        }
    EXPECT_GE(vfont_ft_stats()->glyph_cache_hits, 4u);
    FT_Done_Face(ft);
    FT_Done_FreeType(lib);
    vfont_ft_close(face);
    vfont_ft_release_caches();
}

TEST(VfontRender, KerningLinesAndBadBytes) {
    const char* reason = nullptr;
    VfontFace* face = open(dejavu(), 20.0f, &reason);
    ASSERT_NE(face, nullptr) << reason;
    auto size = [&](const char* t) {
        uint32_t w, h;
        vfont_ft_measure(face, t, &w, &h);
        return std::pair<uint32_t, uint32_t>{w, h};
    };
    // DejaVu kerns "AV", "VA" and "To" (by one to two pixels at this size).
    EXPECT_LT(size("AVAVAVAV").first + 6, 4 * (size("A").first + size("V").first));
    EXPECT_LT(size("ToToToTo").first + 3, 4 * (size("T").first + size("o").first));
    // Lines: the widest line's width, every line's height; an empty line
    // and a closing "\n" count.
    struct {
        const char* text;
        const char* widest;
        uint32_t lines;
    } cases[] = {
        {"short\nmuch longer line\nmid", "much longer line", 3},
        {"much longer line\n\nx", "much longer line", 3},
        {"x\n", "x", 2},
        {"\n", "", 2},
    };
    for (auto& c : cases) {
        EXPECT_EQ(size(c.text).first, size(c.widest).first) << c.text;
        EXPECT_EQ(size(c.text).second, 22u * c.lines) << c.text;
    }
    // The second line's pixels are the first line's, one line lower.
    uint32_t w1, h1, w2, h2;
    std::vector<uint8_t> one = alpha_of(face, "Ag", &w1, &h1);
    std::vector<uint8_t> two = alpha_of(face, "Ag\nAg", &w2, &h2);
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h2, 2 * h1);
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + w1 * h1), one);
    EXPECT_EQ(std::vector<uint8_t>(two.begin() + w1 * h1, two.end()), one);
    // A bad byte draws U+FFFD, and is counted once however often it is
    // measured and drawn.
    uint64_t bad = utf8_bad_bytes_seen();
    uint32_t w, h;
    std::vector<uint8_t> broken = alpha_of(face,
                                           "a\xFF"
                                           "b",
                                           &w, &h);
    EXPECT_EQ(broken, alpha_of(face,
                               "a\xEF\xBF\xBD"
                               "b",
                               &w, &h));
    EXPECT_EQ(utf8_bad_bytes_seen(), bad + 1);
    vfont_ft_close(face);
    vfont_ft_release_caches();
}

}  // namespace
