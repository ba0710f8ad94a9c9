// Script module `sprsheet` and the "_SprHandle.mt" userdata.
#pragma once
extern "C" {
#include <lua.h>
}

// Creates "_SprHandle.mt" and registers `sprsheet`.
void ml_sprsheet_register(lua_State* L);
// sprsheet.draw_anim_centered, for anim.draw, which calls it with the frame
// put in as the second argument.
int ml_sprsheet_draw_anim_centered(lua_State* L);
