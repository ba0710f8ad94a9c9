// Script modules `video` and `tex`, and the texture handle userdata that
// every module drawing textures shares.
#pragma once
extern "C" {
#include <lua.h>
}

#include "gfx/video.h"

// The userdata behind "_TexHandle.mt". `freed` marks a handle whose
// reference was already given back, so a second tex.free cannot release a
// texture that later reused the slot.
struct TexUdata {
    TexHandle tex;
    bool freed;
};

// Pushes a new texture handle userdata (metatable "_TexHandle.mt").
void sovra_push_tex(lua_State* L, TexHandle tex);
// Reads a texture handle userdata (standard argument error otherwise, and
// for a handle given back with tex.free).
TexHandle sovra_check_tex(lua_State* L, int idx);

// Creates "_TexHandle.mt" and registers `tex`.
void ml_tex_register(lua_State* L);
// Registers `video`.
void ml_video_register(lua_State* L);
