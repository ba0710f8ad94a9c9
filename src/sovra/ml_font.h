// Script module `font` and the font handle userdata ("_FontHandle.mt")
// that the text drawing functions of `video` read.
#pragma once
extern "C" {
#include <lua.h>
}

#include "gfx/font.h"
#include "sovra/bind.h"

// Fonts are read leniently: a freed font's handle draws nothing and
// measures 0, and freeing it again only warns; a value of another kind is
// the bad-handle error of fn.
extern const BindHandleKind FONT_KIND;

// Pushes a new font handle userdata (metatable "_FontHandle.mt").
void sovra_push_font(lua_State* L, FontHandle font);
// The font handle at idx, live or freed.
FontHandle sovra_check_font(lua_State* L, int idx, const BindFn& fn = BindFn("font"));

// The optional alignment of the box draws at idx: "left" (the default),
// "center" or "right".
TextAlign sovra_opt_align(lua_State* L, int idx, const BindFn& fn);
// Pushes the wrapped lines (TextLine) of text as a list of strings.
void sovra_push_lines(lua_State* L, const char* text, const DArray* lines);

// Creates "_FontHandle.mt" and registers `font`.
void ml_font_register(lua_State* L);
