/*
 * Hands script calls on to the effects engine after converting their arguments, and keeps no state
 * of its own. Scripts are expected to bracket their use with init and close and to call update
 * themselves, since nothing here calls it for them.
 */
#include "sovra/ml_mfx.h"

#include "game/mfx.h"
#include "sovra/bind.h"

namespace {

int l_init(lua_State* L) {
    mfx_init(luaL_checkstring(L, 1));
    return 0;
}

int l_close(lua_State*) {
    mfx_close();
    return 0;
}

int l_update(lua_State*) {
    mfx_update();
    return 0;
}

// trigger(name [, pos [, dir]]); with four or more arguments nothing runs.
int l_trigger(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    int n = lua_gettop(L);
    // The count includes an explicit nil, so trigger("x", nil) goes to bind_vec2 and not to the
    // plain call. With trigger("x", pos) the direction defaults to 0.
    if (n == 1) {
        mfx_trigger(name);
    } else if (n == 2 || n == 3) {
        Vec2 pos = bind_vec2(L, 2, BindFn("mfx.trigger", "bad arguments to %s"));
        mfx_trigger_ex(name, pos, bind_opt_float(L, 3, 0.0f));
    }
    return 0;
}

int l_snd_volume(lua_State* L) {
    lua_pushnumber(L, mfx_snd_volume());
    return 1;
}

int l_snd_set_volume(lua_State* L) {
    mfx_snd_set_volume(bind_float(L, 1));
    return 0;
}

int l_snd_play(lua_State* L) {
    mfx_snd_play(luaL_checkstring(L, 1));
    return 0;
}

int l_snd_ambient(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    mfx_snd_ambient(name, bind_float(L, 2));
    return 0;
}

const luaL_Reg MFX_FUNCS[] = {
    {"init", l_init},
    {"close", l_close},
    {"update", l_update},
    {"trigger", l_trigger},
    {"snd_volume", l_snd_volume},
    {"snd_set_volume", l_snd_set_volume},
    {"snd_play", l_snd_play},
    {"snd_ambient", l_snd_ambient},
    {nullptr, nullptr},
};

}  // namespace

void ml_mfx_register(lua_State* L) { bind_register_module(L, "mfx", MFX_FUNCS); }
