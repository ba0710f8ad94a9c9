/*
 * Exposes the cached TrueType text functions to scripts: setting up the cache, choosing fonts,
 * measuring, wrapping, drawing and dropping cached texts. Scripts call vfont.init first and
 * vfont.select next; text operations need both, and those that draw or precache also need an open
 * window. Each such function checks its arguments and then calls need_cache, so an early call ends
 * in a script error before the engine is reached. The cache and the selected font belong to the
 * engine and are shared by all calls, so there is no handle to pass around.
 */
#include "sovra/ml_vfont.h"

extern "C" {
#include <lauxlib.h>
}
#include <cmath>
#include <cstdio>

#include "base/geometry.h"
#include "gfx/vfont.h"
#include "sovra/bind.h"
#include "sovra/ml_font.h"

namespace {

// Text operations need an open cache and a selected font, and those that
// cache a text need the window its pages live in; without them a call is a
// script error rather than a use of absent state.
void need_cache(lua_State* L, const char* fn, bool font, bool window = false) {
    // Tested in the order a script sets things up, so the message names the first step still to be
    // done.
    if (!vfont_is_open()) bind_error(L, "%s called before vfont.init", fn);
    if (font && !vfont_has_font()) bind_error(L, "%s called before vfont.select", fn);
    if (window && !video_is_open()) bind_error(L, "%s called before video.init", fn);
}

// For functions whose one argument is a text. The pointer belongs to the Lua string, so it may be
// used only while that string stays on the stack, as it does until the calling function returns.
const char* text_arg(lua_State* L, const char* fn) {
    bind_nargs(L, 1, 1, fn);
    const char* text = luaL_checkstring(L, 1);
    need_cache(L, fn, true);
    return text;
}

// The argument errors of init and the drawing functions read "bad args to <fn>".
constexpr BindFn args_fn(const char* name) { return BindFn::one_text(name, "bad args to %s"); }

int l_init(lua_State* L) {
    static const BindFn FN = args_fn("vfont.init");
    // Three shapes are accepted: nothing for the engine's defaults, a width and height, or these
    // with a page count.
    int n = lua_gettop(L);
    if (n == 0) {
        vfont_init();
        return 0;
    }
    if (n != 2 && n != 3) bind_wrong_args(L, FN, "got %d, expected 0, 2 or 3", n);
    lua_Number w = lua_tonumber(L, 1), h = lua_tonumber(L, 2);
    // Page sizes are texture sizes: whole powers of two the driver holds
    // (once the window is open and its limit known).
    uint32_t max = vfont_max_page_size();
    // A limit of 0 means none is known yet, so 65536 stands in for it. It also caps a larger limit
    // from the driver.
    if (!max || max > 65536) max = 65536;
    // The range and whole-number tests come before the cast, which they make valid. 512 passes,
    // 500 is no power of two, 512.5 is not whole, and NaN fails the first comparison.
    auto ok = [max](lua_Number v) { return v >= 1 && v <= max && v == floor(v) && is_pow2((uint32_t)v); };
    // The longest text, ending in 65536, takes 30 characters and the terminator, so it fits.
    char expected[48];
    snprintf(expected, sizeof expected, "a power of two from 1 to %u", max);
    for (int i = 1; i <= 2; ++i)
        if (!lua_isnumber(L, i) || !ok(lua_tonumber(L, i))) bind_bad_argument(L, FN, i, expected);
    lua_Number pages = n == 3 ? lua_tonumber(L, 3) : VFONT_DEFAULT_PAGES;
    // A third argument that is no number counts as 0 pages, so the range test below reports it.
    if (!lua_isnumber(L, 3) && n == 3) pages = 0;
    // Written as a negated condition so that NaN, which fails each comparison, is refused too.
    if (!(pages >= 1 && pages <= 4096 && pages == floor(pages)))
        bind_bad_argument(L, FN, 3, "a number of pages from 1 to 4096");
    vfont_init_ex((uint32_t)w, (uint32_t)h, (uint32_t)pages);
    return 0;
}

int l_close(lua_State*) {
    vfont_close();
    return 0;
}

int l_select(lua_State* L) {
    static const BindFn FN("vfont.select");
    bind_nargs(L, 2, 2, FN);
    const char* path = luaL_checkstring(L, 1);
    // The size is used as a float: 1e-320 is positive but becomes 0.
    float size = (float)luaL_checknumber(L, 2);
    // The negated comparison also catches NaN. The second test catches a number such as 1e39,
    // which is finite in Lua but infinite as a float.
    if (!(size > 0) || !std::isfinite(size)) bind_bad_argument(L, FN, 2, "a positive size");
    // Only the cache is required here, since this call is what provides the font.
    need_cache(L, FN.name, false);
    vfont_select(path, size);
    return 0;
}

// vfont.fallbacks(paths): a list of font files tried for missing glyphs.
int l_fallbacks(lua_State* L) {
    static const BindFn FN("vfont.fallbacks");
    bind_nargs(L, 1, 1, FN);
    if (!lua_istable(L, 1)) bind_bad_argument(L, FN, 1, "a list of font paths");
    int n = (int)lua_objlen(L, 1);
    const char* paths[16];
    // Must come before the loop, which writes one entry per path into an array of 16. An empty
    // list passes and hands over a count of 0.
    if (n > 16) bind_bad_argument(L, FN, 1, "a list of at most 16 font paths");
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        // Numbers are refused for a reason beyond type: lua_tostring would convert only the copy
        // on the stack, and the table would not hold the resulting string after the pop.
        if (lua_type(L, -1) != LUA_TSTRING) bind_bad_argument(L, FN, 1, "a list of font paths");
        paths[i - 1] = lua_tostring(L, -1);  // the table keeps the string alive
        lua_pop(L, 1);
    }
    need_cache(L, FN.name, false);
    vfont_set_fallbacks(paths, (uint32_t)n);
    return 0;
}

// text, layer, pos [, color]: any other shape raises "bad args to <fn>".
template <void (*Draw)(const char*, uint32_t, Vec2, Color)> int l_draw_any(lua_State* L, const char* fn) {
    const BindFn FN = args_fn(fn);
    int n = bind_nargs(L, 3, 4, FN);
    if (lua_type(L, 1) != LUA_TSTRING) bind_bad_argument(L, FN, 1, "a string");
    lua_Number layer = lua_tonumber(L, 2);
    // A layer must be whole and within range, so 2.5 and NaN are refused as well as -1 and
    // LAYER_COUNT itself.
    if (!lua_isnumber(L, 2) || !(layer >= 0 && layer < LAYER_COUNT) || layer != floor(layer))
        bind_bad_argument(L, FN, 2, "a layer from 0 to 15");
    Vec2 pos = bind_vec2(L, 3, FN);
    Color tint = n == 4 ? bind_color(L, 4, FN) : COLOR_BLACK;
    // Drawing may add the text to the cache, so the window is required besides the font.
    need_cache(L, fn, true, true);
    Draw(lua_tostring(L, 1), (uint32_t)layer, pos, tint);
    return 0;
}
// The engine function is a template argument, so both script functions share the same checks and
// differ only in what they call.
int l_draw(lua_State* L) { return l_draw_any<vfont_draw>(L, "vfont.draw"); }
int l_draw_input(lua_State* L) { return l_draw_any<vfont_draw_input>(L, "vfont.draw_input"); }

// vfont.wrap(text, width) -> list of lines
int l_wrap(lua_State* L) {
    static const BindFn FN("vfont.wrap");
    bind_nargs(L, 2, 2, FN);
    const char* text = luaL_checkstring(L, 1);
    float width = bind_float(L, 2);
    // Wrapping only measures, so no window is asked for. The checks stand before the array is
    // created because a script error jumps out of the function and would skip darray_free.
    need_cache(L, FN.name, true);
    DArray lines = DARRAY_CREATE(sizeof(TextLine), 8);
    vfont_wrap(text, width, &lines);
    // The lines are pushed together with the text they were made from, and the array can be freed
    // once the Lua list exists.
    sovra_push_lines(L, text, &lines);
    darray_free(&lines);
    return 1;
}

// vfont.draw_box(text, layer, rect [, color [, align [, clip]]])
int l_draw_box(lua_State* L) {
    const BindFn FN = args_fn("vfont.draw_box");
    int n = bind_nargs(L, 3, 6, FN);
    if (lua_type(L, 1) != LUA_TSTRING) bind_bad_argument(L, FN, 1, "a string");
    uint32_t layer = bind_layer(L, 2, FN);
    Rect box = bind_rect(L, 3, FN);
    Color tint = n >= 4 ? bind_color(L, 4, FN) : COLOR_BLACK;
    TextAlign align = sovra_opt_align(L, 5, FN);
    need_cache(L, FN.name, true, true);
    // Clipping is off when argument 6 is missing, as lua_toboolean gives 0 for an absent value.
    vfont_draw_box(lua_tostring(L, 1), layer, box, align, lua_toboolean(L, 6) != 0, tint);
    return 0;
}

int l_size(lua_State* L) {
    Vec2 s = vfont_size(text_arg(L, "vfont.size"));
    sovra_push_vec2(L, s.x, s.y);
    return 1;
}

int l_precache(lua_State* L) {
    const char* text = text_arg(L, "vfont.precache");
    // text_arg has already checked the cache and the font. This call adds the window, which the
    // cached pages need.
    need_cache(L, "vfont.precache", true, true);
    vfont_precache(text);
    return 0;
}

int l_invalidate(lua_State* L) {
    vfont_invalidate(text_arg(L, "vfont.invalidate"));
    return 0;
}

int l_invalidate_nonstrict(lua_State* L) {
    vfont_invalidate_nonstrict(text_arg(L, "vfont.invalidate_nonstrict"));
    return 0;
}

int l_invalidate_all(lua_State* L) {
    // Clearing the whole cache names no text, so no selected font is needed.
    need_cache(L, "vfont.invalidate_all", false);
    vfont_invalidate_all();
    return 0;
}

// vfont.stats() -> table of cache and rasterisation counts.
int l_stats(lua_State* L) {
    VfontStats s = vfont_stats();
    // The counts are widened to double because that is what a BindConst entry holds. The null name
    // ends the list and must stay last.
    const BindConst fields[] = {
        {"pages", (double)s.pages},
        {"entries", (double)s.entries},
        {"free_rects", (double)s.free_rects},
        {"retired", (double)s.retired},
        {"max_pages", (double)s.max_pages},
        {"evictions", (double)s.evictions},
        {"page_bytes", (double)s.page_bytes},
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
    {"init", l_init},
    {"close", l_close},
    {"select", l_select},
    {"fallbacks", l_fallbacks},
    {"draw", l_draw},
    {"draw_input", l_draw_input},
    {"size", l_size},
    {"wrap", l_wrap},
    {"draw_box", l_draw_box},
    {"precache", l_precache},
    {"invalidate", l_invalidate},
    {"invalidate_nonstrict", l_invalidate_nonstrict},
    {"invalidate_all", l_invalidate_all},
    {"stats", l_stats},
    {nullptr, nullptr},
};

}  // namespace

void ml_vfont_register(lua_State* L) { bind_register_module(L, "vfont", VFONT_FUNCS); }
