// SDL2 window, OpenGL context, events and clock.
#include <SDL.h>
#include <math.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "base/clock.h"
#include "base/utf8.h"

#include "platform/platform.h"

namespace {

struct Platform {
    bool started = false;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    uint32_t desktop_w = 0, desktop_h = 0;
    double refresh_hz = 60;  // of the window's display
    // The window's place and size before it went fullscreen.
    int restore_x = 0, restore_y = 0, restore_w = 0, restore_h = 0;
    bool fullscreen = false;
    // Why the window is in the background: no focus, minimised or hidden.
    bool unfocused = false, minimised = false, hidden = false;
    std::atomic<bool> vsync{false};
    // A wheel step is reported as a press of button 4 or 5; a second step
    // in the same event becomes a second press.
    int32_t wheel_pending = 0;
    char* paste = nullptr;  // clipboard text still to hand out (SDL's block)
    size_t paste_at = 0;
    bool pads = false;
    // The open controllers by id (SDL's instance id); a handful at most.
    struct Pad {
        SDL_GameController* ctl;
        uint32_t id;
    } open_pads[16];
    uint32_t pad_count = 0;
    std::vector<uint8_t> icon;  // RGBA, icon_w x icon_h
    int icon_w = 0, icon_h = 0;
};
Platform g_plat;

}  // namespace

// llvmpipe, for one, stores its whole fragment state (some 31 KB) in the
// frame's scene memory at every texture change and frees that memory once
// the frame is drawn: a frame of 128 texture changes wrote 4 MB into pages
// faulted in afresh, then handed back with madvise. glibc hands back the
// free top of a heap once it exceeds the trim threshold (128 KiB at first).
// Setting that threshold also stops glibc from raising the size above which
// a block gets a mapping of its own as large blocks are freed, so both are
// set to the most that raising would reach: a free top of up to 64 MiB
// stays, and blocks under 32 MiB come from the heap.
void plat_keep_freed_memory() {
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

bool plat_start() {
    if (g_plat.started) return true;
    plat_keep_freed_memory();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) return false;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        g_plat.desktop_w = (uint32_t)mode.w;
        g_plat.desktop_h = (uint32_t)mode.h;
        if (mode.refresh_rate > 0) g_plat.refresh_hz = mode.refresh_rate;
    }
    g_plat.started = true;
    return true;
}

void plat_stop() {
    plat_window_close();
    for (uint32_t i = 0; i < g_plat.pad_count; ++i) SDL_GameControllerClose(g_plat.open_pads[i].ctl);
    g_plat.pad_count = 0;
    if (g_plat.started || g_plat.pads) SDL_Quit();
    g_plat.pads = false;
    g_plat.started = false;
}

bool plat_started() { return g_plat.started; }

void plat_desktop_size(uint32_t* width, uint32_t* height) {
    *width = g_plat.desktop_w;
    *height = g_plat.desktop_h;
}

void plat_set_icon(const uint8_t* rgba, uint32_t width, uint32_t height) {
    g_plat.icon.assign(rgba, rgba + (size_t)width * height * 4);
    g_plat.icon_w = (int)width;
    g_plat.icon_h = (int)height;
}

namespace {
// The refresh rate of the display the window is on.
void read_refresh() {
    SDL_DisplayMode mode;
    int display = g_plat.window ? SDL_GetWindowDisplayIndex(g_plat.window) : 0;
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        g_plat.refresh_hz = mode.refresh_rate;
}
}  // namespace

bool plat_window_open(const char* title, uint32_t width, uint32_t height, bool fullscreen) {
    plat_window_close();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // Nothing is drawn with the depth or stencil test: no such buffers to
    // allocate, clear or resolve each frame.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The fixed-function pipeline needs a compatibility context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    g_plat.window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, (int)width,
                                     (int)height, flags);
    if (!g_plat.window) return false;
    if (SDL_Surface* icon = g_plat.icon.empty()
                                ? nullptr
                                : SDL_CreateRGBSurfaceWithFormatFrom(g_plat.icon.data(), g_plat.icon_w, g_plat.icon_h,
                                                                     32, g_plat.icon_w * 4, SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(g_plat.window, icon);
        SDL_FreeSurface(icon);
    }
    // Leaving a fullscreen it opened in gives a window of the asked size.
    g_plat.fullscreen = fullscreen;
    g_plat.restore_x = g_plat.restore_y = SDL_WINDOWPOS_CENTERED;
    g_plat.restore_w = (int)width;
    g_plat.restore_h = (int)height;
    g_plat.context = SDL_GL_CreateContext(g_plat.window);
    if (!g_plat.context) {
        SDL_DestroyWindow(g_plat.window);
        g_plat.window = nullptr;
        return false;
    }
    SDL_GL_MakeCurrent(g_plat.window, g_plat.context);
    // The video system chooses vsync once the drawing thread has the context.
    plat_set_vsync(false);
    read_refresh();
    return true;
}

void plat_window_set_resizable(bool on) {
    if (g_plat.window) SDL_SetWindowResizable(g_plat.window, on ? SDL_TRUE : SDL_FALSE);
}

bool plat_window_set_fullscreen(bool on) {
    if (!g_plat.window || on == g_plat.fullscreen) return g_plat.window != nullptr;
    if (on) {
        SDL_GetWindowPosition(g_plat.window, &g_plat.restore_x, &g_plat.restore_y);
        SDL_GetWindowSize(g_plat.window, &g_plat.restore_w, &g_plat.restore_h);
    }
    if (SDL_SetWindowFullscreen(g_plat.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
    if (!on) {
        SDL_SetWindowSize(g_plat.window, g_plat.restore_w, g_plat.restore_h);
        SDL_SetWindowPosition(g_plat.window, g_plat.restore_x, g_plat.restore_y);
    }
    g_plat.fullscreen = on;
    return true;
}

bool plat_window_fullscreen() { return g_plat.fullscreen; }

void plat_window_size(uint32_t* width, uint32_t* height) {
    int w = 0, h = 0;
    if (g_plat.window) SDL_GetWindowSize(g_plat.window, &w, &h);
    *width = (uint32_t)(w > 0 ? w : 0);
    *height = (uint32_t)(h > 0 ? h : 0);
}

void plat_drawable_size(uint32_t* width, uint32_t* height) {
    int w = 0, h = 0;
    if (g_plat.window) SDL_GL_GetDrawableSize(g_plat.window, &w, &h);
    *width = (uint32_t)(w > 0 ? w : 0);
    *height = (uint32_t)(h > 0 ? h : 0);
}

bool plat_window_background() { return g_plat.unfocused || g_plat.minimised || g_plat.hidden; }

void plat_window_close() {
    if (g_plat.context) SDL_GL_DeleteContext(g_plat.context);
    if (g_plat.window) SDL_DestroyWindow(g_plat.window);
    g_plat.context = nullptr;
    g_plat.window = nullptr;
    g_plat.wheel_pending = 0;
    g_plat.fullscreen = g_plat.unfocused = g_plat.minimised = g_plat.hidden = false;
    SDL_free(g_plat.paste);
    g_plat.paste = nullptr;
}

bool plat_window_is_open() { return g_plat.window != nullptr; }

bool plat_gl_current(bool on) {
    return g_plat.window && SDL_GL_MakeCurrent(g_plat.window, on ? g_plat.context : nullptr) == 0;
}

void plat_swap() {
    if (g_plat.window) SDL_GL_SwapWindow(g_plat.window);
}

bool plat_set_vsync(bool on) {
    bool waits = on && (SDL_GL_SetSwapInterval(-1) == 0 || SDL_GL_SetSwapInterval(1) == 0);
    if (!waits) SDL_GL_SetSwapInterval(0);
    g_plat.vsync = waits;
    return waits;
}

bool plat_vsync() { return g_plat.vsync; }

double plat_refresh_hz() { return g_plat.refresh_hz; }

// The clock starts with the first question and never restarts, even when
// SDL is shut down and started again by a second video initialisation.
namespace {
const double& clock_base() {
    static const double base = clock_us();
    return base;
}
}  // namespace

uint32_t plat_ticks_ms() { return (uint32_t)(uint64_t)(plat_ticks_us() / 1000.0); }
double plat_ticks_us() { return clock_us() - clock_base(); }

// The last stretch is spun: a sleep that should end then may end a
// millisecond or more late on a busy machine. The spin does not yield: a
// yield hands the core to whatever else is ready for as long as it likes.
void plat_wait_until_us(double us) {
    constexpr double SPIN_US = 1500;
    double left = us - plat_ticks_us();
    if (left > SPIN_US) {
        double sleep_us = left - SPIN_US;
        timespec ts{(time_t)(sleep_us / 1e6), (long)(fmod(sleep_us, 1e6) * 1000.0)};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    while (plat_ticks_us() < us) {
    }
}

void plat_delay_ms(uint32_t ms) {
    // Split into whole seconds and a remainder, since nanosleep rejects 1000000000 nanoseconds or
    // more: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // A signal can end the sleep early; nanosleep then writes the time left into ts, so the next
    // round sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// SDL2 gives keys without a character codes with bit 30 set, far above PLAT_KEY_COUNT, so they are
// mapped one by one into 256 to 322. Pause and Clear are the exceptions, landing on control codes
// 19 and 12. Other codes from 128 up, such as accented letters, yield 0 and plat_poll_event drops
// them.
uint32_t plat_translate_key(int32_t k) {
    // Printable keys and the control characters keep their codes; SDL2
    // already reports letters in lower case.
    if (k >= 0 && k < 128) return (uint32_t)k;
    switch (k) {
        case SDLK_KP_0: return 256;
        case SDLK_KP_1: return 257;
        case SDLK_KP_2: return 258;
        case SDLK_KP_3: return 259;
        case SDLK_KP_4: return 260;
        case SDLK_KP_5: return 261;
        case SDLK_KP_6: return 262;
        case SDLK_KP_7: return 263;
        case SDLK_KP_8: return 264;
        case SDLK_KP_9: return 265;
        case SDLK_KP_PERIOD: return 266;
        case SDLK_KP_DIVIDE: return 267;
        case SDLK_KP_MULTIPLY: return 268;
        case SDLK_KP_MINUS: return 269;
        case SDLK_KP_PLUS: return 270;
        case SDLK_KP_ENTER: return 271;
        case SDLK_KP_EQUALS: return 272;
        case SDLK_UP: return 273;
        case SDLK_DOWN: return 274;
        case SDLK_RIGHT: return 275;
        case SDLK_LEFT: return 276;
        case SDLK_INSERT: return 277;
        case SDLK_HOME: return 278;
        case SDLK_END: return 279;
        case SDLK_PAGEUP: return 280;
        case SDLK_PAGEDOWN: return 281;
        case SDLK_F1: return 282;
        case SDLK_F2: return 283;
        case SDLK_F3: return 284;
        case SDLK_F4: return 285;
        case SDLK_F5: return 286;
        case SDLK_F6: return 287;
        case SDLK_F7: return 288;
        case SDLK_F8: return 289;
        case SDLK_F9: return 290;
        case SDLK_F10: return 291;
        case SDLK_F11: return 292;
        case SDLK_F12: return 293;
        case SDLK_F13: return 294;
        case SDLK_F14: return 295;
        case SDLK_F15: return 296;
        case SDLK_NUMLOCKCLEAR: return 300;
        case SDLK_CAPSLOCK: return 301;
        case SDLK_SCROLLLOCK: return 302;
        case SDLK_RSHIFT: return 303;
        case SDLK_LSHIFT: return 304;
        case SDLK_RCTRL: return 305;
        case SDLK_LCTRL: return 306;
        case SDLK_RALT: return 307;
        case SDLK_LALT: return 308;
        case SDLK_RGUI: return 312;  // right "windows" key: RSUPER
        case SDLK_LGUI: return 311;  // LSUPER
        case SDLK_MODE: return 313;
        case SDLK_APPLICATION: return 314;  // COMPOSE
        case SDLK_HELP: return 315;
        case SDLK_PRINTSCREEN: return 316;
        case SDLK_SYSREQ: return 317;
        case SDLK_PAUSE: return 19;
        case SDLK_MENU: return 319;
        case SDLK_POWER: return 320;
        case SDLK_UNDO: return 322;
        case SDLK_CLEAR: return 12;
        default: return 0;
    }
}

namespace {
// SDL numbers the side buttons 4 and 5, which here mean wheel up and down, so they move to 6 and
// 7. Any further button becomes 8.
uint32_t classic_button(uint8_t b) {
    switch (b) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        case SDL_BUTTON_RIGHT: return 3;
        case SDL_BUTTON_X1: return 6;
        case SDL_BUTTON_X2: return 7;
        default: return 8;
    }
}
}  // namespace

bool plat_pads_start() {
    if (g_plat.pads) return true;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    return g_plat.pads = true;
}

bool plat_pads_started() { return g_plat.pads; }

int plat_pad_add_mapping(const char* line) { return SDL_GameControllerAddMapping(line); }

namespace {
SDL_GameController* open_pad(uint32_t id) {
    for (uint32_t i = 0; i < g_plat.pad_count; ++i)
        if (g_plat.open_pads[i].id == id) return g_plat.open_pads[i].ctl;
    return nullptr;
}

// Opens the controller of a new device; false when it cannot be opened or
// is open already (SDL reports a device again when its mapping changes).
bool pad_added(int device, uint32_t* id) {
    SDL_JoystickID jid = SDL_JoystickGetDeviceInstanceID(device);
    if (jid < 0 || open_pad((uint32_t)jid) || g_plat.pad_count == 16) return false;
    SDL_GameController* c = SDL_GameControllerOpen(device);
    if (!c) return false;
    g_plat.open_pads[g_plat.pad_count++] = {c, (uint32_t)jid};
    *id = (uint32_t)jid;
    return true;
}

bool pad_removed(uint32_t id) {
    for (uint32_t i = 0; i < g_plat.pad_count; ++i) {
        if (g_plat.open_pads[i].id != id) continue;
        SDL_GameControllerClose(g_plat.open_pads[i].ctl);
        g_plat.open_pads[i] = g_plat.open_pads[--g_plat.pad_count];
        return true;
    }
    return false;
}
}  // namespace

const char* plat_pad_name(uint32_t pad) {
    SDL_GameController* c = open_pad(pad);
    return c ? SDL_GameControllerName(c) : nullptr;
}

bool plat_pad_rumble(uint32_t pad, float low, float high, uint32_t ms) {
    SDL_GameController* c = open_pad(pad);
    auto strength = [](float v) { return (Uint16)(v <= 0 ? 0 : v >= 1 ? 0xFFFF : v * 0xFFFF); };
    return c && SDL_GameControllerRumble(c, strength(low), strength(high), ms) == 0;
}

namespace {
void window_event(uint8_t what) {
    switch (what) {
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: read_refresh(); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: g_plat.unfocused = true; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: g_plat.unfocused = false; break;
        case SDL_WINDOWEVENT_MINIMIZED: g_plat.minimised = true; break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: g_plat.minimised = false; break;
        case SDL_WINDOWEVENT_HIDDEN: g_plat.hidden = true; break;
        case SDL_WINDOWEVENT_SHOWN: g_plat.hidden = false; break;
        default: break;
    }
}

// The bytes of text that fit below most, cut between characters. Only the
// bytes a character starting below most may use are read: a paste is handed
// out a piece per event, and its rest is not measured each time.
size_t fit_text(const char* text, size_t most) {
    size_t n = 0, len = strnlen(text, most + 3);
    while (n < len) {
        uint32_t c = utf8_length(text + n, len - n);
        if (c == 0) c = 1;
        if (n + c >= most) break;
        n += c;
    }
    return n;
}

// Copies at most PLAT_TEXT_MAX - 1 bytes of text into ev, cut between
// characters; the bytes taken.
size_t take_text(const char* text, PlatEvent* ev) {
    size_t n = fit_text(text, PLAT_TEXT_MAX);
    memcpy(ev->text, text, n);
    ev->text[n] = 0;
    return n;
}
}  // namespace

bool plat_poll_event(PlatEvent* ev) {
    *ev = PlatEvent{};
    if (g_plat.paste) {
        // Pasted text goes to the game as typed text, so recordings carry it.
        g_plat.paste_at += take_text(g_plat.paste + g_plat.paste_at, ev);
        if (!g_plat.paste[g_plat.paste_at]) {
            SDL_free(g_plat.paste);
            g_plat.paste = nullptr;
        }
        if (ev->text[0]) {
            ev->type = PLAT_EV_TEXT;
            return true;
        }
    }
    if (g_plat.wheel_pending != 0) {
        ev->type = PLAT_EV_BUTTON_DOWN;
        ev->button = g_plat.wheel_pending > 0 ? 4 : 5;
        g_plat.wheel_pending += g_plat.wheel_pending > 0 ? -1 : 1;
        return true;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: ev->type = PLAT_EV_QUIT; return true;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    ev->type = PLAT_EV_QUIT;
                    return true;
                }
                window_event(e.window.event);
                break;
            case SDL_MOUSEMOTION:
                ev->type = PLAT_EV_MOTION;
                ev->x = e.motion.x;
                ev->y = e.motion.y;
                return true;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                ev->type = e.type == SDL_MOUSEBUTTONDOWN ? PLAT_EV_BUTTON_DOWN : PLAT_EV_BUTTON_UP;
                ev->button = classic_button(e.button.button);
                return true;
            case SDL_MOUSEWHEEL: {
                int32_t y = e.wheel.y;
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
                if (y == 0) break;
                ev->type = PLAT_EV_BUTTON_DOWN;
                ev->button = y > 0 ? 4 : 5;
                g_plat.wheel_pending = y > 0 ? y - 1 : y + 1;
                return true;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_v && (e.key.keysym.mod & KMOD_CTRL) &&
                    !g_plat.paste && SDL_HasClipboardText()) {
                    g_plat.paste = SDL_GetClipboardText();
                    g_plat.paste[fit_text(g_plat.paste, PLAT_PASTE_MAX + 1)] = 0;
                    g_plat.paste_at = 0;
                }
                uint32_t k = plat_translate_key(e.key.keysym.sym);
                if (k == 0 || k >= PLAT_KEY_COUNT) break;
                // Games see a key go down once; only the editing keys of
                // text fields repeat while held.
                if (e.key.repeat && !plat_editing_key(k)) break;
                ev->type = e.key.repeat            ? PLAT_EV_KEY_REPEAT
                           : e.type == SDL_KEYDOWN ? PLAT_EV_KEY_DOWN
                                                   : PLAT_EV_KEY_UP;
                ev->key = k;
                return true;
            }
            case SDL_TEXTINPUT:
                take_text(e.text.text, ev);
                ev->type = PLAT_EV_TEXT;
                return true;
            case SDL_TEXTEDITING: {
                size_t n = take_text(e.edit.text, ev), at = 0;
                // SDL counts the caret in characters; the engine in bytes.
                for (int32_t i = 0; i < e.edit.start && at < n; ++i) {
                    uint32_t c = utf8_length(ev->text + at, n - at);
                    at += c ? c : 1;
                }
                ev->type = PLAT_EV_EDIT;
                ev->x = (int32_t)at;
                return true;
            }
            case SDL_CONTROLLERDEVICEADDED:
                if (!pad_added(e.cdevice.which, &ev->pad)) break;
                ev->type = PLAT_EV_PAD_ADDED;
                return true;
            case SDL_CONTROLLERDEVICEREMOVED:
                if (!pad_removed((uint32_t)e.cdevice.which)) break;
                ev->type = PLAT_EV_PAD_REMOVED;
                ev->pad = (uint32_t)e.cdevice.which;
                return true;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                if (e.cbutton.button >= PLAT_PAD_BUTTONS || !open_pad((uint32_t)e.cbutton.which)) break;
                ev->type = e.type == SDL_CONTROLLERBUTTONDOWN ? PLAT_EV_PAD_DOWN : PLAT_EV_PAD_UP;
                ev->pad = (uint32_t)e.cbutton.which;
                ev->button = e.cbutton.button;
                return true;
            case SDL_CONTROLLERAXISMOTION:
                if (e.caxis.axis >= PLAT_PAD_AXES || !open_pad((uint32_t)e.caxis.which)) break;
                ev->type = PLAT_EV_PAD_AXIS;
                ev->pad = (uint32_t)e.caxis.which;
                ev->button = e.caxis.axis;
                ev->value = e.caxis.value < -32767 ? -1.0f : (float)e.caxis.value / 32767.0f;
                return true;
            default: break;
        }
    }
    return false;
}
