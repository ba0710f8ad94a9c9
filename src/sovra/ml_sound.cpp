/*
 * Gives scripts the audio system's sound_* calls as the `sound` module, checking handles and some
 * number ranges on the way. Two kinds of handle carry the flow: loading a stream or sample yields
 * a sound, and playing a sound yields a source, which pause, stop, pitch, pan and position then
 * act on. A file-wide flag pairs init with close, so neither can run twice in a row, and
 * registering the module clears it.
 */
#include "sovra/ml_sound.h"

#include <cmath>

#include "audio/sound.h"
#include "sovra/bind.h"

namespace {

bool g_initialized = false;

// A source handle names nothing once its play was released (stopped, or
// played to its end without a loop); the calls on it then do nothing and
// read as 0, so a game may keep the handle of a sound that finished.
constexpr BindHandleKind SOUND = {"sound", MT_SOUND, "sound.close", sound_state};
constexpr BindHandleKind SOURCE = {"source", MT_SOURCE, "sound.close", sound_source_state};

// Both helpers read argument 1, so each function that uses them takes its handle first. Sources go
// through bind_handle_any because a handle whose play has ended must still be accepted, by the
// rule above SOURCE.
SoundHandle check_sound(lua_State* L, const BindFn& fn) { return bind_handle(L, 1, SOUND, fn); }
SourceHandle check_source(lua_State* L, const BindFn& fn) { return bind_handle_any(L, 1, SOURCE, fn); }

// A finite number above lo (from lo with at_least), else the function's bad argument.
float check_number_from(lua_State* L, int idx, float lo, bool at_least, const char* expected, const BindFn& fn) {
    float v = bind_float(L, idx);
    // The comparison is negated so that NaN, which fails both tests, is refused too. Infinity
    // would pass it and needs its own check. With lo at 0, a value of 0 passes when at_least is
    // set and fails when it is not.
    if (!(at_least ? v >= lo : v > lo) || std::isinf(v)) bind_bad_argument(L, fn, idx, expected);
    return v;
}

int l_init(lua_State* L) {
    if (g_initialized) bind_error(L, "sound already initialized");
    sound_init();
    // Set only after sound_init has returned, so the flag never claims a start that did not
    // finish.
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
    bind_push_handle(L, sound_load_stream(luaL_checkstring(L, 1)), SOUND);
    return 1;
}

int l_load_sample(lua_State* L) {
    bind_push_handle(L, sound_load_sample(luaL_checkstring(L, 1)), SOUND);
    return 1;
}

int l_free(lua_State* L) {
    sound_free(check_sound(L, "sound.free"));
    return 0;
}

int l_set_volume(lua_State* L) {
    sound_set_volume(check_sound(L, "sound.set_volume"), bind_float(L, 2));
    return 0;
}

int l_volume(lua_State* L) {
    lua_pushnumber(L, sound_volume(check_sound(L, "sound.volume")));
    return 1;
}

int l_length(lua_State* L) {
    lua_pushnumber(L, sound_length(check_sound(L, "sound.length")));
    return 1;
}

int l_play(lua_State* L) {
    int n = bind_nargs(L, 1, 2, "sound.play");
    SoundHandle h = check_sound(L, "sound.play");
    // The second argument is judged by Lua truth: nil, false or no argument give false, while 0
    // and "" count as true.
    SourceHandle src = sound_play(h, n == 2 && lua_toboolean(L, 2));
    // A play that yields no source gives the script nil instead of a handle, so scripts should
    // test the result before using it.
    if (src == 0)
        lua_pushnil(L);
    else
        bind_push_handle(L, src, SOURCE);
    return 1;
}

int l_set_master_volume(lua_State* L) {
    constexpr BindFn fn("sound.set_master_volume");
    // A master volume of 0 is allowed, unlike a pitch of 0 in l_set_pitch.
    sound_set_master_volume(check_number_from(L, 1, 0.0f, true, "a volume of 0 or more", fn));
    return 0;
}

int l_master_volume(lua_State* L) {
    lua_pushnumber(L, sound_master_volume());
    return 1;
}

int l_pause(lua_State* L) {
    sound_pause(check_source(L, "sound.pause"));
    return 0;
}

int l_resume(lua_State* L) {
    sound_resume(check_source(L, "sound.resume"));
    return 0;
}

int l_stop(lua_State* L) {
    sound_stop(check_source(L, "sound.stop"));
    return 0;
}

int l_set_src_volume(lua_State* L) {
    sound_set_src_volume(check_source(L, "sound.set_src_volume"), bind_float(L, 2));
    return 0;
}

int l_src_volume(lua_State* L) {
    lua_pushnumber(L, sound_src_volume(check_source(L, "sound.src_volume")));
    return 1;
}

int l_set_pitch(lua_State* L) {
    constexpr BindFn fn("sound.set_pitch");
    // Taking the source in its own statement fixes the order: a bad handle is reported before a
    // bad pitch. C++ leaves the order of arguments within one call open.
    SourceHandle src = check_source(L, fn);
    sound_set_pitch(src, check_number_from(L, 2, 0.0f, false, "a pitch above 0", fn));
    return 0;
}

int l_set_pan(lua_State* L) {
    constexpr BindFn fn("sound.set_pan");
    SourceHandle src = check_source(L, fn);
    sound_set_pan(src, bind_float(L, 2));
    return 0;
}

int l_set_pos(lua_State* L) {
    sound_set_pos(check_source(L, "sound.set_pos"), bind_float(L, 2));
    return 0;
}

int l_pos(lua_State* L) {
    // A result of 0 can mean a play at its start or one that is already over.
    lua_pushnumber(L, sound_pos(check_source(L, "sound.pos")));
    return 1;
}

// Sounds and sources share this table, so the source's volume calls carry "src" in their names to
// stay apart from the sound's own. The null pair marks the end.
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
    {"set_master_volume", l_set_master_volume},
    {"master_volume", l_master_volume},
    {"pause", l_pause},
    {"resume", l_resume},
    {"stop", l_stop},
    {"set_src_volume", l_set_src_volume},
    {"src_volume", l_src_volume},
    {"set_pitch", l_set_pitch},
    {"set_pan", l_set_pan},
    {"set_pos", l_set_pos},
    {"pos", l_pos},
    {nullptr, nullptr},
};

}  // namespace

void ml_sound_register(lua_State* L) {
    // The flag is static and outlives an interpreter. Without this reset, sound.init in a new one
    // could raise "sound already initialized".
    g_initialized = false;
    bind_new_handle_metatable(L, SOUND, nullptr);
    bind_new_handle_metatable(L, SOURCE, nullptr);
    bind_register_module(L, "sound", SOUND_FUNCS);
}
