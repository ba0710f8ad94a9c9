#include "game/gui.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "platform/pads.h"
#include "platform/system.h"

namespace {

constexpr uint32_t SEED_BUTTON = 0x21C971AA;
constexpr uint32_t SEED_SWITCH = 0x4F75E9BF;
constexpr uint32_t SEED_SLIDER = 0x72C16091;
constexpr Color WHITE = 0xFFFFFFFF;

// What one gui_default_style call loaded. The font pool bounds how many
// can be alive at once.
struct Loaded {
    TexHandle texture;
    FontHandle font;
};

// Keyboard and pad focus. The widgets that can be focused (buttons,
// switches, sliders) are listed in the order a frame draws them; the next
// frame's navigation moves the focus along that list. No widget has the
// focus until a navigation key is pressed, so a game played with the mouse
// shows none.
struct Focus {
    uint32_t order[GUI_STATE_SIZE], count = 0;      // keys drawn so far this frame
    uint32_t last[GUI_STATE_SIZE], last_count = 0;  // and in the frame before
    uint32_t frame = 0;                             // system_pumps() of this frame
    bool has = false;
    uint32_t key = 0;  // the focused widget's
};

struct Gui {
    bool open = false;
    Focus focus;
    GuiStyle style{};
    GuiEntry entries[GUI_STATE_SIZE]{};
    uint32_t count = 0;
    Loaded loaded[FONT_POOL_SIZE]{};
    uint32_t loaded_count = 0;
};
Gui g_gui;

uint32_t mix(uint32_t v) {
    uint32_t w = ((v ^ (v >> 16)) ^ 61u) * 0x667C4495u;
    return w ^ (w >> 15);
}

uint32_t float_bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

float width(const Rect& r) { return r.right - r.left; }
float height(const Rect& r) { return r.bottom - r.top; }

// The entry of the widget of kind at pos, created with its starting state
// when it is new. Entries are never removed one by one, so the probe
// sequence of a key that is present never crosses an unused entry: the
// first unused entry ends the search and is where the key goes.
GuiEntry& entry(GuiKind kind, Vec2 pos) {
    const uint32_t k = gui_key(kind, pos);
    for (uint32_t i = 0; i < GUI_STATE_SIZE; ++i) {
        GuiEntry& e = g_gui.entries[(k + i) % GUI_STATE_SIZE];
        if (e.used) {
            if (e.key == k && e.kind == kind) return e;
            continue;
        }
        if (g_gui.count >= GUI_STATE_WARN) log_warning("More than 75%% of gui_state is being used");
        e = GuiEntry{};
        e.key = k;
        e.kind = kind;
        e.used = true;
        if (kind == GUI_SLIDER)
            e.slider_value = 0.5f;
        else
            e.switch_on = false;
        ++g_gui.count;
        return e;
    }
    fatal_error("GUI hash map overflow");
}

bool mouse_over(const Rect& hit) {
    uint32_t mx, my;
    mouse_pos(&mx, &my);
    const float x = (float)mx, y = (float)my;
    return x >= hit.left && x <= hit.right && y >= hit.top && y <= hit.bottom;
}

// Raises the highlight while the mouse is over the widget (full after 13
// frames of 16 ms), lowers it otherwise (gone after 32).
void update_blend(GuiEntry& e, bool over) {
    const float dt = time_dt();
    e.blend = over ? fminf(1.0f, e.blend + dt * 5.0f / 1000.0f) : fmaxf(0.0f, e.blend - dt * 2.0f / 1000.0f);
}

// The plain image fades into the highlighted one drawn over it.
void draw_pair(const GuiEntry& e, const Rect& up, const Rect& down, const Rect& dest) {
    const uint32_t alpha = (uint32_t)(e.blend * 255.0f);
    const GuiStyle& s = g_gui.style;
    if (alpha != 255) video_draw_rect(s.texture, s.first_layer, &up, &dest, WHITE);
    if (alpha != 0) video_draw_rect(s.texture, s.second_layer, &down, &dest, (alpha << 24) | 0xFFFFFFu);
}

void draw_text(const char* text, float x, float y) {
    font_draw(g_gui.style.font, text, g_gui.style.text_layer, Vec2{floorf(x), floorf(y)}, g_gui.style.text_color);
}

constexpr uint32_t K_TAB = 9, K_RETURN = 13, K_SPACE = 32, K_KPENTER = 271, K_UP = 273, K_DOWN = 274, K_RIGHT = 275,
                   K_LEFT = 276, K_RSHIFT = 303, K_LSHIFT = 304;

// A pad button that went down on any pad this frame.
bool any_pad_down(PadButton b) {
    for (uint32_t p = 1; p <= PAD_MAX; ++p)
        if (pad_down(p, b)) return true;
    return false;
}

// -1, +1 or 0: where the navigation keys of this frame move the focus.
int focus_step() {
    const bool shift = keycode_pressed(K_LSHIFT) || keycode_pressed(K_RSHIFT);
    if (keycode_down(K_TAB)) return shift ? -1 : 1;
    if (keycode_down(K_DOWN) || any_pad_down(PAD_DPDOWN)) return 1;
    if (keycode_down(K_UP) || any_pad_down(PAD_DPUP)) return -1;
    return 0;
}

// The first widget call of a frame ends the last frame's list and moves the
// focus along it.
void focus_frame() {
    Focus& f = g_gui.focus;
    const uint32_t now = system_pumps();
    if (f.frame == now) return;
    f.frame = now;
    memcpy(f.last, f.order, sizeof(uint32_t) * f.count);
    f.last_count = f.count;
    f.count = 0;
    int at = -1;
    for (uint32_t i = 0; f.has && i < f.last_count; ++i)
        if (f.last[i] == f.key) at = (int)i;
    if (f.has && at < 0) f.has = false;  // its widget is no longer drawn
    const int step = focus_step();
    if (step == 0 || f.last_count == 0) return;
    const int n = (int)f.last_count;
    at = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
    f.has = true;
    f.key = f.last[at];
}

// Lists the widget and answers whether it has the focus.
bool focused(GuiKind kind, Vec2 pos) {
    focus_frame();
    Focus& f = g_gui.focus;
    const uint32_t k = gui_key(kind, pos);
    if (f.count < GUI_STATE_SIZE) f.order[f.count++] = k;
    return f.has && f.key == k;
}

// The focused widget's activation: Enter, Space or a pad's A.
bool activated() {
    return keycode_down(K_RETURN) || keycode_down(K_KPENTER) || keycode_down(K_SPACE) || any_pad_down(PAD_A);
}
// Left and right on a focused slider or switch: -1, +1 or 0.
int sideways() {
    if (keycode_down(K_RIGHT) || any_pad_down(PAD_DPRIGHT)) return 1;
    if (keycode_down(K_LEFT) || any_pad_down(PAD_DPLEFT)) return -1;
    return 0;
}

// Destination that keeps the source size.
Rect at(Vec2 pos) { return Rect{pos.x, pos.y, 0.0f, 0.0f}; }

}  // namespace

uint32_t gui_key(GuiKind kind, Vec2 pos) {
    const uint32_t seed = kind == GUI_BUTTON ? SEED_BUTTON : kind == GUI_SWITCH ? SEED_SWITCH : SEED_SLIDER;
    return mix(float_bits(pos.x)) ^ mix(float_bits(pos.y)) ^ seed;
}

GuiStyle gui_load_default_style(const char* prefix) {
    if (!prefix) prefix = "";
    char tex_path[FONT_PATH_MAX], font_path[FONT_PATH_MAX];
    snprintf(tex_path, sizeof tex_path, "%sgui.png", prefix);
    const int n = snprintf(font_path, sizeof font_path, "%snova.bft", prefix);  // the longer of the two
    if (n < 0 || (size_t)n >= sizeof font_path)
        fatal_error("GUI style prefix of %zu characters is too long", strlen(prefix));

    GuiStyle s{};
    s.texture = tex_load(tex_path);
    s.font = font_load_ex(font_path, prefix, 1.0f);
    s.text_color = WHITE;
    s.first_layer = 1;
    s.second_layer = 2;
    s.text_layer = 3;
    s.src_button_down = Rect{1, 26, 129, 50};
    s.src_button_up = Rect{1, 1, 129, 25};
    s.src_switch_on_up = Rect{1, 26, 129, 50};
    s.src_switch_on_down = Rect{1, 164, 129, 188};
    s.src_switch_off_up = Rect{1, 1, 129, 25};
    s.src_switch_off_down = Rect{1, 139, 129, 163};
    s.src_slider = Rect{1, 51, 197, 67};
    s.src_slider_knob_down = Rect{34, 68, 66, 84};
    s.src_slider_knob_up = Rect{1, 68, 33, 84};
    return s;
}

GuiStyle gui_default_style(const char* prefix) {
    if (g_gui.loaded_count == FONT_POOL_SIZE)
        fatal_error("GUI default style loaded %u times without gui_close", FONT_POOL_SIZE);
    const GuiStyle s = gui_load_default_style(prefix);
    g_gui.loaded[g_gui.loaded_count++] = Loaded{s.texture, s.font};
    return s;
}

void gui_init(const GuiStyle* style) {
    g_gui.style = *style;
    memset(g_gui.entries, 0, sizeof g_gui.entries);
    g_gui.count = 0;
    g_gui.focus = Focus{};
    g_gui.focus.frame = system_pumps();
    g_gui.open = true;
}

void gui_close() {
    for (uint32_t i = 0; i < g_gui.loaded_count; ++i) {
        font_free(g_gui.loaded[i].font);
        tex_free(g_gui.loaded[i].texture);
    }
    g_gui.loaded_count = 0;
    g_gui.open = false;
}

bool gui_is_open() { return g_gui.open; }

void gui_label(Vec2 pos, const char* text) {
    if (g_gui.open) draw_text(text, pos.x, pos.y);
}

bool gui_button(Vec2 pos, const char* text) {
    if (!g_gui.open) return false;
    const GuiStyle& s = g_gui.style;
    GuiEntry& e = entry(GUI_BUTTON, pos);
    const float w = width(s.src_button_up), h = height(s.src_button_up);
    const bool over = mouse_over(Rect{pos.x, pos.y, pos.x + w, pos.y + h});
    const bool focus = focused(GUI_BUTTON, pos);
    update_blend(e, over || focus);
    draw_pair(e, s.src_button_up, s.src_button_down, at(pos));
    draw_text(text, pos.x + (w - font_width(s.font, text)) * 0.5f, pos.y + (h - font_height(s.font)) * 0.5f);
    return (over && mouse_down(MBTN_PRIMARY)) || (focus && activated());
}

bool gui_switch(Vec2 pos, const char* text) {
    if (!g_gui.open) return false;
    const GuiStyle& s = g_gui.style;
    GuiEntry& e = entry(GUI_SWITCH, pos);
    const float w = width(s.src_switch_on_up), h = height(s.src_switch_on_up);
    const float tw = font_width(s.font, text);
    // A narrow switch image is a box with its text beside it: the text
    // is part of what can be clicked.
    const bool wide = w > 80.0f;
    const bool over = mouse_over(Rect{pos.x, pos.y, pos.x + w + (wide ? 0.0f : tw), pos.y + h});
    const bool focus = focused(GUI_SWITCH, pos);
    if (focus && activated()) e.switch_on = !e.switch_on;
    if (const int side = focus ? sideways() : 0) e.switch_on = side > 0;
    update_blend(e, over || focus);
    if (e.switch_on)
        draw_pair(e, s.src_switch_on_up, s.src_switch_on_down, at(pos));
    else
        draw_pair(e, s.src_switch_off_up, s.src_switch_off_down, at(pos));
    draw_text(text, wide ? pos.x + (w - tw) * 0.5f : pos.x + w - 2.0f, pos.y + (h - font_height(s.font)) * 0.5f);
    if (over && mouse_down(MBTN_PRIMARY)) e.switch_on = !e.switch_on;
    return e.switch_on;
}

float gui_slider(Vec2 pos) {
    if (!g_gui.open) return 0.0f;
    const GuiStyle& s = g_gui.style;
    GuiEntry& e = entry(GUI_SLIDER, pos);
    const float ws = width(s.src_slider), hs = height(s.src_slider);
    const bool over = mouse_over(Rect{pos.x, pos.y, pos.x + ws, pos.y + hs});
    const bool focus = focused(GUI_SLIDER, pos);
    if (focus) e.slider_value = fminf(1.0f, fmaxf(0.0f, e.slider_value + (float)sideways() * GUI_SLIDER_STEP));
    update_blend(e, over || focus);
    // A track without width has no position to take (gui.init refuses it).
    if (over && ws > 0.0f && mouse_pressed(MBTN_PRIMARY)) {
        uint32_t mx, my;
        mouse_pos(&mx, &my);
        e.slider_value = ((float)mx - pos.x) / ws;
    }
    const Rect track = at(pos);
    video_draw_rect(s.texture, s.first_layer, &s.src_slider, &track, WHITE);
    const float kw = width(s.src_slider_knob_up), kh = height(s.src_slider_knob_up);
    const float kx = pos.x + (ws - kw) * e.slider_value;
    draw_pair(e, s.src_slider_knob_up, s.src_slider_knob_down, Rect{kx, pos.y, kx + kw, pos.y + kh});
    return e.slider_value;
}

bool gui_switch_state(Vec2 pos) { return entry(GUI_SWITCH, pos).switch_on; }
void gui_switch_set_state(Vec2 pos, bool on) { entry(GUI_SWITCH, pos).switch_on = on; }
float gui_slider_state(Vec2 pos) { return entry(GUI_SLIDER, pos).slider_value; }
void gui_slider_set_state(Vec2 pos, float value) { entry(GUI_SLIDER, pos).slider_value = value; }

uint32_t gui_state_count() { return g_gui.count; }
