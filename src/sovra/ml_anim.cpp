#include "sovra/ml_anim.h"

#include "gfx/anim.h"
#include "platform/system.h"
#include "sovra/bind.h"
#include "sovra/ml_sprsheet.h"

namespace {

// The instances scripts hold, as handles of this table, opened and closed
// with the module: an instance's pool item is reused after anim.del, its
// handle is not.
HandleTable<Anim*> g_anims;

HandleState anim_state(Handle h) { return g_anims.state(h); }
const BindHandleKind ANIM_KIND = {"anim", MT_ANIM, "anim.close", anim_state};

Anim* check_anim(lua_State* L, int idx, const char* fn) { return *g_anims.get(bind_handle(L, idx, ANIM_KIND, fn)); }

int l_init(lua_State* L) {
    anim_init(luaL_checkstring(L, 1));
    g_anims.open();
    return 0;
}

int l_close(lua_State*) {
    anim_close();
    g_anims.close();
    return 0;
}

int l_new(lua_State* L) {
    Anim* a = anim_new(luaL_checkstring(L, 1));
    Handle h;
    *g_anims.add(&h) = a;
    bind_push_handle(L, h, ANIM_KIND);
    return 1;
}

int l_del(lua_State* L) {
    Handle h = bind_handle(L, 1, ANIM_KIND, "anim.del");
    anim_del(*g_anims.get(h));
    g_anims.remove(h);
    return 0;
}

int l_play(lua_State* L) {
    Anim* a = check_anim(L, 1, "anim.play");
    anim_play(a, luaL_checkstring(L, 2));
    return 0;
}

int l_frame(lua_State* L) {
    lua_pushinteger(L, anim_frame(check_anim(L, 1, "anim.frame"), time_s()));
    return 1;
}

// anim.draw(anim, spr, layer, pos, ...) is sprsheet.draw_anim_centered(spr,
// frame, layer, pos, ...) with the instance's current frame.
int l_draw(lua_State* L) {
    uint32_t frame = anim_frame(check_anim(L, 1, "anim.draw"), time_s());
    lua_remove(L, 1);
    lua_pushinteger(L, frame);
    lua_insert(L, lua_gettop(L) >= 2 ? 2 : lua_gettop(L));
    return ml_sprsheet_draw_anim_centered(L);
}

const luaL_Reg ANIM_FUNCS[] = {
    {"init", l_init}, {"close", l_close}, {"new", l_new},   {"del", l_del},
    {"play", l_play}, {"frame", l_frame}, {"draw", l_draw}, {nullptr, nullptr},
};

}  // namespace

void ml_anim_register(lua_State* L) {
    bind_new_handle_metatable(L, ANIM_KIND, nullptr);
    bind_register_module(L, "anim", ANIM_FUNCS);
}
