-- The script-API fuzzer's game: random calls of every documented function
-- with random arguments, each written to the trace (and flushed) before it
-- is made, so a crash leaves the call that caused it as the trace's last
-- line. Run by tests/fuzz/apifuzz.py, which writes apifuzz_api.lua (the
-- documented functions and their parameter names) beside this file and
-- passes: seed, seconds, most calls, trace path.
--
-- Every call is protected (pcall), and so is the body of every callback the
-- fuzzer hands out: a script error is an answer, not a fault. What is a
-- fault is decided by the driver from how the process ended.
local API = require("apifuzz_api")
local seed, seconds, max_calls, trace_path = tonumber(argv[2]), tonumber(argv[3]), tonumber(argv[4]), argv[5]
math.randomseed(seed)
local R = math.random
local unpack, pcall, type, tostring = unpack, pcall, type, tostring
local clock = os.clock

local trace = assert(io.open(trace_path, "w"))
local deadline = clock() + seconds
local calls = 0
local function over() return calls >= max_calls or clock() >= deadline end

-- Values calls gave back (handles and tables), each with a label for the
-- trace ("H12<tex.load>": given by call 12, a tex.load); a freed handle
-- stays here, so it is used again after it was freed.
local pool, handles, labels = {}, {}, setmetatable({}, {__mode = "k"})
local function keep(v, from)
  local t = type(v)
  if t ~= "userdata" and t ~= "table" then return end
  if labels[v] then return end
  local at = #pool < 300 and #pool + 1 or R(300)
  pool[at] = v
  if t == "userdata" then handles[#handles < 100 and #handles + 1 or R(100)] = v end
  labels[v] = "H" .. calls .. "<" .. from .. ">"
end

local NUMBERS = {0, 1, -1, 0.5, 2, 3, 15, 16, 255, 256, 1000, 1e6, 1e9, 2^31, 2^31 - 1, -2^31, 2^32, 2^32 + 1,
                 2^53, -2^63, 1e308, -1e308, 1e-7, 1e-320, 0 / 0, 1 / 0, -1 / 0, 81.666, 169.5, -5, 4294967297}
local function number()
  local k = R(4)
  if k == 1 then return NUMBERS[R(#NUMBERS)] end
  if k == 2 then return R(-20, 40) end
  if k == 3 then return (R() - 0.5) * 2000 end
  return R(0, 15)
end

local STRINGS = {"", "x", "a.b", "main.lua", "%s%s%n", "\0", "\255\254\253", "é漢字", "../../../../etc/passwd",
                 "http://127.0.0.1:1/", "gui", "plain", "default", "0,0,16,16", "(a b)", "(", string.rep("w", 3000)}
local function str()
  if R(3) == 1 then return API.files[R(#API.files)] end
  if R(4) == 1 then return API.words[R(#API.words)] end
  return STRINGS[R(#STRINGS)]
end

local call_random
-- A callback: a few random calls of its own (while the run lasts and calls
-- nest no deeper than twice), then a random result. It never raises.
local function callback(depth)
  local result_kind = R(4)
  return function(...)
    if over() then return nil end
    if depth < 2 then
      for _ = 1, R(0, 3) do call_random(depth + 1) end
    end
    if result_kind == 1 then return true elseif result_kind == 2 then return nil end
    return false
  end
end

local value
local function shape()
  local k = R(8)
  if k == 1 then return vec2(number(), number()) end
  if k == 2 then return rect(number(), number(), number(), number()) end
  if k == 3 then return rgba(R(), R(), R(), R()) end
  if k == 4 then return hsva(R(), R(), R(), number()) end
  if k == 5 then return {number(), number()} end
  if k == 6 then return {number(), number(), number(), number()} end
  if k == 7 then return {r = number(), g = R(), b = R(), a = R()} end
  return vec2(R(0, 320), R(0, 240))
end

local function tbl(depth)
  local k = R(6)
  if k == 1 then return {} end
  if k == 2 and depth < 3 then
    local t = {}
    for i = 1, R(0, 6) do t[i] = value(depth + 1) end
    return t
  end
  if k == 3 and depth < 3 then
    -- a state table, a description, an mml tree: named fields
    local t = {}
    for _ = 1, R(0, 5) do t[API.words[R(#API.words)]] = value(depth + 1) end
    return t
  end
  if k == 4 then return {[1e6] = 1, [0] = 2, [-1] = 3} end
  if k == 5 then return {name = str(), value = number(), str()} end
  return {"a", "b", str()}
end

-- A state table: some of the callbacks the state stack calls, and now and
-- then a field that is no function.
local STATE_NAMES = {"one", "two", "three"}
local STATE_FIELDS = {"init", "close", "preenter", "enter", "leave", "postleave", "update", "render", "save", "load"}
local function state(depth)
  local t = {}
  for _, f in ipairs(STATE_FIELDS) do
    local k = R(6)
    if k <= 2 then t[f] = callback(depth) elseif k == 3 then t[f] = value(depth + 1) end
  end
  return t
end

function value(depth)
  local k = R(100)
  if k <= 25 then return number() end
  if k <= 40 then return str() end
  if k <= 60 and #pool > 0 then return pool[R(#pool)] end
  if k <= 75 then return shape() end
  if k <= 80 then return nil end
  if k <= 84 then return R(2) == 1 end
  if k <= 92 then return tbl(depth) end
  return callback(depth)
end

-- A handle of the pool (any userdata calls gave back, live or freed).
local function handle(depth)
  if #handles == 0 then return value(depth) end
  return handles[R(#handles)]
end
local function words(list, kind)
  local t = {}
  for w in list:gmatch("%S+") do t[w] = kind end
  return t
end
-- A value for a parameter of this name: of the kind the name says, most of
-- the time, so calls get past their first check and reach the engine.
local BY_NAME = {
  path = function() return API.files[R(#API.files)] end,
  layer = function() return R(0, 15) end,
  frame = function() return R(0, 13) end,  -- the demo's animation has 14 frames
  f = callback, callback = callback, fn = callback,
  name = function() return API.names[R(#API.names)] end,
  spr = function() return API.names[R(#API.names)] end,
  state = state,
  flag = function() return R(2) == 1 end,
  options = function(depth) return tbl(depth) end,
}
for k, g in pairs(words("s text str title key url prefix lang seq data content_type ch names", str)) do
  BY_NAME[k] = g
end
for k, g in pairs(words("i n x y w h width height vwidth vheight cell_size size count seed min max t value "
                        .. "volume level scale angle rotation radius ms seconds factor zoom time code index mask "
                        .. "tile tileset tile_w tile_h layers solid page_width page_height connect_seconds "
                        .. "low_speed_bytes low_speed_seconds k b o direction dir mode", number)) do
  BY_NAME[k] = g
end
for k, g in pairs(words("tex font sound src world obj anim map ctx var style tree body joint shape", handle)) do
  BY_NAME[k] = g
end
for k, g in pairs(words("colour color pos centre dest r p p1 p2 p3 q1 q2 a from to offset topleft bottomright viewport "
                        .. "still moving v screen_rect m position point impulse gravity force", shape)) do
  BY_NAME[k] = g
end
-- A sprite name that is not in the sheet, or of an image where an animation
-- is wanted or the other way round, is a documented fatal error: the sprite
-- calls are given the right names nearly always.
local function argument(pname, depth, entry)
  if (pname == "spr" or pname == "name") and entry.sprites and R(50) > 1 then
    return entry.sprites[R(#entry.sprites)]
  end
  -- the state calls share three names, so pushes find what was registered
  if entry.states and R(10) > 1 then
    if pname == "name" then return STATE_NAMES[R(3)] end
    if pname == "names" then return {STATE_NAMES[R(3)], STATE_NAMES[R(3)]} end
  end
  if pname == "prefix" and R(20) > 1 then return entry.name == "particles.init" and "level/" or "" end
  local g = BY_NAME[pname]
  if g and R(3) > 1 then return g(depth) end
  return value(depth)
end

-- How a value reads in the trace.
local function describe(v, depth)
  local t = type(v)
  if t == "number" then
    if v ~= v then return "0/0" end
    if v == 1 / 0 then return "1/0" end
    if v == -1 / 0 then return "-1/0" end
    return string.format("%.17g", v)
  elseif t == "string" then
    if #v > 40 then return string.format("string.rep(%q, %d)", v:sub(1, 1), #v) end
    return (string.format("%q", v):gsub("\n", "n"))
  elseif labels[v] then
    return labels[v]
  elseif t == "table" then
    if depth > 1 then return "{...}" end
    local mt = getmetatable(v)
    local parts = {}
    for k, x in pairs(v) do
      if #parts >= 8 then parts[#parts + 1] = "..." break end
      parts[#parts + 1] = "[" .. describe(k, depth + 1) .. "]=" .. describe(x, depth + 1)
    end
    return (mt and "<" .. tostring(mt.__kind or "mt") .. ">" or "") .. "{" .. table.concat(parts, ",") .. "}"
  elseif t == "function" then
    return "callback"
  end
  return tostring(v)
end

local function call(entry, args, n, depth)
  calls = calls + 1
  local parts = {}
  for i = 1, n do parts[i] = describe(args[i], 0) end
  trace:write(calls, "\t", string.rep("  ", depth), entry.name, "(", table.concat(parts, ", "), ")\n")
  trace:flush()
  local res = {pcall(entry.fn, unpack(args, 1, n))}
  for i = 2, #res do keep(res[i], entry.name) end
end

local setup
function call_random(depth)
  if over() then return end
  local entry = API.calls[R(#API.calls)]
  -- Calls that close a service or may end the program (a documented fatal
  -- error) come a tenth as often as the others, so that runs last.
  while (entry.closer or entry.fatal) and R(10) > 1 do entry = API.calls[R(#API.calls)] end
  local params, n = entry.params, #entry.params
  if R(4) == 1 then n = R(0, 7) elseif n > entry.required then n = R(entry.required, n) end
  local args = {}
  for i = 1, n do args[i] = argument(params[i] or "", depth, entry) end
  if entry.files and #entry.files > 0 and R(10) > 1 then args[entry.path_at] = entry.files[R(#entry.files)] end
  call(entry, args, n, depth)
  if entry.closer then setup(entry.name:match("^[^.]+")) end
end

-- The documented functions as this build has them; the modules without a
-- global are opened with require.
local found = {}
for _, e in ipairs(API.calls) do
  local parts = {}
  for p in e.name:gmatch("[^.]+") do parts[#parts + 1] = p end
  local t, first
  if parts[2] == "mt" and parts[1]:sub(1, 1) == "_" then
    t, first = debug.getregistry()[parts[1] .. ".mt"], 3
  else
    t, first = rawget(_G, parts[1]), 2
    if t == nil and #parts > 1 then
      local ok, m = pcall(require, parts[1])
      if ok then t = m end
    end
  end
  for i = first, #parts do t = type(t) == "table" and t[parts[i]] or nil end
  if type(t) == "function" then
    e.fn = t
    found[#found + 1] = e
  end
end
API.calls = found

-- Services open first, with real arguments, so later calls find them open
-- most of the time; a call that closes one (rare) opens it again after it,
-- so the handles of before are stale from then on.
local SETUP = {
  {"video.init_exr", {800, 600, 320, 240, "apifuzz", false}},
  {"sound.init", {}},
  {"vfont.init", {}},
  {"vfont.select", {"sans.ttf", 16}},
  {"keyval.init", {"fuzz.db"}},
  {"sprsheet.init", {"level/level_sheet.mml"}},
  {"anim.init", {"level/level_anims.mml"}},
  {"particles.init", {"level/", 7}},
  {"mfx.init", {"sounds/effects.mml"}},
  {"loc.init", {"lang.mml"}},
  {"tex.load", {"nova.png"}},
  {"font.load", {"fonts/demo.bft"}},
  {"sound.load_sample", {"sounds/orb1.wav"}},
  {"sound.load_stream", {"sounds/music.ogg"}},
  {"tilemap.load", {"level/level1.btm"}},
  {"coldet.init", {32}},
  {"coldet.init", {64, 320, 240}},
}
local by_name = {}
for _, e in ipairs(found) do by_name[e.name] = e end
function setup(module)
  for _, s in ipairs(SETUP) do
    if by_name[s[1]] and (module == nil or s[1]:match("^[^.]+") == module) then
      call(by_name[s[1]], s[2], #s[2], 0)
    end
  end
end
-- The files a loader is given most of the time: of the kind it reads.
local KIND = {["tex.load"] = "%.png$", ["font.load"] = "%.bft$", ["sound.load_sample"] = "%.wav$",
              ["sound.load_stream"] = "%.ogg$", ["sprsheet.init"] = "sheet%.mml$", ["anim.init"] = "anims%.mml$",
              ["mfx.init"] = "effects%.mml$", ["tilemap.load"] = "%.btm$", ["mml.read"] = "%.mml$",
              ["vfont.select"] = "%.ttf$", ["loc.init"] = "lang%.mml$", ["uidesc.init"] = "ui%.mml$",
              ["keyval.init"] = "fuzz%.db$", ["particles.init"] = "^level/$",
              -- the writers keep to files of their own, so the game's stay
              ["os.remove"] = "^fuzz%.[tp]", ["os.move"] = "^fuzz%.[tp]", ["file.write"] = "^fuzz%.[tp]",
              ["mml.write"] = "^fuzz%.[tp]", ["states.save"] = "^fuzz%.[tp]", ["video.screenshot"] = "^fuzz%.[tp]"}
for _, e in ipairs(found) do
  local pattern = KIND[e.name]
  if pattern then
    e.files, e.path_at = {}, 1
    for i, p in ipairs(e.params) do
      if p == "path" then e.path_at = i end
    end
    for _, f in ipairs(API.files) do
      -- the fuzzer's own files may not be there: only their writers get them
      if f:match(pattern) and (pattern:match("^%^fuzz") or not f:match("^fuzz%.[tp]")) then
        e.files[#e.files + 1] = f
      end
    end
  end
  e.closer = e.name:match("%.close$") ~= nil
  e.states = e.name:match("^states%.") ~= nil
  if e.name:match("^sprsheet%.") or e.name:match("^anim%.") or e.name:match("^uidesc%.") then
    e.sprites = e.name:match("anim") and API.anims or API.images
  end
end
setup()
while not over() do call_random(0) end
print("APIFUZZ", calls, #found)
trace:close()
-- From here only the main loop may call: the states pushed by random calls
-- run with callbacks that stop calling now that the run is over.
