// Input and time: key and button states per frame, the emulated touch,
// desktop answers for orientation and run state, frame pacing and the game
// clock.
#include "platform/system.h"

#include <cstdio>
#include <cstring>

#include "base/async.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"
#include "platform/pads.h"
#include "platform/platform.h"
#include "platform/replay.h"

namespace {

constexpr uint32_t KEY_SLOTS = PLAT_KEY_COUNT;
constexpr uint32_t BUTTON_SLOTS = 6;  // slot 5 catches buttons nothing reads
constexpr uint32_t FRAME_MS = 16;
constexpr uint32_t KEY_RETURN = 13, KEY_RALT = 307, KEY_LALT = 308;

// Key symbols of the abstract keys: arrows, z, x, p, escape.
constexpr uint32_t KEY_TABLE[KEY_COUNT] = {273, 274, 276, 275, 122, 120, 112, 27};

struct Input {
    // Reported states (current and previous frame). A key or button that
    // went down during the last pump counts as held for that frame even if
    // it also came up again, so that a quick tap is never lost: the
    // release shows in the following frame.
    uint8_t keys[KEY_SLOTS], keys_prev[KEY_SLOTS];
    uint8_t buttons[BUTTON_SLOTS], buttons_prev[BUTTON_SLOTS];
    // What the event stream says is held now, and what went down during
    // the current pump.
    uint8_t keys_held[KEY_SLOTS], keys_hit[KEY_SLOTS];
    uint8_t buttons_held[BUTTON_SLOTS], buttons_hit[BUTTON_SLOTS];
    uint32_t mouse_x, mouse_y;
    Vec2 hit_pos;
    float hit_time;
    Touch touch;
    // Window units to virtual units: v = (w - offset) * scale, within 0..max.
    float off_x = 0.0f, off_y = 0.0f, scale_x = 1.0f, scale_y = 1.0f, max_x = 1e9f, max_y = 1e9f;
    SystemCallback background, foreground, fullscreen_key;
    bool in_background = false;
    bool fullscreen_hit = false;  // Alt+Enter went down during the pump
    // Text typed during the last pump, and the input method's composition.
    char typed[INPUT_TYPED_MAX];
    uint32_t typed_len;
    bool typed_full;             // a piece did not fit: the rest of the pump's text is dropped too
    uint8_t strokes[KEY_SLOTS];  // editing keys gone down or repeated during the pump
    char composition[PLAT_TEXT_MAX];
    uint32_t composition_caret;
};
Input g_in;

struct Time {
    // The least milliseconds from one frame mark to the next that the game
    // set (0: frames run back to back; below 0: none set, the display's
    // frame), and how long the last update waited for it.
    double frame_ms = -1;
    double wait_us = 0;
    // The next frame mark the pacing waits for: marks keep to one cadence,
    // so a wait that ends a little late does not delay the frames after it.
    double deadline_us = 0;
    double total_ms = 0;  // game time; a double keeps microseconds after hours
    double last_update_us = 0;
    float scale = 1.0f;
    uint32_t fps = 0, fps_count = 0, fps_mark = 0;
    uint32_t pumps = 0;
};
Time g_time;

// Test runs: a frame limit, fixed game time, input written to a recording
// or taken from one instead of the window.
struct Run {
    uint32_t frame = 0;  // frames ended so far
    uint32_t limit = 0;  // 0: none
    bool fixed_time = false;
    bool paced = true;  // false: fixed time with frames back to back
    SystemFrameFn frame_cb = nullptr;
    FILE* record = nullptr;  // from file_create_atomic
    char* record_path = nullptr;
    bool replaying = false;
    DArray replay{};  // ReplayEvent, in frame order
    uint32_t replay_next = 0;
};
Run g_run;

constexpr uint32_t REPLAY_MARGIN = 60;  // frames a replay runs past its last event

uint32_t button_slot(uint32_t b) {
    switch (b) {
        case 1: return MBTN_PRIMARY;
        case 2: return MBTN_MIDDLE;
        case 3: return MBTN_SECONDARY;
        case 4: return MBTN_WHEELUP;
        case 5: return MBTN_WHEELDOWN;
        default: return 5;
    }
}

void settle_states() {
    for (uint32_t i = 0; i < BUTTON_SLOTS; ++i) g_in.buttons[i] = g_in.buttons_held[i] | g_in.buttons_hit[i];
}

bool held(const uint8_t* now, uint32_t i) { return now[i] != 0; }

// Applies one event to the input state (and writes it to the recording);
// false for a quit request.
bool take_event(const PlatEvent& ev, uint32_t frame) {
    if (g_run.record) {
        char line[REPLAY_LINE_MAX];
        replay_format(frame, ev, line, sizeof line);
        file_write(g_run.record, line, strlen(line));
    }
    switch (ev.type) {
        case PLAT_EV_MOTION:
            g_in.mouse_x = ev.x > 0 ? (uint32_t)ev.x : 0;
            g_in.mouse_y = ev.y > 0 ? (uint32_t)ev.y : 0;
            break;
        case PLAT_EV_BUTTON_DOWN: {
            uint32_t s = button_slot(ev.button);
            // A wheel step is a press without a release: it shows for
            // one frame only.
            if (ev.button != 4 && ev.button != 5) g_in.buttons_held[s] = 1;
            g_in.buttons_hit[s] = 1;
            g_in.hit_pos = mouse_vec();
            g_in.hit_time = g_time.total_ms / 1000.0f;
            break;
        }
        case PLAT_EV_BUTTON_UP:
            if (ev.button != 4 && ev.button != 5) g_in.buttons_held[button_slot(ev.button)] = 0;
            break;
        case PLAT_EV_KEY_REPEAT:
        case PLAT_EV_KEY_DOWN:
            if (ev.key < KEY_SLOTS && g_in.strokes[ev.key] < UINT8_MAX) g_in.strokes[ev.key]++;
            if (ev.type == PLAT_EV_KEY_REPEAT) break;
            if (ev.key < KEY_SLOTS) g_in.keys_held[ev.key] = g_in.keys_hit[ev.key] = 1;
            if (ev.key == KEY_RETURN && (g_in.keys_held[KEY_LALT] || g_in.keys_held[KEY_RALT]))
                g_in.fullscreen_hit = true;
            break;
        case PLAT_EV_KEY_UP:
            if (ev.key < KEY_SLOTS) g_in.keys_held[ev.key] = 0;
            break;
        case PLAT_EV_QUIT: return false;
        case PLAT_EV_PAD_ADDED:
        case PLAT_EV_PAD_REMOVED:
        case PLAT_EV_PAD_DOWN:
        case PLAT_EV_PAD_UP:
        case PLAT_EV_PAD_AXIS: pads_take_event(ev); break;
        case PLAT_EV_TEXT: {
            // Past the frame's room, the rest of its typing is dropped, so
            // what is kept has no holes.
            size_t n = strnlen(ev.text, PLAT_TEXT_MAX - 1);
            g_in.typed_full |= g_in.typed_len + n >= INPUT_TYPED_MAX;
            if (!g_in.typed_full) {
                memcpy(g_in.typed + g_in.typed_len, ev.text, n);
                g_in.typed_len += (uint32_t)n;
                g_in.typed[g_in.typed_len] = 0;
            }
            // Text typed ends the composition it came from.
            g_in.composition[0] = 0;
            g_in.composition_caret = 0;
            break;
        }
        case PLAT_EV_EDIT: {
            size_t n = strnlen(ev.text, PLAT_TEXT_MAX - 1);
            memcpy(g_in.composition, ev.text, n);
            g_in.composition[n] = 0;
            g_in.composition_caret = ev.x < 0 ? 0 : (uint32_t)ev.x > n ? (uint32_t)n : (uint32_t)ev.x;
            break;
        }
    }
    return true;
}

// Microseconds from one frame mark to the next that the engine waits for
// (0: none). The game's own setting counts; without one the frames follow
// the display: the swap waits for it where vsync is on, else the engine
// waits for the display's frame. With vsync on, a setting that is no longer
// than the display's frame is left to the display, which paces more evenly
// than a wait can (the display's rate as reported may be a whole number of
// hertz under the true one).
double frame_period_us() {
    if (!g_run.paced) return 0;
    double display_us = 1e6 / plat_refresh_hz();
    if (g_time.frame_ms < 0) return plat_vsync() ? 0 : display_us;
    double us = g_time.frame_ms * 1000.0;
    return plat_vsync() && us < display_us * 1.05 ? 0 : us;
}

}  // namespace

void system_set_frame_limit(uint32_t frames) { g_run.limit = frames; }
void system_set_fixed_time(bool fixed, bool paced) {
    g_run.fixed_time = fixed;
    g_run.paced = !fixed || paced;
}
bool system_frames_paced() { return g_run.paced; }
void system_set_frame_cb(SystemFrameFn cb) { g_run.frame_cb = cb; }

// The recording goes to a temporary file that replaces the file named
// when the run ends, so a recording that cannot be written whole (a full
// disk) is a fatal error naming it and leaves the older recording as it was.
void system_record(const char* path) {
    if (g_run.record) {
        file_abandon_atomic(g_run.record);
        MEM_FREE(g_run.record_path);
    }
    g_run.record = file_create_atomic(path);
    g_run.record_path = STRCLONE(path);
    static const char HEAD[] = "# zorvek input recording: frame, event, arguments (see docs/testing.md)\n";
    file_write(g_run.record, HEAD, sizeof HEAD - 1);
    log_info("Recording input to %s", path_get_file(path));
}

void system_replay(const char* path) {
    uint64_t size = 0;
    char* text = txtfile_read(path, &size);  // a missing file is fatal there
    darray_free(&g_run.replay);
    g_run.replay = DARRAY_CREATE(sizeof(ReplayEvent), 0);
    uint32_t line = 0;
    const char* why = nullptr;
    bool ok = replay_parse(text, (size_t)size, &g_run.replay, &line, &why);
    MEM_FREE(text);
    if (!ok) fatal_error("%s:%u: %s", path, line, why);
    g_run.replaying = true;
    g_run.replay_next = 0;
    uint32_t last = g_run.replay.size
                        ? static_cast<const ReplayEvent*>(darray_get(&g_run.replay, g_run.replay.size - 1))->frame
                        : 0;
    if (g_run.limit == 0) g_run.limit = last + REPLAY_MARGIN;
    log_info("Replaying %u input events from %s", g_run.replay.size, path_get_file(path));
}

void system_run_close() {
    if (g_run.record) {
        FILE* f = g_run.record;
        g_run.record = nullptr;
        file_commit_atomic(f, g_run.record_path);
        MEM_FREE(g_run.record_path);
    }
    darray_free(&g_run.replay);
    g_run = Run{};
    g_time.frame_ms = -1;
}

void system_set_input_transform(float ox, float oy, float sx, float sy, float max_x, float max_y) {
    g_in.off_x = ox;
    g_in.off_y = oy;
    g_in.scale_x = sx;
    g_in.scale_y = sy;
    g_in.max_x = max_x;
    g_in.max_y = max_y;
}

void system_set_fullscreen_key(SystemCallback cb) { g_in.fullscreen_key = cb; }

bool system_update() {
    g_time.pumps++;
    memcpy(g_in.buttons_prev, g_in.buttons, sizeof g_in.buttons);
    memcpy(g_in.keys_prev, g_in.keys, sizeof g_in.keys);
    memset(g_in.buttons_hit, 0, sizeof g_in.buttons_hit);
    memset(g_in.keys_hit, 0, sizeof g_in.keys_hit);
    g_in.typed_len = 0;
    g_in.typed[0] = 0;
    g_in.typed_full = false;
    memset(g_in.strokes, 0, sizeof g_in.strokes);
    pads_frame_begin();

    uint32_t frame = g_run.frame + 1;  // the frame this pump ends
    PlatEvent ev;
    bool quit = false;
    while (!quit && plat_poll_event(&ev)) {
        // A replay takes the place of the window's input; only closing the
        // window still ends the run.
        if (g_run.replaying && ev.type != PLAT_EV_QUIT) continue;
        quit = !take_event(ev, frame);
    }
    while (!quit && g_run.replaying && g_run.replay_next < g_run.replay.size) {
        const ReplayEvent* e = static_cast<const ReplayEvent*>(darray_get(&g_run.replay, g_run.replay_next));
        if (e->frame > frame) break;
        g_run.replay_next++;
        quit = !take_event(e->ev, frame);
    }
    if (g_run.record) fflush(g_run.record);
    pads_frame_end();
    // The window going to the background and back; a replay stands for the
    // player, so the real window's focus does not reach the game then.
    bool background = plat_window_background();
    if (background != g_in.in_background && !g_run.replaying) {
        g_in.in_background = background;
        SystemCallback cb = background ? g_in.background : g_in.foreground;
        if (cb) cb();
    }
    if (g_in.fullscreen_hit && g_in.fullscreen_key) g_in.fullscreen_key();
    g_in.fullscreen_hit = false;
    if (quit) {
        // The rest of the queue stays; keys, pacing and time wait.
        settle_states();
        return false;
    }
    settle_states();
    for (uint32_t i = 0; i < KEY_SLOTS; ++i) g_in.keys[i] = g_in.keys_held[i] | g_in.keys_hit[i];

    async_process();

    double now = plat_ticks_us();
    double period = frame_period_us();
    g_time.wait_us = 0;
    g_time.deadline_us += period;
    // A frame that ends late starts the cadence again from its own mark;
    // one that ends early waits for its place in it.
    if (period <= 0 || now >= g_time.deadline_us) {
        g_time.deadline_us = now;
    } else {
        plat_wait_until_us(g_time.deadline_us);
        double woke = plat_ticks_us();
        g_time.wait_us = woke - now;
        now = woke;
    }

    double elapsed_ms = (now - g_time.last_update_us) / 1000.0;
    // Fixed time: every frame is 16 ms of game time, whatever the clock says.
    g_time.total_ms += (g_run.fixed_time ? (double)FRAME_MS : elapsed_ms) * g_time.scale;
    uint32_t now_ms = (uint32_t)(uint64_t)(now / 1000.0);
    if (now_ms > g_time.fps_mark + 1000) {
        g_time.fps = g_time.fps_count;
        g_time.fps_mark = now_ms;
        g_time.fps_count = 1;
    } else {
        g_time.fps_count++;
    }
    g_time.last_update_us = now;

    g_run.frame = frame;
    if (g_run.frame_cb) g_run.frame_cb(frame);
    return g_run.limit == 0 || frame < g_run.limit;
}

bool key_pressed(Key key) { return key < KEY_COUNT && held(g_in.keys, KEY_TABLE[key]); }
bool key_down(Key key) {
    return key < KEY_COUNT && held(g_in.keys, KEY_TABLE[key]) && !held(g_in.keys_prev, KEY_TABLE[key]);
}
bool key_up(Key key) {
    return key < KEY_COUNT && !held(g_in.keys, KEY_TABLE[key]) && held(g_in.keys_prev, KEY_TABLE[key]);
}

bool keycode_pressed(uint32_t c) { return c < KEY_SLOTS && held(g_in.keys, c); }
bool keycode_down(uint32_t c) { return c < KEY_SLOTS && held(g_in.keys, c) && !held(g_in.keys_prev, c); }
bool keycode_up(uint32_t c) { return c < KEY_SLOTS && !held(g_in.keys, c) && held(g_in.keys_prev, c); }

const char* input_typed() { return g_in.typed; }
uint32_t input_key_strokes(uint32_t c) { return c < KEY_SLOTS ? g_in.strokes[c] : 0; }

const char* input_composition(uint32_t* caret) {
    *caret = g_in.composition_caret;
    return g_in.composition;
}

// Only codes 0..127 are character keys; anything else answers false.
bool char_pressed(int32_t c) { return c >= 0 && c < 128 && keycode_pressed((uint32_t)c); }
bool char_down(int32_t c) { return c >= 0 && c < 128 && keycode_down((uint32_t)c); }
bool char_up(int32_t c) { return c >= 0 && c < 128 && keycode_up((uint32_t)c); }

namespace {
struct KeyName {
    const char* name;
    uint32_t code;
};
// Keys whose name is not their own character. Letters, digits and the
// punctuation keys are named by their (lower-case) character.
constexpr KeyName KEY_NAMES[] = {
    {"backspace", 8},  {"tab", 9},          {"clear", 12},   {"return", 13},  {"enter", 13},        {"pause", 19},
    {"escape", 27},    {"space", 32},       {"delete", 127}, {"kp0", 256},    {"kp1", 257},         {"kp2", 258},
    {"kp3", 259},      {"kp4", 260},        {"kp5", 261},    {"kp6", 262},    {"kp7", 263},         {"kp8", 264},
    {"kp9", 265},      {"kp.", 266},        {"kp/", 267},    {"kp*", 268},    {"kp-", 269},         {"kp+", 270},
    {"kpenter", 271},  {"kp=", 272},        {"up", 273},     {"down", 274},   {"right", 275},       {"left", 276},
    {"insert", 277},   {"home", 278},       {"end", 279},    {"pageup", 280}, {"pagedown", 281},    {"numlock", 300},
    {"capslock", 301}, {"scrolllock", 302}, {"rshift", 303}, {"lshift", 304}, {"rctrl", 305},       {"lctrl", 306},
    {"ralt", 307},     {"lalt", 308},       {"lgui", 311},   {"rgui", 312},   {"printscreen", 316}, {"menu", 319},
    {"f1", 282},       {"f2", 283},         {"f3", 284},     {"f4", 285},     {"f5", 286},          {"f6", 287},
    {"f7", 288},       {"f8", 289},         {"f9", 290},     {"f10", 291},    {"f11", 292},         {"f12", 293},
    {"f13", 294},      {"f14", 295},        {"f15", 296},
};
}  // namespace

uint32_t key_code_by_name(const char* name) {
    if (!name || !*name) return 0;
    unsigned char c = (unsigned char)name[0];
    // One character: a lower-case letter, a digit or a punctuation key.
    if (!name[1] && c > 32 && c < 127 && !(c >= 'A' && c <= 'Z')) return c;
    for (const KeyName& k : KEY_NAMES)
        if (strcmp(k.name, name) == 0) return k.code;
    return 0;
}

const char* key_name_of(uint32_t code) {
    for (const KeyName& k : KEY_NAMES)
        if (k.code == code) return k.name;
    return nullptr;
}

bool mouse_pressed(MouseButton b) { return b < MBTN_COUNT && g_in.buttons[b] != 0; }
bool mouse_down(MouseButton b) { return b < MBTN_COUNT && g_in.buttons[b] && !g_in.buttons_prev[b]; }
bool mouse_up(MouseButton b) { return b < MBTN_COUNT && !g_in.buttons[b] && g_in.buttons_prev[b]; }

namespace {
// A window coordinate in virtual units, kept within 0..max (a pointer over a
// letterbox bar is at the virtual area's edge).
uint32_t to_virtual(uint32_t w, float off, float scale, float max) {
    float v = ((float)w - off) * scale;
    return (uint32_t)(v < 0 ? 0 : (v > max ? max : v));
}
}  // namespace

void mouse_pos(uint32_t* x, uint32_t* y) {
    *x = to_virtual(g_in.mouse_x, g_in.off_x, g_in.scale_x, g_in.max_x);
    *y = to_virtual(g_in.mouse_y, g_in.off_y, g_in.scale_y, g_in.max_y);
}

Vec2 mouse_vec() {
    uint32_t x, y;
    mouse_pos(&x, &y);
    return Vec2{(float)x, (float)y};
}

uint32_t touches_count() { return g_in.buttons[MBTN_PRIMARY] ? 1 : 0; }

const Touch* touches_get() {
    if (!g_in.buttons[MBTN_PRIMARY]) return nullptr;
    g_in.touch.hit_pos = g_in.hit_pos;
    g_in.touch.hit_time = g_in.hit_time;
    g_in.touch.pos = mouse_vec();
    return &g_in.touch;
}

Orientation orientation_current() { return ORIENT_LANDSCAPE_RIGHT; }
bool orientation_change(Orientation*, float*, float*) { return false; }
// The window loses the focus, is minimised or hidden: background; it comes
// back: foreground. A desktop is never shaken.
void runstate_background_cb(SystemCallback cb) { g_in.background = cb; }
void runstate_foreground_cb(SystemCallback cb) { g_in.foreground = cb; }
void acc_shake_cb(SystemCallback) {}

uint32_t time_ms_current() { return plat_ticks_ms(); }
float time_ms() { return (float)g_time.total_ms; }
float time_s() { return (float)(g_time.total_ms / 1000.0); }
float time_dt() { return 16.0f; }

double time_set_frame_ms(double ms) {
    double old = g_time.frame_ms < 0 ? 1000.0 / plat_refresh_hz() : g_time.frame_ms;
    g_time.frame_ms = ms;
    return old;
}

double time_wait_us() { return g_time.wait_us; }
uint32_t time_fps() { return g_time.fps; }
uint32_t system_pumps() { return g_time.pumps; }
void time_scale(float scale) { g_time.scale = scale; }
