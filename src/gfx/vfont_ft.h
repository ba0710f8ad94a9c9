// Outline font backend of the text cache: loads TrueType, OpenType (CFF
// outlines too) and the first font of a collection with FreeType, shapes
// UTF-8 texts with HarfBuzz (kerning, ligatures, marks, joined scripts),
// orders each line with FriBiDi (right-to-left runs in visual order) and
// rasterises the glyphs with FreeType.
//
// Layout of a text: "\n" starts a new line; each line is split into runs of
// one embedding level and one face (the face itself, else the first of its
// fallbacks with a glyph for the character; a mark stays in the face of the
// character it sits on) and each run is shaped on its own. A bad UTF-8 byte
// stands for U+FFFD.
//
// Scale: the face's ascender - descender (its font units) spans the pixel
// height ceil(size x 1.1) in 32-bit floats; lines are ceil((ascender -
// descender + line gap) x scale) apart. Glyph origins are kept to a quarter
// pixel, so a glyph at a pen fraction seen before is copied from a bounded
// cache with pixels equal to a fresh rasterisation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/types.h"

struct VfontFace;  // a font and its scale for one pixel size

// Makes a face from a font file; takes the tracked block data (size
// bytes). Null, with data released and *reason set, when FreeType or
// HarfBuzz refuse it.
VfontFace* vfont_ft_open(uint8_t* data, size_t size, float font_size, const char** reason);
void vfont_ft_close(VfontFace* face);
// Faces tried, in order, for a character face lacks (not owned by face;
// the caller keeps them open while face is used). Null or 0 for none.
void vfont_ft_set_fallbacks(VfontFace* face, VfontFace* const* fallbacks, uint32_t count);

// Width (ceil of the widest line's advance, never negative) and height
// (the lines x their spacing) of text.
void vfont_ft_measure(VfontFace* face, const char* text, uint32_t* width, uint32_t* height);

// Distance between the tops of two lines, in pixels.
uint32_t vfont_ft_line_height(const VfontFace* face);

// Renders text into a zeroed w x h RGBA buffer: white pixels with the
// glyph coverage as alpha (overlapping glyphs keep the larger coverage),
// pixels outside dropped. The buffer stays owned by the backend until the
// next call.
const uint8_t* vfont_ft_render(VfontFace* face, const char* text, uint32_t w, uint32_t h);

struct VfontRasterStats {
    uint64_t texts_rendered;     // vfont_ft_render calls
    uint64_t glyphs_rasterised;  // glyph coverages computed by FreeType
    uint64_t glyph_cache_hits;   // glyph coverages copied from the glyph cache
};
const VfontRasterStats* vfont_ft_stats();
// Releases the glyph cache, the layout and render buffers (the statistics
// stay).
void vfont_ft_release_caches();
