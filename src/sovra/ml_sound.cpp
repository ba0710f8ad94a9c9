/*
 * Passes script calls on to the engine's sound system, which works with two kinds of handle.
 * Loading returns a sound, playing that sound returns a source, and pausing, seeking and stopping
 * act on the source. Both kinds travel as userdata with a metatable of their own, which the
 * argument check uses to tell them apart. A flag kept here makes init and close alternate.
 */
#include "sovra/ml_sound.h"

#include "audio/sound.h"
#include "sovra/bind.h"

namespace {

// Set by init and cleared by close; either one called twice in a row raises a script error.
bool g_initialized = false;

SoundHandle check_sound(lua_State* L, int idx) { return *bind_check_udata<SoundHandle>(L, idx, MT_SOUND); }
SourceHandle check_source(lua_State* L, int idx) { return *bind_check_udata<SourceHandle>(L, idx, MT_SOURCE); }
int l_init(lua_State* L) {
    if (g_initialized) bind_error(L, "sound already initialized");
    sound_init();
    g_initialized = true;
    return 0;
}

int l_close(lua_State* L) {
    if (!g_initialized) bind_error(L, "sound not initialized");
    sound_close();
    g_initialized = false;
    return 0;
}

int l_update(lua_State*) {
    sound_update();
    return 0;
}

int l_load_stream(lua_State* L) {
    SoundHandle h = sound_load_stream(luaL_checkstring(L, 1));
    bind_push_udata(L, h, MT_SOUND);
    return 1;
}

int l_load_sample(lua_State* L) {
    SoundHandle h = sound_load_sample(luaL_checkstring(L, 1));
    bind_push_udata(L, h, MT_SOUND);
    return 1;
}

int l_free(lua_State* L) {
    sound_free(check_sound(L, 1));
    return 0;
}

int l_set_volume(lua_State* L) {
    sound_set_volume(check_sound(L, 1), bind_float(L, 2));
    return 0;
}

int l_volume(lua_State* L) {
    lua_pushnumber(L, sound_volume(check_sound(L, 1)));
    return 1;
}

int l_length(lua_State* L) {
    lua_pushnumber(L, sound_length(check_sound(L, 1)));
    return 1;
}

int l_play(lua_State* L) {
    int n = bind_nargs(L, 1, 2, "sound.play");
    SoundHandle h = check_sound(L, 1);
    // Lua truth applies: any second argument but nil or false loops, so 0 loops too.
    bool loop = n == 2 && lua_toboolean(L, 2);
    SourceHandle src = sound_play(h, loop);
    // Source handle 0 means that nothing plays. The script gets nil for it and must test the
    // result before handing it to pause, stop or the other source functions.
    if (src == 0)
        lua_pushnil(L);
    else
        bind_push_udata(L, src, MT_SOURCE);
    return 1;
}

int l_pause(lua_State* L) {
    sound_pause(check_source(L, 1));
    return 0;
}

int l_resume(lua_State* L) {
    sound_resume(check_source(L, 1));
    return 0;
}

int l_stop(lua_State* L) {
    sound_stop(check_source(L, 1));
    return 0;
}

int l_set_src_volume(lua_State* L) {
    sound_set_src_volume(check_source(L, 1), bind_float(L, 2));
    return 0;
}

int l_src_volume(lua_State* L) {
    lua_pushnumber(L, sound_src_volume(check_source(L, 1)));
    return 1;
}

int l_set_pos(lua_State* L) {
    sound_set_pos(check_source(L, 1), bind_float(L, 2));
    return 0;
}

int l_pos(lua_State* L) {
    lua_pushnumber(L, sound_pos(check_source(L, 1)));
    return 1;
}

const luaL_Reg SOUND_FUNCS[] = {
    {"init", l_init},
    {"close", l_close},
    {"update", l_update},
    {"load_stream", l_load_stream},
    {"load_sample", l_load_sample},
    {"free", l_free},
    {"set_volume", l_set_volume},
    {"volume", l_volume},
    {"length", l_length},
    {"play", l_play},
    {"pause", l_pause},
    {"resume", l_resume},
    {"stop", l_stop},
    {"set_src_volume", l_set_src_volume},
    {"src_volume", l_src_volume},
    {"set_pos", l_set_pos},
    {"pos", l_pos},
    {nullptr, nullptr},
};

}  // namespace

void ml_sound_register(lua_State* L) {
    // The flag is a C++ global and outlives an interpreter. Without this reset, init in a new one
    // could fail as a second call.
    g_initialized = false;
    bind_new_metatable(L, MT_SOUND, nullptr);
    bind_new_metatable(L, MT_SOURCE, nullptr);
    bind_register_module(L, "sound", SOUND_FUNCS);
}
