// Script module `gui`: immediate-mode widgets over the engine's GUI, with
// styles as tables.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_gui_register(lua_State* L);
