-- The TrueType text workloads written for LOVE (run by bench/vfont.py):
--   love love_vfont FONT static|changing print|text N
-- "print" draws each string with love.graphics.print; "text" keeps one Text
-- object per string (set to the new string when it changes) and draws it.
-- Strings, motion, tints and measurement match vfont_workload.lua.
local W, H = 1024, 768
local WARMUP, FRAMES = 30, 300

local function lcg(seed)
  local s = seed
  return function()
    s = (s * 1103515245 + 12345) % 2147483648
    return s / 2147483648
  end
end

function love.run()
  local path, kind, mode, n = arg[2], arg[3] or "static", arg[4] or "print", tonumber(arg[5] or "500")
  local f = assert(io.open(path, "rb"))
  local data = love.filesystem.newFileData(f:read("*a"), "font.ttf")
  f:close()
  local face = love.graphics.newFont(data, 16)
  love.graphics.setFont(face)
  local rnd = lcg(42)
  local layers = {}
  for l = 1, 16 do layers[l] = {} end
  for i = 1, n do
    local s = {
      i = i, x = rnd() * W, y = rnd() * H, vx = rnd() * 2 - 1, vy = rnd() * 2 - 1,
      r = 0.5 + rnd() * 0.5, g = 0.5 + rnd() * 0.5, b = 0.5 + rnd() * 0.5, al = 0.6 + rnd() * 0.4,
      text = string.format("item %d score %d", i, (i * 7919) % 100000),
    }
    if mode == "text" then s.obj = love.graphics.newText(face, s.text) end
    local l = layers[(i - 1) % 16 + 1]
    l[#l + 1] = s
  end
  local lg, format = love.graphics, string.format
  local times = {}
  for fr = 1, WARMUP + FRAMES do
    love.event.pump()
    for e in love.event.poll() do
      if e == "quit" then return function() return 0 end end
    end
    local t0 = love.timer.getTime()
    lg.origin()
    lg.clear(0.1, 0.1, 0.1, 1)
    for l = 1, 16 do
      local list = layers[l]
      for k = 1, #list do
        local s = list[k]
        local x, y = s.x + s.vx, s.y + s.vy
        if x < 0 then x = x + W elseif x > W then x = x - W end
        if y < 0 then y = y + H elseif y > H then y = y - H end
        s.x, s.y = x, y
        local text = s.text
        if kind == "changing" then text = format("item %d frame %d", s.i, fr) end
        lg.setColor(s.r, s.g, s.b, s.al)
        if mode == "text" then
          if kind == "changing" then s.obj:set(text) end
          lg.draw(s.obj, math.floor(x), math.floor(y))
        else
          lg.print(text, math.floor(x), math.floor(y))
        end
      end
    end
    local st = lg.getStats()
    lg.present()
    if fr > WARMUP then times[#times + 1] = (love.timer.getTime() - t0) * 1000 end
    if fr == WARMUP + FRAMES then
      table.sort(times)
      local median = (times[FRAMES / 2] + times[FRAMES / 2 + 1]) / 2
      print(string.format("RESULT %s %d %.3f draw_calls=%d", kind, n, median, st.drawcalls))
      io.stdout:flush()
    end
  end
  return function() return 0 end
end
