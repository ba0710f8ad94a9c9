// Script module tweakables: variables bound to a tweakables file and
// edited on screen. It has no global: require("tweakables") opens it.
#pragma once
extern "C" {
#include <lua.h>
}

// Adds the module's loader to package.preload.
void ml_tweakables_register(lua_State* L);
