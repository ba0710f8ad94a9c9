// The `mml` script module: MML text and files to script tables and back.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_mml_register(lua_State* L);
