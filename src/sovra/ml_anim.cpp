/*
 * Gives scripts engine animation pointers and asks the engine whether each one is live when it
 * comes back, since light userdata carries no type name of its own. Frames are worked out from the
 * clock when asked for, so nothing here has to be called every tick. Drawing rewrites the argument
 * list and hands it to the sprite sheet module.
 */
#include "sovra/ml_anim.h"

#include "gfx/anim.h"
#include "platform/system.h"
#include "sovra/bind.h"
#include "sovra/ml_sprsheet.h"

namespace {

// An instance argument: a light userdata that anim.new handed out and
// anim.del has not yet released.
Anim* check_anim(lua_State* L, int idx, const char* fn) {
    // lua_touserdata also returns an address for full userdata, so the type is tested first and
    // other values become null.
    void* p = lua_islightuserdata(L, idx) ? lua_touserdata(L, idx) : nullptr;
    if (!anim_is_live(p)) bind_error(L, "invalid anim provided to anim.%s", fn);
    return static_cast<Anim*>(p);
}

int l_init(lua_State* L) {
    anim_init(luaL_checkstring(L, 1));
    return 0;
}

int l_close(lua_State*) {
    anim_close();
    return 0;
}

int l_new(lua_State* L) {
    lua_pushlightuserdata(L, anim_new(luaL_checkstring(L, 1)));
    return 1;
}

int l_del(lua_State* L) {
    anim_del(check_anim(L, 1, "del"));
    return 0;
}

int l_play(lua_State* L) {
    Anim* a = check_anim(L, 1, "play");
    anim_play(a, luaL_checkstring(L, 2));
    return 0;
}

int l_frame(lua_State* L) {
    lua_pushinteger(L, anim_frame(check_anim(L, 1, "frame"), time_s()));
    return 1;
}

// anim.draw(anim, spr, layer, pos, ...) is sprsheet.draw_anim_centered(spr,
// frame, layer, pos, ...) with the instance's current frame.
int l_draw(lua_State* L) {
    uint32_t frame = anim_frame(check_anim(L, 1, "draw"), time_s());
    lua_remove(L, 1);
    lua_pushinteger(L, frame);
    // (anim, spr, layer, pos) is now (spr, layer, pos, frame), and the insert makes it (spr,
    // frame, layer, pos). Without spr the frame stands alone and index 2 would not exist.
    lua_insert(L, lua_gettop(L) >= 2 ? 2 : lua_gettop(L));
    return ml_sprsheet_draw_anim_centered(L);
}

const luaL_Reg ANIM_FUNCS[] = {
    {"init", l_init}, {"close", l_close}, {"new", l_new},   {"del", l_del},
    {"play", l_play}, {"frame", l_frame}, {"draw", l_draw}, {nullptr, nullptr},
};

}  // namespace

void ml_anim_register(lua_State* L) { bind_register_module(L, "anim", ANIM_FUNCS); }
