// Text fields: one line of editable UTF-8 text with a caret, for input
// fields. Each frame a field takes the text typed (keys, the input
// method's committed text, pastes) at its caret and the editing keys: Left
// and Right move the caret one grapheme cluster (gfx/textwrap.h), Home and
// End to the ends, Backspace and Delete remove one whole cluster. While the
// input method composes, the editing keys are its own and the field
// leaves them; the composition is shown at the caret when the field is
// drawn, underlined, and is not part of the text until committed.
//
// Invariants: the text is valid UTF-8 (a bad byte typed becomes U+FFFD),
// holds no line breaks or other control characters, is at most the
// field's byte limit, and the caret lies on a cluster boundary.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/handle.h"
#include "base/types.h"

typedef Handle TextFieldHandle;

struct TextField {
    char* text;  // tracked block, zero-terminated
    uint32_t length, capacity;
    uint32_t caret;  // bytes before it
    uint32_t limit;  // most bytes of text
};

enum TextFieldKey : uint32_t { FIELD_LEFT, FIELD_RIGHT, FIELD_HOME, FIELD_END, FIELD_BACKSPACE, FIELD_DELETE };

// A new field holding text (cut to limit), the caret at its end.
TextFieldHandle textfield_new(const char* text, uint32_t limit);
void textfield_free(TextFieldHandle field);
TextField* textfield_get(TextFieldHandle field);
HandleState textfield_state(TextFieldHandle field);
// Frees every field (the table opens again with the next new field).
void textfield_close();

// Replaces the text (cut to the limit between clusters); the caret goes to
// its end.
void textfield_set(TextField* f, const char* text);
// Inserts the len bytes of s at the caret, the caret after them; what would
// pass the limit is left out. True when the text changed.
bool textfield_insert(TextField* f, const char* s, size_t len);
// Applies one editing key; true when the text or the caret changed.
bool textfield_key(TextField* f, TextFieldKey key);
// Applies this frame's typing and editing keys (platform/system.h); true
// when the text or the caret changed.
bool textfield_update(TextField* f);

// Draws the field's text with the composition at the caret (vfont, the
// current selection; the text as an input text of the cache), the
// composition underlined and the caret as a bar of the line's height.
void textfield_draw(const TextField* f, uint32_t layer, Vec2 top_left, Color tint, bool caret);
