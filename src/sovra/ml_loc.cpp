/*
 * Forwards script calls to the localization functions. A missing text argument raises an error
 * before the engine is reached, and the second argument of init counts as false when left out.
 */
#include "sovra/ml_loc.h"

#include "game/localization.h"
#include "sovra/bind.h"

namespace {

int l_init(lua_State* L) {
    loc_init(luaL_checkstring(L, 1), lua_toboolean(L, 2));
    return 0;
}

int l_close(lua_State*) {
    loc_close();
    return 0;
}

int l_select(lua_State* L) {
    loc_select(luaL_checkstring(L, 1));
    return 0;
}

int l_str(lua_State* L) {
    lua_pushstring(L, loc_str(luaL_checkstring(L, 1)));
    return 1;
}

const luaL_Reg LOC_FUNCS[] = {
    {"init", l_init}, {"close", l_close}, {"select", l_select}, {"str", l_str}, {nullptr, nullptr}};

}  // namespace

void ml_loc_register(lua_State* L) { bind_register_module(L, "loc", LOC_FUNCS); }
