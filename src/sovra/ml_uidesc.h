// Script module uidesc: UI descriptions loaded and looked up by name. It has
// no global: require("uidesc") opens it.
#pragma once
extern "C" {
#include <lua.h>
}

// Adds the module's loader to package.preload.
void ml_uidesc_register(lua_State* L);
