/*
 * Checks script arguments and hands them on to the engine's particle functions, keeping no state
 * of its own. Only spawn asks first whether init has opened the system and raises a script error
 * if not.
 */
#include "sovra/ml_particles.h"

#include "gfx/particles.h"
#include "platform/system.h"
#include "sovra/bind.h"

namespace {

int l_init(lua_State* L) {
    const char* prefix = luaL_checkstring(L, 1);
    uint32_t layer = bind_layer(L, 2, BindFn("particles.init", "bad layer"));
    particles_init(prefix, (int32_t)layer);
    return 0;
}

int l_close(lua_State*) {
    particles_close();
    return 0;
}

int l_spawn(lua_State* L) {
    bind_nargs(L, 2, 3, "particles.spawn");
    if (!particles_is_open()) bind_error(L, "particles.spawn called before particles.init");
    const char* name = luaL_checkstring(L, 1);
    Vec2 pos = bind_vec2(L, 2, BindFn("particles.spawn", "bad pos"));
    particles_spawn(name, pos, bind_opt_float(L, 3, 0.0f));
    return 0;
}

int l_update(lua_State* L) {
    bind_nargs(L, 0, 1, "particles.update");
    // With no argument the clock's milliseconds are passed as seconds: 2500 becomes 2.5. The
    // default is thus a point in time, not the length of a frame.
    particles_update(bind_opt_float(L, 1, time_ms() / 1000.0f));
    return 0;
}

int l_draw(lua_State*) {
    particles_draw();
    return 0;
}

const luaL_Reg PARTICLES_FUNCS[] = {
    {"init", l_init},     {"close", l_close}, {"spawn", l_spawn},
    {"update", l_update}, {"draw", l_draw},   {nullptr, nullptr},
};

}  // namespace

void ml_particles_register(lua_State* L) { bind_register_module(L, "particles", PARTICLES_FUNCS); }
