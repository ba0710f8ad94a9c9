// The `coldet` (worlds, "_CDWorld.mt") and `cdobj` (objects, "_CDObj.mt")
// script modules over the collision world.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_coldet_register(lua_State* L);
