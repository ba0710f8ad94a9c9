/*
 * Lets scripts load UI descriptions, close them and look up an element by its path of names. The
 * functions check their arguments before calling the uidesc system. A lookup copies what it finds
 * into a new Lua table, so the script gets values and not a pointer to the element. The loader
 * builds the module table when require runs it.
 */
#include "sovra/ml_uidesc.h"

#include "game/uidesc.h"
#include "sovra/bind.h"

namespace {

// (text, screen_rect): the text (a path or a description) and the rect.
const char* check_source(lua_State* L, const char* fn, Rect* screen) {
    bind_nargs(L, 2, 2, fn);
    // Tests the exact type, so a number is refused here although lua_tostring would convert it.
    if (lua_type(L, 1) != LUA_TSTRING) bind_bad_argument(L, fn, 1, "a string");
    *screen = bind_rect(L, 2, fn);
    // The pointer belongs to the Lua string at index 1 and stays valid while that string is on the
    // stack, which covers the caller's use of it.
    return lua_tostring(L, 1);
}

int l_init(lua_State* L) {
    Rect screen;
    const char* path = check_source(L, "uidesc.init", &screen);
    uidesc_init(path, screen);
    return 0;
}

int l_init_from_string(lua_State* L) {
    Rect screen;
    const char* text = check_source(L, "uidesc.init_from_string", &screen);
    uidesc_init_from_string(text, screen);
    return 0;
}

int l_close(lua_State* L) {
    bind_nargs(L, 0, 0, "uidesc.close");
    uidesc_close();
    return 0;
}

// get(name [, child, grandchild ...]): the element down that path, or nil.
int l_get(lua_State* L) {
    static const BindFn FN("uidesc.get");
    int n = lua_gettop(L);
    if (n < 1) bind_wrong_args(L, FN, "got 0, expected 1 or more");
    for (int i = 1; i <= n; ++i)
        if (lua_type(L, i) != LUA_TSTRING) bind_bad_argument(L, FN, i, "a string");
    const UiElement* e = uidesc_get(lua_tostring(L, 1));
    // The walk stops at the first missing name: for get("a", "b", "c") with no "b" under "a", e
    // becomes null and "c" is not looked up.
    for (int i = 2; e && i <= n; ++i) e = uidesc_child(e, lua_tostring(L, i));
    if (!e) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 4);
    lua_pushstring(L, e->name);
    lua_setfield(L, -2, "name");
    // A flag that is not set leaves its key out, so the script reads nil for that field.
    if (e->flags & UI_HAS_RECT) {
        sovra_push_rect(L, e->rect.left, e->rect.top, e->rect.right, e->rect.bottom);
        lua_setfield(L, -2, "rect");
    }
    if (e->flags & UI_HAS_VEC2) {
        sovra_push_vec2(L, e->vec2.x, e->vec2.y);
        lua_setfield(L, -2, "vec2");
    }
    if (e->flags & UI_HAS_SPRITE) {
        bind_push_udata<SprHandle>(L, e->sprite, MT_SPR);
        lua_setfield(L, -2, "sprite");
    }
    return 1;
}

const luaL_Reg UIDESC_FUNCS[] = {
    {"init", l_init}, {"init_from_string", l_init_from_string}, {"close", l_close}, {"get", l_get}, {nullptr, nullptr}};

int open_uidesc(lua_State* L) {
    lua_newtable(L);
    // With a null name, luaL_register fills the table on top of the stack and creates no global.
    luaL_register(L, nullptr, UIDESC_FUNCS);
    return 1;
}

}  // namespace

void ml_uidesc_register(lua_State* L) { bind_preload(L, "uidesc", open_uidesc); }
