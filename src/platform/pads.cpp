/*
 * Turns the platform's controller events into per-frame button and axis state for up to PAD_MAX
 * pads, all kept in g_pads. A pump has to run in the order pads_frame_begin, pads_take_event for
 * its events, pads_frame_end: the first shifts the old states back, the second records raw input,
 * the third publishes the new button states. The queries look a pad up by its number and compare
 * those published states, while events carry the platform's id and are translated to a number
 * first.
 */
#include "platform/pads.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"

namespace {

// An entry's position is its button index, so the order must match PadButton; the lookups by name
// and by index both rely on it.
constexpr const char* BUTTON_NAMES[PAD_BUTTON_COUNT] = {"a",
                                                        "b",
                                                        "x",
                                                        "y",
                                                        "back",
                                                        "guide",
                                                        "start",
                                                        "leftstick",
                                                        "rightstick",
                                                        "leftshoulder",
                                                        "rightshoulder",
                                                        "dpup",
                                                        "dpdown",
                                                        "dpleft",
                                                        "dpright"};
constexpr const char* AXIS_NAMES[PAD_AXIS_COUNT] = {"leftx",  "lefty",       "rightx",
                                                    "righty", "triggerleft", "triggerright"};
constexpr const char* MAPPING_FILE = "gamecontrollerdb.txt";

// A slot that is not connected is kept zeroed, so a pad that takes it starts with nothing held and
// centred axes.
struct Pad {
    bool connected;
    uint32_t id;  // the platform's
    char name[64];
    // As for keys: what the events say is held, what went down during
    // this pump, and the reported states of this and the last frame.
    uint8_t held[PAD_BUTTON_COUNT], hit[PAD_BUTTON_COUNT];
    uint8_t now[PAD_BUTTON_COUNT], prev[PAD_BUTTON_COUNT];
    // Already clamped to -1 to 1. The dead zone is applied when the axis is read, so changing it
    // affects values stored earlier too.
    float axes[PAD_AXIS_COUNT];  // as the platform reports them
};

struct Pads {
    // Pad number n lives at index n - 1.
    Pad pads[PAD_MAX];
    float deadzone = PAD_DEADZONE;
    bool started = false;  // the controllers of the platform that runs now
    PadConnectFn callback = nullptr;
};
Pads g_pads;

// Number 0 is rejected before n - 1 is formed, which would otherwise wrap around to a huge index.
Pad* by_number(uint32_t n) {
    return n >= 1 && n <= PAD_MAX && g_pads.pads[n - 1].connected ? &g_pads.pads[n - 1] : nullptr;
}

// Returns 0 for an id that no connected pad has. The connected test matters because a cleared slot
// has id 0, which would otherwise match an event with that id.
uint32_t number_of(uint32_t id) {
    for (uint32_t i = 0; i < PAD_MAX; ++i)
        if (g_pads.pads[i].connected && g_pads.pads[i].id == id) return i + 1;
    return 0;
}

// n must be 1 to PAD_MAX. The slot is cleared before the callback runs, so a callback asking about
// the pad already finds it gone.
void disconnect(uint32_t n, bool call) {
    g_pads.pads[n - 1] = Pad{};
    if (call && g_pads.callback) g_pads.callback(n, false);
}

void load_mappings() {
    if (!file_exists(MAPPING_FILE)) return;
    uint64_t size = 0;
    char* text = txtfile_read(MAPPING_FILE, &size);
    uint32_t n = pads_add_mappings(text, MAPPING_FILE);
    MEM_FREE(text);
    log_info("Loaded %u gamepad mappings from %s", n, MAPPING_FILE);
}

}  // namespace

// text must end in a null byte. The line number advances on skipped lines as well, so warnings
// point at the real line of the file.
uint32_t pads_add_mappings(const char* text, const char* file) {
    std::string_view all(text);
    uint32_t added = 0;
    for (uint32_t line = 1; !all.empty(); ++line) {
        size_t nl = all.find('\n');
        std::string_view l = all.substr(0, nl);
        // The last line may lack a newline: substr then took the whole rest, and emptying the view
        // ends the loop.
        all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
        size_t b = l.find_first_not_of(" \t");
        if (b == std::string_view::npos || l[b] == '#') continue;
        l = l.substr(b);
        // Lines for another system are the database's, not faults.
        size_t plat = l.find("platform:");
        // The 9 is the length of "platform:". A line without that field is kept and passed on.
        if (plat != std::string_view::npos && l.substr(plat + 9, 5) != "Linux") continue;
        char buf[1024];
        // The view has no terminator of its own, so the line is copied to get one. Up to 1023
        // bytes fit beside it.
        if (l.size() >= sizeof buf) {
            log_warning("%s:%u: gamepad mapping line too long, skipped", file, line);
            continue;
        }
        memcpy(buf, l.data(), l.size());
        buf[l.size()] = 0;
        if (plat_pad_add_mapping(buf) < 0)
            log_warning("%s:%u: malformed gamepad mapping, skipped", file, line);
        else
            added++;
    }
    return added;
}

void pads_frame_begin() {
    if (g_pads.started && !plat_pads_started()) {
        // The platform was stopped: its pads went with it.
        for (uint32_t n = 1; n <= PAD_MAX; ++n)
            if (g_pads.pads[n - 1].connected) disconnect(n, true);
        g_pads.started = false;
    }
    // Checked after the stop above, so a platform that was stopped and started between two pumps
    // loses its old pads and gets its controllers started in the same call.
    if (!g_pads.started && plat_started()) {
        load_mappings();
        if (!plat_pads_start()) log_warning("Gamepads are not available: the controller subsystem did not start");
        g_pads.started = true;  // tried once per platform run
    }
    for (Pad& p : g_pads.pads) {
        // held is left alone: a button kept down sends no new event, and its state must carry over
        // into the next frame.
        memcpy(p.prev, p.now, sizeof p.now);
        memset(p.hit, 0, sizeof p.hit);
    }
}

void pads_take_event(const PlatEvent& ev) {
    uint32_t n = number_of(ev.pad);
    switch (ev.type) {
        case PLAT_EV_PAD_ADDED: {
            // A second report of a connected id is ignored, so one controller never fills two
            // slots.
            if (n) return;
            // Finds the lowest free number: with pads 1 and 3 connected, the new one becomes 2.
            // The loop ends at PAD_MAX + 1 when all are taken.
            for (n = 1; n <= PAD_MAX && g_pads.pads[n - 1].connected; ++n) {
            }
            if (n > PAD_MAX) {
                log_warning("A gamepad connected while %u are in use: it is not used", PAD_MAX);
                return;
            }
            Pad& p = g_pads.pads[n - 1];
            p = Pad{};
            p.connected = true;
            p.id = ev.pad;
            const char* name = plat_pad_name(ev.pad);
            snprintf(p.name, sizeof p.name, "%s", name ? name : "Recorded gamepad");
            log_info("Gamepad %u connected: %s", n, p.name);
            if (g_pads.callback) g_pads.callback(n, true);
            return;
        }
        case PLAT_EV_PAD_REMOVED:
            if (!n) return;
            log_info("Gamepad %u disconnected", n);
            disconnect(n, true);
            return;
        case PLAT_EV_PAD_DOWN:
        case PLAT_EV_PAD_UP:
            if (!n || ev.button >= PAD_BUTTON_COUNT) return;
            // hit stays set when the release follows in the same pump; only held is cleared by it.
            if (ev.type == PLAT_EV_PAD_DOWN)
                g_pads.pads[n - 1].held[ev.button] = g_pads.pads[n - 1].hit[ev.button] = 1;
            else
                g_pads.pads[n - 1].held[ev.button] = 0;
            return;
        case PLAT_EV_PAD_AXIS:
            if (!n || ev.button >= PAD_AXIS_COUNT) return;
            // Pad axis events carry the axis index in ev.button. The finite test is needed because
            // fminf returns its other argument for NaN, which would read as a full 1.0.
            g_pads.pads[n - 1].axes[ev.button] = std::isfinite(ev.value) ? fmaxf(-1.0f, fminf(1.0f, ev.value)) : 0.0f;
            return;
        default: return;
    }
}

// A press and release within one pump leaves held 0 and hit 1, so now is 1 for this frame and 0 in
// the next: the short tap is seen by pad_down, then by pad_released.
void pads_frame_end() {
    for (Pad& p : g_pads.pads)
        for (uint32_t b = 0; b < PAD_BUTTON_COUNT; ++b) p.now[b] = p.held[b] | p.hit[b];
}

// started is kept, since it follows the platform and not the run; pads_frame_begin clears it once
// the controllers have stopped.
void pads_close() {
    for (Pad& p : g_pads.pads) p = Pad{};
    g_pads.callback = nullptr;
    g_pads.deadzone = PAD_DEADZONE;
}

void pads_set_callback(PadConnectFn fn) { g_pads.callback = fn; }

uint32_t pad_count() {
    uint32_t c = 0;
    for (const Pad& p : g_pads.pads) c += p.connected;
    return c;
}
bool pad_connected(uint32_t pad) { return by_number(pad) != nullptr; }
const char* pad_name(uint32_t pad) {
    Pad* p = by_number(pad);
    return p ? p->name : nullptr;
}
bool pad_pressed(uint32_t pad, uint32_t b) {
    Pad* p = by_number(pad);
    return p && b < PAD_BUTTON_COUNT && p->now[b];
}
bool pad_down(uint32_t pad, uint32_t b) {
    Pad* p = by_number(pad);
    return p && b < PAD_BUTTON_COUNT && p->now[b] && !p->prev[b];
}
bool pad_released(uint32_t pad, uint32_t b) {
    Pad* p = by_number(pad);
    return p && b < PAD_BUTTON_COUNT && !p->now[b] && p->prev[b];
}

float pad_axis(uint32_t pad, uint32_t axis) {
    Pad* p = by_number(pad);
    if (!p || axis >= PAD_AXIS_COUNT) return 0.0f;
    float v = p->axes[axis], m = fabsf(v), dz = g_pads.deadzone;
    if (m <= dz) return 0.0f;
    // Rescaling makes the value grow from 0 at the edge of the dead zone instead of jumping. With
    // 0.15, a reading of -0.575 gives (0.575 - 0.15) / 0.85 = 0.5, returned as -0.5.
    return copysignf((m - dz) / (1.0f - dz), v);
}

float pad_set_deadzone(float dz) {
    float old = g_pads.deadzone;
    g_pads.deadzone = dz;
    return old;
}

bool pad_rumble(uint32_t pad, float low, float high, uint32_t ms) {
    Pad* p = by_number(pad);
    return p && plat_pad_rumble(p->id, low, high, ms);
}

// The match is exact and case-sensitive, and name must not be null.
int32_t pad_button_by_name(const char* name) {
    for (uint32_t i = 0; i < PAD_BUTTON_COUNT; ++i)
        if (strcmp(BUTTON_NAMES[i], name) == 0) return (int32_t)i;
    return -1;
}
int32_t pad_axis_by_name(const char* name) {
    for (uint32_t i = 0; i < PAD_AXIS_COUNT; ++i)
        if (strcmp(AXIS_NAMES[i], name) == 0) return (int32_t)i;
    return -1;
}
const char* pad_button_name(uint32_t b) { return b < PAD_BUTTON_COUNT ? BUTTON_NAMES[b] : nullptr; }
const char* pad_axis_name(uint32_t a) { return a < PAD_AXIS_COUNT ? AXIS_NAMES[a] : nullptr; }

namespace {
// buf must have room for the whole list: snprintf returns the length it wanted to write, so after
// a cut at would pass size and size - at would wrap. The button list takes 114 bytes with its
// terminator, the axis list 56.
const char* joined(const char* const* names, uint32_t n, char* buf, size_t size) {
    size_t at = 0;
    for (uint32_t i = 0; i < n; ++i) at += (size_t)snprintf(buf + at, size - at, "%s%s", i ? ", " : "", names[i]);
    return buf;
}
}  // namespace

const char* pad_button_names() {
    // Static storage starts zeroed, so an empty first byte means the list is not built yet. Later
    // calls return the same text, which the caller must not free.
    static char buf[256];
    return buf[0] ? buf : joined(BUTTON_NAMES, PAD_BUTTON_COUNT, buf, sizeof buf);
}
const char* pad_axis_names() {
    static char buf[128];
    return buf[0] ? buf : joined(AXIS_NAMES, PAD_AXIS_COUNT, buf, sizeof buf);
}
