-- Content benchmark workloads for the engine (run by bench/content.py).
--
--   zorvek tilemap      a 2048 x 2048 map with 3 layers in a 1024x768 viewport, zoom 1
--   zorvek tilemap_rot  the same under a rotating camera
--   zorvek particles N  N live particles updated and drawn each frame
--   zorvek sprname N    N sprsheet.draw_centered calls by name
--   zorvek sprhandle N  the same by handle
--
-- After the warm-up frames it measures FRAMES frames, run back to back, and
-- prints one RESULT line with the median frame time (from the frame's first
-- script call until video.present returns) and the video statistics.
local W, H = 1024, 768
local WARMUP, FRAMES = 20, 200

local function lcg(seed)
  local s = seed
  return function()
    s = (s * 1103515245 + 12345) % 2147483648
    return s / 2147483648
  end
end

local function measure(kind, n, frame)
  local times, works, stats = {}, {}, nil
  time.set_frame_ms(0)  -- frames back to back, as LOVE's run
  for f = 1, WARMUP + FRAMES do
    local t0 = time.us_current()
    frame(f)
    local work = (time.us_current() - t0) / 1000
    video.present()
    local ms = (time.us_current() - t0) / 1000
    local st = video.stats()
    if f > WARMUP then
      times[#times + 1] = ms - st.wait_ms
      works[#works + 1] = work
    end
    stats = st
  end
  local function median(t)
    table.sort(t)
    return (t[FRAMES / 2] + t[FRAMES / 2 + 1]) / 2
  end
  print(string.format("RESULT %s %d %.3f script_ms=%.3f draw_calls=%d texture_switches=%d quads=%d point_quads=%d",
    kind, n, median(times), median(works), stats.draw_calls, stats.texture_switches, stats.quads, stats.point_quads))
end

function game_init()
  local kind, n = argv[2] or "tilemap", tonumber(argv[3] or "0")
  video.init(W, H, "bench")
  video.clear_color(rgba(0.1, 0.1, 0.1, 1))
  local rnd = lcg(7)
  if kind == "tilemap" or kind == "tilemap_rot" then
    local size = 2048
    local m = tilemap.new(16, 16, size, size, 3)
    tilemap.set_tileset(m, 0, tex.load("tiles.png"))
    local set_tile = tilemap.set_tile
    for y = 0, size - 1 do
      for x = 0, size - 1 do
        set_tile(m, x, y, 0, 0, 1 + (x + y) % 15)
        if (x * 7 + y * 3) % 4 ~= 0 then set_tile(m, x, y, 1, 0, 16 + (x * y) % 16) end
        if (x + y * 5) % 3 == 0 then set_tile(m, x, y, 2, 0, 32 + x % 16) end
      end
    end
    local vp = rect(0, 0, W, H)
    measure(kind, size, function(f)
      local rot = kind == "tilemap_rot" and f * 0.01 or 0
      tilemap.set_camera(m, vec2(size * 8 + f * 3, size * 8 + f * 2), 1, rot)
      tilemap.render(m, vp, f / 60)
    end)
    tilemap.free(m)
  elseif kind == "particles" then
    particles.init("", 0)
    particles.spawn("bench", vec2(W / 2, H / 2))
    local t = 1
    particles.update(t)
    for i = 1, 5 do t = t + 0.2; particles.update(t) end  -- fill the array
    measure(kind, n, function()
      t = t + 1 / 60
      particles.update(t)
      particles.draw()
    end)
    particles.close()
  else
    sprsheet.init("bench_sheet.mml")
    local names, handles = {}, {}
    for i = 0, 63 do
      names[i + 1] = "s" .. i
      handles[i + 1] = sprsheet.get_handle("s" .. i)
    end
    local items = {}
    for i = 1, n do
      items[i] = {pos = vec2(rnd() * W, rnd() * H), a = rnd() * 6.28, spr = (i - 1) % 64 + 1, layer = (i - 1) % 16}
    end
    local draw = sprsheet.draw_centered
    local by = kind == "sprname" and names or handles
    measure(kind, n, function()
      for i = 1, n do
        local s = items[i]
        s.a = s.a + 0.01
        draw(by[s.spr], s.layer, s.pos, s.a)
      end
    end)
    sprsheet.close()
  end
  video.close()
end
