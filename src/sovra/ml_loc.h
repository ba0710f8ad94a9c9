// The `loc` script module over localization.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_loc_register(lua_State* L);
