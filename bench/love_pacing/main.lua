-- The pacing workload written for LOVE (run by bench/pacing.py):
--   love love_pacing ATLAS_DIR N
-- The same sprites and measure as pacing_workload.lua. Without vsync LOVE
-- has no pacing of its own, so the loop keeps a 60 Hz cadence the way a
-- LOVE game caps its frame rate: it sleeps until the next frame's time on
-- a fixed grid (starting the grid again when a frame ends late).
local W, H = 1024, 768
local WARMUP, FRAMES = 60, tonumber(os.getenv("BENCH_FRAMES") or "600")
local PERIOD = 1 / 60

local function lcg(seed)
  local s = seed
  return function()
    s = (s * 1103515245 + 12345) % 2147483648
    return s / 2147483648
  end
end

function love.run()
  local dir, n = arg[2], tonumber(arg[3] or "4000")
  local f = assert(io.open(dir .. "/atlas0.png", "rb"))
  local atlas = love.graphics.newImage(love.filesystem.newFileData(f:read("*a"), "atlas0.png"))
  f:close()
  local quads = {}
  for c = 0, 63 do
    quads[c + 1] = love.graphics.newQuad((c % 8) * 32, math.floor(c / 8) * 32, 32, 32, 256, 256)
  end
  local rnd = lcg(42)
  local layers = {}
  for l = 1, 16 do layers[l] = {} end
  for i = 1, n do
    local s = {x = rnd() * W, y = rnd() * H, vx = rnd() * 2 - 1, vy = rnd() * 2 - 1, a = rnd() * 6.28,
               w = rnd() * 0.1 - 0.05, scale = 0.25 + rnd() * 0.5, quad = quads[(i - 1) % 64 + 1],
               r = 0.5 + rnd() * 0.5, g = 0.5 + rnd() * 0.5, b = 0.5 + rnd() * 0.5, al = 0.6 + rnd() * 0.4}
    local l = layers[(i - 1) % 16 + 1]
    l[#l + 1] = s
  end
  local lg, timer = love.graphics, love.timer
  local gaps, last, deadline = {}, nil, timer.getTime()
  for frame = 1, WARMUP + FRAMES + 1 do
    love.event.pump()
    for e in love.event.poll() do
      if e == "quit" then return function() return 0 end end
    end
    lg.origin()
    lg.clear(0.1, 0.1, 0.1, 1)
    for l = 1, 16 do
      local list = layers[l]
      for i = 1, #list do
        local s = list[i]
        local x, y = s.x + s.vx, s.y + s.vy
        if x < 0 then x = x + W elseif x > W then x = x - W end
        if y < 0 then y = y + H elseif y > H then y = y - H end
        s.x, s.y, s.a = x, y, s.a + s.w
        lg.setColor(s.r, s.g, s.b, s.al)
        lg.draw(atlas, s.quad, x, y, s.a, s.scale, s.scale, 16, 16)
      end
    end
    lg.present()
    deadline = deadline + PERIOD
    local now = timer.getTime()
    if now < deadline then timer.sleep(deadline - now) else deadline = now end
    now = timer.getTime()
    if frame > WARMUP then gaps[#gaps + 1] = (now - last) * 1000 end
    last = now
  end
  print("GAPS " .. table.concat(gaps, " "))
  io.stdout:flush()
  return function() return 0 end
end
