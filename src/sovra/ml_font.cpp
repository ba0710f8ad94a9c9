/*
 * Loads fonts for scripts, measures and wraps text, and draws text in boxes. A font travels as a
 * handle userdata that sovra_push_font makes and sovra_check_font reads back, here and in other
 * modules. The reading accepts freed fonts too, so l_free has to look at the state itself. Wrapped
 * lines are offsets into the script's own string until sovra_push_lines copies them out.
 */
#include "sovra/ml_font.h"

extern "C" {
#include <lauxlib.h>
}

#include <cstring>

#include "base/log.h"
#include "sovra/bind.h"

namespace {

// font.load(path [, scale | prefix]) or font.load(path, scale, prefix)
int l_load(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    int n = lua_gettop(L);
    if (n > 3) bind_wrong_args(L, "font.load", "got %d, expected 1 to 3", n);
    float scale = 1.0f;
    const char* prefix = nullptr;
    if (n == 2) {
        // The type decides what a lone second argument means: 2 is a scale, while the string "2"
        // is a prefix.
        if (lua_type(L, 2) == LUA_TNUMBER)
            scale = (float)lua_tonumber(L, 2);
        else
            prefix = luaL_checkstring(L, 2);
    } else if (n == 3) {
        scale = bind_float(L, 2);
        prefix = luaL_checkstring(L, 3);
    }
    sovra_push_font(L, font_load_ex(path, prefix, scale));
    return 1;
}

// font.size(font, text) -> width of the widest line, height of all lines
int l_size(lua_State* L) {
    FontHandle f = sovra_check_font(L, 1, BindFn("font.size"));
    const char* text = luaL_checkstring(L, 2);
    Vec2 size = font_measure(f, text);
    lua_pushnumber(L, size.x);
    lua_pushnumber(L, size.y);
    return 2;
}

// font.rect(font, text, pos [, scale]) -> rect centred on pos
int l_rect(lua_State* L) {
    bind_nargs(L, 3, 4, "font.rect");
    FontHandle f = sovra_check_font(L, 1, BindFn("font.rect"));
    const char* text = luaL_checkstring(L, 2);
    // Any value with numeric fields x and y will do (a vec2 among them).
    if (!lua_istable(L, 3) && !lua_isuserdata(L, 3)) luaL_typerror(L, 3, "vec2");
    // lua_getfield honours metamethods, so a userdata whose fields come from __index works as well
    // as a plain table.
    lua_getfield(L, 3, "x");
    lua_getfield(L, 3, "y");
    if (!lua_isnumber(L, -2) || !lua_isnumber(L, -1)) luaL_argerror(L, 3, "vec2 expected");
    Vec2 pos{(float)lua_tonumber(L, -2), (float)lua_tonumber(L, -1)};
    lua_pop(L, 2);
    float scale = bind_opt_float(L, 4, 1.0f);
    Rect r = font_rect(f, text, pos, scale);
    sovra_push_rect(L, r.left, r.top, r.right, r.bottom);
    return 1;
}

// font.wrap(font, text, width) -> list of lines
int l_wrap(lua_State* L) {
    static const BindFn FN("font.wrap");
    bind_nargs(L, 3, 3, FN);
    FontHandle f = sovra_check_font(L, 1, FN);
    const char* text = luaL_checkstring(L, 2);
    float width = bind_float(L, 3);
    DArray lines = DARRAY_CREATE(sizeof(TextLine), 8);
    // Each line refers to a range of text, which stays valid because the string remains at index 2
    // until the lines are pushed.
    font_wrap(f, text, width, &lines);
    sovra_push_lines(L, text, &lines);
    darray_free(&lines);
    return 1;
}

// font.draw_box(font, layer, text, rect [, colour [, align [, clip]]])
int l_draw_box(lua_State* L) {
    static const BindFn FN("font.draw_box");
    int n = bind_nargs(L, 4, 7, FN);
    FontHandle f = sovra_check_font(L, 1, FN);
    uint32_t layer = bind_layer(L, 2, FN);
    const char* text = luaL_checkstring(L, 3);
    Rect box = bind_rect(L, 4, FN);
    // The count decides here, so an explicit nil colour goes to bind_color instead of giving
    // black. A nil or absent alignment means left, and an absent clip reads as false.
    Color c = n >= 5 ? bind_color(L, 5, FN) : COLOR_BLACK;
    font_draw_box(f, text, layer, box, sovra_opt_align(L, 6, FN), lua_toboolean(L, 7) != 0, c);
    return 0;
}

// font.free(font): a freed font only warns.
int l_free(lua_State* L) {
    FontHandle h = sovra_check_font(L, 1, BindFn("font.free"));
    // Needed because sovra_check_font also returns freed handles; this keeps font_free to live
    // ones.
    if (font_state(h) != HandleState::live) {
        log_warning("font.free: font handle already freed");
        return 0;
    }
    font_free(h);
    return 0;
}

const luaL_Reg FONT_FUNCS[] = {
    {"load", l_load},         {"size", l_size}, {"rect", l_rect},   {"wrap", l_wrap},
    {"draw_box", l_draw_box}, {"free", l_free}, {nullptr, nullptr},
};

}  // namespace

const BindHandleKind FONT_KIND = {"font", MT_FONT, "font.free", font_state};

TextAlign sovra_opt_align(lua_State* L, int idx, const BindFn& fn) {
    if (lua_isnoneornil(L, idx)) return TEXT_LEFT;
    // A number is not converted to a string; like an unknown word, it ends in the error below.
    const char* a = lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx) : "";
    if (strcmp(a, "left") == 0) return TEXT_LEFT;
    if (strcmp(a, "center") == 0) return TEXT_CENTER;
    if (strcmp(a, "right") == 0) return TEXT_RIGHT;
    bind_bad_argument(L, fn, idx, "\"left\", \"center\" or \"right\"");
}

void sovra_push_lines(lua_State* L, const char* text, const DArray* lines) {
    lua_createtable(L, (int)lines->size, 0);
    for (uint32_t i = 0; i < lines->size; ++i) {
        const TextLine* l = static_cast<const TextLine*>(darray_get(lines, i));
        // Copies the line's range out of text. For "ab cd" with ranges (0, 2) and (3, 2), the list
        // is "ab", "cd", stored from index 1 as Lua lists are.
        lua_pushlstring(L, text + l->start, l->length);
        lua_rawseti(L, -2, (int)i + 1);
    }
}


void sovra_push_font(lua_State* L, FontHandle font) { bind_push_handle(L, font, FONT_KIND); }

// Uses bind_handle_any, not bind_handle, so that a freed font still passes and a value of another
// kind does not.
FontHandle sovra_check_font(lua_State* L, int idx, const BindFn& fn) { return bind_handle_any(L, idx, FONT_KIND, fn); }

void ml_font_register(lua_State* L) {
    bind_new_handle_metatable(L, FONT_KIND, nullptr);
    bind_register_module(L, "font", FONT_FUNCS);
}
