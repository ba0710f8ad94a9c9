#include "sovra/ml_vfont.h"

extern "C" {
#include <lauxlib.h>
}
#include <cmath>

#include "base/geometry.h"
#include "gfx/vfont.h"
#include "sovra/bind.h"

namespace {

// Text operations need an open cache and a selected font, and those that
// cache a text need the window its pages live in; without them a call is a
// script error rather than a use of absent state.
void need_cache(lua_State* L, const char* fn, bool font, bool window = false) {
    if (!vfont_is_open()) bind_error(L, "%s called before vfont.init", fn);
    if (font && !vfont_has_font()) bind_error(L, "%s called before vfont.select", fn);
    if (window && !video_is_open()) bind_error(L, "%s called before video.init", fn);
}

const char* text_arg(lua_State* L, const char* fn) {
    bind_nargs(L, 1, 1, fn);
    const char* text = luaL_checkstring(L, 1);
    need_cache(L, fn, true);
    return text;
}

int vfont_init_l(lua_State* L) {
    int n = lua_gettop(L);
    if (n == 0) {
        vfont_init();
        return 0;
    }
    if (n != 2) bind_error(L, "bad args to vfont.init");
    lua_Number w = lua_tonumber(L, 1), h = lua_tonumber(L, 2);
    // Page sizes are texture sizes: whole powers of two.
    auto ok = [](lua_Number v) { return v >= 1 && v <= 65536 && v == floor(v) && is_pow2((uint32_t)v); };
    if (!lua_isnumber(L, 1) || !lua_isnumber(L, 2) || !ok(w) || !ok(h)) bind_error(L, "bad args to vfont.init");
    vfont_init_ex((uint32_t)w, (uint32_t)h);
    return 0;
}

int vfont_close_l(lua_State*) {
    vfont_close();
    return 0;
}

int vfont_select_l(lua_State* L) {
    constexpr const char* FN = "vfont.select";
    bind_nargs(L, 2, 2, FN);
    const char* path = luaL_checkstring(L, 1);
    lua_Number size = luaL_checknumber(L, 2);
    if (!(size > 0) || !std::isfinite((float)size)) bind_bad_argument(L, FN);
    need_cache(L, FN, false);
    vfont_select(path, (float)size);
    return 0;
}

// text, layer, pos [, color]: any other shape raises "bad args to <fn>".
template <void (*Draw)(const char*, uint32_t, Vec2, Color)>
int draw_l(lua_State* L, const char* fn) {
    int n = lua_gettop(L);
    Vec2 pos;
    Color tint = COLOR_BLACK;
    if ((n != 3 && n != 4) || lua_type(L, 1) != LUA_TSTRING || !lua_isnumber(L, 2) || !sovra_get_vec2(L, 3, &pos) ||
        (n == 4 && !sovra_get_color(L, 4, &tint)))
        bind_error(L, "bad args to %s", fn);
    lua_Number layer = lua_tonumber(L, 2);
    if (!(layer >= 0 && layer < LAYER_COUNT) || layer != floor(layer)) bind_error(L, "bad args to %s", fn);
    need_cache(L, fn, true, true);
    Draw(lua_tostring(L, 1), (uint32_t)layer, pos, tint);
    return 0;
}
int vfont_draw_l(lua_State* L) { return draw_l<vfont_draw>(L, "vfont.draw"); }
int vfont_draw_input_l(lua_State* L) { return draw_l<vfont_draw_input>(L, "vfont.draw_input"); }

int vfont_size_l(lua_State* L) {
    Vec2 s = vfont_size(text_arg(L, "vfont.size"));
    sovra_push_vec2(L, s.x, s.y);
    return 1;
}

int vfont_precache_l(lua_State* L) {
    const char* text = text_arg(L, "vfont.precache");
    need_cache(L, "vfont.precache", true, true);
    vfont_precache(text);
    return 0;
}

int vfont_invalidate_l(lua_State* L) {
    vfont_invalidate(text_arg(L, "vfont.invalidate"));
    return 0;
}

int vfont_invalidate_nonstrict_l(lua_State* L) {
    vfont_invalidate_nonstrict(text_arg(L, "vfont.invalidate_nonstrict"));
    return 0;
}

int vfont_invalidate_all_l(lua_State* L) {
    need_cache(L, "vfont.invalidate_all", false);
    vfont_invalidate_all();
    return 0;
}

// vfont.stats() -> table of cache and rasterisation counts.
int vfont_stats_l(lua_State* L) {
    VfontStats s = vfont_stats();
    const BindConst fields[] = {
        {"pages", (double)s.pages},
        {"entries", (double)s.entries},
        {"free_rects", (double)s.free_rects},
        {"retired", (double)s.retired},
        {"texts_rendered", (double)s.texts_rendered},
        {"glyphs_rasterised", (double)s.glyphs_rasterised},
        {"glyph_cache_hits", (double)s.glyph_cache_hits},
        {nullptr, 0},
    };
    lua_newtable(L);
    bind_set_constants(L, fields);
    return 1;
}

const luaL_Reg VFONT_FUNCS[] = {
    {"init", vfont_init_l},
    {"close", vfont_close_l},
    {"select", vfont_select_l},
    {"draw", vfont_draw_l},
    {"draw_input", vfont_draw_input_l},
    {"size", vfont_size_l},
    {"precache", vfont_precache_l},
    {"invalidate", vfont_invalidate_l},
    {"invalidate_nonstrict", vfont_invalidate_nonstrict_l},
    {"invalidate_all", vfont_invalidate_all_l},
    {"stats", vfont_stats_l},
    {nullptr, nullptr},
};

}  // namespace

void ml_vfont_register(lua_State* L) { bind_register_module(L, "vfont", VFONT_FUNCS); }
