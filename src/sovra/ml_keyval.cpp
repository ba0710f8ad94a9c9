/*
 * Gives scripts typed access to the key-value store. The type of the value, or of the default when
 * reading, picks the float, boolean or string call, so a script should read a key with the same
 * type it wrote. init has to come first: the other functions apart from close raise a script error
 * while the store is not open.
 */
#include "sovra/ml_keyval.h"

#include "game/keyval.h"
#include "sovra/bind.h"

namespace {

// A number, or a string the interpreter reads as one.
bool numeric(lua_State* L, int idx) {
    // Text that looks like a number counts as one, so keyval.set("k", "12") stores the float 12
    // and not the text.
    int t = lua_type(L, idx);
    return t == LUA_TNUMBER || (t == LUA_TSTRING && lua_isnumber(L, idx));
}

// The store's calls are script errors before keyval.init, in script names.
void require_open(lua_State* L, const char* fn) {
    if (!keyval_is_open()) bind_error(L, "%s called before keyval.init", fn);
}

int l_init(lua_State* L) {
    keyval_init(luaL_checkstring(L, 1));
    return 0;
}

int l_close(lua_State*) {
    keyval_close();
    return 0;
}

int l_get(lua_State* L) {
    require_open(L, "keyval.get");
    const char* key = luaL_checkstring(L, 1);
    if (numeric(L, 2)) {
        // Numbers pass through float, which is exact for whole numbers up to 16777216; 16777217
        // comes back as 16777216.
        lua_pushnumber(L, keyval_get_float(key, (float)lua_tonumber(L, 2)));
    } else if (lua_type(L, 2) == LUA_TBOOLEAN) {
        lua_pushboolean(L, keyval_get_bool(key, lua_toboolean(L, 2)));
    } else if (lua_type(L, 2) == LUA_TSTRING) {
        lua_pushstring(L, keyval_get(key, lua_tostring(L, 2)));
    } else {
        // The default is required: leaving it out, or passing nil or a table, ends here with an
        // error.
        bind_bad_argument(L, BindFn("keyval.get", "bad %s default value type"), 2, "a number, boolean or string");
    }
    return 1;
}

int l_set(lua_State* L) {
    require_open(L, "keyval.set");
    const char* key = luaL_checkstring(L, 1);
    // numeric must be tested before the string case, or numeric text would be stored as a string
    // while l_get reads it as a float.
    if (numeric(L, 2))
        keyval_set_float(key, (float)lua_tonumber(L, 2));
    else if (lua_type(L, 2) == LUA_TBOOLEAN)
        keyval_set_bool(key, lua_toboolean(L, 2));
    else if (lua_type(L, 2) == LUA_TSTRING)
        keyval_set(key, lua_tostring(L, 2));
    else
        bind_bad_argument(L, BindFn("keyval.set", "bad %s value type"), 2, "a number, boolean or string");
    return 0;
}

int l_flush(lua_State* L) {
    require_open(L, "keyval.flush");
    keyval_flush();
    return 0;
}

int l_gc(lua_State* L) {
    require_open(L, "keyval.gc");
    keyval_gc();
    return 0;
}

int l_wipe(lua_State* L) {
    require_open(L, "keyval.wipe");
    keyval_wipe();
    return 0;
}

const luaL_Reg KEYVAL_FUNCS[] = {{"init", l_init},   {"close", l_close}, {"get", l_get},   {"set", l_set},
                                 {"flush", l_flush}, {"gc", l_gc},       {"wipe", l_wipe}, {nullptr, nullptr}};

}  // namespace

void ml_keyval_register(lua_State* L) { bind_register_module(L, "keyval", KEYVAL_FUNCS); }
