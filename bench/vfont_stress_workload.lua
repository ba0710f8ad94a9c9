-- Text cache stress workload (run by bench/vfont_stress.py):
--
--   zorvek FRAMES PER_FRAME PAGES
--
-- Draws PER_FRAME texts never seen before every frame (a counter in each),
-- with no invalidation, frames back to back, into a cache of PAGES pages of
-- 512 x 512. Every 5% of the frames it prints one CURVE line: the frame,
-- the cache's pages, entries, evictions and page bytes, the process's
-- resident memory (kB) and the median frame time (script work + present)
-- of the frames since the last line.

local function rss_kb()
  local f = io.open("/proc/self/status", "r")
  if not f then return -1 end
  local s = f:read("*a")
  f:close()
  return tonumber(s:match("VmRSS:%s*(%d+)")) or -1
end

function game_init()
  local frames, per, pages = tonumber(argv[2] or "100000"), tonumber(argv[3] or "20"), tonumber(argv[4] or "8")
  video.init(640, 480, "stress")
  video.clear_color(rgba(0.1, 0.1, 0.1, 1))
  vfont.init(512, 512, pages)
  vfont.select("DejaVuSans.ttf", 14)
  local draw, format = vfont.draw, string.format
  local pos, tint = vec2(0, 0), rgba(1, 1, 1, 1)
  local step = math.max(1, math.floor(frames / 20))
  local times = {}
  time.set_frame_ms(0)  -- frames back to back
  for f = 1, frames do
    local t0 = time.us_current()
    for i = 1, per do
      pos[1], pos[2] = (i - 1) % 4 * 160, math.floor((i - 1) / 4) * 90 + (f % 60)
      draw(format("frame %d text %d", f, i), i % 16, pos, tint)
    end
    video.present()
    times[#times + 1] = (time.us_current() - t0) / 1000 - video.stats().wait_ms
    if f % step == 0 then
      table.sort(times)
      local s = vfont.stats()
      print(format("CURVE %d %d %d %d %d %d %.3f", f, s.pages, s.entries, s.evictions, s.page_bytes, rss_kb(),
        times[math.floor(#times / 2) + 1]))
      io.stdout:flush()
      times = {}
    end
  end
  vfont.close()
  video.close()
end
