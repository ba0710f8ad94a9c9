// Script module `font` and the font handle userdata ("_FontHandle.mt")
// that the text drawing functions of `video` read.
#pragma once
extern "C" {
#include <lua.h>
}

#include "gfx/font.h"

// A freed handle userdata holds this value: drawing and measuring with it
// do nothing, and freeing it again only warns.
constexpr FontHandle FONT_HANDLE_FREED = 0xFFFFFFFFu;

// Pushes a new font handle userdata (4 bytes, metatable "_FontHandle.mt").
void sovra_push_font(lua_State* L, FontHandle font);
// Reads a font handle userdata (standard argument error otherwise).
FontHandle sovra_check_font(lua_State* L, int idx);

// Creates "_FontHandle.mt" and registers `font`.
void ml_font_register(lua_State* L);
