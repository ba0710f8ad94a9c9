// Script module `anim`: sprite animation instances as handles ("_AnimHandle.mt").
#pragma once
extern "C" {
#include <lua.h>
}

void ml_anim_register(lua_State* L);
