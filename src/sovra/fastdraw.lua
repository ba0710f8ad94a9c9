-- The Lua half of the compiled drawing path (see fastdraw.h): one reader
-- per fast call, which classifies the arguments the way the C readers of
-- bind.cpp do and hands plain numbers to the C function, or returns 1 so
-- that the C binding takes the call.
--
-- Run once by fastdraw_register with (declaration, functions, calls,
-- "_TexHandle.mt", "_color_rgba.mt", "_SprHandle.mt"): the FFI declaration
-- of the record of C functions, the record as a light userdata, and the
-- calls it holds ("video.draw_rect", ...), in the record's order. Both the
-- record and its declaration are made in C from one list, so this file
-- names no C type.
--
-- A vec2 or rect is a table whose length is 2 or 4, read with rawget like
-- lua_rawgeti; a colour's fields are read like lua_getfield; the optional
-- numbers are taken as bind_tail takes them. Only values the C binding
-- converts the same way pass: real numbers, colour tables without a
-- metatable of their own. Anything else returns 1 and the wrapper
-- tail-calls the original, whose error then names the script's line.
-- Nothing here builds a table or closure per call.
local declaration, fns_ud, calls, TEX_MT, RGBA_MT, SPR_MT = ...
-- The C readers take the raw length (lua_objlen); an interpreter built to
-- honour __len for # would read some tables differently, so it keeps the
-- C bindings alone.
if #setmetatable({}, {__len = function() return 1 end}) == 1 then return end
local ffi = require("ffi")
local type, select, rawget, getmetatable = type, select, rawget, getmetatable

local fns = ffi.cast("const struct {\n" .. declaration .. "} *", fns_ud)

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

-- A sprite argument: a handle userdata (handle, nil) or a name (nil, name).
-- A number, which the C binding takes as its text, gives nil, nil.
local function sprite(s)
  if type(s) == "string" then return nil, s end
  if type(s) == "userdata" and getmetatable(s) == SPR_MT then return s, nil end
  return nil, nil
end

-- The readers, under the names of the calls they serve. Each is called
-- with its C function, the argument count and the arguments.
local readers = {video = {}, sprsheet = {}}

-- video.draw_rect(texture, layer, [src,] dest, [angle,] [colour]): a source
-- is there when argument 3 is a rect and argument 4 a vec2 or rect.
function readers.video.draw_rect(c, n, tex, layer, a3, a4, a5, a6)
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
  return c(tex, layer, has_src, sl, st, sr, sb, dl, dt, dr, db, angle, r, g, b, a)
end

-- video.draw_rect_centered(texture, layer, [src,] centre, [angle, [scale,]]
-- [colour]): a source is there when argument 3 is not a vec2.
function readers.video.draw_rect_centered(c, n, tex, layer, a3, a4, a5, a6, a7)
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
  return c(tex, layer, has_src, sl, st, sr, sb, cx, cy, angle, scale, r, g, b, a)
end

-- video.draw_seg(layer, from, to [, colour])
function readers.video.draw_seg(c, n, layer, p, q, col)
  if n < 3 or n > 4 or type(layer) ~= "number" or len(p) ~= 2 or len(q) ~= 2 then return 1 end
  local x1, y1 = vec2(p)
  local x2, y2 = vec2(q)
  if x1 == nil or x2 == nil then return 1 end
  local r, g, b, a = opt_colour(n, 4, col)
  if r == nil then return 1 end
  return c(layer, x1, y1, x2, y2, r, g, b, a)
end

-- video.fill_rect(layer, rect [, colour [, angle]])
function readers.video.fill_rect(c, n, layer, box, col, angle)
  if n < 2 or n > 4 or type(layer) ~= "number" or len(box) ~= 4 then return 1 end
  local l, t, rt, bt = rect(box)
  if l == nil then return 1 end
  local r, g, b, a = opt_colour(n, 3, col)
  if r == nil then return 1 end
  if n == 4 then
    if type(angle) ~= "number" then return 1 end
  else
    angle = 0
  end
  return c(layer, l, t, rt, bt, r, g, b, a, angle)
end

-- video.fill_circle(layer, centre, radius [, colour])
function readers.video.fill_circle(c, n, layer, centre, radius, col)
  if n < 3 or n > 4 or type(layer) ~= "number" or len(centre) ~= 2 or type(radius) ~= "number" then return 1 end
  local x, y = vec2(centre)
  if x == nil then return 1 end
  local r, g, b, a = opt_colour(n, 4, col)
  if r == nil then return 1 end
  return c(layer, x, y, radius, r, g, b, a)
end

-- sprsheet.draw(sprite, layer, dest [, colour])
function readers.sprsheet.draw(c, n, spr, layer, d, col)
  if n < 3 or n > 4 or type(layer) ~= "number" then return 1 end
  local handle, name = sprite(spr)
  if handle == nil and name == nil then return 1 end
  local dl, dt, dr, db = dest(d, len(d))
  if dl == nil then return 1 end
  local r, g, b, a = opt_colour(n, 4, col)
  if r == nil then return 1 end
  return c(handle, name, layer, dl, dt, dr, db, r, g, b, a)
end

-- sprsheet.draw_centered(sprite, layer, pos [, rotation [, scale]] [, colour])
function readers.sprsheet.draw_centered(c, n, spr, layer, pos, a4, a5, a6)
  if n < 3 or n > 6 or type(layer) ~= "number" or len(pos) ~= 2 then return 1 end
  local handle, name = sprite(spr)
  if handle == nil and name == nil then return 1 end
  local x, y = vec2(pos)
  if x == nil then return 1 end
  local ok, rotation, scale, r, g, b, a = tail(2, 0, 1, n - 3, a4, a5, a6)
  if not ok then return 1 end
  return c(handle, name, layer, x, y, rotation, scale, r, g, b, a)
end

-- Each call becomes a wrapper that tries the compiled path and otherwise
-- hands the call, unchanged, to the C binding. The C function is read from
-- the record once: indexing the record makes a new cdata each time.
local function install(module, name, try, c)
  local original = module[name]
  module[name] = function(...)
    if try(c, select("#", ...), ...) ~= 0 then return original(...) end
  end
end
for i = 1, #calls do
  local module, name = calls[i]:match("^(%w+)%.([%w_]+)$")
  local try = readers[module][name]
  if try == nil then error("no reader for " .. calls[i]) end
  install(_G[module], name, try, fns[module .. "_" .. name])
  readers[module][name] = nil
end
-- A reader no C function serves would never run.
for module, left in pairs(readers) do
  local name = next(left)
  if name then error("no C function for " .. module .. "." .. name) end
end
