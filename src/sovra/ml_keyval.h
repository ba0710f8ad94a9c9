// The `keyval` script module over the key-value store.
#pragma once
extern "C" {
#include <lua.h>
}

void ml_keyval_register(lua_State* L);
