/*
 * Lets scripts look up and draw the sprites of the open sprite sheet. Each lookup or draw call
 * first turns its sprite argument, a name or a handle, into a SprHandle. The lookups then return a
 * texture with its rectangle, or a frame count, while the draw calls read layer, place and tint
 * and pass them to the sheet code. No call names a sheet, so init and close act on the one that
 * all the others use.
 */
#include "sovra/ml_sprsheet.h"

#include "gfx/sprsheet.h"
#include "sovra/bind.h"
#include "sovra/ml_video.h"

namespace {

const BindHandleKind SPR_KIND = {"sprite", MT_SPR, "sprsheet.close", sprsheet_state};

// A sprite argument: a name (a number passes as its text) or a handle of
// the open sheet.
SprHandle check_spr(lua_State* L, int idx, const BindFn& fn) {
    // A number is looked up by its text, so 12 finds the sprite named "12". lua_tostring also
    // changes that stack slot into a string, which is harmless as the argument is not read again
    // as a number.
    if (lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER)
        return sprsheet_get_handle(lua_tostring(L, idx));
    return bind_handle(L, idx, SPR_KIND, fn);
}

// Frames are passed on as given, with no shift from Lua's habit of counting from 1.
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
    bind_push_handle(L, h, SPR_KIND);
    return 1;
}

int l_get(lua_State* L) {
    TexHandle tex;
    Rect r;
    // One call fills both outputs, which go back to the script as two results: the texture, then
    // the rectangle within it.
    sprsheet_get_h(check_spr(L, 1, BindFn("sprsheet.get")), &tex, &r);
    sovra_push_tex(L, tex);
    sovra_push_rect(L, r.left, r.top, r.right, r.bottom);
    return 2;
}

int l_get_anim(lua_State* L) {
    SprHandle h = check_spr(L, 1, BindFn("sprsheet.get_anim"));
    TexHandle tex;
    Rect r;
    sprsheet_get_anim_h(h, check_frame(L, 2), &tex, &r);
    sovra_push_tex(L, tex);
    sovra_push_rect(L, r.left, r.top, r.right, r.bottom);
    return 2;
}

int l_anim_frames(lua_State* L) {
    lua_pushinteger(L, sprsheet_get_anim_frames_h(check_spr(L, 1, BindFn("sprsheet.anim_frames"))));
    return 1;
}

// The drawing functions' argument errors read "bad arguments to sprsheet.<fn>".
constexpr BindFn draw_fn(const char* name) { return BindFn::one_text(name, "bad arguments to %s"); }

// dest is a vec2 (drawn at the sprite's scaled size) or a rect.
int l_draw(lua_State* L) {
    static const BindFn FN = draw_fn("sprsheet.draw");
    int n = bind_nargs(L, 3, 4, FN);
    // The sprite is checked under the plain function name, so its errors differ in form from those
    // raised through FN.
    SprHandle h = check_spr(L, 1, BindFn("sprsheet.draw"));
    uint32_t layer = bind_layer(L, 2, FN);
    Rect dest = bind_dest(L, 3, FN);
    // bind_nargs has limited n to 3 or 4, so 4 means a colour was given. Otherwise white leaves
    // the sprite's own colours unchanged.
    sprsheet_draw_h(h, layer, dest, n == 4 ? bind_color(L, 4, FN) : COLOR_WHITE);
    return 0;
}

int l_draw_anim(lua_State* L) {
    static const BindFn FN = draw_fn("sprsheet.draw_anim");
    int n = bind_nargs(L, 4, 5, FN);
    SprHandle h = check_spr(L, 1, BindFn("sprsheet.draw_anim"));
    // The frame takes second place, which moves layer, dest and colour one index up from l_draw.
    uint32_t frame = check_frame(L, 2);
    uint32_t layer = bind_layer(L, 3, FN);
    Rect dest = bind_dest(L, 4, FN);
    sprsheet_draw_anim_h(h, frame, layer, dest, n == 5 ? bind_color(L, 5, FN) : COLOR_WHITE);
    return 0;
}

// The centred functions end in [rotation, [scale,]] [colour].
int l_draw_centered(lua_State* L) {
    static const BindFn FN = draw_fn("sprsheet.draw_centered");
    bind_nargs(L, 3, 6, FN);
    SprHandle h = check_spr(L, 1, BindFn("sprsheet.draw_centered"));
    uint32_t layer = bind_layer(L, 2, FN);
    Vec2 pos = bind_vec2(L, 3, FN);
    // These defaults stand for whatever the caller leaves out: rotation 0, scale 1 and a white
    // tint. With 0.5 as the only extra argument, tail becomes {0.5, 1}; with only a colour, both
    // numbers stay as they are.
    float tail[2] = {0.0f, 1.0f};
    Color tint = COLOR_WHITE;
    bind_tail(L, 4, 2, tail, &tint, FN);
    sprsheet_draw_centered_h(h, layer, pos, tail[0], tail[1], tint);
    return 0;
}

const luaL_Reg SPRSHEET_FUNCS[] = {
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

// This one sits outside the anonymous namespace so that anim.draw can call it too. It reads by
// fixed stack index, so any caller must lay out sprite, frame, layer and position from index 1.
int ml_sprsheet_draw_anim_centered(lua_State* L) {
    static const BindFn FN = draw_fn("sprsheet.draw_anim_centered");
    // The limit of 7 is the four required arguments plus rotation, scale and colour.
    bind_nargs(L, 4, 7, FN);
    SprHandle h = check_spr(L, 1, BindFn("sprsheet.draw_anim_centered"));
    uint32_t frame = check_frame(L, 2);
    uint32_t layer = bind_layer(L, 3, FN);
    Vec2 pos = bind_vec2(L, 4, FN);
    float tail[2] = {0.0f, 1.0f};
    Color tint = COLOR_WHITE;
    bind_tail(L, 5, 2, tail, &tint, FN);
    sprsheet_draw_anim_centered_h(h, frame, layer, pos, tail[0], tail[1], tint);
    return 0;
}

void ml_sprsheet_register(lua_State* L) {
    bind_new_handle_metatable(L, SPR_KIND, nullptr);
    bind_register_module(L, "sprsheet", SPRSHEET_FUNCS);
}
