-- The physics scenes of bench/physics.py, for the engine and for LOVE: the
-- caller gives an adapter `P` over its own physics module, so both build
-- the same bodies and step them the same way. Each scene prints
--   RESULT physics <scene> <mean ms per step> median=<ms> steps=<n> ...
local M = {}

local STEPS = 300
local DT = 1 / 60

local function report(name, times, extra)
  table.sort(times)
  local sum = 0
  for _, t in ipairs(times) do sum = sum + t end
  print(string.format("RESULT physics %s %.4f median=%.4f steps=%d%s", name, sum / #times,
                      times[math.floor(#times / 2) + 1], #times, extra or ""))
  io.stdout:flush()
end

local function run_steps(P, w, clock, n)
  local times = {}
  for i = 1, n do
    local t0 = clock()
    P.step(w, DT)
    times[i] = clock() - t0
  end
  return times
end

-- 1000 boxes of 16 px in a pyramid (rows of 45, 44, ... until 1000) on a
-- static floor, settling from rest.
local function pyramid(P)
  local w = P.world(500)
  P.floor(w, -2000, 600, 2000, 600)
  local n, row = 0, 0
  while n < 1000 do
    local width = 45 - row
    for i = 0, width - 1 do
      if n == 1000 then break end
      P.box(w, -width * 8.5 + i * 17 + 8, 600 - 8 - row * 16.2, 16)
      n = n + 1
    end
    row = row + 1
  end
  return w
end

-- A chain of 200 links of 8 px hinged to a static anchor, starting level.
local function chain(P)
  local w = P.world(500)
  local prev = P.anchor(w, 0, 0)
  for i = 1, 200 do
    local link = P.circle(w, i * 8, 0, 3)
    P.hinge(w, prev, link, i * 8 - 4, 0)
    prev = link
  end
  return w
end

-- 3000 balls a little above the floor, all landing within a few steps:
-- stepped with and without begin and end callbacks.
local function rain(P, with_callbacks)
  local w = P.world(500)
  P.floor(w, -10000, 100, 10000, 100)
  for i = 0, 2999 do P.circle(w, -9000 + i * 6, 100 - 3 - (i % 7) * 0.5, 2.5) end
  local count = 0
  if with_callbacks then
    P.callbacks(w, function(a, b) count = count + 1 end, function(a, b) end)
  end
  return w, function() return count end
end

function M.run(P, clock)
  report("pyramid", run_steps(P, pyramid(P), clock, STEPS))
  report("chain", run_steps(P, chain(P), clock, STEPS))
  -- The callbacks' cost: the same rain with and without them, per 1000
  -- begin contacts. Best of five for each, to see past the noise.
  local best = {}
  local begins = 0
  for run = 1, 10 do
    local with = run % 2 == 0
    local w, count = rain(P, with)
    local t = 0
    for _, s in ipairs(run_steps(P, w, clock, 30)) do t = t + s end
    best[with] = math.min(best[with] or 1e9, t)
    if with then begins = count() end
  end
  print(string.format("RESULT physics callbacks %.4f begins=%d without=%.3f with=%.3f",
                      (best[true] - best[false]) / begins * 1000, begins, best[false], best[true]))
  io.stdout:flush()
end

return M
