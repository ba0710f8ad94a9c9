#include "gfx/vfont_ft.h"

#include <fribidi.h>
#include <ft2build.h>
#include <hb-ot.h>
#include <hb.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/memtrack.h"
#include "base/utf8.h"
#include "gfx/textwrap.h"

struct VfontFace {
    uint8_t* data;
    FT_Face ft;
    hb_font_t* hb;
    uint32_t id;
    float scale;       // pixels per font unit
    FT_Matrix matrix;  // font units to 26.6 pixels
    int32_t baseline;  // pixels from a line's top
    uint32_t line_height, height;
    VfontFace* const* fallbacks;
    uint32_t fallback_count;
};

namespace {

// ---------------------------------------------------------------------------
// Glyph cache: coverages of whole glyphs by (face, glyph, quarter pixel), in
// one arena; both are emptied when either fills.

constexpr uint32_t GLYPH_SLOTS = 8192;             // power of two
constexpr uint32_t GLYPH_LIMIT = GLYPH_SLOTS / 2;  // entries before a flush
constexpr size_t ARENA_BYTES = 4u << 20;
constexpr uint32_t MAX_CACHED_AREA = 128 * 128;
constexpr int32_t QUARTER = 16;  // a quarter pixel in 26.6

constexpr uint32_t NOT_KEPT = 0xFFFFFFFFu;

struct GlyphEntry {
    uint32_t face;  // 0: empty slot
    uint32_t glyph;
    uint32_t quarter;
    int32_t box[4];   // pixels from the origin: left, bottom, right, top (y up)
    uint32_t offset;  // coverage bytes in the arena; NOT_KEPT for none
};

// A glyph of a laid-out text: its face, and its origin in 26.6 pixels from
// its line's left end and baseline (y up).
struct Placed {
    VfontFace* face;
    uint32_t glyph;
    int32_t x, y;
    uint32_t line;
};

// A run of one embedding level and one face, in logical order.
struct Run {
    uint32_t start, length;
    uint8_t level;
    VfontFace* face;
};

template <typename T> struct Buf {
    T* p = nullptr;
    uint32_t size = 0, cap = 0;
    T* reserve(uint32_t n) {
        if (n > cap) {
            cap = n < 64 ? 64 : std::bit_ceil(n);
            p = static_cast<T*>(p ? MEM_REALLOC(p, sizeof(T) * cap) : MEM_ALLOC(sizeof(T) * cap));
        }
        return p;
    }
    void push(const T& v) {
        reserve(size + 1);
        p[size++] = v;
    }
    void release() {
        MEM_FREE(p);
        *this = Buf{};
    }
};

struct Backend {
    FT_Library lib = nullptr;
    uint32_t open_faces = 0;
    uint32_t next_face_id = 1;
    hb_buffer_t* shaper = nullptr;
    GlyphEntry* slots = nullptr;
    uint32_t used_slots = 0;
    uint8_t* arena = nullptr;
    size_t arena_used = 0;
    Buf<uint8_t> pixels, alpha, scratch;
    // The last text laid out, kept for the render that follows its measure.
    Buf<char> text;
    VfontFace* text_face = nullptr;
    Buf<Placed> glyphs;
    Buf<int32_t> line_widths;  // 26.6
    Buf<uint32_t> codes;
    Buf<FriBidiCharType> types;
    Buf<FriBidiBracketType> brackets;
    Buf<FriBidiLevel> levels;
    Buf<Run> runs;
    Buf<uint32_t> order;
    VfontRasterStats stats{};
};
Backend g_be;

void glyph_cache_clear() {
    if (g_be.slots) memset(g_be.slots, 0, sizeof(GlyphEntry) * GLYPH_SLOTS);
    g_be.used_slots = 0;
    g_be.arena_used = 0;
}

uint32_t glyph_hash(uint32_t face, uint32_t glyph, uint32_t quarter) {
    uint32_t h = face * 0x9E3779B1u ^ glyph * 0x85EBCA77u ^ quarter * 0xC2B2AE3Du;
    return (h ^ (h >> 15)) & (GLYPH_SLOTS - 1);
}

// ---------------------------------------------------------------------------
// Layout

bool has_glyph(VfontFace* f, uint32_t code) {
    hb_codepoint_t g;
    return hb_font_get_nominal_glyph(f->hb, code, &g);
}

VfontFace* face_for(VfontFace* f, uint32_t code, VfontFace* previous) {
    if (previous && text_extends_cluster(code) && has_glyph(previous, code)) return previous;
    if (has_glyph(f, code)) return f;
    for (uint32_t i = 0; i < f->fallback_count; ++i)
        if (has_glyph(f->fallbacks[i], code)) return f->fallbacks[i];
    return f;
}

// Embedding levels of the line's characters; false when all are 0.
bool bidi_levels(uint32_t n) {
    bool rtl_possible = false;
    for (uint32_t i = 0; i < n && !rtl_possible; ++i) rtl_possible = g_be.codes.p[i] >= 0x590;
    if (!rtl_possible) return false;
    const FriBidiChar* s = g_be.codes.p;
    FriBidiCharType* types = g_be.types.reserve(n);
    FriBidiBracketType* brackets = g_be.brackets.reserve(n);
    FriBidiLevel* levels = g_be.levels.reserve(n);
    fribidi_get_bidi_types(s, (FriBidiStrIndex)n, types);
    fribidi_get_bracket_types(s, (FriBidiStrIndex)n, types, brackets);
    FriBidiParType dir = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types, brackets, (FriBidiStrIndex)n, &dir, levels) == 0) return false;
    return true;
}

// Shapes one run and appends its glyphs at pen x (26.6); returns the pen
// after it.
int32_t shape_run(const Run& r, uint32_t n, uint32_t line, int32_t pen) {
    hb_buffer_t* b = g_be.shaper;
    hb_buffer_clear_contents(b);
    // The whole line is context, so letters join across run boundaries.
    hb_buffer_add_codepoints(b, g_be.codes.p, (int)n, r.start, (int)r.length);
    hb_buffer_set_direction(b, r.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(b);
    hb_shape(r.face->hb, b, nullptr, 0);
    unsigned count;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &count);
    g_be.glyphs.reserve(g_be.glyphs.size + count);
    for (unsigned i = 0; i < count; ++i) {
        g_be.glyphs.push(Placed{r.face, info[i].codepoint, pen + pos[i].x_offset, pos[i].y_offset, line});
        pen += pos[i].x_advance;
    }
    return pen;
}

// Lays out one line of n code points (in g_be.codes): glyphs in visual
// order from x 0; returns the line's advance.
int32_t lay_out_line(VfontFace* f, uint32_t n, uint32_t line) {
    bool bidi = bidi_levels(n);
    g_be.runs.size = 0;
    VfontFace* prev = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        VfontFace* face = face_for(f, g_be.codes.p[i], prev);
        uint8_t level = bidi ? (uint8_t)g_be.levels.p[i] : 0;
        Run* last = g_be.runs.size ? &g_be.runs.p[g_be.runs.size - 1] : nullptr;
        if (last && last->face == face && last->level == level)
            last->length++;
        else
            g_be.runs.push(Run{i, 1, level, face});
        prev = face;
    }
    // Visual order of the runs: from the highest level down to the lowest
    // odd one, every stretch of runs at that level or above is reversed.
    uint32_t nr = g_be.runs.size;
    uint32_t* order = g_be.order.reserve(nr);
    uint8_t top = 0, low_odd = 255;
    for (uint32_t i = 0; i < nr; ++i) {
        order[i] = i;
        uint8_t l = g_be.runs.p[i].level;
        if (l > top) top = l;
        if (l & 1 && l < low_odd) low_odd = l;
    }
    for (uint32_t lv = top; lv >= low_odd && lv > 0; --lv)
        for (uint32_t i = 0; i < nr;) {
            if (g_be.runs.p[order[i]].level < lv) {
                ++i;
                continue;
            }
            uint32_t j = i;
            while (j < nr && g_be.runs.p[order[j]].level >= lv) ++j;
            for (uint32_t a = i, b = j - 1; a < b; ++a, --b) std::swap(order[a], order[b]);
            i = j;
        }
    int32_t pen = 0;
    for (uint32_t i = 0; i < nr; ++i) pen = shape_run(g_be.runs.p[order[i]], n, line, pen);
    return pen;
}

// Lays out text in face f, unless it is the text laid out last.
void lay_out(VfontFace* f, const char* text) {
    size_t len = strlen(text);
    if (g_be.text_face == f && g_be.text.size == len + 1 && memcmp(g_be.text.p, text, len) == 0) return;
    if (!g_be.shaper) g_be.shaper = hb_buffer_create();
    g_be.text.size = 0;
    g_be.text.reserve((uint32_t)len + 1);
    memcpy(g_be.text.p, text, len + 1);
    g_be.text.size = (uint32_t)len + 1;
    g_be.text_face = f;
    g_be.glyphs.size = 0;
    g_be.line_widths.size = 0;
    uint32_t bad = 0, line = 0;
    const char* p = text;
    for (;;) {
        g_be.codes.size = 0;
        while (*p && *p != '\n') {
            uint32_t used;
            int32_t code = utf8_decode(p, SIZE_MAX, &used);
            p += used;
            if (code < 0) ++bad, code = UTF8_REPLACEMENT;
            g_be.codes.push((uint32_t)code);
        }
        g_be.line_widths.push(g_be.codes.size ? lay_out_line(f, g_be.codes.size, line) : 0);
        if (!*p) break;
        ++p;
        ++line;
    }
    utf8_report_bad(text, bad);
}

// ---------------------------------------------------------------------------
// Rasterising

// Loads glyph g of face f scaled, its origin moved right by quarter / 4
// pixel, into the face's slot; its pixel box (left, bottom, right, top, y
// up) in box. False when it has no outline to draw.
bool load(VfontFace* f, uint32_t g, uint32_t quarter, int32_t box[4]) {
    if (FT_Load_Glyph(f->ft, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_GlyphSlot slot = f->ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return false;
    FT_Outline_Transform(&slot->outline, &f->matrix);
    FT_Outline_Translate(&slot->outline, (FT_Pos)quarter * QUARTER, 0);
    FT_BBox cb;
    FT_Outline_Get_CBox(&slot->outline, &cb);
    // A box beyond any texture is not drawn (a damaged font's coordinates).
    constexpr FT_Pos LIMIT = (FT_Pos)1 << 26;
    if (cb.xMin < -LIMIT || cb.yMin < -LIMIT || cb.xMax > LIMIT || cb.yMax > LIMIT) return false;
    box[0] = (int32_t)(cb.xMin >> 6);
    box[1] = (int32_t)(cb.yMin >> 6);
    box[2] = (int32_t)((cb.xMax + 63) >> 6);
    box[3] = (int32_t)((cb.yMax + 63) >> 6);
    return box[2] > box[0] && box[3] > box[1];
}

// Renders the part [left, left + w) x [bottom, bottom + h) of the glyph
// loaded last in f into out, top row first.
void rasterise(VfontFace* f, int32_t left, int32_t bottom, uint32_t w, uint32_t h, uint8_t* out) {
    memset(out, 0, (size_t)w * h);
    g_be.stats.glyphs_rasterised++;
    FT_Outline* o = &f->ft->glyph->outline;
    FT_Outline_Translate(o, -(FT_Pos)left * 64, -(FT_Pos)bottom * 64);
    FT_Bitmap bm{};
    bm.rows = h;
    bm.width = w;
    bm.pitch = (int)w;
    bm.buffer = out;
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(g_be.lib, o, &bm);
    FT_Outline_Translate(o, (FT_Pos)left * 64, (FT_Pos)bottom * 64);
}

// The cache entry of (f, g, quarter), made when missing (the glyph is then
// the one loaded last in f).
const GlyphEntry* glyph_entry(VfontFace* f, uint32_t g, uint32_t quarter, bool* loaded) {
    *loaded = false;
    if (!g_be.slots) {
        g_be.slots = static_cast<GlyphEntry*>(MEM_CALLOC(GLYPH_SLOTS, sizeof(GlyphEntry)));
        g_be.arena = static_cast<uint8_t*>(MEM_ALLOC(ARENA_BYTES));
    }
    uint32_t i = glyph_hash(f->id, g, quarter);
    for (;; i = (i + 1) & (GLYPH_SLOTS - 1)) {
        GlyphEntry& e = g_be.slots[i];
        if (e.face == 0) break;
        if (e.face == f->id && e.glyph == g && e.quarter == quarter) {
            g_be.stats.glyph_cache_hits++;
            return &e;
        }
    }
    GlyphEntry e{f->id, g, quarter, {0, 0, 0, 0}, NOT_KEPT};
    *loaded = load(f, g, quarter, e.box);
    if (!*loaded) e.box[0] = e.box[1] = e.box[2] = e.box[3] = 0;
    size_t area = (size_t)(e.box[2] - e.box[0]) * (size_t)(e.box[3] - e.box[1]);
    if (g_be.used_slots >= GLYPH_LIMIT || g_be.arena_used + area > ARENA_BYTES) {
        glyph_cache_clear();
        i = glyph_hash(f->id, g, quarter);
    }
    if (*loaded && area <= MAX_CACHED_AREA) {
        e.offset = (uint32_t)g_be.arena_used;
        rasterise(f, e.box[0], e.box[1], e.box[2] - e.box[0], e.box[3] - e.box[1], g_be.arena + e.offset);
        g_be.arena_used += area;
    }
    g_be.slots[i] = e;
    g_be.used_slots++;
    return &g_be.slots[i];
}

// The two per-pixel loops of rendering, written for the vectoriser (GCC
// vectorises them only with its full cost model).
#if defined(__GNUC__) && !defined(__clang__)
#define VECTORISE __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define VECTORISE
#endif

VECTORISE void max_bytes(uint8_t* __restrict dst, const uint8_t* __restrict src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = dst[i] > src[i] ? dst[i] : src[i];
}

// RGBA words (red first in memory): white, with the coverage as alpha.
VECTORISE void white_with_alpha(uint32_t* __restrict px, const uint8_t* __restrict alpha, size_t n) {
    static_assert(std::endian::native == std::endian::little, "pixels are written as little-endian words");
    for (size_t i = 0; i < n; ++i) px[i] = 0x00FFFFFFu | (uint32_t)alpha[i] << 24;
}

// Draws one placed glyph into the w x h coverage buffer.
void draw_glyph(const Placed& pg, const VfontFace* base, uint8_t* alpha, uint32_t w, uint32_t h) {
    VfontFace* f = pg.face;
    // Origins snap to a quarter pixel across, a whole pixel up and down.
    int32_t x = (pg.x + QUARTER / 2) & ~(QUARTER - 1);
    int32_t pen = x >> 6;
    uint32_t quarter = (uint32_t)(x & 63) / QUARTER;
    int64_t baseline = (int64_t)pg.line * base->line_height + base->baseline - ((pg.y + 32) >> 6);
    bool loaded;
    const GlyphEntry* e = glyph_entry(f, pg.glyph, quarter, &loaded);
    const int32_t* box = e->box;
    // The glyph box in the buffer, and the part of it inside.
    int64_t left = (int64_t)pen + box[0], top = baseline - box[3];
    int64_t bw = box[2] - box[0], bh = box[3] - box[1];
    int64_t cx0 = left < 0 ? 0 : left, cy0 = top < 0 ? 0 : top;
    int64_t cx1 = left + bw > (int64_t)w ? w : left + bw, cy1 = top + bh > (int64_t)h ? h : top + bh;
    if (bw <= 0 || bh <= 0 || cx1 <= cx0 || cy1 <= cy0) return;
    uint32_t cw = (uint32_t)(cx1 - cx0), ch = (uint32_t)(cy1 - cy0);
    const uint8_t* cov;
    uint32_t stride = (uint32_t)bw;
    if (e->offset != NOT_KEPT) {
        cov = g_be.arena + e->offset + (size_t)(cy0 - top) * stride + (size_t)(cx0 - left);
    } else {
        // Too large to keep: only the part inside is rendered.
        int32_t b2[4];
        if (!loaded && !load(f, pg.glyph, quarter, b2)) return;
        uint8_t* s = g_be.scratch.reserve(cw * ch);
        rasterise(f, box[0] + (int32_t)(cx0 - left), box[1] + (int32_t)(top + bh - cy1), cw, ch, s);
        cov = s;
        stride = cw;
    }
    for (uint32_t y = 0; y < ch; ++y)
        max_bytes(alpha + (size_t)(cy0 + y) * w + (size_t)cx0, cov + (size_t)y * stride, cw);
}

}  // namespace

VfontFace* vfont_ft_open(uint8_t* data, size_t size, float font_size, const char** reason) {
    *reason = nullptr;
    if (!g_be.lib && FT_Init_FreeType(&g_be.lib) != 0) {
        g_be.lib = nullptr;
        *reason = "the font library could not start";
        MEM_FREE(data);
        return nullptr;
    }
    FT_Face ft = nullptr;
    if (size > (size_t)LONG_MAX || FT_New_Memory_Face(g_be.lib, data, (FT_Long)size, 0, &ft) != 0) {
        *reason = "not a font FreeType reads";
    } else if (!FT_IS_SCALABLE(ft) || ft->num_glyphs <= 0 || ft->units_per_EM == 0) {
        *reason = "not an outline font";
    } else if ((int32_t)ft->ascender - ft->descender <= 0) {
        *reason = "the font's ascender is not above its descender";
    }
    if (*reason) {
        if (ft) FT_Done_Face(ft);
        MEM_FREE(data);
        return nullptr;
    }
    VfontFace* f = static_cast<VfontFace*>(MEM_CALLOC(1, sizeof(VfontFace)));
    f->data = data;
    f->ft = ft;
    hb_blob_t* blob =
        hb_blob_create(reinterpret_cast<const char*>(data), (unsigned)size, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    f->hb = hb_font_create(face);
    hb_face_destroy(face);
    f->id = g_be.next_face_id++;
    if (g_be.next_face_id == 0) g_be.next_face_id = 1;
    // All in 32-bit floats: ceil(10 x 1.1) is 11 here, 12 in doubles.
    float pixel_height = ceilf(font_size * 1.1f);
    float extent = (float)((int32_t)ft->ascender - ft->descender);
    f->scale = pixel_height / extent;
    int32_t gap = ft->height > ft->ascender - ft->descender ? ft->height - (ft->ascender - ft->descender) : 0;
    f->height = (uint32_t)ceilf(extent * f->scale);
    f->line_height = (uint32_t)ceilf((extent + (float)gap) * f->scale);
    f->baseline = (int32_t)((float)ft->ascender * f->scale);
    double s = (double)f->scale * 64.0;
    f->matrix = FT_Matrix{(FT_Fixed)lround(s * 65536.0), 0, 0, (FT_Fixed)lround(s * 65536.0)};
    int hs = (int)lround(s * ft->units_per_EM);
    hb_font_set_scale(f->hb, hs, hs);
    g_be.open_faces++;
    return f;
}

void vfont_ft_close(VfontFace* face) {
    if (!face) return;
    // Glyphs of this face can no longer be asked for: its id is not reused
    // until the counter wraps, and the cache is emptied long before that.
    if (g_be.text_face == face) g_be.text_face = nullptr;
    hb_font_destroy(face->hb);
    FT_Done_Face(face->ft);
    MEM_FREE(face->data);
    MEM_FREE(face);
    g_be.open_faces--;
}

void vfont_ft_set_fallbacks(VfontFace* face, VfontFace* const* fallbacks, uint32_t count) {
    face->fallbacks = fallbacks;
    face->fallback_count = fallbacks ? count : 0;
    if (g_be.text_face == face) g_be.text_face = nullptr;
}

void vfont_ft_measure(VfontFace* face, const char* text, uint32_t* width, uint32_t* height) {
    // An empty text is one empty line: answered without laying it out, so
    // the layout kept for the next measure or render stays (a text field
    // asks for the line height and its caret's place every frame).
    if (!*text) {
        *width = 0;
        *height = face->height;
        return;
    }
    lay_out(face, text);
    int32_t widest = 0;
    for (uint32_t i = 0; i < g_be.line_widths.size; ++i)
        if (g_be.line_widths.p[i] > widest) widest = g_be.line_widths.p[i];
    *width = (uint32_t)((widest + 63) >> 6);
    uint32_t lines = g_be.line_widths.size;
    *height = (lines - 1) * face->line_height + face->height;
}

uint32_t vfont_ft_line_height(const VfontFace* face) { return face->line_height; }

const uint8_t* vfont_ft_render(VfontFace* face, const char* text, uint32_t w, uint32_t h) {
    g_be.stats.texts_rendered++;
    lay_out(face, text);
    size_t npix = (size_t)w * h;
    // Coverage is gathered one byte per pixel, then spread to RGBA.
    uint8_t* alpha = g_be.alpha.reserve((uint32_t)npix + 1);
    memset(alpha, 0, npix);
    for (uint32_t i = 0; i < g_be.glyphs.size; ++i) draw_glyph(g_be.glyphs.p[i], face, alpha, w, h);
    uint32_t* px = reinterpret_cast<uint32_t*>(g_be.pixels.reserve((uint32_t)npix * 4 + 4));
    white_with_alpha(px, alpha, npix);
    return reinterpret_cast<const uint8_t*>(px);
}

const VfontRasterStats* vfont_ft_stats() { return &g_be.stats; }

void vfont_ft_release_caches() {
    MEM_FREE(g_be.slots);
    MEM_FREE(g_be.arena);
    g_be.slots = nullptr;
    g_be.arena = nullptr;
    g_be.used_slots = 0;
    g_be.arena_used = 0;
    for (auto* b : {&g_be.pixels, &g_be.alpha, &g_be.scratch}) b->release();
    g_be.text.release();
    g_be.text_face = nullptr;
    g_be.glyphs.release();
    g_be.line_widths.release();
    g_be.codes.release();
    g_be.types.release();
    g_be.brackets.release();
    g_be.levels.release();
    g_be.runs.release();
    g_be.order.release();
    if (g_be.shaper) hb_buffer_destroy(g_be.shaper);
    g_be.shaper = nullptr;
    if (g_be.lib && g_be.open_faces == 0) {
        FT_Done_FreeType(g_be.lib);
        g_be.lib = nullptr;
    }
}
