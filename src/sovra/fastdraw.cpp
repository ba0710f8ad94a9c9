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

int fd_draw_rect(const void* tex, double layer, int has_src, float sl, float st, float sr, float sb, float dl, float dt,
                 float dr, float db, float angle, double r, double g, double b, double a) {
    TexHandle t;
    uint32_t l;
    if (!fast_tex(tex, &t) || !fast_layer(layer, &l)) return 1;
    const Rect src{sl, st, sr, sb}, dst{dl, dt, dr, db};
    video_draw_rect_rotated(t, l, has_src ? &src : nullptr, &dst, bind_pack_color(r, g, b, a), angle);
    return 0;
}

int fd_draw_rect_centered(const void* tex, double layer, int has_src, float sl, float st, float sr, float sb, float cx,
                          float cy, float angle, float scale, double r, double g, double b, double a) {
    TexHandle t;
    uint32_t l;
    if (!fast_tex(tex, &t) || !fast_layer(layer, &l)) return 1;
    const Rect src{sl, st, sr, sb};
    gfx_draw_textured_rect(t, l, has_src ? &src : nullptr, Vec2{cx, cy}, bind_pack_color(r, g, b, a), angle, scale);
    return 0;
}

int fd_draw_seg(double layer, float x1, float y1, float x2, float y2, double r, double g, double b, double a) {
    uint32_t l;
    if (!video_is_open() || !fast_layer(layer, &l)) return 1;
    const Vec2 p{x1, y1}, q{x2, y2};
    video_draw_line(l, &p, &q, bind_pack_color(r, g, b, a));
    return 0;
}

int fd_fill_rect(double layer, float left, float top, float right, float bottom, double r, double g, double b, double a,
                 float angle) {
    uint32_t l;
    if (!video_is_open() || !fast_layer(layer, &l)) return 1;
    const Rect dst{left, top, right, bottom};
    video_fill_rect(l, &dst, bind_pack_color(r, g, b, a), angle);
    return 0;
}

int fd_fill_circle(double layer, float cx, float cy, float radius, double r, double g, double b, double a) {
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

// The table handed to the chunk as a light userdata; the chunk declares the
// same record for ffi.cast, so the two must list the same members in the
// same order with the same types.
struct FastDrawFns {
    int (*draw_rect)(const void*, double, int, float, float, float, float, float, float, float, float, float, double,
                     double, double, double);
    int (*draw_rect_centered)(const void*, double, int, float, float, float, float, float, float, float, float, double,
                              double, double, double);
    int (*draw_seg)(double, float, float, float, float, double, double, double, double);
    int (*fill_rect)(double, float, float, float, float, double, double, double, double, float);
    int (*fill_circle)(double, float, float, float, double, double, double, double);
    int (*sprsheet_draw)(const void*, const char*, double, float, float, float, float, double, double, double, double);
    int (*sprsheet_draw_centered)(const void*, const char*, double, float, float, float, float, double, double, double,
                                  double);
};

const FastDrawFns FAST_DRAW_FNS = {
    fd_draw_rect,     fd_draw_rect_centered,    fd_draw_seg, fd_fill_rect, fd_fill_circle,
    fd_sprsheet_draw, fd_sprsheet_draw_centered};

// --- the Lua side ----------------------------------------------------------
//
// Run with (functions, "_TexHandle.mt", "_color_rgba.mt", "_SprHandle.mt",
// video, sprsheet). Each replacement reads the arguments the way the C
// readers of bind.cpp classify them (a vec2 or rect is a table whose length
// is 2 or 4, read with rawget like lua_rawgeti; a colour's fields are read
// like lua_getfield; the optional numbers are taken as bind_tail takes them)
// and accepts only values the C binding converts the same way: real
// numbers, colour tables without a metatable of their own. Anything else
// returns 1 and the wrapper tail-calls the original, whose error then names
// the script's line. Nothing here builds a table or closure per call.
const char FASTDRAW_LUA[] = R"lua(
local fns_ud, TEX_MT, RGBA_MT, SPR_MT, video, sprsheet = ...
-- The C readers take the raw length (lua_objlen); an interpreter built to
-- honour __len for # would read some tables differently, so it keeps the
-- C bindings alone.
if #setmetatable({}, {__len = function() return 1 end}) == 1 then return end
local ffi = require("ffi")
local type, select, rawget, getmetatable = type, select, rawget, getmetatable

local fns = ffi.cast([[const struct {
  int (*draw_rect)(const void *, double, int, float, float, float, float, float, float, float, float, float,
                   double, double, double, double);
  int (*draw_rect_centered)(const void *, double, int, float, float, float, float, float, float, float, float,
                            double, double, double, double);
  int (*draw_seg)(double, float, float, float, float, double, double, double, double);
  int (*fill_rect)(double, float, float, float, float, double, double, double, double, float);
  int (*fill_circle)(double, float, float, float, double, double, double, double);
  int (*sprsheet_draw)(const void *, const char *, double, float, float, float, float, double, double, double, double);
  int (*sprsheet_draw_centered)(const void *, const char *, double, float, float, float, float,
                                double, double, double, double);
} *]], fns_ud)
-- Read once: indexing the record makes a new cdata each time.
local c_draw_rect, c_draw_rect_centered = fns.draw_rect, fns.draw_rect_centered
local c_draw_seg, c_fill_rect, c_fill_circle = fns.draw_seg, fns.fill_rect, fns.fill_circle
local c_sprsheet_draw, c_sprsheet_draw_centered = fns.sprsheet_draw, fns.sprsheet_draw_centered

local function is_tex(t)
  return type(t) == "userdata" and getmetatable(t) == TEX_MT
end

-- The length the C readers see, -1 for anything but a table.
local function len(t)
  if type(t) == "table" then return #t end
  return -1
end

-- The elements of a table of length 2 or 4; nil unless all are numbers.
local function vec2(t)
  local x, y = rawget(t, 1), rawget(t, 2)
  if type(x) == "number" and type(y) == "number" then return x, y end
end

local function rect(t)
  local l, t_, r, b = rawget(t, 1), rawget(t, 2), rawget(t, 3), rawget(t, 4)
  if type(l) == "number" and type(t_) == "number" and type(r) == "number" and type(b) == "number" then
    return l, t_, r, b
  end
end

-- A destination of length n (2 or 4): a vec2 is the rect (x, y, 0, 0).
local function dest(t, n)
  if n == 2 then
    local x, y = vec2(t)
    if x then return x, y, 0, 0 end
  elseif n == 4 then
    return rect(t)
  end
end

-- The channels of a colour table; nil unless r, g, b, a are all numbers.
-- A metatable other than the rgba one could answer a missing field with
-- anything, so such tables take the C path.
local function colour(c)
  if type(c) ~= "table" then return end
  local mt = getmetatable(c)
  if mt ~= nil and mt ~= RGBA_MT then return end
  local r, g, b, a = c.r, c.g, c.b, c.a
  if type(r) == "number" and type(g) == "number" and type(b) == "number" and type(a) == "number" then
    return r, g, b, a
  end
end

-- The colour of a call whose argument number at is an optional colour:
-- white when the call stops before it, nil when it is no colour.
local function opt_colour(n, at, c)
  if n < at then return 1, 1, 1, 1 end
  return colour(c)
end

-- The optional end of a call as bind_tail reads it from the k values
-- t1, t2, t3: up to maxn numbers (d1, d2 where not given), then at most
-- one colour (white where not given), nothing after it.
-- Returns ok, n1, n2, r, g, b, a.
local function tail(maxn, d1, d2, k, t1, t2, t3)
  local cnt = 0
  if k >= 1 and maxn >= 1 and type(t1) == "number" then
    d1, cnt = t1, 1
    if k >= 2 and maxn >= 2 and type(t2) == "number" then d2, cnt = t2, 2 end
  end
  local rest = k - cnt
  if rest == 0 then return true, d1, d2, 1, 1, 1, 1 end
  if rest ~= 1 then return false end
  local c = t3
  if cnt == 0 then c = t1 elseif cnt == 1 then c = t2 end
  local r, g, b, a = colour(c)
  if r == nil then return false end
  return true, d1, d2, r, g, b, a
end

-- video.draw_rect(texture, layer, [src,] dest, [angle,] [colour]): a source
-- is there when argument 3 is a rect and argument 4 a vec2 or rect.
local function draw_rect(n, tex, layer, a3, a4, a5, a6)
  if n < 3 or n > 6 or not is_tex(tex) or type(layer) ~= "number" then return 1 end
  local l3, l4 = len(a3), len(a4)
  local has_src, sl, st, sr, sb, dl, dt, dr, db, k, t1, t2, t3
  if l3 == 4 and (l4 == 2 or l4 == 4) then
    sl, st, sr, sb = rect(a3)
    if sl == nil then return 1 end
    has_src, k, t1, t2, t3 = 1, n - 4, a5, a6, nil
    dl, dt, dr, db = dest(a4, l4)
  else
    has_src, sl, st, sr, sb, k, t1, t2, t3 = 0, 0, 0, 0, 0, n - 3, a4, a5, a6
    dl, dt, dr, db = dest(a3, l3)
  end
  if dl == nil then return 1 end
  local ok, angle, _, r, g, b, a = tail(1, 0, 0, k, t1, t2, t3)
  if not ok then return 1 end
  return c_draw_rect(tex, layer, has_src, sl, st, sr, sb, dl, dt, dr, db, angle, r, g, b, a)
end

-- video.draw_rect_centered(texture, layer, [src,] centre, [angle, [scale,]]
-- [colour]): a source is there when argument 3 is not a vec2.
local function draw_rect_centered(n, tex, layer, a3, a4, a5, a6, a7)
  if n < 3 or n > 7 or not is_tex(tex) or type(layer) ~= "number" then return 1 end
  local has_src, sl, st, sr, sb, cx, cy, k, t1, t2, t3
  if len(a3) == 2 then
    cx, cy = vec2(a3)
    has_src, sl, st, sr, sb, k, t1, t2, t3 = 0, 0, 0, 0, 0, n - 3, a4, a5, a6
    if n == 7 then return 1 end  -- four values after the centre
  elseif len(a3) == 4 and len(a4) == 2 then
    sl, st, sr, sb = rect(a3)
    if sl == nil then return 1 end
    cx, cy = vec2(a4)
    has_src, k, t1, t2, t3 = 1, n - 4, a5, a6, a7
  else
    return 1
  end
  if cx == nil then return 1 end
  local ok, angle, scale, r, g, b, a = tail(2, 0, 1, k, t1, t2, t3)
  if not ok then return 1 end
  return c_draw_rect_centered(tex, layer, has_src, sl, st, sr, sb, cx, cy, angle, scale, r, g, b, a)
end

-- video.draw_seg(layer, from, to [, colour])
local function draw_seg(n, layer, p, q, c)
  if n < 3 or n > 4 or type(layer) ~= "number" or len(p) ~= 2 or len(q) ~= 2 then return 1 end
  local x1, y1 = vec2(p)
  local x2, y2 = vec2(q)
  if x1 == nil or x2 == nil then return 1 end
  local r, g, b, a = opt_colour(n, 4, c)
  if r == nil then return 1 end
  return c_draw_seg(layer, x1, y1, x2, y2, r, g, b, a)
end

-- video.fill_rect(layer, rect [, colour [, angle]])
local function fill_rect(n, layer, box, c, angle)
  if n < 2 or n > 4 or type(layer) ~= "number" or len(box) ~= 4 then return 1 end
  local l, t, rt, bt = rect(box)
  if l == nil then return 1 end
  local r, g, b, a = opt_colour(n, 3, c)
  if r == nil then return 1 end
  if n == 4 then
    if type(angle) ~= "number" then return 1 end
  else
    angle = 0
  end
  return c_fill_rect(layer, l, t, rt, bt, r, g, b, a, angle)
end

-- video.fill_circle(layer, centre, radius [, colour])
local function fill_circle(n, layer, centre, radius, c)
  if n < 3 or n > 4 or type(layer) ~= "number" or len(centre) ~= 2 or type(radius) ~= "number" then return 1 end
  local x, y = vec2(centre)
  if x == nil then return 1 end
  local r, g, b, a = opt_colour(n, 4, c)
  if r == nil then return 1 end
  return c_fill_circle(layer, x, y, radius, r, g, b, a)
end

-- A sprite argument: a handle userdata (handle, nil) or a name (nil, name).
-- A number, which the C binding takes as its text, gives nil, nil.
local function sprite(s)
  if type(s) == "string" then return nil, s end
  if type(s) == "userdata" and getmetatable(s) == SPR_MT then return s, nil end
  return nil, nil
end

-- sprsheet.draw(sprite, layer, dest [, colour])
local function sprsheet_draw(n, spr, layer, d, c)
  if n < 3 or n > 4 or type(layer) ~= "number" then return 1 end
  local handle, name = sprite(spr)
  if handle == nil and name == nil then return 1 end
  local dl, dt, dr, db = dest(d, len(d))
  if dl == nil then return 1 end
  local r, g, b, a = opt_colour(n, 4, c)
  if r == nil then return 1 end
  return c_sprsheet_draw(handle, name, layer, dl, dt, dr, db, r, g, b, a)
end

-- sprsheet.draw_centered(sprite, layer, pos [, rotation [, scale]] [, colour])
local function sprsheet_draw_centered(n, spr, layer, pos, a4, a5, a6)
  if n < 3 or n > 6 or type(layer) ~= "number" or len(pos) ~= 2 then return 1 end
  local handle, name = sprite(spr)
  if handle == nil and name == nil then return 1 end
  local x, y = vec2(pos)
  if x == nil then return 1 end
  local ok, rotation, scale, r, g, b, a = tail(2, 0, 1, n - 3, a4, a5, a6)
  if not ok then return 1 end
  return c_sprsheet_draw_centered(handle, name, layer, x, y, rotation, scale, r, g, b, a)
end

-- Each entry becomes a wrapper that tries the compiled path and otherwise
-- hands the call, unchanged, to the C binding.
local function install(module, name, try)
  local original = module[name]
  module[name] = function(...)
    if try(select("#", ...), ...) ~= 0 then return original(...) end
  end
end
install(video, "draw_rect", draw_rect)
install(video, "draw_rect_centered", draw_rect_centered)
install(video, "draw_seg", draw_seg)
install(video, "fill_rect", fill_rect)
install(video, "fill_circle", fill_circle)
install(sprsheet, "draw", sprsheet_draw)
install(sprsheet, "draw_centered", sprsheet_draw_centered)
)lua";

}  // namespace

void fastdraw_register(lua_State* L) {
    if (luaL_loadbuffer(L, FASTDRAW_LUA, sizeof FASTDRAW_LUA - 1, "=[fastdraw]") != 0)
        fatal_error("The compiled drawing path does not load: %s", lua_tostring(L, -1));
    lua_pushlightuserdata(L, const_cast<FastDrawFns*>(&FAST_DRAW_FNS));
    luaL_getmetatable(L, MT_TEX);
    luaL_getmetatable(L, MT_RGBA);
    luaL_getmetatable(L, MT_SPR);
    lua_getglobal(L, "video");
    lua_getglobal(L, "sprsheet");
    if (lua_pcall(L, 6, 0, 0) != 0) fatal_error("The compiled drawing path does not start: %s", lua_tostring(L, -1));
}

#else

void fastdraw_register(lua_State*) {}

#endif
