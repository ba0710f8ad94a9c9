// Script module `pad`: gamepads by number, their buttons and axes by the
// standard names, rumble and the connect callback.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_pad_register(lua_State* L);
