// Script module `anim`: sprite animation instances as light userdata.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_anim_register(lua_State* L);
