// Script modules for input and time: `time`, `key`, `char`, `mouse`,
// `touch`, the empty `txtinput`, `orientation`, `acceleration`, `runstate`.
#pragma once
extern "C" {
#include <lua.h>
}

// Registers `time`.
void ml_time_register(lua_State* L);
// Registers key, char, mouse, touch, txtinput, the key and mouse
// constants, orientation with its constants, acceleration and runstate.
void ml_input_register(lua_State* L);
