// Script module `textfield`: editable one-line texts for input fields
// (game/textfield.h), as handles of the kind "text field".
#pragma once
extern "C" {
#include <lua.h>
}

// Creates "_TextField.mt" and registers `textfield`.
void ml_textfield_register(lua_State* L);
