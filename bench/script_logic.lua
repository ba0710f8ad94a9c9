-- Script-heavy benchmark logic, shared by the engine (script_workload.lua)
-- and LOVE (love_script/main.lua): game logic with no drawing. Each frame:
--   * 10000 entities with gravity, drag and bouncing walls
--   * table churn: 2000 short-lived tables (events with a few fields)
--   * string building: 300 formatted lines joined into one text
--   * a breadth-first path search over a 64x64 grid with walls
-- run(clock_ms) runs WARMUP + FRAMES frames and returns the median frame
-- time in milliseconds and a checksum (the same on every interpreter).
local M = {}
local WARMUP, FRAMES = 20, 200
local W, H, G = 1024, 768, 64

local function make_world()
  local seed = 7  -- a generator of its own: the same numbers on every interpreter
  local function rnd() seed = (seed * 1103515245 + 12345) % 2147483648 return seed / 2147483648 end
  local ents = {}
  for i = 1, 10000 do
    ents[i] = {x = rnd() * W, y = rnd() * H, vx = rnd() * 4 - 2, vy = rnd() * 4 - 2, hp = 100, kind = i % 5}
  end
  local grid = {}
  for y = 1, G do
    for x = 1, G do
      grid[(y - 1) * G + x] = (rnd() < 0.25 and not (x == 1 and y == 1) and not (x == G and y == G)) and 1 or 0
    end
  end
  return ents, grid
end

local function step_entities(ents)
  local hits = 0
  for i = 1, #ents do
    local e = ents[i]
    local vx, vy = e.vx * 0.999, e.vy * 0.999 + 0.05
    local x, y = e.x + vx, e.y + vy
    if x < 0 then x, vx, hits = -x, -vx, hits + 1 elseif x > W then x, vx, hits = 2 * W - x, -vx, hits + 1 end
    if y < 0 then y, vy, hits = -y, -vy, hits + 1 elseif y > H then y, vy, hits = 2 * H - y, -vy * 0.9, hits + 1 end
    e.x, e.y, e.vx, e.vy = x, y, vx, vy
  end
  return hits
end

local function churn(frame)
  local events, sum = {}, 0
  for i = 1, 2000 do
    events[i] = {id = i, frame = frame, kind = i % 7, pos = {i % 100, i % 37}}
  end
  for i = 1, #events do
    local ev = events[i]
    sum = sum + ev.kind + ev.pos[1] - ev.pos[2]
  end
  return sum
end

local function build_text(ents, frame)
  local parts = {}
  for i = 1, 300 do
    local e = ents[i * 30]
    parts[i] = string.format("%d:%s x=%.1f y=%.1f hp=%d", frame, e.kind == 0 and "boss" or "mob", e.x, e.y, e.hp)
  end
  return #table.concat(parts, "\n")
end

local function bfs(grid)
  local dist, queue = {[1] = 0}, {1}
  local head, goal = 1, G * G
  while head <= #queue do
    local c = queue[head]
    head = head + 1
    if c == goal then return dist[c] end
    local cx, d = (c - 1) % G, dist[c] + 1
    local n1, n2, n3, n4 = c - G, c + G, cx > 0 and c - 1 or 0, cx < G - 1 and c + 1 or 0
    for _, n in ipairs({n1, n2, n3, n4}) do
      if n >= 1 and n <= goal and grid[n] == 0 and not dist[n] then
        dist[n] = d
        queue[#queue + 1] = n
      end
    end
  end
  return -1
end

function M.run(clock_ms)
  local ents, grid = make_world()
  local times, check = {}, 0
  for f = 1, WARMUP + FRAMES do
    local t0 = clock_ms()
    local v = step_entities(ents) + churn(f) + build_text(ents, f) + bfs(grid)
    local dt = clock_ms() - t0
    if f > WARMUP then times[#times + 1] = dt end
    check = (check + v) % 1000003
  end
  table.sort(times)
  return (times[FRAMES / 2] + times[FRAMES / 2 + 1]) / 2, check
end

return M
