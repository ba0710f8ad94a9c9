// Script module `canvas`, video.set_target, and canvases read where a
// texture is taken.
#pragma once
extern "C" {
#include <lua.h>
}

#include "gfx/canvas.h"
#include "sovra/bind.h"

extern const BindHandleKind CANVAS_KIND;

// The texture of the canvas at idx (true), false when the value is no
// canvas; a stale canvas is fn's bad-handle error.
bool sovra_canvas_tex(lua_State* L, int idx, const BindFn& fn, TexHandle* out);
// sovra_check_tex for a draw: the canvas that is the current target is
// fn's bad argument ("... a canvas cannot be drawn into itself").
TexHandle sovra_check_draw_tex(lua_State* L, int idx, const BindFn& fn);

// Creates "_CanvasHandle.mt", registers `canvas` and adds video.set_target.
void ml_canvas_register(lua_State* L);
