// Script modules `video` and `tex`.
#include "sovra/ml_video.h"

#include <cstring>

#include "base/log.h"
#include "gfx/gfx_utils.h"
#include "platform/system.h"
#include "sovra/bind.h"
#include "sovra/ml_canvas.h"
#include "sovra/ml_font.h"

namespace {

// Whether a script has opened the window. The init functions set it and refuse to run while it is
// set; video.close clears it and refuses to run without it.
bool g_video_open = false;

// --- video -----------------------------------------------------------------

// Pushes the width and height a size function gives.
int push_size(lua_State* L, void (*size)(uint32_t*, uint32_t*)) {
    // Filled by the size function passed in. Scripts receive two separate integers, width first.
    uint32_t w, h;
    size(&w, &h);
    lua_pushinteger(L, (lua_Integer)w);
    lua_pushinteger(L, (lua_Integer)h);
    return 2;
}

int l_native_resolution(lua_State* L) { return push_size(L, video_native_resolution); }

// Window sides the driver can take, and virtual sides: each at least 1, so
// that the window and its scale factors are something.
constexpr lua_Integer MAX_WINDOW_SIDE = 16384, MAX_VIRTUAL_SIDE = 1 << 20;

// The argument position decides everything: 1 and 2 are window sides, 3 and 4 virtual sides with a
// larger limit. Callers must therefore pass an idx from 1 to 4 and keep their arguments in that
// order, as idx - 1 also selects the name for the error message.
uint32_t window_side(lua_State* L, int idx, const char* fn) {
    const lua_Integer max = idx <= 2 ? MAX_WINDOW_SIDE : MAX_VIRTUAL_SIDE;
    static const char* const what[] = {"a window width", "a window height", "a virtual width", "a virtual height"};
    return (uint32_t)bind_int_range(L, idx, 1, max, what[idx - 1], fn);
}

int l_init(lua_State* L) {
    uint32_t w = window_side(L, 1, "video.init");
    uint32_t h = window_side(L, 2, "video.init");
    const char* title = luaL_checkstring(L, 3);
    // Comes before the engine call, so a second init changes nothing about the open window.
    if (g_video_open) bind_error(L, "video already initialized");
    video_init(w, h, title);
    // Set after video_init has returned, so the flag never claims a window before that call is
    // done.
    g_video_open = true;
    return 0;
}

// Builds video.init_ex and video.init_exr from one body. Nearest selects the name used in errors
// and the engine function, while the arguments and checks are the same.
template <bool Nearest> int l_init_ex(lua_State* L) {
    const char* fn = Nearest ? "video.init_exr" : "video.init_ex";
    uint32_t w = window_side(L, 1, fn);
    uint32_t h = window_side(L, 2, fn);
    uint32_t vw = window_side(L, 3, fn);
    uint32_t vh = window_side(L, 4, fn);
    const char* title = luaL_checkstring(L, 5);
    // A missing argument 6 gives false, so the window is not fullscreen unless asked.
    bool fullscreen = lua_toboolean(L, 6) != 0;
    if (g_video_open) bind_error(L, "video already initialized");
    if (Nearest)
        video_init_exr(w, h, vw, vh, title, fullscreen);
    else
        video_init_ex(w, h, vw, vh, title, fullscreen);
    g_video_open = true;
    return 0;
}

int l_close(lua_State* L) {
    if (!g_video_open) bind_error(L, "video not initialized");
    video_close();
    // With the flag cleared, a script may call one of the init functions again.
    g_video_open = false;
    return 0;
}

int l_clear_color(lua_State* L) {
    Color c;
    // A missing argument or one that is no colour falls back to white without raising an error.
    if (!sovra_get_color(L, 1, &c)) c = COLOR_WHITE;
    video_clear_color(c);
    return 0;
}

// video.set_vsync(on): returns whether the swap now waits for the display.
int l_set_vsync(lua_State* L) {
    bind_nargs(L, 1, 1, "video.set_vsync");
    // The argument follows Lua truth, so 0 turns it on. The result comes from the engine and can
    // differ from what was asked.
    lua_pushboolean(L, video_set_vsync(lua_toboolean(L, 1) != 0));
    return 1;
}

// video.set_fullscreen(on): returns whether SDL did it.
int l_set_fullscreen(lua_State* L) {
    bind_nargs(L, 1, 1, "video.set_fullscreen");
    lua_pushboolean(L, video_set_fullscreen(lua_toboolean(L, 1) != 0));
    return 1;
}

int l_set_resizable(lua_State* L) {
    bind_nargs(L, 1, 1, "video.set_resizable");
    video_set_resizable(lua_toboolean(L, 1) != 0);
    return 0;
}

int l_set_alt_enter(lua_State* L) {
    bind_nargs(L, 1, 1, "video.set_alt_enter");
    video_set_alt_enter(lua_toboolean(L, 1) != 0);
    return 0;
}

int l_set_scale_mode(lua_State* L) {
    static const BindFn FN("video.set_scale_mode");
    bind_nargs(L, 1, 1, FN);
    // The order must match the values of ScaleMode, because the index found below is cast to it:
    // "integer" is entry 1 and becomes mode 1.
    static const char* const names[] = {"fit", "integer", "stretch"};
    // Anything but a string leaves mode null, which skips the loop and leads to the last error
    // below.
    const char* mode = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    for (uint32_t i = 0; mode && i < 3; ++i) {
        if (strcmp(mode, names[i]) == 0) {
            video_set_scale_mode((ScaleMode)i);
            return 0;
        }
    }
    // An unknown string is quoted in the message, while a value of another type is reported by the
    // call after it. The function ends without a return because these calls raise an error.
    if (mode) bind_arg_error(L, FN, "argument 1 must be \"fit\", \"integer\" or \"stretch\", got \"%s\"", mode);
    bind_bad_argument(L, FN, 1, "\"fit\", \"integer\" or \"stretch\"");
}

int l_window_size(lua_State* L) { return push_size(L, video_window_size); }

int l_present(lua_State* L) {
    // The system update runs before the frame is presented. Its result is kept and returned
    // afterwards, so the last frame is still shown when it says to stop.
    bool running = system_update();
    video_present();
    lua_pushboolean(L, running);
    return 1;
}

// draw_rect(texture, layer, [src,] dest, [angle,] [colour]): a source is
// there when argument 3 is a rect followed by a destination.
int l_draw_rect(lua_State* L) {
    static const BindFn FN("video.draw_rect");
    TexHandle tex = sovra_check_draw_tex(L, 1, FN);
    uint32_t layer = bind_layer(L, 2, FN);
    bind_nargs(L, 3, 6, FN);
    Rect src, dst;
    // A rect in argument 3 may be the source or the destination, so argument 4 settles it. With
    // two rects the first is the source and the second the destination. With a rect and then an
    // angle, the fourth argument is no destination, so the rect is the destination and the whole
    // texture is drawn. The count test keeps index 4 from being read when it is absent.
    bool has_src = sovra_get_rect(L, 3, &src) && lua_gettop(L) >= 4 && sovra_get_dest(L, 4, &dst);
    // The test above may have stopped before filling dst, so it is read again from argument 3.
    // This is also where a bad destination raises its error.
    if (!has_src) dst = bind_dest(L, 3, FN);
    float angle = 0.0f;
    Color tint = COLOR_WHITE;
    // The optional arguments start one place later when a source was given. The result tells
    // whether an angle was among them, and the plain draw is used when it was not.
    if (bind_tail(L, has_src ? 5 : 4, 1, &angle, &tint, FN))
        video_draw_rect_rotated(tex, layer, has_src ? &src : nullptr, &dst, tint, angle);
    else
        video_draw_rect(tex, layer, has_src ? &src : nullptr, &dst, tint);
    return 0;
}

// draw_rect_centered(texture, layer, [src,] centre, [angle, [scale,]] [colour]):
// a source is there when argument 3 is not a vec2.
int l_draw_rect_centered(lua_State* L) {
    static const BindFn FN("video.draw_rect_centered");
    TexHandle tex = sovra_check_draw_tex(L, 1, FN);
    uint32_t layer = bind_layer(L, 2, FN);
    bind_nargs(L, 3, 7, FN);
    Rect src;
    Vec2 centre;
    // The test is the reverse of the one in draw_rect: the centre is a vec2 and the source a rect,
    // so the type of argument 3 alone is enough.
    bool has_src = !sovra_get_vec2(L, 3, &centre);
    if (has_src) {
        // Argument 3 is known not to be a vec2, so it must be a rect. A value of any other type
        // raises an error here.
        src = bind_rect(L, 3, FN);
        centre = bind_vec2(L, 4, FN);
    }
    // The defaults draw the texture unrotated at its own scale. Values the script leaves out keep
    // them.
    float tail[2] = {0.0f, 1.0f};  // angle, scale
    Color tint = COLOR_WHITE;
    // Up to two numbers may come before the colour. A script that wants a scale has to give the
    // angle too, as the first number is the angle.
    bind_tail(L, has_src ? 5 : 4, 2, tail, &tint, FN);
    gfx_draw_textured_rect(tex, layer, has_src ? &src : nullptr, centre, tint, tail[0], tail[1]);
    return 0;
}

int l_draw_seg(lua_State* L) {
    static const BindFn FN("video.draw_seg");
    int n = bind_nargs(L, 3, 4, FN);
    // Lines default to white, whereas the text functions default to black.
    Color c = n == 4 ? bind_color(L, 4, FN) : COLOR_WHITE;
    uint32_t layer = bind_layer(L, 1, FN);
    Vec2 a = bind_vec2(L, 2, FN), b = bind_vec2(L, 3, FN);
    video_draw_line(layer, &a, &b, c);
    return 0;
}

// video.fill_rect(layer, rect [, colour [, angle]])
int l_fill_rect(lua_State* L) {
    static const BindFn FN("video.fill_rect");
    int n = bind_nargs(L, 2, 4, FN);
    uint32_t layer = bind_layer(L, 1, FN);
    Rect r = bind_rect(L, 2, FN);
    Color c = n >= 3 ? bind_color(L, 3, FN) : COLOR_WHITE;
    // The angle has a fixed place after the colour, so a script that wants one must give the
    // colour as well.
    video_fill_rect(layer, &r, c, n == 4 ? bind_number(L, 4, FN) : 0.0f);
    return 0;
}

// video.fill_circle(layer, centre, radius [, colour])
int l_fill_circle(lua_State* L) {
    static const BindFn FN("video.fill_circle");
    int n = bind_nargs(L, 3, 4, FN);
    uint32_t layer = bind_layer(L, 1, FN);
    Vec2 centre = bind_vec2(L, 2, FN);
    float radius = bind_number(L, 3, FN);
    video_fill_circle(layer, &centre, radius, n == 4 ? bind_color(L, 4, FN) : COLOR_WHITE);
    return 0;
}

int l_draw_text(lua_State* L) {
    static const BindFn FN("video.draw_text");
    int n = bind_nargs(L, 4, 5, FN);
    // Without argument 5 the text is black.
    Color c = n == 5 ? bind_color(L, 5, FN) : COLOR_BLACK;
    FontHandle font = sovra_check_font(L, 1, FN);
    uint32_t layer = bind_layer(L, 2, FN);
    const char* text = luaL_checkstring(L, 3);
    font_draw(font, text, layer, bind_vec2(L, 4, FN), c);
    return 0;
}

// The centred and rotated text functions end in [scale,] [colour].
int l_draw_text_centered(lua_State* L) {
    static const BindFn FN("video.draw_text_centered");
    bind_nargs(L, 4, 6, FN);
    FontHandle font = sovra_check_font(L, 1, FN);
    uint32_t layer = bind_layer(L, 2, FN);
    const char* text = luaL_checkstring(L, 3);
    Vec2 centre = bind_vec2(L, 4, FN);
    float scale = 1.0f;
    Color c = COLOR_BLACK;
    // Either optional value can be given alone: a number in argument 5 is the scale, and a colour
    // there leaves the scale at 1.
    bind_tail(L, 5, 1, &scale, &c, FN);
    font_draw_centered(font, text, layer, centre, c, scale);
    return 0;
}

int l_draw_text_rotated(lua_State* L) {
    static const BindFn FN("video.draw_text_rotated");
    bind_nargs(L, 5, 7, FN);
    FontHandle font = sovra_check_font(L, 1, FN);
    uint32_t layer = bind_layer(L, 2, FN);
    const char* text = luaL_checkstring(L, 3);
    Vec2 centre = bind_vec2(L, 4, FN);
    // The angle is required here, which moves the optional scale and colour to argument 6 and
    // after.
    float angle = bind_float(L, 5);
    float scale = 1.0f;
    Color c = COLOR_BLACK;
    bind_tail(L, 6, 1, &scale, &c, FN);
    font_draw_rotated(font, text, layer, centre, c, scale, angle);
    return 0;
}

int l_set_blendmode(lua_State* L) {
    uint32_t layer = bind_layer(L, 1, "video.set_blendmode");
    const char* mode = luaL_checkstring(L, 2);
    // The order must match the values of BlendMode, as the position is cast to it: "multiply" is
    // entry 2. A name added here needs its mode at the same position.
    static const char* const NAMES[] = {"normal", "add", "multiply", "screen", "premultiplied"};
    // The bound is taken from the array, so it follows the list when a name is added.
    for (uint32_t m = 0; m < sizeof NAMES / sizeof NAMES[0]; ++m) {
        if (strcmp(mode, NAMES[m]) == 0) {
            video_set_blendmode(layer, (BlendMode)m);
            return 0;
        }
    }
    // Reached only when no name matched. The error call leaves the function, so no value is
    // returned here.
    bind_error(L, "unrecognised blending mode");
}

int l_set_transform(lua_State* L) {
    uint32_t layer = bind_layer(L, 1, "video.set_transform");
    // Anything that is no table, nil and a missing argument included, passes a null transform for
    // the layer.
    if (!lua_istable(L, 2)) {
        video_set_transform(layer, nullptr);
        return 0;
    }
    float m[6];
    // Reads the six numbers from keys 1 to 6 in order. A missing key gives nil, which is handed to
    // the same number check as any other value.
    for (int i = 0; i < 6; ++i) {
        lua_rawgeti(L, 2, i + 1);
        m[i] = bind_float(L, -1);
        // Each value is popped once it is read, so the stack stays level through the loop.
        lua_pop(L, 1);
    }
    video_set_transform(layer, m);
    return 0;
}

int l_screenshot(lua_State* L) {
    video_screenshot(luaL_checkstring(L, 1));
    return 0;
}

// The figures of the last present, for tools and benchmarks.
int l_stats(lua_State* L) {
    const VideoStats* s = video_stats();
    lua_createtable(L, 0, 12);
    // Pairs the counters with their script names so that one loop can store them. A new integer
    // counter needs only a line here.
    const struct {
        const char* name;
        uint32_t v;
    } fields[] = {{"frame", s->frame},
                  {"active_textures", s->active_textures},
                  {"sorted_layers", s->sorted_layers},
                  {"draw_calls", s->draw_calls},
                  {"quads", s->quads},
                  {"lines", s->lines},
                  {"texture_switches", s->texture_switches},
                  {"point_quads", s->point_quads},
                  {"layer_count", s->layer_count}};
    for (const auto& f : fields) {
        lua_pushinteger(L, (lua_Integer)f.v);
        // Pops the number and leaves the result table on top, where the next turn expects it.
        lua_setfield(L, -2, f.name);
    }
    // Times are measured in microseconds and given in milliseconds with their fraction: 16667
    // becomes 16.667. Dividing by 1000.0 rather than 1000 keeps that fraction.
    lua_pushnumber(L, video_present_us() / 1000.0);
    lua_setfield(L, -2, "present_ms");
    lua_pushnumber(L, video_draw_us() / 1000.0);
    lua_setfield(L, -2, "draw_ms");
    lua_pushnumber(L, video_swap_us() / 1000.0);
    lua_setfield(L, -2, "swap_ms");
    lua_pushnumber(L, time_wait_us() / 1000.0);
    lua_setfield(L, -2, "wait_ms");
    return 1;
}

const luaL_Reg VIDEO_FUNCS[] = {
    {"native_resolution", l_native_resolution},
    {"init", l_init},
    {"init_ex", l_init_ex<false>},
    {"init_exr", l_init_ex<true>},
    {"close", l_close},
    {"clear_color", l_clear_color},
    {"present", l_present},
    {"set_vsync", l_set_vsync},
    {"set_fullscreen", l_set_fullscreen},
    {"set_resizable", l_set_resizable},
    {"set_alt_enter", l_set_alt_enter},
    {"set_scale_mode", l_set_scale_mode},
    {"window_size", l_window_size},
    {"draw_rect", l_draw_rect},
    {"draw_rect_centered", l_draw_rect_centered},
    {"draw_seg", l_draw_seg},
    {"fill_rect", l_fill_rect},
    {"fill_circle", l_fill_circle},
    {"draw_text", l_draw_text},
    {"draw_text_centered", l_draw_text_centered},
    {"draw_text_rotated", l_draw_text_rotated},
    {"set_blendmode", l_set_blendmode},
    {"set_transform", l_set_transform},
    {"screenshot", l_screenshot},
    {"stats", l_stats},
    {nullptr, nullptr},
};

// --- tex -------------------------------------------------------------------

int l_tex_load(lua_State* L) {
    sovra_push_tex(L, tex_load(luaL_checkstring(L, 1)));
    return 1;
}

int l_tex_size(lua_State* L) {
    static const BindFn FN("tex.size");
    uint32_t w, h;
    tex_size(sovra_check_tex(L, 1, FN), &w, &h);
    // The size is returned as one vec2, unlike the video size functions, which return two
    // integers.
    sovra_push_vec2(L, w, h);
    return 1;
}

// A reference given back already, or a texture the engine freed, only
// logs a warning.
int l_tex_free(lua_State* L) {
    // Accepts a texture handle in any state, because a stale one should reach the warning below.
    // Only an argument of the wrong kind is an error.
    bind_handle_any(L, 1, TEX_KIND, BindFn("tex.free"));
    TexUdata* u = static_cast<TexUdata*>(lua_touserdata(L, 1));
    // Worked out before the flag is set on the next line, or the first free would already look
    // like a repeated one. Either this userdata was freed, or the texture behind it is gone.
    bool given = u->freed || tex_state(u->tex) != HandleState::live;
    // The flag belongs to this userdata, so another one that names the same texture can still give
    // back its own reference.
    u->freed = true;
    if (given) {
        log_warning("tex.free: texture handle %u was already freed", tex_slot(u->tex));
        return 0;
    }
    tex_free(u->tex);
    return 0;
}

int l_tex_scale(lua_State* L) {
    TexHandle t = sovra_check_tex(L, 1, BindFn("tex.scale"));
    tex_scale(t, bind_float(L, 2));
    return 0;
}

const luaL_Reg TEX_FUNCS[] = {
    {"load", l_tex_load}, {"size", l_tex_size}, {"free", l_tex_free}, {"scale", l_tex_scale}, {nullptr, nullptr},
};

}  // namespace

// Each push makes a new userdata with its own cleared flag, even when the texture was pushed
// before.
void sovra_push_tex(lua_State* L, TexHandle tex) { bind_push_udata(L, TexUdata{tex, false}, MT_TEX); }

// Joins the texture metatable with tex_state, the test by which the handle checks tell a live
// texture from a stale one.
const BindHandleKind TEX_KIND = {"texture", MT_TEX, "video.close", tex_state};

TexHandle sovra_check_tex(lua_State* L, int idx, const BindFn& fn) {
    TexHandle canvas_tex;
    // A canvas can stand wherever a texture is expected. Its texture is returned at once, as a
    // canvas is not TexUdata and must not reach the cast below.
    if (sovra_canvas_tex(L, idx, fn, &canvas_tex)) return canvas_tex;
    TexHandle h = bind_handle(L, idx, TEX_KIND, fn);
    // The texture may still be live through another reference after this userdata was freed, so
    // the handle check alone would let it pass. The cast relies on bind_handle having accepted the
    // argument as a texture.
    if (static_cast<const TexUdata*>(lua_touserdata(L, idx))->freed)
        bind_handle_error(L, TEX_KIND, fn, h, HandleState::freed);
    return h;
}

void ml_tex_register(lua_State* L) {
    bind_new_handle_metatable(L, TEX_KIND, nullptr);
    bind_register_module(L, "tex", TEX_FUNCS);
}

void ml_video_register(lua_State* L) {
    // The flag outlives a Lua state, so each registration starts with the window counted as closed
    // and video.init allowed.
    g_video_open = false;
    bind_register_module(L, "video", VIDEO_FUNCS);
}
