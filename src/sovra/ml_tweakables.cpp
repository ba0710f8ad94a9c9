/*
 * Lets scripts declare named float, integer and boolean variables that the engine's tweakables
 * context can change while the program runs. init makes a context userdata, and float, int and
 * bool each make a variable userdata whose value field is handed to the context by address. That
 * address is why new_var also stores the variable in a table referenced from the registry: the
 * collector must not take it while the context is open. After close, the context's own functions
 * raise an error, but get and set still work on the variables.
 */
#include "sovra/ml_tweakables.h"

#include <cmath>

#include "game/gui.h"
#include "game/tweakables.h"
#include "sovra/bind.h"
#include "sovra/ml_font.h"

// A context userdata holds the engine's context and a registry table of the
// variables made through it, which keeps them alive while the context can
// write to them. A variable userdata holds its own storage, the target the
// context writes, so it stays readable after tw.close.

namespace {

struct Ctx {
    Tweakables* tw;  // null once closed
    // Registry reference to the table of variables. It is taken in init and given up in close.
    int vars_ref;
};

struct Cell {
    // Says which member of value is in use. It is set at creation, and get and set switch on it so
    // that they touch only that member.
    TwType type;
    TwValue value;
};

Tweakables* check_ctx(lua_State* L, const char* fn) {
    // The metatable check comes first, so tw is read only from a real context userdata. A closed
    // context is still valid userdata, hence the separate null test.
    Ctx* c = bind_check_udata<Ctx>(L, 1, MT_TWEAKABLES);
    if (!c->tw) bind_error(L, "%s called on a closed tweakables context", fn);
    return c->tw;
}

const char* check_text(lua_State* L, int idx, const char* fn) {
    // Only a real string passes. lua_tostring alone would also accept a number and change it into
    // a string on the stack.
    if (lua_type(L, idx) != LUA_TSTRING) bind_bad_argument(L, fn, idx, "a string");
    return lua_tostring(L, idx);
}

lua_Number check_finite(lua_State* L, int idx, const char* fn) {
    // The type test refuses numeric strings, and isfinite refuses NaN and both infinities, so
    // callers can compare and convert the result without handling them.
    if (lua_type(L, idx) != LUA_TNUMBER || !std::isfinite(lua_tonumber(L, idx)))
        bind_bad_argument(L, fn, idx, "a finite number");
    return lua_tonumber(L, idx);
}

int32_t check_int(lua_State* L, int idx, const char* fn) {
    lua_Number v = check_finite(L, idx, fn);
    // The range is tested before the cast, as converting a double outside the int32_t range is
    // undefined. A fraction within it is dropped towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    if (v < -2147483648.0 || v > 2147483647.0)
        bind_bad_argument(L, fn, idx, "an integer from -2147483648 to 2147483647");
    return (int32_t)v;
}

int l_init(lua_State* L) {
    static const char* FN = "tweakables.init";
    bind_nargs(L, 5, 5, FN);
    const char* path = check_text(L, 1, FN);
    lua_Number layer = check_finite(L, 2, FN);
    if (layer < 0 || layer >= LAYER_COUNT) bind_bad_argument(L, FN, 2, "a layer from 0 to 15");
    FontHandle font = sovra_check_font(L, 3);
    Vec2 tl = bind_vec2(L, 4, FN), br = bind_vec2(L, 5, FN);
    // The table is made after the arguments are checked, so a bad one leaves no entry in the
    // registry. luaL_ref pops the table and returns its key.
    lua_newtable(L);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    bind_push_udata<Ctx>(L, Ctx{tweakables_init(path, (uint32_t)layer, font, tl, br), ref}, MT_TWEAKABLES);
    return 1;
}

int l_close(lua_State* L) {
    bind_nargs(L, 1, 1, "tweakables.close");
    Tweakables* tw = check_ctx(L, "tweakables.close");
    // check_ctx returns only the engine pointer, and closing has to change the userdata itself.
    Ctx* c = bind_check_udata<Ctx>(L, 1, MT_TWEAKABLES);
    // Cleared so that a later call, a second close included, stops in check_ctx instead of using
    // the closed context.
    c->tw = nullptr;
    tweakables_close(tw);
    // Released after the engine has closed, because until then the context may still write to the
    // variables. Those no script holds can then be collected.
    luaL_unref(L, LUA_REGISTRYINDEX, c->vars_ref);
    return 0;
}

int l_group(lua_State* L) {
    static const char* FN = "tweakables.group";
    bind_nargs(L, 2, 2, FN);
    tweakables_group(check_ctx(L, FN), check_text(L, 2, FN));
    return 0;
}

int l_overload(lua_State* L) {
    static const char* FN = "tweakables.overload";
    bind_nargs(L, 1, 2, FN);
    Tweakables* tw = check_ctx(L, FN);
    // Nil and a missing argument both reach the engine as a null pointer, which keeps them apart
    // from an empty string.
    tweakables_overload(tw, lua_isnoneornil(L, 2) ? nullptr : check_text(L, 2, FN));
    return 0;
}

int l_render(lua_State* L) {
    static const char* FN = "tweakables.render";
    bind_nargs(L, 1, 1, FN);
    Tweakables* tw = check_ctx(L, FN);
    if (!gui_is_open()) bind_error(L, "tweakables.render needs the GUI: call gui.init first");
    tweakables_render(tw);
    return 0;
}

// A new variable of type with its value, kept alive by the context.
Cell* new_var(lua_State* L, TwType type, TwValue value) {
    // Lua does not move a userdata once it is made, so the address of its value can be handed to
    // the engine.
    Cell* cell = bind_push_udata<Cell>(L, Cell{type, value}, MT_TWVAR);
    lua_rawgeti(L, LUA_REGISTRYINDEX, bind_check_udata<Ctx>(L, 1, MT_TWEAKABLES)->vars_ref);
    lua_pushvalue(L, -2);
    // With the variable's copy on top, the table is at -2 for both the length and the store. The
    // variable is appended: if two are held, the new one takes index 3.
    lua_rawseti(L, -2, (int)lua_objlen(L, -2) + 1);
    // Pops the table, leaving the new variable on top as the calling function's result.
    lua_pop(L, 1);
    return cell;
}

float check_float(lua_State* L, int idx, const char* fn) { return (float)check_finite(L, idx, fn); }

// (ctx, name, value, min, max) for floats and ints.
template <typename T>
int l_ranged(lua_State* L, const char* fn, TwType type, T TwValue::*field, T (*check)(lua_State*, int, const char*),
             void (*bind)(Tweakables*, const char*, T*, T, T)) {
    bind_nargs(L, 5, 5, fn);
    Tweakables* tw = check_ctx(L, fn);
    const char* name = check_text(L, 2, fn);
    TwValue v{};
    // field picks the union member, and check has the same value type, so a float call fills f and
    // an int call fills i.
    v.*field = check(L, 3, fn);
    T lo = check(L, 4, fn), hi = check(L, 5, fn);
    // The engine gets the address inside the new userdata, not that of the local v, which ends
    // with this call. The checks ran first, so a bad bound leaves no variable behind.
    bind(tw, name, &(new_var(L, type, v)->value.*field), lo, hi);
    return 1;
}

int l_float(lua_State* L) {
    return l_ranged<float>(L, "tweakables.float", TW_FLOAT, &TwValue::f, check_float, tweakables_float);
}
int l_int(lua_State* L) {
    return l_ranged<int32_t>(L, "tweakables.int", TW_INT, &TwValue::i, check_int, tweakables_int);
}

int l_bool(lua_State* L) {
    static const char* FN = "tweakables.bool";
    bind_nargs(L, 3, 3, FN);
    Tweakables* tw = check_ctx(L, FN);
    const char* name = check_text(L, 2, FN);
    // Lua truth is not applied here: nil, 0 or a string is an error.
    if (!lua_isboolean(L, 3)) bind_bad_argument(L, FN, 3, "a boolean");
    TwValue v;
    v.b = lua_toboolean(L, 3);
    tweakables_bool(tw, name, &new_var(L, TW_BOOL, v)->value.b);
    return 1;
}

int l_get(lua_State* L) {
    bind_nargs(L, 1, 1, "tweakables.get");
    // Needs no context, as the value lives in the variable's own userdata.
    const Cell* c = bind_check_udata<Cell>(L, 1, MT_TWVAR);
    switch (c->type) {
        case TW_FLOAT: lua_pushnumber(L, c->value.f); break;
        case TW_INT: lua_pushinteger(L, c->value.i); break;
        case TW_BOOL: lua_pushboolean(L, c->value.b); break;
    }
    return 1;
}

int l_set(lua_State* L) {
    static const char* FN = "tweakables.set";
    bind_nargs(L, 2, 2, FN);
    Cell* c = bind_check_udata<Cell>(L, 1, MT_TWVAR);
    // The variable keeps its type, so the new value must match it. The write goes to the same
    // storage the context was given.
    switch (c->type) {
        case TW_FLOAT: c->value.f = (float)check_finite(L, 2, FN); break;
        case TW_INT: c->value.i = check_int(L, 2, FN); break;
        case TW_BOOL:
            if (!lua_isboolean(L, 2)) bind_bad_argument(L, FN, 2, "a boolean");
            c->value.b = lua_toboolean(L, 2);
            break;
    }
    return 0;
}

const luaL_Reg TWEAKABLES_FUNCS[] = {{"init", l_init},         {"close", l_close},   {"group", l_group},
                                     {"overload", l_overload}, {"render", l_render}, {"float", l_float},
                                     {"int", l_int},           {"bool", l_bool},     {"get", l_get},
                                     {"set", l_set},           {nullptr, nullptr}};

int open_tweakables(lua_State* L) {
    bind_new_metatable(L, MT_TWEAKABLES, nullptr);
    bind_new_metatable(L, MT_TWVAR, nullptr);
    lua_newtable(L);
    // With a null name, luaL_register fills the table on top of the stack and creates no global.
    // That table is what require returns.
    luaL_register(L, nullptr, TWEAKABLES_FUNCS);
    return 1;
}

}  // namespace

void ml_tweakables_register(lua_State* L) { bind_preload(L, "tweakables", open_tweakables); }
