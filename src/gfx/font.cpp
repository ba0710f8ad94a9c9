/*
 * Turns bitmap font data into sorted glyph arrays, keeps the loaded fonts in one handle table, and
 * measures text or queues it as textured quads. A load runs from the file's bytes through
 * bft_parse into a BftFile, whose glyphs font_load_parsed then moves into the table beside the
 * texture reference. Measuring and drawing both go through walk, so they agree on newlines, bad
 * bytes and characters the font lacks. walk finds glyphs by binary search, which is why the parser
 * has to hand over a sorted array.
 */
#include "gfx/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "base/utf8.h"
#include "gfx/gfx_utils.h"

namespace {

// Opened at the first load; fonts outlive the video system (their
// textures do not).
HandleTable<BitmapFont> g_fonts;

constexpr int32_t CODE_SPACE = 32;
constexpr int32_t CODE_A = 97;
constexpr int32_t CODE_NEWLINE = 10;

// Lower-bound search: it narrows to the first glyph whose code is not below the wanted one, so
// among duplicates the earliest wins. The array must be sorted by code; a count of 0 gives null.
Glyph* find(Glyph* glyphs, uint32_t count, int32_t code) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (glyphs[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (lo < count && glyphs[lo].code == code) ? &glyphs[lo] : nullptr;
}

// Calls line() at each "\n" and fn(glyph) for every other character of
// text the font has; a bad byte stands for U+FFFD.
template <typename Fn, typename Line> void walk(const BitmapFont* f, const char* text, Fn fn, Line line) {
    uint32_t bad = 0;
    for (const char* p = text; *p;) {
        uint32_t n;
        int32_t code = utf8_decode(p, SIZE_MAX, &n);
        p += n;
        if (code < 0) ++bad, code = UTF8_REPLACEMENT;
        if (code == CODE_NEWLINE)
            line();
        else if (const Glyph* g = find(f->glyphs, f->glyph_count, code))
            fn(*g);
    }
    // Bad bytes are counted during the walk and reported once at its end, so a call that measures
    // and then draws reports the same text twice.
    utf8_report_bad(text, bad);
}

bool has_area(const Glyph& g) { return g.source.right != g.source.left && g.source.bottom != g.source.top; }

// Left-aligned drawing from a top-left point with glyph scale s.
void draw_at(const BitmapFont* f, const char* text, uint32_t layer, float x, float y, Color tint, float s) {
    // pen is the scaled distance from the line's start, while y is this function's own copy and
    // moves down at each newline.
    float pen = 0.0f;
    walk(
        f, text,
        [&](const Glyph& g) {
            // Empty glyphs (the space among them) move the pen and queue nothing.
            if (g.code != CODE_SPACE && has_area(g)) {
                Rect dst;
                // With x 100, pen 0, x_offset 2, s 2 and a source 8 wide, left is 104 and right is
                // 120.
                dst.left = x + pen + g.x_offset * s;
                dst.top = y + g.y_offset * s;
                dst.right = dst.left + (g.source.right - g.source.left) * s;
                dst.bottom = dst.top + (g.source.bottom - g.source.top) * s;
                video_draw_rect(f->texture, layer, &g.source, &dst, tint);
            }
            pen += g.x_advance * s;
        },
        [&] {
            pen = 0.0f;
            y += f->line_height * s;
        });
}

// Fatal when the pool is full.
void check_room() {
    if (g_fonts.live() >= FONT_POOL_SIZE) fatal_error("Font pool overflow");
}

}  // namespace

const char* bft_status_text(BftStatus status) {
    switch (status) {
        case BFT_OK: return "ok";
        case BFT_BAD_MAGIC: return "Trying to load invalid font file";
        case BFT_SHORT: return "File reading error. Unexpected EOF?";
        case BFT_NAME_TOO_LONG: return "texture name in font file is too long";
    }
    return "?";
}

BftStatus bft_parse(const void* data, size_t size, BftFile* out) {
    ByteReader r = ByteReader::over(data, size);
    *out = BftFile{};
    uint32_t magic = r.u32();
    // Data too short to hold the magic number is reported as short, not as a wrong file type.
    if (r.failed()) return BFT_SHORT;
    if (magic != FONT_MAGIC) return BFT_BAD_MAGIC;
    float line_height = (float)r.u16();
    uint32_t name_len = r.u16();
    if (r.failed()) return BFT_SHORT;
    // Checked before the read, since texture_name must hold the name and its terminator: 63 bytes
    // is the longest that fits.
    if (name_len >= FONT_NAME_MAX) return BFT_NAME_TOO_LONG;
    r.read(out->texture_name, name_len);
    out->texture_name[name_len] = 0;
    uint32_t count = r.u16();
    // Each record is eight 16-bit values, 16 bytes: 40 bytes left hold two records, so a count of
    // 3 is refused. Checking here lets the loop below read without further tests, and returning
    // before the allocation leaves no block to free.
    if (r.failed() || r.remaining() / 16 < count) return BFT_SHORT;

    // The extra element is room for the space that may be appended below.
    Glyph* glyphs = MEM_NEW_ARRAY(Glyph, count + 1);
    bool space = false, unordered = false;
    for (uint32_t i = 0; i < count; ++i) {
        Glyph& g = glyphs[i];
        g.code = r.s16();
        float x = r.s16(), y = r.s16(), w = r.s16(), h = r.s16();
        g.source = Rect{x, y, x + w, y + h};
        g.x_offset = r.s16();
        g.y_offset = r.s16();
        g.x_advance = r.s16();
        if (g.code == CODE_SPACE) space = true;
        if (i > 0 && g.code < glyphs[i - 1].code) unordered = true;
    }
    if (!space) {
        glyphs[count++] = Glyph{CODE_SPACE, Rect{0, 0, 0, 0}, 0, 0, 0};
        // The space was put at the end, where its code may be lower than the one before it, so the
        // array has to be sorted again.
        unordered = true;
    }
    // A stable sort keeps duplicate codes in file order, so find returns the one the file lists
    // first.
    if (unordered)
        std::stable_sort(glyphs, glyphs + count, [](const Glyph& a, const Glyph& b) { return a.code < b.code; });
    // Cannot be null: a space was either read from the file or added above.
    Glyph* sp = find(glyphs, count, CODE_SPACE);
    if (sp->x_advance == 0.0f) {
        if (const Glyph* a = find(glyphs, count, CODE_A)) sp->x_advance = a->x_advance;
    }
    out->line_height = line_height;
    out->glyph_count = count;
    out->glyphs = glyphs;
    return BFT_OK;
}

FontHandle font_load_ex(const char* path, const char* prefix, float scale) {
    log_info("Loading font from file %s", path);
    check_room();  // a full pool fails before the file is read

    uint64_t size;
    uint8_t* data = bytes_read_file(path, BYTES_FILE_MAX, &size);
    BftFile bft;
    BftStatus st = bft_parse(data, size, &bft);
    // The parsed result holds its own copies of the name and glyphs, so the file's bytes can go
    // before the status is looked at.
    MEM_FREE(data);
    if (st != BFT_OK) fatal_error("%s: %s", path, bft_status_text(st));

    char tex_path[FONT_PATH_MAX];
    int n = snprintf(tex_path, sizeof tex_path, "%s%s", prefix ? prefix : "", bft.texture_name);
    // snprintf returns the length the whole path needed, so a value of 256 or more means that it
    // was cut short.
    if (n < 0 || (size_t)n >= sizeof tex_path) {
        MEM_FREE(bft.glyphs);
        fatal_error("%s: texture path of %d characters is too long", path, n);
    }
    return font_load_parsed(&bft, tex_load(tex_path), scale);
}

FontHandle font_load_parsed(BftFile* parsed, TexHandle texture, float scale) {
    // Repeated here because this function can also be called directly, without font_load_ex's
    // earlier check.
    check_room();
    if (!g_fonts.is_open()) g_fonts.open();
    FontHandle h;
    BitmapFont& f = *g_fonts.add(&h);
    f.texture = texture;
    f.line_height = parsed->line_height;
    f.glyph_count = parsed->glyph_count;
    f.glyphs = parsed->glyphs;
    // The table entry owns the glyphs from here on; clearing the caller's pointer keeps the block
    // from being freed twice.
    parsed->glyphs = nullptr;
    f.scale = scale;
    return h;
}

FontHandle font_load(const char* path) { return font_load_ex(path, nullptr, 1.0f); }

void font_free(FontHandle font) {
    BitmapFont* f = g_fonts.get(font);
    if (!f) {
        log_warning("Freeing font %u, which is not loaded", handle_slot(font));
        return;
    }
    // f points at the table's entry, so what it owns is released before the entry is removed.
    MEM_FREE(f->glyphs);
    tex_free(f->texture);  // glyphs queued this frame keep it until the frame is drawn
    g_fonts.remove(font);
    g_fonts.trim();  // nothing left allocated once the last font goes
}

void font_free_all() {
    FontHandle h;
    // slot_count is read again on each pass because font_free trims the table as the loop runs.
    for (uint32_t i = 0; i < g_fonts.slot_count(); ++i)
        if (g_fonts.live_at(i, &h)) font_free(h);
}

const BitmapFont* font_get(FontHandle font) { return g_fonts.get(font); }
HandleState font_state(FontHandle font) { return g_fonts.state(font); }

const Glyph* font_find_glyph(const BitmapFont* font, int32_t code) {
    // Text never yields code 0 (it ends there); a glyph of that code in a
    // file stands for nothing.
    return code == 0 ? nullptr : find(font->glyphs, font->glyph_count, code);
}

Vec2 font_measure(FontHandle font, const char* text) {
    const BitmapFont* f = font_get(font);
    if (!f) return Vec2{0.0f, 0.0f};
    float w = 0.0f, widest = 0.0f, lines = 1.0f;
    walk(
        f, text, [&](const Glyph& g) { w += g.x_advance; },
        [&] {
            widest = fmaxf(widest, w);
            w = 0.0f;
            lines += 1.0f;
        });
    // The last line has no newline to record its width, hence the final fmaxf. For "ab\nc" with
    // advances 10, 12 and 8, line height 20 and scale 2, the result is 44 x 80. Empty text still
    // measures one line high.
    return Vec2{fmaxf(widest, w) * f->scale, lines * f->line_height * f->scale};
}

float font_width(FontHandle font, const char* text) { return font_measure(font, text).x; }

float font_height(FontHandle font) {
    const BitmapFont* f = font_get(font);
    return f ? f->line_height * f->scale : 0.0f;
}

Rect font_rect(FontHandle font, const char* text, Vec2 centre, float k) {
    Vec2 size = font_measure(font, text);
    float hw = size.x * k / 2.0f;
    float hh = size.y * k / 2.0f;
    return Rect{centre.x - hw, centre.y - hh, centre.x + hw, centre.y + hh};
}

void font_draw(FontHandle font, const char* text, uint32_t layer, Vec2 top_left, Color tint) {
    if (const BitmapFont* f = font_get(font)) draw_at(f, text, layer, top_left.x, top_left.y, tint, f->scale);
}

void font_draw_centered(FontHandle font, const char* text, uint32_t layer, Vec2 centre, Color tint, float k) {
    const BitmapFont* f = font_get(font);
    if (!f) return;
    Vec2 size = font_measure(font, text);
    // The measured size already includes the font's scale, so only k is applied here, while
    // draw_at works from raw glyph units and needs both. A width of 45 centred on 100 with k 1
    // starts at floor(77.5) = 77.
    float x = floorf(centre.x - size.x * k / 2.0f);
    float y = floorf(centre.y - size.y * k / 2.0f);
    draw_at(f, text, layer, x, y, tint, f->scale * k);
}

void font_draw_rotated(FontHandle font, const char* text, uint32_t layer, Vec2 centre, Color tint, float k,
                       float angle) {
    const BitmapFont* f = font_get(font);
    if (!f) return;
    const float s = f->scale * k;
    const Vec2 size = font_measure(font, text);
    const float w = size.x * k, h = size.y * k;
    const float c = cosf(angle), sn = sinf(angle);
    auto rot = [&](float x, float y) { return Vec2{x * c - y * sn, x * sn + y * c}; };
    // The text block's top-left corner, taken relative to its centre and turned about it; glyph
    // positions are then built up from that corner.
    Vec2 r = rot(-w / 2.0f, -h / 2.0f);
    const Vec2 top_left{centre.x + r.x, centre.y + r.y};
    Vec2 pen{0.0f, 0.0f};
    float line = 0.0f;  // top of the current line in the text's own frame
    walk(
        f, text,
        [&](const Glyph& g) {
            // An empty source would read as "the whole texture" below.
            if (g.code != CODE_SPACE && has_area(g)) {
                float gw = g.source.right - g.source.left, gh = g.source.bottom - g.source.top;
                // The quad is placed by its centre, so half the glyph's size is added to its
                // offsets before rotating. An 8 x 10 source with offsets 1 and 2 at s 2 and angle
                // 0 gives (10, 14).
                Vec2 o = rot((gw / 2.0f + g.x_offset) * s, (gh / 2.0f + g.y_offset) * s);
                Vec2 gc{top_left.x + pen.x + o.x, top_left.y + pen.y + o.y};
                gfx_draw_textured_rect(f->texture, layer, &g.source, gc, tint, angle, s);
            }
            Vec2 adv = rot(g.x_advance * s, 0.0f);
            pen.x += adv.x;
            pen.y += adv.y;
        },
        [&] {
            line += f->line_height * s;
            pen = rot(0.0f, line);
        });
}

namespace {

// Width of len bytes of text (a copy with its terminator is measured).
float measure_bytes(void* font, const char* text, size_t len) {
    char small[256];
    // Lengths up to 255 fit the stack buffer with their terminator; longer pieces take a tracked
    // block, freed below.
    char* t = len < sizeof small ? small : static_cast<char*>(MEM_ALLOC(len + 1));
    memcpy(t, text, len);
    t[len] = 0;
    float w = font_measure(*static_cast<FontHandle*>(font), t).x;
    if (t != small) MEM_FREE(t);
    return w;
}

// Carries the layer and tint through text_draw_box's void pointer, since a lambda passed as a
// plain function pointer cannot capture them.
struct BoxDraw {
    uint32_t layer;
    Color tint;
};

}  // namespace

void font_wrap(FontHandle font, const char* text, float width, DArray* lines) {
    // A stale handle leaves lines untouched. The callback gets the address of this function's own
    // handle parameter, which is valid only during the call.
    if (font_get(font)) text_wrap(text, width, measure_bytes, &font, lines);
}

void font_draw_box(FontHandle font, const char* text, uint32_t layer, Rect box, TextAlign align, bool clip,
                   Color tint) {
    if (!font_get(font)) return;
    BoxDraw d{layer, tint};
    // Line height and widths both include the font's scale, so box is in the same units as the
    // drawn text.
    text_draw_box(
        text, box, align, clip, font_height(font), measure_bytes,
        [](void* f, void* ctx, const char* l, Vec2 at) {
            const BoxDraw* d = static_cast<const BoxDraw*>(ctx);
            font_draw(*static_cast<FontHandle*>(f), l, d->layer, at, d->tint);
        },
        &font, &d);
}
