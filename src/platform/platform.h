// The platform layer: the SDL window with its OpenGL context, the event
// queue and the clock. Nothing above src/platform/ sees SDL or OpenGL; the
// engine talks to the window through these functions only.
#pragma once
#include <cstdint>

// Starts SDL's timer and video subsystems (after plat_keep_freed_memory);
// false when SDL cannot start.
bool plat_start();
// Has the C library keep the memory freed by any thread for reuse instead
// of handing it back to the system as soon as 128 KiB lie free. The
// drawing thread's driver allocates and frees memory every frame; handed
// back, the next frame takes a page fault for every page it writes again.
void plat_keep_freed_memory();
// Shuts SDL down (window and context go with it).
void plat_stop();
bool plat_started();
// Desktop size of the first display (valid after plat_start).
void plat_desktop_size(uint32_t* width, uint32_t* height);

// Opens the window with an OpenGL context: 8 bits per channel, no depth
// or stencil buffer, double buffering. False when no such window can be made.
// The icon of windows opened from now on: width x height RGBA pixels,
// copied.
void plat_set_icon(const uint8_t* rgba, uint32_t width, uint32_t height);
bool plat_window_open(const char* title, uint32_t width, uint32_t height, bool fullscreen);
void plat_window_close();
bool plat_window_is_open();
// Lets the player resize the window (on) or not.
void plat_window_set_resizable(bool on);
// Desktop fullscreen (on), or back to the window's size and place from
// before (off: SDL alone leaves that to a window manager, and there may be
// none). False when SDL refuses.
bool plat_window_set_fullscreen(bool on);
bool plat_window_fullscreen();
// The window's size in window units (what pointer positions count in) and
// its drawable's in pixels (larger on a hi-DPI display).
void plat_window_size(uint32_t* width, uint32_t* height);
void plat_drawable_size(uint32_t* width, uint32_t* height);
// Whether the window is in the background: it lost the keyboard focus, or
// it is minimised or hidden (as of the last pumped event).
bool plat_window_background();
// Makes the window's context current on the calling thread (on), or
// releases it from the calling thread (off), so that another thread can
// take it: the context is current on one thread at a time. False when
// SDL refuses.
bool plat_gl_current(bool on);
// Shows the drawn frame (on the thread whose context is current).
void plat_swap();
// Has the swap wait for the display (on: adaptive vsync where the driver
// has it, else every frame; off: no wait), on the thread whose context is
// current. Returns whether the swap now waits.
bool plat_set_vsync(bool on);
// Whether the swap waits for the display (as last set).
bool plat_vsync();
// The refresh rate of the window's display (of the first display without a
// window; 60 when SDL cannot tell).
double plat_refresh_hz();

// Milliseconds since the platform layer was first asked (monotonic clock),
// and the same clock in microseconds.
uint32_t plat_ticks_ms();
double plat_ticks_us();
void plat_delay_ms(uint32_t ms);
// Returns at plat_ticks_us() == us, give or take some microseconds: it
// sleeps most of the time and spins the last stretch, which a sleep would
// overshoot by the scheduler's whims.
void plat_wait_until_us(double us);

// Events as the engine sees them. Key codes are the classic key symbols:
// letters and digits their lower-case ASCII codes, escape 27, the arrows
// 273 (up) to 276 (left), keypad 256-272, F1 282 and so on (0..399).
// Buttons use the classic numbering: 1 left, 2 middle, 3 right, 4 wheel
// up, 5 wheel down, 6 and 7 the extra side buttons.
enum PlatEventType : uint32_t {
    PLAT_EV_MOTION,
    PLAT_EV_BUTTON_DOWN,
    PLAT_EV_BUTTON_UP,
    PLAT_EV_KEY_DOWN,
    PLAT_EV_KEY_UP,
    PLAT_EV_QUIT,
    PLAT_EV_PAD_ADDED,    // a gamepad connected (pad: its id)
    PLAT_EV_PAD_REMOVED,  // a gamepad went away
    PLAT_EV_PAD_DOWN,     // a pad button (button: 0..PLAT_PAD_BUTTONS - 1)
    PLAT_EV_PAD_UP,
    PLAT_EV_PAD_AXIS,    // a pad axis moved (button: 0..PLAT_PAD_AXES - 1, value)
    PLAT_EV_TEXT,        // text typed (text), or a piece of pasted text
    PLAT_EV_EDIT,        // the input method's composition (text; empty: none) and its caret (x, in bytes)
    PLAT_EV_KEY_REPEAT,  // an editing key held down repeats (key); for text fields, never the key state
};

constexpr uint32_t PLAT_KEY_COUNT = 400;
// Gamepad buttons and axes in the standard controller layout: a, b, x, y,
// back, guide, start, leftstick, rightstick, leftshoulder, rightshoulder,
// dpup, dpdown, dpleft, dpright; leftx, lefty, rightx, righty,
// triggerleft, triggerright.
constexpr uint32_t PLAT_PAD_BUTTONS = 15;
constexpr uint32_t PLAT_PAD_AXES = 6;

// The most bytes one Ctrl+V pastes (the longest text a field holds); the
// clipboard's text past it is left out, cut between characters.
constexpr uint32_t PLAT_PASTE_MAX = 65536;
// Bytes of text one event carries, with the terminator (longer texts,
// pastes among them, come as several events cut between characters).
constexpr uint32_t PLAT_TEXT_MAX = 32;

struct PlatEvent {
    PlatEventType type;
    int32_t x, y;              // PLAT_EV_MOTION: pointer position in window pixels
    uint32_t button;           // PLAT_EV_BUTTON_*: classic button number
    uint32_t key;              // PLAT_EV_KEY_*: classic key symbol, below PLAT_KEY_COUNT
    uint32_t pad;              // PLAT_EV_PAD_*: the pad's id, never reused while the platform runs
    float value;               // PLAT_EV_PAD_AXIS: -1 to 1 (triggers 0 to 1)
    char text[PLAT_TEXT_MAX];  // PLAT_EV_TEXT, PLAT_EV_EDIT: UTF-8, zero-terminated
};

// Takes the next pending event the engine cares about; false when the
// queue is empty. Events without an engine meaning are skipped.
bool plat_poll_event(PlatEvent* ev);

// Gamepads. plat_pads_start starts the controller subsystem (after
// plat_start); the pads already attached then arrive as PLAT_EV_PAD_ADDED
// events, each opened as it arrives. Started until plat_stop.
bool plat_pads_start();
bool plat_pads_started();
// Adds one line of a controller mapping database ("GUID,name,a:b0,...");
// 1 added, 0 replaced an older one, -1 malformed.
int plat_pad_add_mapping(const char* line);
// The pad's name, or null when no pad of that id is open.
const char* plat_pad_name(uint32_t pad);
// Rumble at the two motors' strengths (0 to 1) for ms milliseconds; false
// when the pad has no rumble or is not open.
bool plat_pad_rumble(uint32_t pad, float low, float high, uint32_t ms);

// Maps an SDL2 key code to the classic key symbol, 0 when it has none
// (exposed for tests).
uint32_t plat_translate_key(int32_t sdl2_keycode);
// The keys that edit a text field and repeat while held: backspace,
// delete, the left and right arrows, home and end.
constexpr bool plat_editing_key(uint32_t code) {
    return code == 8 || code == 127 || code == 275 || code == 276 || code == 278 || code == 279;
}
