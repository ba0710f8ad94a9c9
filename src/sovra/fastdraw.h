// The compiled path of the hot drawing calls on LuaJIT.
//
// A call of a lua_CFunction ends a LuaJIT trace, and reading the vec2, rect
// and rgba tables through the C API costs more than the drawing itself. On
// the LuaJIT build fastdraw_register replaces video.draw_rect,
// video.draw_rect_centered, video.draw_seg, video.fill_rect,
// video.fill_circle, sprsheet.draw and sprsheet.draw_centered by Lua
// functions of fastdraw.lua (embedded by the build). They read the common argument shapes in
// Lua (a texture or sprite handle or a sprite name, a number layer, tables
// of exactly two or four number elements, an rgba table of numbers, the
// optional numbers) and hand plain numbers through LuaJIT's FFI to small C
// functions that queue the item with the same engine call and the same
// floats and colour as the C binding.
//
// Every other shape, and every call the C function declines (window closed,
// layer out of range, freed texture, a sprite that is unknown, an animation
// or not loaded yet), ends in a tail call of the original C binding, which
// draws or raises exactly the error it always has, at the script's line.
// The C functions take no lua_State and never raise a script error; they
// decline whatever would end in a fatal error for a script's mistake, since
// the fatal error names the script's line and an FFI callee called from
// compiled code has no current line to give.
#pragma once
extern "C" {
#include <lua.h>
}

// Installs the compiled path into the `video` and `sprsheet` tables; call once the modules
// are registered. Does nothing on the Lua 5.1 build. A chunk that fails to
// load or run is a fatal error (the engine's own code is broken).
void fastdraw_register(lua_State* L);
