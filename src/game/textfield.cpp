#include "game/textfield.h"

#include <cmath>
#include <cstring>

#include "base/memtrack.h"
#include "base/utf8.h"
#include "gfx/textwrap.h"
#include "gfx/vfont.h"
#include "gfx/video.h"
#include "platform/system.h"

namespace {

HandleTable<TextField> g_fields;

void reserve(TextField* f, uint32_t need) {
    if (need + 1 <= f->capacity) return;
    uint32_t cap = f->capacity ? f->capacity : 32;
    while (cap < need + 1) cap *= 2;
    char* t = static_cast<char*>(MEM_ALLOC(cap));
    if (f->text)
        memcpy(t, f->text, f->length + 1);
    else
        t[0] = 0;
    MEM_FREE(f->text);
    f->text = t;
    f->capacity = cap;
}

// The bytes of s (len) as the field keeps them: valid UTF-8 without
// control characters, appended to out (at most room bytes, whole
// characters only); the bytes written.
uint32_t clean(const char* s, size_t len, char* out, uint32_t room) {
    uint32_t n = 0;
    uint32_t bad = 0;
    for (size_t i = 0; i < len;) {
        uint32_t used;
        int32_t c = utf8_decode(s + i, len - i, &used);
        i += used;
        if (c < 0) ++bad, c = UTF8_REPLACEMENT;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;
        char b[4];
        uint32_t k = utf8_encode((uint32_t)c, b);
        if (n + k > room) break;
        memcpy(out + n, b, k);
        n += k;
    }
    if (bad) utf8_report_bad(s, bad);
    return n;
}

}  // namespace

TextFieldHandle textfield_new(const char* text, uint32_t limit) {
    if (!g_fields.is_open()) g_fields.open();
    Handle h;
    TextField* f = g_fields.add(&h);
    f->limit = limit;
    reserve(f, 16);
    textfield_set(f, text ? text : "");
    return h;
}

void textfield_free(TextFieldHandle field) {
    if (TextField* f = g_fields.get(field)) {
        MEM_FREE(f->text);
        g_fields.remove(field);
    }
}

TextField* textfield_get(TextFieldHandle field) { return g_fields.get(field); }
HandleState textfield_state(TextFieldHandle field) { return g_fields.state(field); }

void textfield_close() {
    if (!g_fields.is_open()) return;
    for (uint32_t i = 0; i < g_fields.slot_count(); ++i) {
        Handle h;
        if (g_fields.live_at(i, &h)) MEM_FREE(g_fields.get(h)->text);
    }
    g_fields.close();
}

void textfield_set(TextField* f, const char* text) {
    f->length = f->caret = 0;
    f->text[0] = 0;
    textfield_insert(f, text, strlen(text));
}

bool textfield_insert(TextField* f, const char* s, size_t len) {
    if (len == 0 || f->length >= f->limit) return false;
    uint32_t room = f->limit - f->length;
    // Cleaned into a block of its own first: the result is never longer
    // than what the limit leaves.
    char* add = static_cast<char*>(MEM_ALLOC(room + 4));
    uint32_t n = clean(s, len, add, room);
    if (n) {
        reserve(f, f->length + n);
        memmove(f->text + f->caret + n, f->text + f->caret, f->length - f->caret + 1);
        memcpy(f->text + f->caret, add, n);
        f->length += n;
        f->caret += n;
    }
    MEM_FREE(add);
    return n > 0;
}

bool textfield_key(TextField* f, TextFieldKey key) {
    uint32_t to = f->caret, from = f->caret;
    switch (key) {
        case FIELD_LEFT: to = f->caret ? (uint32_t)text_cluster_start(f->text, f->length, f->caret) : 0; break;
        case FIELD_RIGHT:
            to = f->caret < f->length ? (uint32_t)text_cluster_end(f->text, f->length, f->caret) : f->length;
            break;
        case FIELD_HOME: to = 0; break;
        case FIELD_END: to = f->length; break;
        case FIELD_BACKSPACE:
            if (!f->caret) return false;
            from = (uint32_t)text_cluster_start(f->text, f->length, f->caret);
            to = f->caret;
            break;
        case FIELD_DELETE:
            if (f->caret == f->length) return false;
            from = f->caret;
            to = (uint32_t)text_cluster_end(f->text, f->length, f->caret);
            break;
    }
    if (key == FIELD_BACKSPACE || key == FIELD_DELETE) {
        memmove(f->text + from, f->text + to, f->length - to + 1);
        f->length -= to - from;
        f->caret = from;
        return true;
    }
    bool moved = to != f->caret;
    f->caret = to;
    return moved;
}

bool textfield_update(TextField* f) {
    bool changed = false;
    const char* typed = input_typed();
    if (*typed) changed = textfield_insert(f, typed, strlen(typed));
    uint32_t caret;
    if (*input_composition(&caret)) return changed;
    // Classic key symbols of the editing keys; each press and each repeat
    // while held applies once.
    static const struct {
        uint32_t code;
        TextFieldKey key;
    } KEYS[] = {{276, FIELD_LEFT}, {275, FIELD_RIGHT},   {278, FIELD_HOME},
                {279, FIELD_END},  {8, FIELD_BACKSPACE}, {127, FIELD_DELETE}};
    for (const auto& k : KEYS)
        for (uint32_t n = input_key_strokes(k.code); n; --n) changed |= textfield_key(f, k.key);
    return changed;
}

void textfield_draw(const TextField* f, uint32_t layer, Vec2 top_left, Color tint, bool caret) {
    if (!vfont_has_font()) return;
    uint32_t comp_caret;
    const char* comp = input_composition(&comp_caret);
    size_t cl = strlen(comp);
    // The shown text: before the caret, the composition, after the caret.
    char* shown = static_cast<char*>(MEM_ALLOC(f->length + cl + 1));
    memcpy(shown, f->text, f->caret);
    memcpy(shown + f->caret, comp, cl);
    memcpy(shown + f->caret + cl, f->text + f->caret, f->length - f->caret + 1);
    auto width_to = [&](size_t bytes) {
        char keep = shown[bytes];
        shown[bytes] = 0;
        float w = vfont_size(shown).x;
        shown[bytes] = keep;
        return w;
    };
    float line = vfont_size("").y;
    float x = floorf(top_left.x), y = floorf(top_left.y);
    if (*shown) vfont_draw_input(shown, layer, Vec2{x, y}, tint);
    if (cl) {
        float a = width_to(f->caret), b = width_to(f->caret + cl);
        Rect under{x + a, y + line - 2.0f, x + b, y + line - 1.0f};
        video_fill_rect(layer, &under, tint);
    }
    if (caret) {
        float c = width_to(f->caret + (cl ? comp_caret : 0));
        Rect bar{x + c, y, x + c + 1.0f, y + line};
        video_fill_rect(layer, &bar, tint);
    }
    MEM_FREE(shown);
}
