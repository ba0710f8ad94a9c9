// Script module `particles`.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_particles_register(lua_State* L);
