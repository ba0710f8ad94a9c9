// Script module `vfont`: TrueType text through the text cache.
#pragma once
extern "C" {
#include <lua.h>
}

// Registers `vfont` (right after `font` in the host's order).
void ml_vfont_register(lua_State* L);
