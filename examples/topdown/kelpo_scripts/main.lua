-- Top-down: walk a room, collect the gems, keep away from the bugs.
--
-- Shows: a collision world (coldet) of wall boxes and circles with masks,
-- queries to stop at walls, pairs from coldet.process; text through loc
-- with a German translation (L switches the language, and "-de" on the
-- command line starts in German). Arrows walk, Escape quits.

local W, H = 320, 240
local CELL, TOP = 16, 16            -- room cells, and the room's top edge below the text line
local WALL, GEM, BUG, PLAYER = 1, 2, 4, 8   -- collision masks
local RADIUS, SPEED, BUG_SPEED = 7, 90, 50
local ROOM = {
  "####################",
  "#..................#",
  "#.P..g...g...#.....#",
  "#............#..b..#",
  "#..####......#.....#",
  "#.....#....g.......#",
  "#.g...#.......###..#",
  "#.....#..b.........#",
  "#..........g....g..#",
  "#...####...........#",
  "#.g.......#....b...#",
  "#.........#........#",
  "#.....g...#....g...#",
  "####################",
}
local face, german = nil, false

local function cell_centre(x, y) return vec2((x - 0.5) * CELL, TOP + (y - 0.5) * CELL) end

-- Play ----------------------------------------------------------------------

local play = {}
local world, player, things, walls, taken, total

local function add(kind, pos, mask, fields)
  local t = fields or {}
  t.kind, t.pos = kind, pos
  t.obj = coldet.new_circle(world, pos, RADIUS, mask, t)   -- the table rides along as the value
  things[#things + 1] = t
  return t
end

-- A new round: the world is built afresh from ROOM.
function play.preenter()
  if world then coldet.close(world) end
  world = coldet.init(32)
  things, walls, taken, total = {}, {}, 0, 0
  for y, row in ipairs(ROOM) do
    for x = 1, #row do
      local c, at = row:sub(x, x), cell_centre(x, y)
      if c == "#" then
        walls[#walls + 1] = at
        coldet.new_aabb(world, rect(at.x - 8, at.y - 8, at.x + 8, at.y + 8), WALL)
      elseif c == "g" then
        add("gem", at, GEM)
        total = total + 1
      elseif c == "b" then
        -- bugs in odd rows walk sideways, the others up and down
        local v = y % 2 == 1 and vec2(BUG_SPEED, 0) or vec2(0, BUG_SPEED)
        add("bug", at, BUG + WALL, {vel = v})
      elseif c == "P" then
        player = add("player", at, PLAYER + GEM + BUG)
      end
    end
  end
end

-- Moves a thing by (dx, dy), one axis at a time, stopping at walls; true
-- when a wall was in the way.
local function nothing() end
local function walk(t, dx, dy)
  local blocked = false
  for _, step in ipairs({vec2(dx, 0), vec2(0, dy)}) do
    local to = t.pos + step
    -- a mask needs a callback after it; the count is what matters here
    if coldet.query_circle(world, to, RADIUS, WALL, nothing) == 0 then t.pos = to else blocked = true end
  end
  cdobj.set_pos(t.obj, t.pos)
  return blocked
end

function play.update(dt)
  if key.down(key.quit) then return false end
  if char.down("l") then
    german = not german
    loc.select(german and "lang/de.loc" or "base")
  end
  dt = math.min(dt, 1 / 30)   -- after a long stall nobody may step through a wall

  local dx, dy = 0, 0
  if key.pressed(key._left) then dx = dx - 1 end
  if key.pressed(key._right) then dx = dx + 1 end
  if key.pressed(key._up) then dy = dy - 1 end
  if key.pressed(key._down) then dy = dy + 1 end
  walk(player, dx * SPEED * dt, dy * SPEED * dt)
  for _, t in ipairs(things) do
    if t.kind == "bug" and walk(t, t.vel.x * dt, t.vel.y * dt) then t.vel = -t.vel end
  end

  -- Overlapping pairs; collect them first, change the world after.
  local hits = {}
  coldet.process(world, function(a, b)
    local x, y = cdobj.userdata(a), cdobj.userdata(b)
    if x and y and (x == player or y == player) then hits[#hits + 1] = x == player and y or x end
  end)
  for _, t in ipairs(hits) do
    if t.kind == "gem" and not t.gone then
      t.gone = true
      coldet.remove(world, t.obj)
      taken = taken + 1
    elseif t.kind == "bug" then
      states.push("caught")
      return true
    end
  end
  if taken == total then states.push("won") end
  return true
end

function play.render()
  for y, row in ipairs(ROOM) do
    for x = 1, #row do
      local at = cell_centre(x, y)
      sprsheet.draw_centered(row:sub(x, x) == "#" and "wall" or "floor", 0, at)
    end
  end
  for _, t in ipairs(things) do
    if not t.gone then
      local turn = t.kind == "gem" and math.sin(time.s() * 3 + t.pos.x) * 0.3 or 0
      sprsheet.draw_centered(t.kind, t.kind == "player" and 3 or 2, t.pos, turn)
    end
  end
  local gems = string.format(loc.str("Gems: %d of %d"), taken, total)
  video.draw_text(face, 9, gems, vec2(4, 0), rgba(1, 1, 1))
  local lang = loc.str("L: Deutsch")
  local w = font.size(face, lang) * 0.6
  video.draw_text_centered(face, 9, lang, vec2(W - 4 - w / 2, 8), 0.6, rgba(0.7, 0.8, 1))
  return true
end

-- Messages over the room ----------------------------------------------------

local function message(text)
  local s = {}
  function s.update()
    if key.down(key.quit) then return false end
    if key.down(key.a) then states.pop() end   -- play's preenter starts a new round
    return true
  end
  function s.render()
    play.render()
    video.draw_text_centered(face, 10, loc.str(text), vec2(W / 2, H / 2), 0.8, rgba(1, 0.9, 0.3))
    return true
  end
  return s
end

-- Start and end -------------------------------------------------------------

function game_init()
  for _, a in ipairs(argv) do german = german or a == "-de" end
  video.init_exr(640, 480, W, H, "Top-down", false)
  video.clear_color(rgba(0, 0, 0))
  face = font.load("fonts/demo.bft")
  sprsheet.init("art/sheet.mml")
  -- Collecting: at the end every text shown is listed in "base.loc" in the
  -- user folder, for translators.
  loc.init("base.loc", false)
  loc.select(german and "lang/de.loc" or "base")
  states.register("play", play)
  states.register("caught", message("Caught! Z to try again"))
  states.register("won", message("All gems! Z to play again"))
  states.push("play")
end

function game_close()
  coldet.close(world)
  loc.close()
  sprsheet.close()
  font.free(face)
  video.close()
end
