// Immediate-mode GUI: labels, push buttons, on/off switches and horizontal
// sliders, drawn from one texture and one bitmap font described by a style.
// The game calls a widget every frame with its position; the call queues
// the widget's quads and text and answers at once.
//
// What must outlive a frame (each widget's hover highlight, a switch's
// state, a slider's value) lives in a fixed table of GUI_STATE_SIZE entries
// keyed by the widget's kind and exact position, found by linear probing.
// Entries appear on first use and stay until the next gui_init, so a widget
// drawn at a new position every frame takes a new entry every frame; the
// GUI_STATE_SIZE + 1st distinct key since gui_init is fatal ("GUI hash map
// overflow"). Each entry has a used flag of its own: every 32-bit key,
// 0 included, is a real widget's key.
//
// Ownership: gui_default_style loads the texture and font afresh on every
// call; the module records each pair it loaded and gui_close frees exactly
// those, each once. A style made of the game's own texture and font is
// never freed by the GUI. gui_load_default_style loads the same pair
// without recording it: its caller owns it (the script module, whose
// handles know whether the game already freed them).
//
// Keyboard and pad: buttons, switches and sliders take the focus in the
// order a frame draws them. Tab and Shift+Tab, Down and Up, and any pad's
// d-pad down and up move the focus along the order the last frame drew
// (wrapping at both ends; the first press picks the first or last widget);
// Enter, Space and a pad's A activate the focused widget (a button answers
// true, a switch toggles); Left and Right (and the d-pad's) set a focused
// switch off and on and move a focused slider by GUI_SLIDER_STEP. The
// focused widget is drawn highlighted, as under the mouse. A focused
// widget that a frame does not draw loses the focus. The mouse works as
// before.
//
// Before gui_init and after gui_close the widgets draw nothing and answer
// false / 0 (the script module refuses such calls outright).
#pragma once
#include <cstdint>

#include "base/types.h"
#include "gfx/font.h"
#include "gfx/video.h"

constexpr uint32_t GUI_STATE_SIZE = 131;
constexpr uint32_t GUI_STATE_WARN = 99;
constexpr float GUI_SLIDER_STEP = 0.05f;  // used entries from which an insertion warns

enum GuiKind : uint32_t { GUI_BUTTON = 0, GUI_SWITCH = 1, GUI_SLIDER = 2 };

struct GuiStyle {
    TexHandle texture;
    FontHandle font;
    Color text_color;
    uint32_t first_layer, second_layer, text_layer;
    Rect src_button_down, src_button_up;
    Rect src_switch_on_up, src_switch_on_down;
    Rect src_switch_off_up, src_switch_off_down;
    Rect src_slider;
    Rect src_slider_knob_down, src_slider_knob_up;
};

struct GuiEntry {
    uint32_t key;
    GuiKind kind;
    float blend;  // hover highlight, 0 to 1
    union {
        float slider_value;  // 0 to 1, 0.5 when new
        bool switch_on;      // false when new
    };
    bool used;
};

// The key of a widget of kind at (x, y): the bits of both floats mixed and
// combined with the kind's seed.
uint32_t gui_key(GuiKind kind, Vec2 pos);

// Loads prefix + "gui.png" and prefix + "nova.bft" (prefix may be null) and
// returns the default style around them; fatal when a file is missing or
// bad, as tex_load and font_load_ex are.
GuiStyle gui_default_style(const char* prefix);
// The same style, its texture and font left to the caller to free.
GuiStyle gui_load_default_style(const char* prefix);
// Copies the style, empties the state table and opens the GUI.
void gui_init(const GuiStyle* style);
// Closes the GUI and frees what gui_default_style loaded.
void gui_close();
bool gui_is_open();

void gui_label(Vec2 pos, const char* text);
// True in the frame in which the primary button went down over it.
bool gui_button(Vec2 pos, const char* text);
// The switch's state after this frame (a press over it toggles it).
bool gui_switch(Vec2 pos, const char* text);
// The slider's value, 0 to 1; the primary button held over the track sets
// it from the mouse x.
float gui_slider(Vec2 pos);

bool gui_switch_state(Vec2 pos);
void gui_switch_set_state(Vec2 pos, bool on);
float gui_slider_state(Vec2 pos);
void gui_slider_set_state(Vec2 pos, float value);

// Used entries in the state table (for tests and diagnostics).
uint32_t gui_state_count();
