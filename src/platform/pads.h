// Gamepads: up to PAD_MAX pads at once, numbered from 1 in the order they
// connected (a number freed by a disconnect goes to the next pad that
// connects). Each frame keeps every pad's buttons like keys (held now, and
// held the frame before) and its axes after the dead zone.
//
// The pads come from the platform's controllers: its built-in mappings
// plus a "gamecontrollerdb.txt" found by the file lookup (the game folder,
// then the user folder), read when the first frame after the platform
// started is pumped, before any pad is reported. A malformed mapping line
// is a warning naming the file and line, and is skipped.
//
// Pad numbers are not handles: a number with no pad connected reads as
// nothing pressed, every axis 0 and no name.
#pragma once
#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t PAD_MAX = 8;
constexpr uint32_t PAD_BUTTON_COUNT = PLAT_PAD_BUTTONS;
constexpr uint32_t PAD_AXIS_COUNT = PLAT_PAD_AXES;
constexpr float PAD_DEADZONE = 0.15f;
// The buttons by index, in the order of their standard names.
enum PadButton : uint32_t {
    PAD_A,
    PAD_B,
    PAD_X,
    PAD_Y,
    PAD_BACK,
    PAD_GUIDE,
    PAD_START,
    PAD_LEFTSTICK,
    PAD_RIGHTSTICK,
    PAD_LEFTSHOULDER,
    PAD_RIGHTSHOULDER,
    PAD_DPUP,
    PAD_DPDOWN,
    PAD_DPLEFT,
    PAD_DPRIGHT,
};
static_assert(PAD_DPRIGHT + 1 == PAD_BUTTON_COUNT);

// Called once per pump, before its events: starts the controllers the
// first time the platform runs (and again after it was stopped and
// started), and keeps last frame's buttons.
void pads_frame_begin();
// Applies one pad event of the pump (or of a replay).
void pads_take_event(const PlatEvent& ev);
// Settles the frame's button states once the pump ends.
void pads_frame_end();
// Forgets every pad without calling back (the end of a run).
void pads_close();

// Called with the pad's number and true when a pad connects, false when
// it goes; after the pad's state is updated. Null for none.
typedef void (*PadConnectFn)(uint32_t pad, bool connected);
void pads_set_callback(PadConnectFn fn);

uint32_t pad_count();
bool pad_connected(uint32_t pad);
const char* pad_name(uint32_t pad);  // null when not connected
// Held now; went down this frame; went up this frame (like keys).
bool pad_pressed(uint32_t pad, uint32_t button);
bool pad_down(uint32_t pad, uint32_t button);
bool pad_released(uint32_t pad, uint32_t button);
// -1 to 1 (triggers 0 to 1): 0 inside the dead zone, the rest stretched to
// the full range.
float pad_axis(uint32_t pad, uint32_t axis);
// The dead zone, 0 to 0.99 (the caller checks the range); returns the old one.
float pad_set_deadzone(float dz);
bool pad_rumble(uint32_t pad, float low, float high, uint32_t ms);

// Standard names ("a", "dpup", ...; "leftx", "triggerright", ...): the
// index, or -1 for an unknown name. The name lists are for messages.
int32_t pad_button_by_name(const char* name);
int32_t pad_axis_by_name(const char* name);
const char* pad_button_name(uint32_t button);
const char* pad_axis_name(uint32_t axis);
const char* pad_button_names();  // "a, b, x, ..."
const char* pad_axis_names();

// Adds the mapping lines of a database text; malformed lines are warned
// about with file and line. Returns the lines added or replaced.
uint32_t pads_add_mappings(const char* text, const char* file);
