#include "gfx/textwrap.h"

#include <hb.h>
#include <linebreak.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "base/memtrack.h"
#include "base/utf8.h"

namespace {

// A character of the text: its code point and where its bytes start.
struct Char {
    uint32_t code;
    uint32_t at;
};

bool is_space(uint32_t c) { return c == ' ' || c == '\t' || c == 0x3000 || c == '\n' || c == '\r'; }

struct Wrapper {
    const char* text;
    Char* chars;
    uint32_t n;
    float width;
    TextMeasure measure;
    void* font;
    DArray* lines;

    // The end of characters [a, b) with the spaces at its end left out.
    uint32_t trimmed(uint32_t a, uint32_t b) const {
        while (b > a && is_space(chars[b - 1].code)) --b;
        return b;
    }
    // Width of characters [a, b), the spaces at its end left out.
    float span(uint32_t a, uint32_t b) const {
        b = trimmed(a, b);
        return measure(font, text + chars[a].at, chars[b].at - chars[a].at);
    }
    // Appends [a, b) as a line of width w (its span).
    void emit(uint32_t a, uint32_t b, float w) const {
        b = trimmed(a, b);
        TextLine l{chars[a].at, chars[b].at - chars[a].at, w};
        darray_append(lines, &l);
    }
    void emit(uint32_t a, uint32_t b) const { emit(a, b, span(a, b)); }
    bool fits(uint32_t a, uint32_t b) const { return width <= 0.0f || span(a, b) <= width; }
    // The longest start [a, k) of [a, b) that fits ([a, b) does not), cut
    // before a character that does not cling to the one before; at least
    // the first character and what clings to it.
    uint32_t cut(uint32_t a, uint32_t b) const {
        uint32_t lo = a + 1, hi = b - 1, best = a + 1;
        while (lo <= hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (fits(a, mid)) {
                best = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        while (best > a + 1 && text_extends_cluster(chars[best].code)) --best;
        while (best < b && text_extends_cluster(chars[best].code)) ++best;
        return best;
    }
};

std::once_flag g_linebreak_ready;

uint32_t code_at(const char* text, size_t len, size_t at, uint32_t* used) {
    int32_t c = utf8_decode(text + at, len - at, used);
    return c < 0 ? (uint32_t)UTF8_REPLACEMENT : (uint32_t)c;
}

bool regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

bool text_extends_cluster(uint32_t c) {
    if (c < 0x300) return false;
    if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
        (c >= 0x1F3FB && c <= 0x1F3FF))
        return true;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
        default: return false;
    }
}

size_t text_cluster_end(const char* text, size_t len, size_t at) {
    uint32_t used;
    uint32_t first = code_at(text, len, at, &used), prev = first;
    at += used;
    if (regional(first) && at < len && regional(code_at(text, len, at, &used))) return at + used;
    while (at < len) {
        uint32_t c = code_at(text, len, at, &used);
        if (!text_extends_cluster(c) && prev != 0x200D) break;
        prev = c;
        at += used;
    }
    return at;
}

size_t text_cluster_start(const char* text, size_t len, size_t at) {
    // Clusters are found from the text's start, so both walks agree.
    size_t start = 0;
    for (size_t p = 0; p < at && p < len;) {
        start = p;
        p = text_cluster_end(text, len, p);
    }
    return start;
}

void text_wrap(const char* text, float width, TextMeasure measure, void* font, DArray* lines) {
    std::call_once(g_linebreak_ready, init_linebreak);
    size_t len = strlen(text);
    if (len > UINT32_MAX / 2) return;
    Char* chars = MEM_NEW_ARRAY(Char, len + 1);
    uint32_t n = 0;
    for (size_t i = 0; i < len;) {
        uint32_t used;
        chars[n++] = Char{code_at(text, len, i, &used), (uint32_t)i};
        i += used;
    }
    chars[n] = Char{0, (uint32_t)len};
    utf32_t* codes = MEM_NEW_ARRAY(utf32_t, n + 1);
    char* breaks = MEM_NEW_ARRAY(char, n + 1);
    for (uint32_t i = 0; i < n; ++i) codes[i] = chars[i].code;
    if (n) set_linebreaks_utf32(codes, n, "", breaks);
    Wrapper w{text, chars, n, width, measure, font, lines};
    // Greedy: each line runs to its last break opportunity that still fits.
    uint32_t start = 0, fit = 0;  // fit: end of the longest fitting line so far, 0 for none
    float fit_width = 0.0f;       // its width, kept so the line is measured once
    for (uint32_t i = 0; i < n;) {
        char b = breaks[i];
        bool hard = b == LINEBREAK_MUSTBREAK;
        // Without a width only "\n" cuts: the other opportunities need no
        // measuring.
        if (!hard && (b != LINEBREAK_ALLOWBREAK || width <= 0.0f)) {
            ++i;
            continue;
        }
        // A "\n" ends its line without being part of it (spans leave out
        // the spaces and line ends a line ends on).
        uint32_t end = i + 1;
        float sw = w.span(start, end);
        if (width <= 0.0f || sw <= width) {
            if (hard) {
                w.emit(start, end, sw);
                start = i + 1;
                fit = 0;
            } else {
                fit = i + 1;
                fit_width = sw;
            }
            ++i;
            continue;
        }
        if (fit) {
            w.emit(start, fit, fit_width);
            start = fit;
        } else {
            uint32_t k = w.cut(start, end);
            w.emit(start, k);
            // The spaces after a cut start no line.
            while (k < n && chars[k].code == ' ') ++k;
            start = k;
        }
        fit = 0;
        if (start > i) i = start;
    }
    // A text ending in "\n" has an empty last line.
    if (n && chars[n - 1].code == '\n') w.emit(n, n);
    if (n == 0) w.emit(0, 0);
    MEM_FREE(chars);
    MEM_FREE(codes);
    MEM_FREE(breaks);
}

void text_draw_box(const char* text, Rect box, TextAlign align, bool clip, float line_height, TextMeasure measure,
                   TextDrawLine draw, void* font, void* ctx) {
    DArray lines = DARRAY_CREATE(sizeof(TextLine), 8);
    text_wrap(text, box.right - box.left, measure, font, &lines);
    char* line = nullptr;
    size_t cap = 0;
    for (uint32_t i = 0; i < lines.size; ++i) {
        const TextLine* l = static_cast<const TextLine*>(darray_get(&lines, i));
        float top = box.top + (float)i * line_height;
        if (clip && top + line_height > box.bottom) break;
        if (l->length + 1 > cap) {
            MEM_FREE(line);
            cap = l->length + 1;
            line = static_cast<char*>(MEM_ALLOC(cap));
        }
        memcpy(line, text + l->start, l->length);
        line[l->length] = 0;
        float free_w = (box.right - box.left) - l->width;
        float x = align == TEXT_LEFT ? box.left : box.left + (align == TEXT_CENTER ? free_w / 2.0f : free_w);
        draw(font, ctx, line, Vec2{floorf(x), floorf(top)});
    }
    MEM_FREE(line);
    darray_free(&lines);
}
