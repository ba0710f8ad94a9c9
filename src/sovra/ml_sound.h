// Script module `sound`: the sound system for scripts, with the handle
// metatables "_SoundHandle.mt" and "_SourceHandle.mt".
#pragma once
struct lua_State;

void ml_sound_register(lua_State* L);
