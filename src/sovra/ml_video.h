// Script modules `video` and `tex`, and the texture handle userdata that
// every module drawing textures shares.
#pragma once
extern "C" {
#include <lua.h>
}

#include "gfx/video.h"
#include "sovra/bind.h"

// The userdata behind "_TexHandle.mt": a handle of the texture table
// (read by bind_handle as any handle) and whether this reference was given
// back. Loading a path twice gives the same handle with two references, so
// the flag keeps a second tex.free of one userdata from giving back the
// other's reference.
struct TexUdata {
    TexHandle tex;
    bool freed;
};
extern const BindHandleKind TEX_KIND;

// Pushes a new texture handle userdata (metatable "_TexHandle.mt").
void sovra_push_tex(lua_State* L, TexHandle tex);
// The live texture (or canvas's texture) at idx, else the bad-handle error
// of fn (also for a reference given back with tex.free).
TexHandle sovra_check_tex(lua_State* L, int idx, const BindFn& fn);

// Creates "_TexHandle.mt" and registers `tex`.
void ml_tex_register(lua_State* L);
// Registers `video`.
void ml_video_register(lua_State* L);
