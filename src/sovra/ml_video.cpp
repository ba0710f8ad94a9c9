// Script modules `video` and `tex`.
#include "sovra/ml_video.h"

#include <cstring>

#include "base/log.h"
#include "gfx/gfx_utils.h"
#include "platform/system.h"
#include "sovra/bind.h"
#include "sovra/ml_font.h"

namespace {

constexpr const char* TEX_MT = "_TexHandle.mt";

bool g_video_open = false;
// One matrix per layer; the video system keeps pointers into this block.
float g_transforms[LAYER_COUNT][6];

bool is_number(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TNUMBER; }

uint32_t check_layer(lua_State* L, int idx, const char* fn) {
    lua_Integer layer = luaL_checkinteger(L, idx);
    if (layer < 0 || layer >= (lua_Integer)LAYER_COUNT) bind_bad_argument(L, fn);
    return (uint32_t)layer;
}

// A destination is a vec2 (top-left; the quad keeps the source's size) or
// a rect.
bool get_dest(lua_State* L, int idx, Rect* out) {
    Vec2 v;
    if (sovra_get_vec2(L, idx, &v)) {
        *out = Rect{v.x, v.y, 0.0f, 0.0f};
        return true;
    }
    return sovra_get_rect(L, idx, out);
}

// --- video -----------------------------------------------------------------

int l_native_resolution(lua_State* L) {
    uint32_t w, h;
    video_native_resolution(&w, &h);
    lua_pushinteger(L, (lua_Integer)w);
    lua_pushinteger(L, (lua_Integer)h);
    return 2;
}

int l_init(lua_State* L) {
    uint32_t w = (uint32_t)luaL_checkinteger(L, 1);
    uint32_t h = (uint32_t)luaL_checkinteger(L, 2);
    const char* title = luaL_checkstring(L, 3);
    if (g_video_open) bind_error(L, "video already initialized");
    video_init(w, h, title);
    g_video_open = true;
    return 0;
}

template <bool Nearest>
int l_init_ex(lua_State* L) {
    uint32_t w = (uint32_t)luaL_checknumber(L, 1);
    uint32_t h = (uint32_t)luaL_checknumber(L, 2);
    uint32_t vw = (uint32_t)luaL_checknumber(L, 3);
    uint32_t vh = (uint32_t)luaL_checknumber(L, 4);
    const char* title = luaL_checkstring(L, 5);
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
    g_video_open = false;
    return 0;
}

int l_clear_color(lua_State* L) {
    Color c;
    if (!sovra_get_color(L, 1, &c)) c = COLOR_WHITE;
    video_clear_color(c);
    return 0;
}

int l_present(lua_State* L) {
    bool running = system_update();
    video_present();
    lua_pushboolean(L, running);
    return 1;
}

int l_draw_rect(lua_State* L) {
    static const char* FN = "video.draw_rect";
    TexHandle tex = sovra_check_tex(L, 1);
    uint32_t layer = check_layer(L, 2, FN);
    int n = lua_gettop(L);
    Rect src, dst;
    Color tint = COLOR_WHITE;
    switch (n) {
        case 3:
            if (!get_dest(L, 3, &dst)) bind_bad_argument(L, FN);
            video_draw_rect(tex, layer, nullptr, &dst, tint);
            return 0;
        case 4:
            if (is_number(L, 4)) {
                if (!get_dest(L, 3, &dst)) bind_bad_argument(L, FN);
                video_draw_rect_rotated(tex, layer, nullptr, &dst, tint, (float)lua_tonumber(L, 4));
            } else if (sovra_get_rect(L, 3, &src) && get_dest(L, 4, &dst)) {
                video_draw_rect(tex, layer, &src, &dst, tint);
            } else if (get_dest(L, 3, &dst) && sovra_get_color(L, 4, &tint)) {
                video_draw_rect(tex, layer, nullptr, &dst, tint);
            } else {
                bind_bad_argument(L, FN);
            }
            return 0;
        case 5:
            if (is_number(L, 4) && sovra_get_color(L, 5, &tint)) {
                if (!get_dest(L, 3, &dst)) bind_bad_argument(L, FN);
                video_draw_rect_rotated(tex, layer, nullptr, &dst, tint, (float)lua_tonumber(L, 4));
            } else if (is_number(L, 5) && sovra_get_rect(L, 3, &src) && get_dest(L, 4, &dst)) {
                video_draw_rect_rotated(tex, layer, &src, &dst, tint, (float)lua_tonumber(L, 5));
            } else if (sovra_get_rect(L, 3, &src) && get_dest(L, 4, &dst) && sovra_get_color(L, 5, &tint)) {
                video_draw_rect(tex, layer, &src, &dst, tint);
            } else {
                bind_bad_argument(L, FN);
            }
            return 0;
        case 6:
            if (!sovra_get_rect(L, 3, &src) || !get_dest(L, 4, &dst) || !is_number(L, 5) ||
                !sovra_get_color(L, 6, &tint))
                bind_bad_argument(L, FN);
            video_draw_rect_rotated(tex, layer, &src, &dst, tint, (float)lua_tonumber(L, 5));
            return 0;
        default: bind_wrong_args(L, FN);
    }
}

int l_draw_rect_centered(lua_State* L) {
    static const char* FN = "video.draw_rect_centered";
    TexHandle tex = sovra_check_tex(L, 1);
    uint32_t layer = check_layer(L, 2, FN);
    int n = lua_gettop(L);
    if (n < 3 || n > 7) bind_wrong_args(L, FN);
    Rect src;
    bool has_src = false;
    Vec2 centre;
    Color tint = COLOR_WHITE;
    float angle = 0.0f, scale = 1.0f;
    bool ok = true;
    auto num = [&](int i) { return (float)lua_tonumber(L, i); };
    auto with_src = [&](int centre_idx) {
        has_src = true;
        return sovra_get_rect(L, 3, &src) && sovra_get_vec2(L, centre_idx, &centre);
    };
    switch (n) {
        case 3: ok = sovra_get_vec2(L, 3, &centre); break;
        case 4:
            if (is_number(L, 4)) {
                ok = sovra_get_vec2(L, 3, &centre);
                angle = num(4);
            } else if (sovra_get_vec2(L, 3, &centre) && sovra_get_color(L, 4, &tint)) {
                ok = true;
            } else {
                tint = COLOR_WHITE;
                ok = with_src(4);
            }
            break;
        case 5:
            if (is_number(L, 4) && is_number(L, 5)) {
                ok = sovra_get_vec2(L, 3, &centre);
                angle = num(4);
                scale = num(5);
            } else if (is_number(L, 4)) {
                ok = sovra_get_vec2(L, 3, &centre) && sovra_get_color(L, 5, &tint);
                angle = num(4);
            } else if (is_number(L, 5)) {
                ok = with_src(4);
                angle = num(5);
            } else {
                ok = with_src(4) && sovra_get_color(L, 5, &tint);
            }
            break;
        case 6:
            if (is_number(L, 5) && is_number(L, 6)) {
                ok = with_src(4);
                angle = num(5);
                scale = num(6);
            } else if (is_number(L, 4) && is_number(L, 5)) {
                ok = sovra_get_vec2(L, 3, &centre) && sovra_get_color(L, 6, &tint);
                angle = num(4);
                scale = num(5);
            } else {
                ok = with_src(4) && is_number(L, 5) && sovra_get_color(L, 6, &tint);
                angle = num(5);
            }
            break;
        case 7:
            ok = with_src(4) && is_number(L, 5) && is_number(L, 6) && sovra_get_color(L, 7, &tint);
            angle = num(5);
            scale = num(6);
            break;
    }
    if (!ok) bind_bad_argument(L, FN);
    gfx_draw_textured_rect(tex, layer, has_src ? &src : nullptr, centre, tint, angle, scale);
    return 0;
}

int l_draw_seg(lua_State* L) {
    static const char* FN = "video.draw_seg";
    int n = lua_gettop(L);
    if (n != 3 && n != 4) bind_wrong_args(L, FN);
    Color c = COLOR_WHITE;
    if (n == 4 && !sovra_get_color(L, 4, &c)) bind_bad_argument(L, FN);
    uint32_t layer = check_layer(L, 1, FN);
    Vec2 a, b;
    if (!sovra_get_vec2(L, 2, &a) || !sovra_get_vec2(L, 3, &b)) bind_bad_argument(L, FN);
    video_draw_line(layer, &a, &b, c);
    return 0;
}

// video.fill_rect(layer, rect [, colour [, angle]])
int l_fill_rect(lua_State* L) {
    static const char* FN = "video.fill_rect";
    int n = bind_nargs(L, 2, 4, FN);
    uint32_t layer = check_layer(L, 1, FN);
    Rect r;
    Color c = COLOR_WHITE;
    if (!sovra_get_rect(L, 2, &r) || (n >= 3 && !sovra_get_color(L, 3, &c)) || (n == 4 && !is_number(L, 4)))
        bind_bad_argument(L, FN);
    video_fill_rect(layer, &r, c, n == 4 ? (float)lua_tonumber(L, 4) : 0.0f);
    return 0;
}

// video.fill_circle(layer, centre, radius [, colour])
int l_fill_circle(lua_State* L) {
    static const char* FN = "video.fill_circle";
    int n = bind_nargs(L, 3, 4, FN);
    uint32_t layer = check_layer(L, 1, FN);
    Vec2 centre;
    Color c = COLOR_WHITE;
    if (!sovra_get_vec2(L, 2, &centre) || !is_number(L, 3) || (n == 4 && !sovra_get_color(L, 4, &c)))
        bind_bad_argument(L, FN);
    video_fill_circle(layer, &centre, (float)lua_tonumber(L, 3), c);
    return 0;
}

int l_draw_text(lua_State* L) {
    static const char* FN = "video.draw_text";
    int n = lua_gettop(L);
    if (n != 4 && n != 5) bind_wrong_args(L, FN);
    Color c = COLOR_BLACK;
    if (n == 5 && !sovra_get_color(L, 5, &c)) bind_bad_argument(L, FN);
    FontHandle font = sovra_check_font(L, 1);
    uint32_t layer = check_layer(L, 2, FN);
    const char* text = luaL_checkstring(L, 3);
    Vec2 pos;
    if (!sovra_get_vec2(L, 4, &pos)) bind_bad_argument(L, FN);
    font_draw(font, text, layer, pos, c);
    return 0;
}

// The optional tail of the centred and rotated text functions: a scale, a
// colour, or a scale and a colour.
void text_tail(lua_State* L, int first, const char* fn, float* scale, Color* c) {
    int n = lua_gettop(L);
    if (n == first) {
        if (is_number(L, first))
            *scale = (float)lua_tonumber(L, first);
        else if (!sovra_get_color(L, first, c))
            bind_bad_argument(L, fn);
    } else if (n == first + 1) {
        if (!is_number(L, first) || !sovra_get_color(L, first + 1, c)) bind_bad_argument(L, fn);
        *scale = (float)lua_tonumber(L, first);
    }
}

int l_draw_text_centered(lua_State* L) {
    static const char* FN = "video.draw_text_centered";
    bind_nargs(L, 4, 6, FN);
    FontHandle font = sovra_check_font(L, 1);
    uint32_t layer = check_layer(L, 2, FN);
    const char* text = luaL_checkstring(L, 3);
    Vec2 centre;
    if (!sovra_get_vec2(L, 4, &centre)) bind_bad_argument(L, FN);
    float scale = 1.0f;
    Color c = COLOR_BLACK;
    text_tail(L, 5, FN, &scale, &c);
    font_draw_centered(font, text, layer, centre, c, scale);
    return 0;
}

int l_draw_text_rotated(lua_State* L) {
    static const char* FN = "video.draw_text_rotated";
    bind_nargs(L, 5, 7, FN);
    FontHandle font = sovra_check_font(L, 1);
    uint32_t layer = check_layer(L, 2, FN);
    const char* text = luaL_checkstring(L, 3);
    Vec2 centre;
    if (!sovra_get_vec2(L, 4, &centre)) bind_bad_argument(L, FN);
    float angle = (float)luaL_checknumber(L, 5);
    float scale = 1.0f;
    Color c = COLOR_BLACK;
    text_tail(L, 6, FN, &scale, &c);
    font_draw_rotated(font, text, layer, centre, c, scale, angle);
    return 0;
}

int l_set_blendmode(lua_State* L) {
    uint32_t layer = check_layer(L, 1, "video.set_blendmode");
    const char* mode = luaL_checkstring(L, 2);
    BlendMode m;
    if (strcmp(mode, "normal") == 0)
        m = BM_NORMAL;
    else if (strcmp(mode, "add") == 0)
        m = BM_ADD;
    else if (strcmp(mode, "multiply") == 0)
        m = BM_MULTIPLY;
    else
        bind_error(L, "unrecognised blending mode");
    video_set_blendmode(layer, m);
    return 0;
}

int l_set_transform(lua_State* L) {
    uint32_t layer = check_layer(L, 1, "video.set_transform");
    if (!lua_istable(L, 2)) {
        video_set_transform(layer, nullptr);
        return 0;
    }
    float m[6];
    for (int i = 0; i < 6; ++i) {
        lua_rawgeti(L, 2, i + 1);
        m[i] = (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
    }
    memcpy(g_transforms[layer], m, sizeof m);
    video_set_transform(layer, g_transforms[layer]);
    return 0;
}

int l_screenshot(lua_State* L) {
    video_screenshot(luaL_checkstring(L, 1));
    return 0;
}

// The figures of the last present, for tools and benchmarks.
int l_stats(lua_State* L) {
    const VideoStats* s = video_stats();
    lua_createtable(L, 0, 10);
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
                  {"layer_count", s->layer_count}};
    for (const auto& f : fields) {
        lua_pushinteger(L, (lua_Integer)f.v);
        lua_setfield(L, -2, f.name);
    }
    lua_pushnumber(L, video_present_us() / 1000.0);
    lua_setfield(L, -2, "present_ms");
    return 1;
}

const luaL_Reg VIDEO_FNS[] = {
    {"native_resolution", l_native_resolution},
    {"init", l_init},
    {"init_ex", l_init_ex<false>},
    {"init_exr", l_init_ex<true>},
    {"close", l_close},
    {"clear_color", l_clear_color},
    {"present", l_present},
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
    uint32_t w, h;
    tex_size(sovra_check_tex(L, 1), &w, &h);
    sovra_push_vec2(L, w, h);
    return 1;
}

int l_tex_free(lua_State* L) {
    TexUdata* u = static_cast<TexUdata*>(luaL_checkudata(L, 1, TEX_MT));
    if (u->freed) {
        log_warning("tex.free: texture handle %llu was already freed", (unsigned long long)u->tex);
        return 0;
    }
    u->freed = true;
    tex_free(u->tex);
    return 0;
}

int l_tex_scale(lua_State* L) {
    TexHandle t = sovra_check_tex(L, 1);
    tex_scale(t, (float)luaL_checknumber(L, 2));
    return 0;
}

const luaL_Reg TEX_FNS[] = {
    {"load", l_tex_load},
    {"size", l_tex_size},
    {"free", l_tex_free},
    {"scale", l_tex_scale},
    {nullptr, nullptr},
};

}  // namespace

void sovra_push_tex(lua_State* L, TexHandle tex) { bind_push_udata(L, TexUdata{tex, false}, TEX_MT); }

TexHandle sovra_check_tex(lua_State* L, int idx) {
    return static_cast<TexUdata*>(luaL_checkudata(L, idx, TEX_MT))->tex;
}

void ml_tex_register(lua_State* L) {
    bind_new_metatable(L, TEX_MT, nullptr);
    bind_register_module(L, "tex", TEX_FNS);
}

void ml_video_register(lua_State* L) {
    g_video_open = false;
    bind_register_module(L, "video", VIDEO_FNS);
}
