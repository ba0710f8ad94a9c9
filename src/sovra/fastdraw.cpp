#include "sovra/fastdraw.h"

#ifdef ZORVEK_LUAJIT

extern "C" {
#include <lauxlib.h>
}

#include "base/log.h"
#include "gfx/gfx_utils.h"
#include "gfx/sprsheet.h"
#include "gfx/video.h"
#include "sovra/bind.h"
#include "sovra/ml_video.h"

// FASTDRAW_LUA: the text of fastdraw.lua, embedded by the build.
#include "fastdraw_lua.h"

namespace {

// --- the C side: plain numbers in, 0 when the item was queued -------------
//
// The Lua side has checked the shapes; these functions check every value
// the C binding would check. A non-zero result sends the call to the C
// binding, so declining is always safe: it only costs the slower path.

// A layer as bind_layer reads it: luaL_checkinteger truncates, so every
// number from 0 up to (not including) LAYER_COUNT is that layer.
bool fast_layer(double layer, uint32_t* out) {
    if (!(layer >= 0.0 && layer < (double)LAYER_COUNT)) return false;  // also NaN
    *out = (uint32_t)layer;
    return true;
}

// The payload of a texture handle userdata (the Lua side has compared its
// metatable with "_TexHandle.mt"). Nothing is queued while the window is
// closed, and a stale handle is left to the C binding, which raises the
// bad-handle error.
bool fast_tex(const void* udata, TexHandle* out) {
    if (!udata || !video_is_open()) return false;
    const TexUdata* u = static_cast<const TexUdata*>(udata);
    if (u->freed || tex_state(u->tex) != HandleState::live) return false;
    *out = u->tex;
    return true;
}

int fd_video_draw_rect(const void* tex, double layer, int has_src, float sl, float st, float sr, float sb, float dl,
                       float dt, float dr, float db, float angle, double r, double g, double b, double a) {
    TexHandle t;
    uint32_t l;
    if (!fast_tex(tex, &t) || !fast_layer(layer, &l)) return 1;
    const Rect src{sl, st, sr, sb}, dst{dl, dt, dr, db};
    video_draw_rect_rotated(t, l, has_src ? &src : nullptr, &dst, bind_pack_color(r, g, b, a), angle);
    return 0;
}

int fd_video_draw_rect_centered(const void* tex, double layer, int has_src, float sl, float st, float sr, float sb,
                                float cx, float cy, float angle, float scale, double r, double g, double b, double a) {
    TexHandle t;
    uint32_t l;
    if (!fast_tex(tex, &t) || !fast_layer(layer, &l)) return 1;
    const Rect src{sl, st, sr, sb};
    gfx_draw_textured_rect(t, l, has_src ? &src : nullptr, Vec2{cx, cy}, bind_pack_color(r, g, b, a), angle, scale);
    return 0;
}

int fd_video_draw_seg(double layer, float x1, float y1, float x2, float y2, double r, double g, double b, double a) {
    uint32_t l;
    if (!video_is_open() || !fast_layer(layer, &l)) return 1;
    const Vec2 p{x1, y1}, q{x2, y2};
    video_draw_line(l, &p, &q, bind_pack_color(r, g, b, a));
    return 0;
}

int fd_video_fill_rect(double layer, float left, float top, float right, float bottom, double r, double g, double b,
                       double a, float angle) {
    uint32_t l;
    if (!video_is_open() || !fast_layer(layer, &l)) return 1;
    const Rect dst{left, top, right, bottom};
    video_fill_rect(l, &dst, bind_pack_color(r, g, b, a), angle);
    return 0;
}

int fd_video_fill_circle(double layer, float cx, float cy, float radius, double r, double g, double b, double a) {
    uint32_t l;
    if (!video_is_open() || !fast_layer(layer, &l)) return 1;
    const Vec2 c{cx, cy};
    video_fill_circle(l, &c, radius, bind_pack_color(r, g, b, a));
    return 0;
}

// A sprite of the open sheet given as a handle userdata's payload (the Lua
// side has compared its metatable with "_SprHandle.mt") or as a name. Only
// a loaded sprite that is not an animation is drawn here: a missing name,
// an animation or a texture still to load ends the program with a fatal
// error naming the script's line, which the C binding raises, not an FFI
// callee.
bool fast_sprite(const void* udata, const char* name, SprHandle* out) {
    if (!video_is_open() || !sprsheet_is_open()) return false;
    SprHandle h;
    if (udata)
        h = *static_cast<const SprHandle*>(udata);
    else if (name && sprsheet_has(name))
        h = sprsheet_get_handle(name);
    else
        return false;
    if (sprsheet_state(h) != HandleState::live) return false;
    const SpriteEntry* e = sprsheet_entry(h);
    if (e->frames >= 2 || !e->loaded) return false;
    *out = h;
    return true;
}

int fd_sprsheet_draw(const void* spr, const char* name, double layer, float left, float top, float right, float bottom,
                     double r, double g, double b, double a) {
    SprHandle h;
    uint32_t l;
    if (!fast_sprite(spr, name, &h) || !fast_layer(layer, &l)) return 1;
    sprsheet_draw_h(h, l, Rect{left, top, right, bottom}, bind_pack_color(r, g, b, a));
    return 0;
}

int fd_sprsheet_draw_centered(const void* spr, const char* name, double layer, float x, float y, float rotation,
                              float scale, double r, double g, double b, double a) {
    SprHandle h;
    uint32_t l;
    if (!fast_sprite(spr, name, &h) || !fast_layer(layer, &l)) return 1;
    sprsheet_draw_centered_h(h, l, Vec2{x, y}, rotation, scale, bind_pack_color(r, g, b, a));
    return 0;
}

// The fast calls, as scripts name them. Each has its C function above
// (fd_<module>_<function>) and its reader in fastdraw.lua; the record of C
// functions handed to the Lua half and the FFI declaration the Lua half
// reads it through are both made from this list and the functions' own
// types, so the two cannot disagree.
#define FASTDRAW_CALLS(X)        \
    X(video, draw_rect)          \
    X(video, draw_rect_centered) \
    X(video, draw_seg)           \
    X(video, fill_rect)          \
    X(video, fill_circle)        \
    X(sprsheet, draw)            \
    X(sprsheet, draw_centered)

struct FastDrawFns {
#define FASTDRAW_FIELD(module, fn) decltype(&fd_##module##_##fn) module##_##fn;
    FASTDRAW_CALLS(FASTDRAW_FIELD)
#undef FASTDRAW_FIELD
};

const FastDrawFns FAST_DRAW_FNS = {
#define FASTDRAW_INIT(module, fn) fd_##module##_##fn,
    FASTDRAW_CALLS(FASTDRAW_INIT)
#undef FASTDRAW_INIT
};

// The C spelling of each parameter type the fast functions use; a type
// missing here does not compile.
template <typename T> const char* ffi_type();
template <> const char* ffi_type<int>() { return "int"; }
template <> const char* ffi_type<float>() { return "float"; }
template <> const char* ffi_type<double>() { return "double"; }
template <> const char* ffi_type<const void*>() { return "const void *"; }
template <> const char* ffi_type<const char*>() { return "const char *"; }

// Adds the declaration of one member of the record, "int (*field)(float, ...);".
template <typename... A> void ffi_member(luaL_Buffer* b, const char* field, int (*)(A...)) {
    const char* types[] = {ffi_type<A>()...};
    luaL_addstring(b, "int (*");
    luaL_addstring(b, field);
    luaL_addstring(b, ")(");
    for (size_t i = 0; i < sizeof...(A); ++i) {
        if (i) luaL_addstring(b, ", ");
        luaL_addstring(b, types[i]);
    }
    luaL_addstring(b, ");\n");
}

}  // namespace

void fastdraw_register(lua_State* L) {
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(FASTDRAW_LUA), sizeof FASTDRAW_LUA - 1, "=[fastdraw]") != 0)
        fatal_error("The compiled drawing path does not load: %s", lua_tostring(L, -1));
    luaL_Buffer decl;
    luaL_buffinit(L, &decl);
#define FASTDRAW_DECLARE(module, fn) ffi_member(&decl, #module "_" #fn, FAST_DRAW_FNS.module##_##fn);
    FASTDRAW_CALLS(FASTDRAW_DECLARE)
#undef FASTDRAW_DECLARE
    luaL_pushresult(&decl);
    lua_pushlightuserdata(L, const_cast<FastDrawFns*>(&FAST_DRAW_FNS));
    const char* const calls[] = {
#define FASTDRAW_NAME(module, fn) #module "." #fn,
        FASTDRAW_CALLS(FASTDRAW_NAME)
#undef FASTDRAW_NAME
    };
    lua_createtable(L, (int)(sizeof calls / sizeof *calls), 0);
    for (size_t i = 0; i < sizeof calls / sizeof *calls; ++i) {
        lua_pushstring(L, calls[i]);
        lua_rawseti(L, -2, (int)i + 1);
    }
    luaL_getmetatable(L, MT_TEX);
    luaL_getmetatable(L, MT_RGBA);
    luaL_getmetatable(L, MT_SPR);
    if (lua_pcall(L, 6, 0, 0) != 0) fatal_error("The compiled drawing path does not start: %s", lua_tostring(L, -1));
}

#else

void fastdraw_register(lua_State*) {}

#endif
