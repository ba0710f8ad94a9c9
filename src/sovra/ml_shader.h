// Script module `shader` and video.set_layer_shader.
#pragma once
extern "C" {
#include <lua.h>
}

// Creates "_ShaderHandle.mt", registers `shader` and adds
// video.set_layer_shader.
void ml_shader_register(lua_State* L);
