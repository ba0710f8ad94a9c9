// Input and time: once per frame system_update pumps the window's events,
// keeps the current and previous key and button states, paces the frame
// (to the display, or as the game set it) and advances the game clock.
#pragma once
#include <cstdint>

#include "base/types.h"

enum Key : uint32_t {
    KEY_UP = 0,
    KEY_DOWN = 1,
    KEY_LEFT = 2,
    KEY_RIGHT = 3,
    KEY_A = 4,
    KEY_B = 5,
    KEY_PAUSE = 6,
    KEY_QUIT = 7,
    KEY_COUNT = 8,
};

enum MouseButton : uint32_t {
    MBTN_PRIMARY = 0,
    MBTN_SECONDARY = 1,
    MBTN_MIDDLE = 2,
    MBTN_WHEELUP = 3,
    MBTN_WHEELDOWN = 4,
    MBTN_COUNT = 5,
};

struct Touch {
    float hit_time;  // game seconds when the touch began
    Vec2 hit_pos;    // where it began
    Vec2 pos;        // where it is now
};

enum Orientation : uint32_t {
    ORIENT_LANDSCAPE_LEFT = 1,
    ORIENT_LANDSCAPE_RIGHT = 2,
    ORIENT_PORTRAIT = 4,
    ORIENT_PORTRAIT_UPSIDE_DOWN = 8,
};

// Pumps events, updates input, runs due timed tasks, paces and times the
// frame. False when the platform asked the program to quit.
bool system_update();

// Test runs. Frames are numbered from 1: the system_update that ends frame
// f takes the events of frame f (the game sees them in frame f + 1) and
// then calls the frame callback with f.
//
// With a frame limit N the update that ends frame N answers false, as if
// the platform had asked to quit (0: no limit).
void system_set_frame_limit(uint32_t frames);
// Fixed time: game time advances exactly 16 ms per frame (times the time
// scale) whatever the clock says; time_ms_current stays real. Unless paced,
// frames then run back to back: no wait of the engine's and no vsync.
void system_set_fixed_time(bool fixed, bool paced = false);
// False while fixed time runs frames back to back.
bool system_frames_paced();
typedef void (*SystemFrameFn)(uint32_t frame);
void system_set_frame_cb(SystemFrameFn cb);
// Writes every event the game sees, with its frame, to path in the user
// folder (format in platform/replay.h).
void system_record(const char* path);
// Takes the events of the recording at path in place of the window's
// input; closing the window still quits. Without a frame limit the run
// ends 60 frames after the last event's frame. A damaged recording is a
// fatal error naming the file and line.
void system_replay(const char* path);
typedef void (*SystemCallback)();

// Closes the recording and forgets the replay, limit and fixed time; the
// frame pacing goes back to the display's.
void system_run_close();

// From window units to virtual units, set by the video system: a pointer
// at w is at (w - offset) * scale, kept within 0..max.
void system_set_input_transform(float ox, float oy, float sx, float sy, float max_x, float max_y);
// Called once the pump that saw Alt+Enter go down is over (null: nothing).
void system_set_fullscreen_key(SystemCallback cb);

bool key_pressed(Key key);
bool key_down(Key key);
bool key_up(Key key);
// Tests on a key symbol directly; codes outside 0..127 answer false.
bool char_pressed(int32_t code);
bool char_down(int32_t code);
bool char_up(int32_t code);
// The same tests on any key symbol (0..399; other codes answer false).
bool keycode_pressed(uint32_t code);
bool keycode_down(uint32_t code);
bool keycode_up(uint32_t code);
// The key symbol of a key's usual name ("a", "7", "space", "return",
// "lshift", "f1", "kp5", ...), 0 when the name is unknown.
uint32_t key_code_by_name(const char* name);
// The name of a key that is not named by its character ("space", "up",
// "f1", ...); null for other codes.
const char* key_name_of(uint32_t code);
// Bytes of text a frame takes from the keyboard, the input method and
// pastes: a whole paste (PLAT_PASTE_MAX) and what is typed beside it; once
// a piece does not fit, the rest of the frame's text is dropped.
constexpr uint32_t INPUT_TYPED_MAX = 65536 + 1024;
// The text typed during the last pump (UTF-8 as the platform or a replay
// gave it; "" for none).
const char* input_typed();
// The input method's composition in progress ("" for none) and its caret
// in bytes; it lasts until the method changes or ends it, or text is typed.
const char* input_composition(uint32_t* caret);
// How often an editing key (plat_editing_key) went down or repeated while
// held during the last pump; the key state tables never see the repeats.
uint32_t input_key_strokes(uint32_t code);
bool mouse_pressed(MouseButton b);
bool mouse_down(MouseButton b);
bool mouse_up(MouseButton b);
// Pointer position in virtual coordinates (truncated).
void mouse_pos(uint32_t* x, uint32_t* y);
Vec2 mouse_vec();
uint32_t touches_count();
const Touch* touches_get();

Orientation orientation_current();
bool orientation_change(Orientation* o, float* a, float* b);
// Called after the pump in which the window went to the background (lost
// the focus, minimised, hidden) or came back; not while replaying.
void runstate_background_cb(SystemCallback cb);
void runstate_foreground_cb(SystemCallback cb);
void acc_shake_cb(SystemCallback cb);

uint32_t time_ms_current();
float time_ms();
float time_s();
float time_dt();
// Frame pacing: system_update returns no sooner than ms after the previous
// frame mark (0 runs frames back to back). Until a game sets it, frames
// follow the display: its vsync, or a wait for the display's frame where
// the swap does not wait. Returns the previous value (the display's frame
// length in ms until set). Game time and time_dt are not affected.
double time_set_frame_ms(double ms);
// Microseconds the last system_update spent waiting for the frame mark.
double time_wait_us();
uint32_t time_fps();
// Counts every system_update since the start: what changes from one frame
// to the next, for modules that keep per-frame state without a call of
// their own each frame.
uint32_t system_pumps();
void time_scale(float scale);
