// TrueType text cache. Each distinct text, in the font and size current
// when it is first drawn, is rasterised once into a rectangle (a slot) of a
// shared cache texture (a page) and afterwards drawn as one textured quad
// on the layers like every other quad. Pages are filled grow-right-or-down;
// the space left over and the slots of invalidated texts go to a list of
// free rectangles (never merged). Scripts manage the cache: precache texts,
// invalidate texts that will not be shown again, or drop everything.
//
// Invariants:
// - One entry per distinct (font selection, text): the dictionary key is the
//   selection's index and the whole text, so no two texts share an entry
//   and texts of any length are kept whole (keys up to 127 bytes come from
//   a pool of 128-byte items, longer ones are heap copies).
// - A text drawn in the current frame keeps its slot: invalidating it takes
//   it out of the dictionary at once, but its rectangle is handed out again
//   only in a later frame, so quads queued earlier in the frame still show
//   the pixels they were queued with.
// - The last input text is kept with the selection it was drawn in, so a
//   font change between two input draws still frees the old input slot.
// - Bounded: once max_pages pages are in use, a text that finds no room
//   evicts the texts drawn least recently (and not in the current frame)
//   until it fits; precached texts are never evicted, only invalidated. A
//   page whose texts are all gone is filled again from its top-left corner.
//   Only when every text left was drawn in the current frame or precached
//   does the cache grow past its budget.
// - Rendered pixels are white with the glyph coverage as alpha; the tint of
//   a draw colours them. Draw positions snap down to whole units.
//
// Every text operation works in the current selection. Before vfont_init,
// or before any vfont_select, the text operations do nothing (vfont_size
// gives 0 x 0); the script module turns such calls into script errors.
// Empty texts are ignored by the draws, vfont_precache and invalidations.
#pragma once
#include <cstdint>

#include "base/types.h"
#include "gfx/textwrap.h"
#include "gfx/video.h"

// Pages the cache holds before it evicts texts (8 MB of 512 x 512 pages).
constexpr uint32_t VFONT_DEFAULT_PAGES = 8;

// Pages of 512 x 512 texels, VFONT_DEFAULT_PAGES of them.
void vfont_init();
// Pages of the given size (powers of two; fatal otherwise), at most
// max_pages of them (at least 1) before texts are evicted. Closes an open
// cache first.
void vfont_init_ex(uint32_t page_width, uint32_t page_height, uint32_t max_pages = VFONT_DEFAULT_PAGES);
// Frees the selections and their fonts, every page texture, the entries.
void vfont_close();
bool vfont_is_open();
// True once a font is selected (and until vfont_close).
bool vfont_has_font();

// Makes (path, size) current, reading and checking the font on its first
// use: fatal "Unable to use font <path>" when the file is not a usable
// outline font (TrueType, OpenType, the first font of a collection; the
// reason is logged as a warning first). size must be positive and finite.
// Selections stay loaded until vfont_close.
void vfont_select(const char* path, float size);
// Font files tried in order, at the selection's size, for a character the
// selected font lacks (replacing the list before; none by default). A file
// that is not a usable font is left out with a warning. Drops every cached
// text, as texts may now draw other glyphs.
void vfont_set_fallbacks(const char* const* paths, uint32_t count);

// Texts are shaped (see gfx/vfont_ft.h): "\n" starts a new line.
//
// Queues the text's quad with its top-left corner at floor(top_left);
// caches the text first when needed.
void vfont_draw(const char* text, uint32_t layer, Vec2 top_left, Color tint);
// As vfont_draw for the content of an editable field: the text gets a
// 510-wide slot, and when it differs from the last input text (or the font
// did) the last one is invalidated non-strictly, so the field recycles one
// slot as its content changes. Only one last input text is kept: two fields
// drawn every frame both show their own text, but each is rendered again
// every frame.
void vfont_draw_input(const char* text, uint32_t layer, Vec2 top_left, Color tint);
// Width of the widest line and height of all lines in whole pixels (no
// caching).
Vec2 vfont_size(const char* text);
// The lines of text no wider than width (gfx/textwrap.h), appended to
// lines (TextLine); nothing before a font is selected.
void vfont_wrap(const char* text, float width, DArray* lines);
// Draws text wrapped into box, each line a text of the cache, aligned in the
// box's width and one line spacing apart; clipped: lines reaching below
// the box are left out.
void vfont_draw_box(const char* text, uint32_t layer, Rect box, TextAlign align, bool clip, Color tint);
void vfont_precache(const char* text);
// Strict: warns "Invalidating not-precached text" when the text is absent.
void vfont_invalidate(const char* text);
void vfont_invalidate_nonstrict(const char* text);
// Drops every entry; pages keep their textures and are filled again from
// their top-left corner (once no text drawn in the current frame is left).
void vfont_invalidate_all();

// Where a text of the current selection is cached: its slot (texels) and
// page index. False when it is not cached.
bool vfont_find(const char* text, Rect* box, uint32_t* page);

struct VfontStats {
    uint32_t pages;
    uint32_t entries;  // cached texts
    uint32_t free_rects;
    uint32_t retired;            // invalidated texts whose slots wait for the next frame
    uint32_t max_pages;          // the budget
    uint64_t evictions;          // texts evicted to make room since vfont_init
    uint64_t page_bytes;         // texture memory of the pages
    uint64_t texts_rendered;     // texts rasterised since start
    uint64_t glyphs_rasterised;  // glyph coverages computed by the rasteriser
    uint64_t glyph_cache_hits;   // glyph coverages reused
};
VfontStats vfont_stats();

// Where pages live and quads go: the video system by default. Tests put
// recorders here to watch the cache without a window. Null restores the
// video system.
struct VfontTarget {
    TexHandle (*create)(uint32_t width, uint32_t height);
    void (*blit)(TexHandle tex, const void* pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    void (*free)(TexHandle tex);
    void (*draw)(TexHandle tex, uint32_t layer, const Rect* source, const Rect* dest, Color tint);
    uint32_t (*frame)();     // number of the frame being drawn
    uint32_t (*max_size)();  // largest texture side it holds; null or 0: not known
    // Whether a page's texture is still there (pages go with a closed
    // window); null: always.
    bool (*live)(TexHandle tex);
};
void vfont_set_target(const VfontTarget* target);
// The largest page side the target holds, or 0 while that is not known
// (the video system before video_init). A text whose page would be larger
// is fatal: "Text "<text>" in font <path> at size <size> needs a <w>x<h>
// cache page, larger than the <max> the video driver holds".
uint32_t vfont_max_page_size();
