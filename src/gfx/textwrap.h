// Wrapping and aligning text for both font kinds. A text is cut into lines
// at its "\n"s and, to fit a width, at the Unicode line-break
// opportunities (libunibreak); a word wider than the width alone is cut
// between characters, never before a combining mark, joiner or variation
// selector. The spaces a line ends on are not part of it.
//
// The fonts measure through a callback, so a line is as wide as the font
// draws it (shaped, kerned).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/darray.h"
#include "base/types.h"

// Grapheme clusters (what a reader sees as one character): a character
// with the marks, variation selectors and emoji modifiers after it, the
// characters joined to it by zero-width joiners, and regional indicators
// in pairs. True for a character that extends the cluster before it.
bool text_extends_cluster(uint32_t code);
// The boundary of the cluster starting at byte at (< len), in bytes.
size_t text_cluster_end(const char* text, size_t len, size_t at);
// The start of the cluster that ends at byte at (> 0).
size_t text_cluster_start(const char* text, size_t len, size_t at);

// Width of the len bytes at text (no terminator among them) in the font.
using TextMeasure = float (*)(void* font, const char* text, size_t len);

struct TextLine {
    uint32_t start, length;  // bytes of the text
    float width;
};

// The lines of text no wider than width (a line holds at least one
// character); appended to lines (an array of TextLine). A width of 0 or
// less cuts only at "\n".
void text_wrap(const char* text, float width, TextMeasure measure, void* font, DArray* lines);

enum TextAlign : uint32_t { TEXT_LEFT = 0, TEXT_CENTER, TEXT_RIGHT };

// Draws the wrapped lines of text into box, one line_height apart from its
// top, each aligned in the box's width (positions snapped down to whole
// units). Clipped: lines that would reach below the box are left out.
// draw(font, ctx, line, top_left) draws one zero-terminated line.
using TextDrawLine = void (*)(void* font, void* ctx, const char* line, Vec2 top_left);
void text_draw_box(const char* text, Rect box, TextAlign align, bool clip, float line_height, TextMeasure measure,
                   TextDrawLine draw, void* font, void* ctx);
