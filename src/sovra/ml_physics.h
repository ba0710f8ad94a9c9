// Script module physics: rigid-body worlds (game/physics.h). It has no
// global: require("physics") opens it.
#pragma once
extern "C" {
#include <lua.h>
}

// Adds the module's loader to package.preload.
void ml_physics_register(lua_State* L);
