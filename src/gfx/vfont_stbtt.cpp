/*
 * Turns text into pixel sizes and RGBA bitmaps through stb_truetype. Opening a face first runs a
 * checker over the font bytes, because the reader does little range checking itself, then works
 * out the scale and the per-glyph metrics. Measuring and rendering share one walk over the
 * characters and add the same kerning and advances in the same order, so their widths agree.
 * Rendering ORs glyph coverages into a byte-per-pixel buffer, reusing cached ones for unclipped
 * glyphs, and spreads the result to white RGBA words. Caches and buffers are global and unlocked,
 * so calls must not overlap, and a returned bitmap lasts only until the next render or release.
 */
#include "gfx/vfont_stbtt.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/memtrack.h"
#include "gfx/font.h"

// The one implementation of stb_truetype in the engine (tools and tests
// link against it). Its blocks go through the tracked allocator. Its assertions
// guard formats it does not implement; the checks below keep what it is
// given within what it reads safely, so they stay off as in release builds.
#define STBTT_malloc(x, u) ((void)(u), memtrack_alloc((x), __FILE__, __LINE__))
#define STBTT_free(x, u) ((void)(u), memtrack_free(x))
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

// ---------------------------------------------------------------------------
// Font checks

// A table as a bounded run of big-endian bytes.
struct Span {
    // Null marks an optional table the font does not have; check_kern and check_gpos test for it.
    const uint8_t* d = nullptr;
    uint64_t len = 0;

    // Two comparisons instead of off + n <= len, so the sum cannot wrap: with len 10, off 8 and n
    // 4 the second test is 4 <= 2 and fails. The readers below check nothing, so a has() covering
    // their bytes must come first.
    bool has(uint64_t off, uint64_t n) const { return off <= len && n <= len - off; }
    uint16_t u16(uint64_t off) const { return (uint16_t)(d[off] << 8 | d[off + 1]); }
    int16_t s16(uint64_t off) const { return (int16_t)u16(off); }
    uint32_t u32(uint64_t off) const { return (uint32_t)u16(off) << 16 | u16(off + 2); }
};

// Packs the characters in file order, so "head" gives 0x68656164, the value u32 reads from a
// directory record. The uint8_t casts stop characters above 127 from being sign-extended.
constexpr uint32_t tag(const char* t) {
    return (uint32_t)(uint8_t)t[0] << 24 | (uint32_t)(uint8_t)t[1] << 16 | (uint32_t)(uint8_t)t[2] << 8 | (uint8_t)t[3];
}

// Most points one glyph may expand to, composites included, and how deep
// composites may nest; real fonts stay far below both.
constexpr uint32_t MAX_GLYPH_POINTS = 1 << 16;
constexpr uint32_t MAX_COMPOSITE_DEPTH = 8;

// One pass over one font. run() fills the spans, num_glyphs, long_loca and extent that the other
// methods rely on, so it has to come first. The checks return null when all is well and otherwise
// a literal naming the first problem found.
struct Checker {
    Span file, head, hhea, hmtx, maxp, cmap, loca, glyf, kern, gpos;
    uint32_t num_glyphs = 0;
    bool long_loca = false;
    int32_t extent = 0;  // farthest a glyph point may lie from the origin
    // Per glyph: 0 unvisited, 1 being visited, 2 done; and its point count.
    uint8_t* state = nullptr;
    // An entry means something only once state of the same glyph is 2.
    uint32_t* points = nullptr;

    // run() returns from many places, so the arrays are released here and not at each exit.
    ~Checker() {
        MEM_FREE(state);
        MEM_FREE(points);
    }

    // The first directory entry with the tag (the one stb_truetype uses).
    const char* find(uint32_t t, Span* out, bool required, uint32_t num_tables) {
        for (uint32_t i = 0; i < num_tables; ++i) {
            // Records of 16 bytes follow the 12-byte header: tag, checksum, offset, length. Their
            // offsets were bounded in run() before this is called.
            uint64_t rec = 12 + 16 * (uint64_t)i;
            if (file.u32(rec) != t) continue;
            *out = Span{file.d + file.u32(rec + 8), file.u32(rec + 12)};
            return nullptr;
        }
        // The span is left untouched, so an optional table that is missing keeps its null pointer
        // and zero length.
        return required ? "required table missing" : nullptr;
    }

    // The table holds one entry more than there are glyphs, so glyph g ends where g + 1 starts,
    // and equal offsets mean an empty glyph. The short format stores halves: an entry of 50 means
    // byte 100. g must be below num_glyphs, which is what run() sized loca for.
    bool glyph_range(uint32_t g, uint64_t* start, uint64_t* end) const {
        if (long_loca) {
            *start = loca.u32(4 * (uint64_t)g);
            *end = loca.u32(4 * (uint64_t)g + 4);
        } else {
            *start = 2 * (uint64_t)loca.u16(2 * (uint64_t)g);
            *end = 2 * (uint64_t)loca.u16(2 * (uint64_t)g + 2);
        }
        return *start <= *end && *end <= glyf.len;
    }

    // Walks a simple glyph the way stb_truetype reads it.
    const char* simple_glyph(Span g, int contours, uint32_t* npoints) const {
        uint64_t ends = 10;
        // The 2 extra bytes are the instruction length that follows the end points.
        if (!g.has(ends, 2 * (uint64_t)contours + 2)) return "glyph outline truncated";
        uint32_t prev = 0;
        for (int c = 0; c < contours; ++c) {
            uint32_t e = g.u16(ends + 2 * c);
            if (c > 0 && e < prev) return "glyph contours out of order";
            prev = e;
        }
        // End points are indices, so ends of 3 and 7 mean 8 points in two contours.
        uint32_t n = prev + 1;
        uint64_t pos = ends + 2 * (uint64_t)contours;
        // Skips the instructions. pos may now lie past the glyph; n is at least 1, so the has() in
        // the flag loop catches that.
        pos += 2 + (uint64_t)g.u16(pos);
        // Flags first (with repeats), then the x deltas, then the y deltas.
        uint64_t flags_at = pos, xbytes = 0, ybytes = 0;
        uint8_t flags = 0, repeat = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (repeat == 0) {
                if (!g.has(pos, 1)) return "glyph flags truncated";
                flags = g.d[pos++];
                // Bit 8 says that the next byte counts further points sharing this flag: a flag
                // followed by 3 covers four points.
                if (flags & 8) {
                    if (!g.has(pos, 1)) return "glyph flags truncated";
                    repeat = g.d[pos++];
                }
            } else {
                --repeat;
            }
            // Bit 2 means a one-byte x delta; without it, bit 16 means x is unchanged and takes no
            // bytes, and otherwise the delta takes two. Bits 4 and 32 do the same for y.
            xbytes += (flags & 2) ? 1 : (flags & 16) ? 0 : 2;
            ybytes += (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
        }
        if (!g.has(pos, xbytes + ybytes)) return "glyph coordinates truncated";
        // Points far outside the line make the rasteriser split curves into
        // millions of pieces; no real glyph reaches that far.
        for (int axis = 0; axis < 2; ++axis) {
            // Reads the flags again, once per axis. No has() is needed here, as the pass above
            // proved that the flag and coordinate bytes are present. The y deltas start right
            // after the x deltas.
            uint64_t fp = flags_at, cp = axis == 0 ? pos : pos + xbytes;
            uint8_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
            int32_t v = 0;
            // The pass before may have ended inside a run of repeats, which must not carry over.
            repeat = 0;
            for (uint32_t i = 0; i < n; ++i) {
                if (repeat == 0) {
                    flags = g.d[fp++];
                    if (flags & 8) repeat = g.d[fp++];
                } else {
                    --repeat;
                }
                // For a short delta same_bit is the sign: set adds the byte, clear subtracts it.
                // For a long delta it means no change. The sum is kept to 16 bits, the width of a
                // vertex coordinate in stb_truetype.
                if (flags & short_bit) {
                    v = (int16_t)(v + ((flags & same_bit) ? g.d[cp] : -(int32_t)g.d[cp]));
                    cp += 1;
                } else if (!(flags & same_bit)) {
                    v = (int16_t)(v + g.s16(cp));
                    cp += 2;
                }
                if (v > extent || v < -extent) return "glyph point far outside the line";
            }
        }
        *npoints = n + 2 * (uint32_t)contours;
        return nullptr;
    }

    // Checks glyph g and (for composites) every glyph it uses.
    const char* glyph(uint32_t g, uint32_t depth) {
        // Each glyph is walked once, however many composites use it; later users take its count
        // from points.
        if (state[g] == 2) return nullptr;
        // State 1 means the glyph is still open further up the recursion, so reaching it again is
        // a cycle that would never end.
        if (state[g] == 1) return "composite glyph refers to itself";
        if (depth > MAX_COMPOSITE_DEPTH) return "composite glyphs nested too deeply";
        state[g] = 1;
        uint64_t start, end;
        if (!glyph_range(g, &start, &end)) return "glyph location outside the glyf table";
        uint32_t total = 0;
        // Equal offsets are a glyph without an outline, such as a space; it counts 0 points.
        if (start != end) {
            Span s{glyf.d + start, end - start};
            if (!s.has(0, 10)) return "glyph header truncated";
            // A negative count marks a composite. Zero contours falls through both branches and
            // adds nothing.
            int contours = s.s16(0);
            if (contours > 0) {
                if (const char* e = simple_glyph(s, contours, &total)) return e;
            } else if (contours < 0) {
                // Component records follow the header: flags, child glyph, two offsets, an
                // optional transform. Flag 32 says that another record follows.
                uint64_t pos = 10;
                for (bool more = true; more;) {
                    if (!s.has(pos, 4)) return "composite glyph truncated";
                    uint16_t flags = s.u16(pos), child = s.u16(pos + 2);
                    pos += 4;
                    // Components placed by matching points are not read
                    // correctly by stb_truetype; offsets only.
                    if (!(flags & 2)) return "composite glyph placed by points";
                    if (!s.has(pos, (flags & 1) ? 4 : 2)) return "composite glyph truncated";
                    // Flag 1 selects 16-bit offsets; without it they are signed bytes.
                    int32_t dx = (flags & 1) ? s.s16(pos) : (int8_t)s.d[pos];
                    int32_t dy = (flags & 1) ? s.s16(pos + 2) : (int8_t)s.d[pos + 1];
                    if (dx > extent || dx < -extent || dy > extent || dy < -extent)
                        return "glyph point far outside the line";
                    pos += (flags & 1) ? 4 : 2;
                    // The optional transform is made of 2-byte values: one scale (flag 8),
                    // separate x and y scales (64) or a 2 x 2 matrix (128).
                    pos += (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
                    if (pos > s.len) return "composite glyph truncated";
                    if (child >= num_glyphs) return "composite glyph refers to a missing glyph";
                    // The child has to be finished first, since its entry in points is read next.
                    if (const char* e = glyph(child, depth + 1)) return e;
                    total += points[child];
                    // Tested after each component, so total cannot overflow: it is at most 65536
                    // before an addition and a child adds at most 65536.
                    if (total > MAX_GLYPH_POINTS) return "composite glyph too large";
                    more = flags & 32;
                }
            }
        }
        if (total > MAX_GLYPH_POINTS) return "glyph too large";
        points[g] = total;
        state[g] = 2;
        return nullptr;
    }

    const char* cmap_subtable(uint64_t off) const {
        if (!cmap.has(off, 2)) return "cmap subtable outside the table";
        // Bounded by the end of cmap and not by the subtable's own length field.
        Span s{cmap.d + off, cmap.len - off};
        switch (s.u16(0)) {
            case 0:
                if (!s.has(0, 6) || !s.has(0, s.u16(2))) return "cmap format 0 truncated";
                return nullptr;
            case 4: {
                if (!s.has(0, 14)) return "cmap format 4 truncated";
                // Segment count, search range and range shift are stored doubled, hence the
                // shifts. Five segments give sr 4, es 2 and rs 1: the largest power of two not
                // above 5, its exponent, and the remainder.
                uint32_t seg = s.u16(6) >> 1, sr = s.u16(8) >> 1, es = s.u16(10), rs = s.u16(12) >> 1;
                // The binary search reads where these fields point, so they
                // must be the values the segment count gives.
                if (seg == 0 || es > 15 || sr != (1u << es) || sr > seg || seg >= 2 * sr || rs != seg - sr)
                    return "cmap format 4 search fields inconsistent";
                // Four 2-byte arrays (end codes, start codes, deltas, range offsets) with one
                // 2-byte pad after the first.
                if (!s.has(14, 8 * (uint64_t)seg + 2)) return "cmap format 4 truncated";
                for (uint32_t i = 0; i < seg; ++i) {
                    uint32_t last = s.u16(14 + 2 * i), first = s.u16(16 + 2 * seg + 2 * i);
                    uint64_t ro_at = 16 + 6 * (uint64_t)seg + 2 * i;
                    uint32_t ro = s.u16(ro_at);
                    // A zero range offset means that the ids come from the delta alone, so no id
                    // array is read; a reversed range holds no codes.
                    if (ro == 0 || last < first) continue;
                    // The offset counts from the place where it is stored. A segment for codes 65
                    // to 90 needs 2 x 25 + 2 = 52 bytes there.
                    if (!s.has(ro_at + ro, 2 * (uint64_t)(last - first) + 2)) return "cmap format 4 glyph ids outside";
                }
                return nullptr;
            }
            case 6:
                if (!s.has(0, 10) || !s.has(10, 2 * (uint64_t)s.u16(8))) return "cmap format 6 truncated";
                return nullptr;
            case 12:
            case 13:
                // Groups are 12 bytes each after a 16-byte header. The product is taken in 64 bits
                // because the count is a full 32-bit value.
                if (!s.has(0, 16) || !s.has(16, 12 * (uint64_t)s.u32(12))) return "cmap format 12 truncated";
                return nullptr;
            default: return nullptr;  // stb_truetype finds no glyphs there
        }
    }

    const char* check_cmap() const {
        if (!cmap.has(0, 4)) return "cmap truncated";
        uint32_t n = cmap.u16(2);
        if (!cmap.has(4, 8 * (uint64_t)n)) return "cmap encodings truncated";
        bool found = false;
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t rec = 4 + 8 * (uint64_t)i;
            uint32_t platform = cmap.u16(rec), encoding = cmap.u16(rec + 2);
            // Accepts what stb_truetype may choose: platform 0 (Unicode), or platform 3 (Windows)
            // with encoding 1 or 10. All such records are checked, so it does not matter which one
            // it picks.
            if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
            if (const char* e = cmap_subtable(cmap.u32(rec + 4))) return e;
            found = true;
        }
        return found ? nullptr : "no Unicode character map";
    }

    const char* check_kern() const {
        if (!kern.d) return nullptr;
        if (!kern.has(0, 4)) return "kern truncated";
        if (kern.u16(2) < 1) return nullptr;
        if (!kern.has(0, 10)) return "kern truncated";
        // stb_truetype uses only a first subtable marked as horizontal and format 0, which is the
        // value 1; others give no kerning and need no check.
        if (kern.u16(8) != 1) return nullptr;
        // The pair count is at byte 10 and the 6-byte pair records start at byte 18.
        if (!kern.has(0, 12) || !kern.has(18, 6 * (uint64_t)kern.u16(10))) return "kern pairs truncated";
        return nullptr;
    }

    // Largest index the coverage table at off can give, or -1 for none.
    static const char* coverage(Span t, uint64_t off, int64_t* max_index) {
        *max_index = -1;
        if (!t.has(off, 2)) return "GPOS coverage outside the table";
        uint16_t format = t.u16(off);
        // An unknown format covers no glyph, so max_index stays -1 and check_gpos skips the
        // subtable.
        if (format != 1 && format != 2) return nullptr;
        if (!t.has(off, 4)) return "GPOS coverage truncated";
        uint32_t n = t.u16(off + 2);
        // Format 1 lists n glyphs with indices 0 to n - 1; an empty list gives -1.
        if (format == 1) {
            if (!t.has(off + 4, 2 * (uint64_t)n)) return "GPOS coverage truncated";
            *max_index = (int64_t)n - 1;
            return nullptr;
        }
        if (!t.has(off + 4, 6 * (uint64_t)n)) return "GPOS coverage truncated";
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t r = off + 4 + 6 * (uint64_t)i;
            // A range numbers its glyphs upwards from idx: glyphs 10 to 14 starting at index 3
            // reach 3 + 14 - 10 = 7.
            int64_t first = t.u16(r), last = t.u16(r + 2), idx = t.u16(r + 4);
            if (last >= first && idx + last - first > *max_index) *max_index = idx + last - first;
        }
        return nullptr;
    }

    // Format 1 is an array of classes for consecutive glyphs after 6 bytes, format 2 a list of
    // 6-byte glyph ranges after 4 bytes.
    static const char* class_def(Span t, uint64_t off) {
        if (!t.has(off, 2)) return "GPOS class definition outside the table";
        switch (t.u16(off)) {
            case 1:
                if (!t.has(off, 6) || !t.has(off + 6, 2 * (uint64_t)t.u16(off + 4))) return "GPOS classes truncated";
                return nullptr;
            case 2:
                if (!t.has(off, 4) || !t.has(off + 4, 6 * (uint64_t)t.u16(off + 2))) return "GPOS classes truncated";
                return nullptr;
            default: return nullptr;
        }
    }

    // The pair-adjustment lookups stb_truetype reads for kerning.
    const char* check_gpos() const {
        if (!gpos.d) return nullptr;
        if (!gpos.has(0, 10)) return "GPOS truncated";
        // stb_truetype takes no kerning from versions other than 1.0, so those pass unread.
        if (gpos.u16(0) != 1 || gpos.u16(2) != 0) return nullptr;
        uint64_t list = gpos.u16(8);
        if (!gpos.has(list, 2)) return "GPOS lookup list outside the table";
        uint32_t lookups = gpos.u16(list);
        if (!gpos.has(list + 2, 2 * (uint64_t)lookups)) return "GPOS lookup list truncated";
        for (uint32_t i = 0; i < lookups; ++i) {
            // Offsets nest: a lookup counts from the lookup list, a subtable from its lookup, and
            // coverage, classes and pair sets from their subtable.
            uint64_t lk = list + gpos.u16(list + 2 + 2 * i);
            if (!gpos.has(lk, 6)) return "GPOS lookup outside the table";
            // Type 2 is pair adjustment; other lookups are not read for kerning.
            if (gpos.u16(lk) != 2) continue;
            uint32_t subtables = gpos.u16(lk + 4);
            if (!gpos.has(lk + 6, 2 * (uint64_t)subtables)) return "GPOS lookup truncated";
            for (uint32_t j = 0; j < subtables; ++j) {
                uint64_t st = lk + gpos.u16(lk + 6 + 2 * j);
                if (!gpos.has(st, 8)) return "GPOS pair subtable outside the table";
                int64_t max_index;
                if (const char* e = coverage(gpos, st + gpos.u16(st + 2), &max_index)) return e;
                // Only pairs with an x advance for the first glyph (format 4) and no value for the
                // second (format 0) are read as kerning.
                if (max_index < 0 || gpos.u16(st + 4) != 4 || gpos.u16(st + 6) != 0) continue;
                if (gpos.u16(st) == 1) {
                    if (!gpos.has(st + 10, 2 * (uint64_t)max_index + 2)) return "GPOS pair sets truncated";
                    uint32_t sets = gpos.u16(st + 8);
                    // stb_truetype reads a set's offset and pair count before it compares the
                    // index with the number of sets. Those are therefore checked for every index
                    // the coverage can give, and the 4-byte pairs only for sets that exist.
                    for (int64_t k = 0; k <= max_index; ++k) {
                        uint64_t ps = st + gpos.u16(st + 10 + 2 * k);
                        if (!gpos.has(ps, 2)) return "GPOS pair set outside the table";
                        if (k < sets && !gpos.has(ps + 2, 4 * (uint64_t)gpos.u16(ps))) return "GPOS pair set truncated";
                    }
                } else if (gpos.u16(st) == 2) {
                    if (!gpos.has(st, 16)) return "GPOS class pairs truncated";
                    if (const char* e = class_def(gpos, st + gpos.u16(st + 8))) return e;
                    if (const char* e = class_def(gpos, st + gpos.u16(st + 10))) return e;
                    // One 2-byte value for each combination of first and second class; the cast
                    // makes the whole product 64-bit.
                    if (!gpos.has(st + 16, 2 * (uint64_t)gpos.u16(st + 12) * gpos.u16(st + 14)))
                        return "GPOS class pairs truncated";
                }
            }
        }
        return nullptr;
    }

    // Order matters: the directory is bounded before find() reads it, table sizes are checked
    // before anything indexes into them, and the glyphs come last because they need num_glyphs,
    // extent and loca.
    const char* run(const uint8_t* data, size_t size) {
        file = Span{data, size};
        if (!file.has(0, 12)) return "file too short for a font";
        uint32_t version = file.u32(0);
        // Fonts with CFF outlines and font collections start with other tags and stop here, so
        // glyf outlines are the only kind to check.
        if (version != 0x00010000 && version != tag("true")) return "not a TrueType font";
        uint32_t n = file.u16(4);
        if (!file.has(12, 16 * (uint64_t)n)) return "table directory truncated";
        // Every table in the file, used here or not: a cut one means a
        // damaged file.
        for (uint32_t i = 0; i < n; ++i)
            if (!file.has(file.u32(12 + 16 * i + 8), file.u32(12 + 16 * i + 12)))
                return "table runs past the end of the file";
        struct Want {
            const char* name;
            Span* span;
            bool required;
        } wants[] = {{"head", &head, true}, {"hhea", &hhea, true},  {"hmtx", &hmtx, true},
                     {"maxp", &maxp, true}, {"cmap", &cmap, true},  {"loca", &loca, true},
                     {"glyf", &glyf, true}, {"kern", &kern, false}, {"GPOS", &gpos, false}};
        for (const Want& w : wants)
            if (const char* e = find(tag(w.name), w.span, w.required, n)) return e;
        if (!head.has(0, 54) || !hhea.has(0, 36) || !maxp.has(0, 6)) return "head, hhea or maxp truncated";
        uint32_t loca_format = head.u16(50);
        if (loca_format > 1) return "unknown glyph location format";
        long_loca = loca_format == 1;
        num_glyphs = maxp.u16(4);
        if (num_glyphs == 0) return "font without glyphs";
        // Also keeps the height that stbtt_ScaleForPixelHeight divides by above zero.
        if (hhea.s16(4) <= hhea.s16(6)) return "ascent not above descent";
        // Eight line heights in font units: ascent 1900 and descent -500 give 8 x 2400 = 19200.
        extent = 8 * ((int32_t)hhea.s16(4) - hhea.s16(6));
        uint32_t metrics = hhea.u16(34);
        if (metrics == 0) return "no horizontal metrics";
        // Glyphs beyond the metrics count have only a 2-byte bearing and share the last advance.
        // 100 glyphs with 90 metrics need 4 x 90 + 2 x 10 = 380 bytes.
        uint64_t lsbs = num_glyphs > metrics ? num_glyphs - metrics : 0;
        if (!hmtx.has(0, 4 * (uint64_t)metrics + 2 * lsbs)) return "hmtx truncated";
        if (!loca.has(0, (long_loca ? 4 : 2) * ((uint64_t)num_glyphs + 1))) return "loca truncated";
        if (const char* e = check_cmap()) return e;
        if (const char* e = check_kern()) return e;
        if (const char* e = check_gpos()) return e;
        // Has to start zeroed, as 0 means unvisited.
        state = static_cast<uint8_t*>(MEM_CALLOC(num_glyphs, 1));
        points = MEM_NEW_ARRAY(uint32_t, num_glyphs);
        for (uint32_t g = 0; g < num_glyphs; ++g)
            if (const char* e = glyph(g, 0)) return e;
        return nullptr;
    }
};

// ---------------------------------------------------------------------------
// Glyph cache: coverages of whole glyphs by (face, glyph, shift), in one
// arena; both are emptied when either fills.

constexpr uint32_t GLYPH_SLOTS = 8192;             // power of two
// Keeping half the table empty ensures that a probe for an absent glyph meets an empty slot and
// ends.
constexpr uint32_t GLYPH_LIMIT = GLYPH_SLOTS / 2;  // entries before a flush
constexpr size_t ARENA_BYTES = 4u << 20;
// Larger glyphs are rasterised on each use. At this size the arena still holds 256 bitmaps.
constexpr uint32_t MAX_CACHED_AREA = 128 * 128;

// face, glyph and shift_bits form the key. The shift is compared by its bits, so only exactly
// equal subpixel positions share a coverage.
struct GlyphEntry {
    uint32_t face;  // 0: empty slot
    uint32_t glyph;
    uint32_t shift_bits;
    int32_t x0, y0;  // bitmap box offset from the pen and baseline
    uint32_t w, h;
    uint32_t offset;  // coverage bytes in the arena
};

// State shared by all faces. The blocks are allocated on first use and freed together by
// vfont_stbtt_release_caches; the id counter and the statistics carry on through that.
struct Backend {
    uint32_t next_face_id = 1;
    GlyphEntry* slots = nullptr;
    uint32_t used_slots = 0;
    uint8_t* arena = nullptr;
    size_t arena_used = 0;
    uint8_t* pixels = nullptr;  // RGBA render buffer
    size_t pixels_size = 0;
    uint8_t* alpha = nullptr;  // its coverage, one byte per pixel
    size_t alpha_size = 0;
    uint8_t* scratch = nullptr;  // one glyph's coverage
    size_t scratch_size = 0;
    VfontRasterStats stats{};
};
Backend g_be;

// Returns a block of at least need bytes and never shrinks it. Growing frees the old block first,
// so its contents and any pointer into it are lost; callers fill the block anew.
uint8_t* grow(uint8_t** block, size_t* have, size_t need) {
    if (need > *have) {
        MEM_FREE(*block);
        *block = static_cast<uint8_t*>(MEM_ALLOC(need));
        *have = need;
    }
    return *block;
}

// Zeroing sets face to 0, the mark of an empty slot. Coverages handed out earlier will be
// overwritten as the arena fills again.
void glyph_cache_clear() {
    if (g_be.slots) memset(g_be.slots, 0, sizeof(GlyphEntry) * GLYPH_SLOTS);
    g_be.used_slots = 0;
    g_be.arena_used = 0;
}

uint32_t glyph_hash(uint32_t face, uint32_t glyph, uint32_t shift_bits) {
    uint32_t h = face * 0x9E3779B1u ^ glyph * 0x85EBCA77u ^ shift_bits * 0xC2B2AE3Du;
    // The mask keeps only the low 13 bits, and the bits of a shift such as 0.5 are zero there even
    // after multiplying; folding the high bits down lets them count.
    return (h ^ (h >> 15)) & (GLYPH_SLOTS - 1);
}

}  // namespace

// Lookups the text walk repeats for every character, answered once each:
// glyphs of the first code points, every glyph's horizontal metrics, and
// kerning of the pairs met so far.
constexpr uint32_t DIRECT_CODES = 0x800;
constexpr uint32_t KERN_SLOTS = 4096;  // power of two
// All ones, so a memset with 0xFF empties the tables. The glyph count is a 16-bit number, so the
// largest index is 65534 and no glyph pair can equal this value.
constexpr uint32_t NO_GLYPH = 0xFFFFFFFFu;

struct KernSlot {
    uint32_t pair;  // glyph << 16 | next glyph; NO_GLYPH when empty
    int32_t kern;
};

// Owns data, metrics and kerns. info keeps pointing into data, so the font bytes must live as long
// as the face.
struct VfontFace {
    stbtt_fontinfo info;
    uint8_t* data;
    uint32_t id;
    uint32_t num_glyphs;
    // In font units, with y growing upward, so descent is normally negative.
    int ascent, descent;
    // Pixels per font unit.
    float scale;
    uint32_t direct[DIRECT_CODES];  // glyph of code, NO_GLYPH until asked
    int16_t* metrics;               // advance and left side bearing per glyph
    KernSlot* kerns;
    uint32_t kern_count;
};

namespace {

// The result is always below num_glyphs, with glyph 0 standing in for unusable answers, so callers
// index metrics without a check. Codes from DIRECT_CODES up are looked up in the character map on
// each call.
int glyph_of(VfontFace* f, int32_t code) {
    if (code >= 0 && (uint32_t)code < DIRECT_CODES && f->direct[code] != NO_GLYPH) return (int)f->direct[code];
    int g = stbtt_FindGlyphIndex(&f->info, code);
    // A character map may name glyphs the font does not have.
    if (g < 0 || (uint32_t)g >= f->num_glyphs) g = 0;
    if (code >= 0 && (uint32_t)code < DIRECT_CODES) f->direct[code] = (uint32_t)g;
    return g;
}

int kern_of(VfontFace* f, int prev, int g) {
    uint32_t pair = (uint32_t)prev << 16 | (uint32_t)g;
    // The top 12 bits of the product choose one of the 4096 slots; the search then steps on until
    // it meets the pair or an empty slot.
    uint32_t i = (pair * 0x9E3779B1u >> 20) & (KERN_SLOTS - 1);
    for (;; i = (i + 1) & (KERN_SLOTS - 1)) {
        if (f->kerns[i].pair == pair) return f->kerns[i].kern;
        if (f->kerns[i].pair == NO_GLYPH) break;
    }
    int k = stbtt_GetGlyphKernAdvance(&f->info, prev, g);
    // Emptying at half full keeps free slots for the probe to stop at. The index is computed again
    // because the probe may have moved past the pair's home slot; stored there, the pair would not
    // be found, as the search would stop at the now empty home.
    if (f->kern_count >= KERN_SLOTS / 2) {
        memset(f->kerns, 0xFF, sizeof(KernSlot) * KERN_SLOTS);
        f->kern_count = 0;
        i = (pair * 0x9E3779B1u >> 20) & (KERN_SLOTS - 1);
    }
    f->kerns[i] = KernSlot{pair, k};
    f->kern_count++;
    return k;
}

// Calls fn(glyph, previous glyph or -1) for each character of text.
template <typename Fn> void walk(VfontFace* f, const char* text, Fn fn) {
    // -1 tells fn that there is no glyph to kern against at the start of the text.
    int prev = -1;
    for (const char* p = text; *p;) {
        uint32_t used = 0;
        int32_t code = utf8_decode_char(p, &used);
        // The loop relies on used being at least 1 and not reaching past the terminator.
        p += used;
        int g = glyph_of(f, code);
        fn(g, prev);
        prev = g;
    }
}

// The two per-pixel loops of rendering, written for the vectoriser (GCC
// vectorises them only with its full cost model).
#if defined(__GNUC__) && !defined(__clang__)
#define VECTORISE __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define VECTORISE
#endif

VECTORISE void or_bytes(uint8_t* __restrict dst, const uint8_t* __restrict src, uint32_t n) {
    // OR cannot wrap past 255 where glyphs overlap: 0x80 over 0x41 gives 0xC1. Zero coverage
    // leaves the pixel as it was.
    for (uint32_t i = 0; i < n; ++i) dst[i] |= src[i];
}

// RGBA words (red first in memory): white, with the coverage as alpha.
VECTORISE void white_with_alpha(uint32_t* __restrict px, const uint8_t* __restrict alpha, size_t n) {
    static_assert(std::endian::native == std::endian::little, "pixels are written as little-endian words");
    // Coverage 0x80 becomes 0x80FFFFFF, which lies in memory as FF FF FF 80.
    for (size_t i = 0; i < n; ++i) px[i] = 0x00FFFFFFu | (uint32_t)alpha[i] << 24;
}

// Rasterises glyph g at shift into a w x h coverage bitmap whose (0, 0) is
// the box offset (x_off, y_off).
void rasterise(VfontFace* f, int g, float shift, uint8_t* out, uint32_t w, uint32_t h, int x_off, int y_off) {
    // Needed because a glyph without an outline skips the rasteriser, and out may hold the bytes
    // of an earlier glyph.
    memset(out, 0, (size_t)w * h);
    stbtt_vertex* verts = nullptr;
    int n = stbtt_GetGlyphShape(&f->info, g, &verts);
    stbtt__bitmap bm{(int)w, (int)h, (int)w, out};
    // 0.35 is the allowed curve error in pixels. The 1 flips y, since font coordinates grow upward
    // and bitmap rows downward.
    if (n > 0 && w && h) stbtt_Rasterize(&bm, 0.35f, verts, n, f->scale, f->scale, shift, 0, x_off, y_off, 1, nullptr);
    stbtt_FreeShape(&f->info, verts);
    g_be.stats.glyphs_rasterised++;
}

// The cached coverage of a whole glyph box, or null when it is not kept.
const uint8_t* cached_glyph(VfontFace* f, int g, float shift, int x0, int y0, uint32_t w, uint32_t h) {
    // A null result sends the caller to rasterise into the scratch buffer instead.
    if ((size_t)w * h > MAX_CACHED_AREA) return nullptr;
    if (!g_be.slots) {
        g_be.slots = static_cast<GlyphEntry*>(MEM_CALLOC(GLYPH_SLOTS, sizeof(GlyphEntry)));
        g_be.arena = static_cast<uint8_t*>(MEM_ALLOC(ARENA_BYTES));
    }
    uint32_t bits;
    memcpy(&bits, &shift, 4);
    uint32_t i = glyph_hash(f->id, (uint32_t)g, bits);
    for (;; i = (i + 1) & (GLYPH_SLOTS - 1)) {
        GlyphEntry& e = g_be.slots[i];
        // The first empty slot ends the search and is where the new entry will go.
        if (e.face == 0) break;
        if (e.face == f->id && e.glyph == (uint32_t)g && e.shift_bits == bits) {
            g_be.stats.glyph_cache_hits++;
            return g_be.arena + e.offset;
        }
    }
    // There is no eviction of single entries: when either limit is hit everything goes. A
    // cacheable glyph is at most 16384 bytes, so it fits afterwards. The index is computed again
    // for the same reason as in kern_of.
    if (g_be.used_slots >= GLYPH_LIMIT || g_be.arena_used + (size_t)w * h > ARENA_BYTES) {
        glyph_cache_clear();
        i = glyph_hash(f->id, (uint32_t)g, bits);
    }
    uint8_t* cov = g_be.arena + g_be.arena_used;
    rasterise(f, g, shift, cov, w, h, x0, y0);
    g_be.slots[i] = GlyphEntry{f->id, (uint32_t)g, bits, x0, y0, w, h, (uint32_t)g_be.arena_used};
    g_be.arena_used += (size_t)w * h;
    g_be.used_slots++;
    // Valid until the next flush or release, so the caller copies it out before asking for another
    // glyph.
    return cov;
}

}  // namespace

// Keeps no reference to data. The result is null or a string literal, so it outlives the checker
// and must not be freed.
const char* ttf_check(const uint8_t* data, size_t size) {
    Checker c;
    return c.run(data, size);
}

// Takes over data in all cases: a failure frees it, a success keeps it in the face until
// vfont_stbtt_close. reason is null on success and a literal otherwise.
VfontFace* vfont_stbtt_open(uint8_t* data, size_t size, float font_size, const char** reason) {
    *reason = ttf_check(data, size);
    if (*reason) {
        MEM_FREE(data);
        return nullptr;
    }
    VfontFace* f = static_cast<VfontFace*>(MEM_CALLOC(1, sizeof(VfontFace)));
    if (!stbtt_InitFont(&f->info, data, 0)) {
        *reason = "rejected by the TrueType reader";
        MEM_FREE(data);
        MEM_FREE(f);
        return nullptr;
    }
    f->data = data;
    f->id = g_be.next_face_id++;
    // 0 marks an empty glyph slot, so the counter skips it when it wraps.
    if (g_be.next_face_id == 0) g_be.next_face_id = 1;
    f->num_glyphs = (uint32_t)f->info.numGlyphs;
    memset(f->direct, 0xFF, sizeof(f->direct));
    f->metrics = MEM_NEW_ARRAY(int16_t, 2 * (size_t)f->num_glyphs);
    for (uint32_t g = 0; g < f->num_glyphs; ++g) {
        int advance, lsb;
        stbtt_GetGlyphHMetrics(&f->info, (int)g, &advance, &lsb);
        f->metrics[2 * g] = (int16_t)advance;
        f->metrics[2 * g + 1] = (int16_t)lsb;
    }
    f->kerns = MEM_NEW_ARRAY(KernSlot, KERN_SLOTS);
    memset(f->kerns, 0xFF, sizeof(KernSlot) * KERN_SLOTS);
    int gap;
    stbtt_GetFontVMetrics(&f->info, &f->ascent, &f->descent, &gap);
    // All in 32-bit floats: ceil(10 x 1.1) is 11 here, 12 in doubles.
    float pixel_height = ceilf(font_size * 1.1f);
    // The height spans ascent to descent: size 10 gives 11 pixels, and with 2200 units between the
    // two the scale is 11 / 2200 = 0.005.
    f->scale = stbtt_ScaleForPixelHeight(&f->info, pixel_height);
    return f;
}

void vfont_stbtt_close(VfontFace* face) {
    if (!face) return;
    // Glyphs of this face can no longer be asked for: its id is not reused
    // until the counter wraps, and the cache is emptied long before that.
    MEM_FREE(face->data);
    MEM_FREE(face->metrics);
    MEM_FREE(face->kerns);
    MEM_FREE(face);
}

// The height depends on the face alone, so all texts of a face get the same one; an empty text has
// width 0.
void vfont_stbtt_measure(VfontFace* face, const char* text, uint32_t* width, uint32_t* height) {
    float total = 0.0f;
    const float scale = face->scale;
    walk(face, text, [&](int g, int prev) {
        if (prev >= 0) total += (float)kern_of(face, prev, g) * scale;
        total += (float)face->metrics[2 * g] * scale;
    });
    // Negative kerning can pull the sum below zero, and converting a negative float to unsigned is
    // undefined, hence the test that follows.
    float w = ceilf(total);
    *width = w > 0.0f ? (uint32_t)w : 0;
    *height = (uint32_t)ceilf((float)(face->ascent - face->descent) * scale);
}

// Draws into w x h pixels and clips whatever falls outside. The result belongs to the shared
// buffer and must be used before the next render.
const uint8_t* vfont_stbtt_render(VfontFace* face, const char* text, uint32_t w, uint32_t h) {
    g_be.stats.texts_rendered++;
    // The extra bytes added to this count in the requests below keep them above zero when w or h
    // is 0.
    size_t npix = (size_t)w * h;
    // Coverage is gathered one byte per pixel, then spread to RGBA.
    uint8_t* alpha = grow(&g_be.alpha, &g_be.alpha_size, npix + 1);
    // The buffer is reused between texts and glyphs are ORed into it, so old coverage would show
    // through.
    memset(alpha, 0, npix);
    const float scale = face->scale;
    // Drops the fraction to put the baseline on a whole row: 1900 units at 0.005 are 9.5, so row
    // 9.
    const int baseline = (int)(face->ascent * scale);
    float pen = 0.0f;
    walk(face, text, [&](int g, int prev) {
        if (prev >= 0) pen += (float)kern_of(face, prev, g) * scale;
        int advance = face->metrics[2 * g], lsb = face->metrics[2 * g + 1];
        // The fraction of the pen goes into the glyph's shape and the whole part into its column:
        // pen 12.75 gives shift 0.75.
        float shift = pen - floorf(pen);
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBoxSubpixel(&face->info, g, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
        // The column comes from the bearing and the pen; x0 only tells the rasteriser where the
        // box begins. y0 counts from the baseline and is negative above it.
        int64_t left = (int64_t)((float)lsb * scale + pen), top = (int64_t)baseline + y0;
        int64_t bw = x1 - x0, bh = y1 - y0;
        // The part of the glyph box inside the buffer.
        int64_t cx0 = left < 0 ? 0 : left, cy0 = top < 0 ? 0 : top;
        int64_t cx1 = left + bw > (int64_t)w ? w : left + bw, cy1 = top + bh > (int64_t)h ? h : top + bh;
        if (bw > 0 && bh > 0 && cx1 > cx0 && cy1 > cy0) {
            uint32_t cw = (uint32_t)(cx1 - cx0), ch = (uint32_t)(cy1 - cy0);
            const uint8_t* cov = nullptr;
            uint32_t stride = cw;
            // Only whole boxes are cached, because the key says nothing about clipping.
            if (cw == bw && ch == bh) cov = cached_glyph(face, g, shift, x0, y0, cw, ch);
            if (!cov) {
                uint8_t* s = grow(&g_be.scratch, &g_be.scratch_size, (size_t)cw * ch);
                // Moves the bitmap origin past the part cut off: a box at column -2 is drawn from
                // its third column on.
                rasterise(face, g, shift, s, cw, ch, x0 + (int)(cx0 - left), y0 + (int)(cy0 - top));
                cov = s;
            }
            for (uint32_t y = 0; y < ch; ++y) {
                or_bytes(alpha + (size_t)(cy0 + y) * w + (size_t)cx0, cov + (size_t)y * stride, cw);
            }
        }
        // Added after drawing, so the glyph sits at the pen and the next one starts behind it.
        pen += (float)advance * scale;
    });
    uint32_t* px = reinterpret_cast<uint32_t*>(grow(&g_be.pixels, &g_be.pixels_size, npix * 4 + 4));
    white_with_alpha(px, alpha, npix);
    return reinterpret_cast<const uint8_t*>(px);
}

// Points at the live counters, which go on changing with later calls.
const VfontRasterStats* vfont_stbtt_stats() { return &g_be.stats; }

// Open faces stay usable, as the blocks are allocated again on demand, but pixels returned by an
// earlier render are gone.
void vfont_stbtt_release_caches() {
    MEM_FREE(g_be.slots);
    MEM_FREE(g_be.arena);
    MEM_FREE(g_be.pixels);
    MEM_FREE(g_be.alpha);
    MEM_FREE(g_be.scratch);
    g_be.slots = nullptr;
    g_be.arena = nullptr;
    g_be.pixels = g_be.alpha = g_be.scratch = nullptr;
    // Sizes are reset along with the pointers; otherwise grow() would take a null block for one
    // that is large enough.
    g_be.pixels_size = g_be.alpha_size = g_be.scratch_size = 0;
    g_be.used_slots = 0;
    g_be.arena_used = 0;
}
