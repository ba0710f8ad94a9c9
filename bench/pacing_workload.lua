-- Frame pacing workload for the engine (run by bench/pacing.py):
--
--   zorvek N       N moving, turning, tinted sprites from one atlas, paced
--                  by the engine at the display's rate (vsync off)
--
-- After the warm-up it measures FRAMES frame intervals (from one return of
-- video.present to the next, what a game's update sees) and prints them
-- in ms on one line: GAPS g1 g2 ...
local W, H = 1024, 768
local WARMUP, FRAMES = 60, tonumber(os.getenv("BENCH_FRAMES") or "600")

local function lcg(seed)
  local s = seed
  return function()
    s = (s * 1103515245 + 12345) % 2147483648
    return s / 2147483648
  end
end

function game_init()
  local n = tonumber(argv[2] or "4000")
  video.init(W, H, "pacing")
  video.set_vsync(false)  -- the engine's own pacing, as under Xvfb
  video.clear_color(rgba(0.1, 0.1, 0.1, 1))
  local atlas = tex.load("atlas0.png")
  local rnd = lcg(42)
  local items = {}
  for i = 1, n do
    local c = (i - 1) % 64
    local x, y = (c % 8) * 32, math.floor(c / 8) * 32
    items[i] = {x = rnd() * W, y = rnd() * H, vx = rnd() * 2 - 1, vy = rnd() * 2 - 1, a = rnd() * 6.28,
                w = rnd() * 0.1 - 0.05, scale = 0.25 + rnd() * 0.5, layer = (i - 1) % 16,
                src = rect(x, y, x + 32, y + 32), pos = vec2(0, 0),
                tint = rgba(0.5 + rnd() * 0.5, 0.5 + rnd() * 0.5, 0.5 + rnd() * 0.5, 0.6 + rnd() * 0.4)}
  end
  local draw = video.draw_rect_centered
  local gaps, last = {}, nil
  for f = 1, WARMUP + FRAMES + 1 do
    for i = 1, n do
      local s = items[i]
      local x, y = s.x + s.vx, s.y + s.vy
      if x < 0 then x = x + W elseif x > W then x = x - W end
      if y < 0 then y = y + H elseif y > H then y = y - H end
      s.x, s.y, s.a = x, y, s.a + s.w
      s.pos[1], s.pos[2] = x, y
      draw(atlas, s.layer, s.src, s.pos, s.a, s.scale, s.tint)
    end
    video.present()
    local now = time.us_current()
    if f > WARMUP then gaps[#gaps + 1] = (now - last) / 1000 end
    last = now
  end
  print("GAPS " .. table.concat(gaps, " "))
  tex.free(atlas)
  video.close()
end
