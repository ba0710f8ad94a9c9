// Bitmap fonts: ".bft" files naming a glyph texture and listing where each
// character's image lies on it. Four fonts at a time in a fixed pool; text
// is UTF-8 (a bad byte stands for U+FFFD), measured and queued as one
// textured quad per visible glyph.
//
// .bft layout (little-endian, no padding): "FONT", u16 line height, u16 N,
// N bytes of texture file name, u16 glyph count G, then G records of eight
// s16 values: code, x, y, width, height, x offset, y offset, x advance.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "gfx/textwrap.h"
#include "gfx/video.h"

constexpr uint32_t FONT_POOL_SIZE = 4;
constexpr uint32_t FONT_MAGIC = 0x544E4F46;  // "FONT"
constexpr uint32_t FONT_NAME_MAX = 64;       // texture names are shorter than this
constexpr uint32_t FONT_PATH_MAX = 256;      // prefix + name, with the terminator

// A handle of the font table (base/handle.h): once the font is freed it
// names nothing, whatever takes its slot later.
typedef Handle FontHandle;

struct Glyph {
    int32_t code;
    Rect source;  // texels: (x, y, x + width, y + height)
    float x_offset, y_offset, x_advance;
};

struct BitmapFont {
    TexHandle texture;
    float line_height;
    uint32_t glyph_count;
    Glyph* glyphs;  // sorted by code, owned (tracked block)
    float scale;
};

// A parsed .bft file before its texture is loaded.
enum BftStatus : uint32_t {
    BFT_OK = 0,
    BFT_BAD_MAGIC,      // not a font file
    BFT_SHORT,          // a field runs past the end of the file
    BFT_NAME_TOO_LONG,  // texture name of FONT_NAME_MAX bytes or more
};
struct BftFile {
    float line_height;
    char texture_name[FONT_NAME_MAX];
    uint32_t glyph_count;  // including an added space
    Glyph* glyphs;         // sorted, tracked block (null unless BFT_OK)
};
// Parses a whole .bft file from memory: glyphs sorted by code, a space
// added when the file has none, and a space of advance 0 given the advance
// of 'a'. Never ends the program; reads nothing outside data.
BftStatus bft_parse(const void* data, size_t size, BftFile* out);
const char* bft_status_text(BftStatus status);

// Loading is fatal on every failure: "Font pool overflow", "Trying to load
// invalid font file", short files, over-long texture names and paths, and
// the texture's own failures in tex_load.
FontHandle font_load_ex(const char* path, const char* prefix, float scale);
FontHandle font_load(const char* path);
// Puts a parsed font whose texture the caller has loaded (one reference,
// which the font takes over) in the table; takes the glyphs.
// Fatal "Font pool overflow" when all four slots are in use.
FontHandle font_load_parsed(BftFile* parsed, TexHandle texture, float scale);
// A freed handle only logs a warning.
void font_free(FontHandle font);
// Frees every loaded font.
void font_free_all();
// The font of a live handle, else null.
const BitmapFont* font_get(FontHandle font);
HandleState font_state(FontHandle font);
// Glyph of code, or null when the font lacks it (code 0 is never found).
const Glyph* font_find_glyph(const BitmapFont* font, int32_t code);

// "\n" starts a new line, one line height below. Width: the widest line's
// sum of glyph advances x scale; height: the lines x line height x scale.
// 0 x 0 for a bad or free handle.
Vec2 font_measure(FontHandle font, const char* text);
float font_width(FontHandle font, const char* text);  // font_measure's width
float font_height(FontHandle font);                   // one line
// Rectangle of the measured size x k centred on centre.
Rect font_rect(FontHandle font, const char* text, Vec2 centre, float k);

// The lines of text no wider than width at the font's scale
// (gfx/textwrap.h), appended to lines (TextLine).
void font_wrap(FontHandle font, const char* text, float width, DArray* lines);
// Draws text wrapped into box, aligned in its width, one line height
// apart; clipped: lines reaching below the box are left out.
void font_draw_box(FontHandle font, const char* text, uint32_t layer, Rect box, TextAlign align, bool clip, Color tint);

void font_draw(FontHandle font, const char* text, uint32_t layer, Vec2 top_left, Color tint);
// Start point snapped to whole units: floor(centre - size x k / 2).
void font_draw_centered(FontHandle font, const char* text, uint32_t layer, Vec2 centre, Color tint, float k);
void font_draw_rotated(FontHandle font, const char* text, uint32_t layer, Vec2 centre, Color tint, float k,
                       float angle);
