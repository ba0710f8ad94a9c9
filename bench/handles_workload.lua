-- Handle check benchmark workload (run by bench/handles.py): N calls of
-- tex.size on one texture, each reading and checking its handle; prints
-- one RESULT line with the nanoseconds per call (the best of 5 rounds).
function game_init()
  local n = tonumber(argv[3] or "1000000")
  video.init(64, 64, "bench")
  local t = tex.load("atlas0.png")
  local size = tex.size
  local best
  for _ = 1, 5 do
    local t0 = time.us_current()
    for _ = 1, n do size(t) end
    local us = time.us_current() - t0
    if not best or us < best then best = us end
  end
  print(string.format("RESULT tex.size %d %.3f ns_per_call=%.1f", n, best / 1000, best * 1000 / n))
  tex.free(t)
  video.close()
end
