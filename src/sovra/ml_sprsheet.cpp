#include "sovra/ml_sprsheet.h"

#include "gfx/sprsheet.h"
#include "sovra/bind.h"
#include "sovra/ml_video.h"

namespace {

const char* const MT = "_SprHandle.mt";

// A sprite argument: a name (a number passes as its text) or a handle
// userdata. Handles are checked against the loaded entries.
SprHandle check_spr(lua_State* L, int idx, const char* fn) {
    if (lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER)
        return sprsheet_get_handle(lua_tostring(L, idx));
    SprHandle h = *bind_check_udata<SprHandle>(L, idx, MT);
    if (h >= sprsheet_count()) bind_error(L, "invalid sprite handle provided to sprsheet.%s", fn);
    return h;
}

// Layers outside the 16 video layers are refused like any other bad
// argument: the video queue has no room for them.
uint32_t check_layer(lua_State* L, int idx, const char* msg) {
    lua_Integer l = luaL_checkinteger(L, idx);
    if (l < 0 || l >= (lua_Integer)LAYER_COUNT) bind_error(L, "%s", msg);
    return (uint32_t)l;
}

uint32_t check_frame(lua_State* L, int idx) { return (uint32_t)luaL_checkinteger(L, idx); }

int l_init(lua_State* L) {
    sprsheet_init(luaL_checkstring(L, 1));
    return 0;
}

int l_close(lua_State*) {
    sprsheet_close();
    return 0;
}

int l_get_handle(lua_State* L) {
    SprHandle h = sprsheet_get_handle(luaL_checkstring(L, 1));
    bind_push_udata<SprHandle>(L, h, MT);
    return 1;
}

int l_get(lua_State* L) {
    TexHandle tex;
    Rect r;
    sprsheet_get_h(check_spr(L, 1, "get"), &tex, &r);
    sovra_push_tex(L, tex);
    sovra_push_rect(L, r.left, r.top, r.right, r.bottom);
    return 2;
}

int l_get_anim(lua_State* L) {
    SprHandle h = check_spr(L, 1, "get_anim");
    TexHandle tex;
    Rect r;
    sprsheet_get_anim_h(h, check_frame(L, 2), &tex, &r);
    sovra_push_tex(L, tex);
    sovra_push_rect(L, r.left, r.top, r.right, r.bottom);
    return 2;
}

int l_anim_frames(lua_State* L) {
    lua_pushinteger(L, sprsheet_get_anim_frames_h(check_spr(L, 1, "anim_frames")));
    return 1;
}

// dest: a vec2 (drawn at the sprite's scaled size) or a rect.
bool get_dest(lua_State* L, int idx, Rect* out) {
    Vec2 p;
    if (sovra_get_vec2(L, idx, &p)) {
        *out = {p.x, p.y, 0.0f, 0.0f};
        return true;
    }
    return sovra_get_rect(L, idx, out);
}

int l_draw(lua_State* L) {
    const char* msg = "bad arguments to sprsheet.draw";
    int n = lua_gettop(L);
    if (n < 3 || n > 4) bind_error(L, "%s", msg);
    SprHandle h = check_spr(L, 1, "draw");
    uint32_t layer = check_layer(L, 2, msg);
    Rect dest;
    Color tint = COLOR_WHITE;
    if (!get_dest(L, 3, &dest) || (n == 4 && !sovra_get_color(L, 4, &tint))) bind_error(L, "%s", msg);
    sprsheet_draw_h(h, layer, dest, tint);
    return 0;
}

int l_draw_anim(lua_State* L) {
    const char* msg = "bad arguments to sprsheet.draw_anim";
    int n = lua_gettop(L);
    if (n < 4 || n > 5) bind_error(L, "%s", msg);
    SprHandle h = check_spr(L, 1, "draw_anim");
    uint32_t frame = check_frame(L, 2);
    uint32_t layer = check_layer(L, 3, msg);
    Rect dest;
    Color tint = COLOR_WHITE;
    if (!get_dest(L, 4, &dest) || (n == 5 && !sovra_get_color(L, 5, &tint))) bind_error(L, "%s", msg);
    sprsheet_draw_anim_h(h, frame, layer, dest, tint);
    return 0;
}

// The optional tail after pos: [rotation, [scale]], [color].
void read_tail(lua_State* L, int first, int n, const char* msg, float* rot, float* scale, Color* tint) {
    int k = n - first + 1;
    *rot = 0.0f;
    *scale = 1.0f;
    *tint = COLOR_WHITE;
    bool ok = true;
    if (k == 1) {
        if (lua_type(L, first) == LUA_TNUMBER)
            *rot = (float)lua_tonumber(L, first);
        else
            ok = sovra_get_color(L, first, tint);
    } else if (k == 2) {
        ok = lua_type(L, first) == LUA_TNUMBER;
        *rot = (float)lua_tonumber(L, first);
        if (lua_type(L, first + 1) == LUA_TNUMBER)
            *scale = (float)lua_tonumber(L, first + 1);
        else
            ok = ok && sovra_get_color(L, first + 1, tint);
    } else if (k == 3) {
        ok = lua_type(L, first) == LUA_TNUMBER && lua_type(L, first + 1) == LUA_TNUMBER &&
             sovra_get_color(L, first + 2, tint);
        *rot = (float)lua_tonumber(L, first);
        *scale = (float)lua_tonumber(L, first + 1);
    }
    if (!ok) bind_error(L, "%s", msg);
}

int l_draw_centered(lua_State* L) {
    const char* msg = "bad arguments to sprsheet.draw_centered";
    int n = lua_gettop(L);
    if (n < 3 || n > 6) bind_error(L, "%s", msg);
    SprHandle h = check_spr(L, 1, "draw_centered");
    uint32_t layer = check_layer(L, 2, msg);
    Vec2 pos;
    if (!sovra_get_vec2(L, 3, &pos)) bind_error(L, "%s", msg);
    float rot, scale;
    Color tint;
    read_tail(L, 4, n, msg, &rot, &scale, &tint);
    sprsheet_draw_centered_h(h, layer, pos, rot, scale, tint);
    return 0;
}

const luaL_Reg FUNCS[] = {
    {"init", l_init},
    {"close", l_close},
    {"get_handle", l_get_handle},
    {"get", l_get},
    {"get_anim", l_get_anim},
    {"anim_frames", l_anim_frames},
    {"draw", l_draw},
    {"draw_anim", l_draw_anim},
    {"draw_centered", l_draw_centered},
    {"draw_anim_centered", ml_sprsheet_draw_anim_centered},
    {nullptr, nullptr},
};

}  // namespace

int ml_sprsheet_draw_anim_centered(lua_State* L) {
    const char* msg = "bad arguments to sprsheet.draw_anim_centered";
    int n = lua_gettop(L);
    if (n < 4 || n > 7) bind_error(L, "%s", msg);
    SprHandle h = check_spr(L, 1, "draw_anim_centered");
    uint32_t frame = check_frame(L, 2);
    uint32_t layer = check_layer(L, 3, msg);
    Vec2 pos;
    if (!sovra_get_vec2(L, 4, &pos)) bind_error(L, "%s", msg);
    float rot, scale;
    Color tint;
    read_tail(L, 5, n, msg, &rot, &scale, &tint);
    sprsheet_draw_anim_centered_h(h, frame, layer, pos, rot, scale, tint);
    return 0;
}

void ml_sprsheet_register(lua_State* L) {
    bind_new_metatable(L, MT, nullptr);
    bind_register_module(L, "sprsheet", FUNCS);
}
