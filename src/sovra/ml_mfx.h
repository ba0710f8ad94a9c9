// Script module `mfx`: multimedia effects for scripts.
#pragma once
struct lua_State;

void ml_mfx_register(lua_State* L);
