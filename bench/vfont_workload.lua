-- TrueType text benchmark workload for the engine (run by bench/vfont.py).
--
--   zorvek static N     N strings drawn every frame, the same texts each frame
--   zorvek changing N   N strings whose texts change every frame (a counter);
--                       the cache is emptied at the start of each frame
--
-- Each string moves, has its own tint and lies on one of the 16 layers.
-- After the warm-up it measures FRAMES frames and prints one RESULT line
-- with the median frame time (script work + present) and the number of
-- texts and glyphs rasterised during the measured frames.

local W, H = 1024, 768
local WARMUP, FRAMES = 30, 300

local function lcg(seed)
  local s = seed
  return function()
    s = (s * 1103515245 + 12345) % 2147483648
    return s / 2147483648
  end
end

function game_init()
  local kind, n = argv[2] or "static", tonumber(argv[3] or "500")
  video.init(W, H, "bench")
  video.clear_color(rgba(0.1, 0.1, 0.1, 1))
  vfont.init(1024, 1024)
  vfont.select("DejaVuSans.ttf", 16)
  local rnd = lcg(42)
  local items = {}
  for i = 1, n do
    local s = {
      x = rnd() * W, y = rnd() * H, vx = rnd() * 2 - 1, vy = rnd() * 2 - 1, layer = (i - 1) % 16,
      tint = rgba(0.5 + rnd() * 0.5, 0.5 + rnd() * 0.5, 0.5 + rnd() * 0.5, 0.6 + rnd() * 0.4),
      text = string.format("item %d score %d", i, (i * 7919) % 100000),
    }
    s.pos = vec2(s.x, s.y)
    items[i] = s
  end
  local draw, format = vfont.draw, string.format
  local times, before = {}, nil
  time.set_frame_ms(0)  -- frames back to back, as LOVE's run
  for f = 1, WARMUP + FRAMES do
    if f == WARMUP + 1 then before = vfont.stats() end
    local t0 = time.us_current()
    if kind == "changing" then vfont.invalidate_all() end
    for i = 1, n do
      local s = items[i]
      local x, y = s.x + s.vx, s.y + s.vy
      if x < 0 then x = x + W elseif x > W then x = x - W end
      if y < 0 then y = y + H elseif y > H then y = y - H end
      s.x, s.y = x, y
      local p = s.pos
      p[1], p[2] = x, y
      local text = s.text
      if kind == "changing" then text = format("item %d frame %d", i, f) end
      draw(text, s.layer, p, s.tint)
    end
    video.present()
    local ms = (time.us_current() - t0) / 1000
    if f > WARMUP then times[#times + 1] = ms - video.stats().wait_ms end
  end
  local after = vfont.stats()
  table.sort(times)
  local median = (times[FRAMES / 2] + times[FRAMES / 2 + 1]) / 2
  print(string.format("RESULT %s %d %.3f texts_rasterised=%d glyphs_rasterised=%d glyph_cache_hits=%d pages=%d",
    kind, n, median, after.texts_rendered - before.texts_rendered,
    after.glyphs_rasterised - before.glyphs_rasterised, after.glyph_cache_hits - before.glyph_cache_hits, after.pages))
  vfont.close()
  video.close()
end
