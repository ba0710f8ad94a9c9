#include "sovra/ml_particles.h"

#include "gfx/particles.h"
#include "platform/system.h"
#include "sovra/bind.h"

namespace {

int l_init(lua_State* L) {
    const char* prefix = luaL_checkstring(L, 1);
    lua_Integer layer = luaL_checkinteger(L, 2);
    if (layer < 0 || layer >= (lua_Integer)LAYER_COUNT) bind_error(L, "bad layer");
    particles_init(prefix, (int32_t)layer);
    return 0;
}

int l_close(lua_State*) {
    particles_close();
    return 0;
}

int l_spawn(lua_State* L) {
    int n = bind_nargs(L, 2, 3, "particles.spawn");
    const char* name = luaL_checkstring(L, 1);
    Vec2 pos;
    if (!sovra_get_vec2(L, 2, &pos)) bind_error(L, "bad pos");
    float dir = n == 3 ? (float)luaL_checknumber(L, 3) : 0.0f;
    particles_spawn(name, pos, dir);
    return 0;
}

int l_update(lua_State* L) {
    int n = bind_nargs(L, 0, 1, "particles.update");
    particles_update(n == 1 ? (float)luaL_checknumber(L, 1) : time_ms() / 1000.0f);
    return 0;
}

int l_draw(lua_State*) {
    particles_draw();
    return 0;
}

const luaL_Reg FUNCS[] = {
    {"init", l_init}, {"close", l_close}, {"spawn", l_spawn}, {"update", l_update}, {"draw", l_draw}, {nullptr, nullptr},
};

}  // namespace

void ml_particles_register(lua_State* L) { bind_register_module(L, "particles", FUNCS); }
