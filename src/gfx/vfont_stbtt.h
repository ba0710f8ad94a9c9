// TrueType backend of the text cache: checks and loads .ttf files, measures
// UTF-8 texts and rasterises them with stb_truetype.
//
// stb_truetype trusts every offset and count in a font, so a font reaches
// it only after ttf_check has walked the table directory and every table
// stb_truetype reads for the operations used here (head, hhea, hmtx, maxp,
// cmap, loca, glyf and the kern and GPOS kerning tables) and found each
// read inside its table and each table inside the file. Glyph outlines are
// checked one by one, composite glyphs for cycles and size.
//
// Rasterised glyphs are kept in a bounded cache keyed by font, glyph and
// sub-pixel shift, so a text made of glyphs seen before at the same pen
// fractions is composed from copies with pixels equal to a fresh
// rasterisation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/types.h"

// Checks a whole TrueType file held in memory. Null when stb_truetype may
// be given it, else the reason it may not. Reads nothing outside data.
const char* ttf_check(const uint8_t* data, size_t size);

struct VfontFace;  // a font and its scale for one pixel size

// Makes a face from a font file; takes the tracked block data (size
// bytes). Null, with data released and *reason set, when ttf_check or
// stb_truetype refuse it. The pixel height is ceil(size x 1.1) in 32-bit
// floats.
VfontFace* vfont_stbtt_open(uint8_t* data, size_t size, float font_size, const char** reason);
void vfont_stbtt_close(VfontFace* face);

// Width (ceil of the advances and kerning x scale, never negative) and
// height (ceil((ascent - descent) x scale)) of text.
void vfont_stbtt_measure(VfontFace* face, const char* text, uint32_t* width, uint32_t* height);

// Renders text into a zeroed w x h RGBA buffer: white pixels with the
// glyph coverage as alpha, glyphs combined with OR, pixels outside dropped.
// The buffer stays owned by the backend until the next call.
const uint8_t* vfont_stbtt_render(VfontFace* face, const char* text, uint32_t w, uint32_t h);

struct VfontRasterStats {
    uint64_t texts_rendered;     // vfont_stbtt_render calls
    uint64_t glyphs_rasterised;  // glyph coverages computed by stb_truetype
    uint64_t glyph_cache_hits;   // glyph coverages copied from the glyph cache
};
const VfontRasterStats* vfont_stbtt_stats();
// Releases the glyph cache and the render buffers (the statistics stay).
void vfont_stbtt_release_caches();
