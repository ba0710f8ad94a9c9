-- Platformer: run and jump through a tilemap level and take every coin.
--
-- Shows: a tilemap built with tools/make_btm (art/level.txt), its objects,
-- collision and camera; a hero animated with anim; particles in world
-- coordinates through a layer transform; tile animation (the water).
-- Arrows run, Z or Up jumps, Escape quits.
--
-- Layers: 0 water and 1 ground (the map's own), 4 coins, 5 the hero,
-- 6 particles, 9 the coins taken (top left).

local W, H = 320, 240
local GRAVITY, RUN, JUMP = 720, 100, 290
local BOX_W, BOX_H = 10, 14
local viewport = rect(0, 0, W, H)
local face, map, hero

-- Play ----------------------------------------------------------------------

local play = {}
local coins, taken, total

-- Runs when the game starts and again when "won" is popped off: a new round.
function play.preenter()
  if hero then anim.del(hero.anim) end
  hero = {x = 0, y = 0, vx = 0, vy = 0, ground = false, facing = "r", seq = "stand_r", anim = anim.new("hero")}
  coins, taken, total = {}, 0, 0
  for _, o in ipairs(tilemap.objects(map)) do
    if o.id == 0 then
      hero.x, hero.y = o.pos.x + 3, o.pos.y + 16 - BOX_H
    elseif o.id == 1 then
      coins[#coins + 1] = vec2(o.pos.x + 8, o.pos.y + 8)
      total = total + 1
    end
  end
end

local function play_seq(name)
  if hero.seq ~= name then   -- playing the same sequence again would restart it
    anim.play(hero.anim, name)
    hero.seq = name
  end
end

-- Moves the hero's box by (dx, dy) as far as the solid cells let it; true
-- when something stopped it.
local function move(dx, dy)
  local box = rect(hero.x, hero.y, hero.x + BOX_W, hero.y + BOX_H)
  local moved = tilemap.collide_swept(map, box, vec2(dx, dy))
  hero.x, hero.y = hero.x + moved.x, hero.y + moved.y
  return math.abs(moved.x - dx) + math.abs(moved.y - dy) > 0.001
end

function play.update(dt)
  if key.down(key.quit) then return false end
  dt = math.min(dt, 1 / 30)   -- a long stall (a window drag) must not fling the hero

  hero.vx = 0
  if key.pressed(key._left) then hero.vx, hero.facing = -RUN, "l" end
  if key.pressed(key._right) then hero.vx, hero.facing = RUN, "r" end
  if (key.down(key.a) or key.down(key._up)) and hero.ground then hero.vy = -JUMP end
  hero.vy = math.min(hero.vy + GRAVITY * dt, 500)

  move(hero.vx * dt, 0)
  local falling, was_ground = hero.vy > 0, hero.ground
  local fall_speed = hero.vy
  local stopped = move(0, hero.vy * dt)
  hero.ground = stopped and falling
  if stopped then hero.vy = 0 end
  if hero.ground and not was_ground and fall_speed > 250 then
    particles.spawn("dust", vec2(hero.x + BOX_W / 2, hero.y + BOX_H))
  end
  if hero.y > 15 * 16 then play.preenter() return true end   -- fell into the water: start again

  if not hero.ground then play_seq("jump_" .. hero.facing)
  elseif hero.vx ~= 0 then play_seq("walk_" .. hero.facing)
  else play_seq("stand_" .. hero.facing) end

  local centre = vec2(hero.x + BOX_W / 2, hero.y + BOX_H / 2)
  for i = #coins, 1, -1 do
    if length_sq(coins[i] - centre) < 12 * 12 then
      particles.spawn("sparkle", coins[i])
      table.remove(coins, i)
      taken = taken + 1
    end
  end
  if #coins == 0 then states.push("won") end

  -- The camera follows the hero and stops at the ends of the level.
  tilemap.set_camera(map, vec2(clamp(W / 2, 40 * 16 - W / 2, centre.x), H / 2))
  particles.update()
  return true
end

function play.render()
  tilemap.render(map, viewport)
  for i, c in ipairs(coins) do
    local bob = math.sin(time.s() * 4 + i) * 2
    sprsheet.draw_centered("coin", 4, tilemap.world2screen(map, viewport, c + vec2(0, bob)))
  end
  local feet = tilemap.world2screen(map, viewport, vec2(hero.x + BOX_W / 2, hero.y + BOX_H - 8))
  anim.draw(hero.anim, "hero", 5, feet)
  -- Particles live in world coordinates; this layer's transform puts them
  -- where the camera shows the world.
  local cam = tilemap.camera(map)
  video.set_transform(6, {1, 0, W / 2 - cam.x, 0, 1, H / 2 - cam.y})
  particles.draw()
  for i = 1, taken do sprsheet.draw_centered("coin", 9, vec2(4 + i * 12, 12), 0, 0.6) end
  return true
end

-- Won: pushed over play, which keeps showing below the message ------------

local won = {}

function won.update()
  if key.down(key.quit) then return false end
  if key.down(key.a) then states.pop() end   -- play's preenter starts a new round
  return true
end

function won.render()
  play.render()
  video.draw_text_centered(face, 10, "All " .. total .. " coins!", vec2(W / 2, 90), 1.5, rgba(1, 0.9, 0.3))
  video.draw_text_centered(face, 10, "Z to play again", vec2(W / 2, 130), 0.8, rgba(1, 1, 1))
  return true
end

-- Start and end -------------------------------------------------------------

function game_init()
  video.init_exr(640, 480, W, H, "Platformer", false)
  video.clear_color(rgba(0.45, 0.7, 0.95))
  video.set_blendmode(6, "add")
  face = font.load("fonts/demo.bft")
  sprsheet.init("art/sheet.mml")
  anim.init("art/anims.mml")
  particles.init("art/", 6)
  map = tilemap.load("art/level.btm")
  states.register("play", play)
  states.register("won", won)
  states.push("play")
end

function game_close()
  tilemap.free(map)
  particles.close()
  anim.close()
  sprsheet.close()
  font.free(face)
  video.close()
end
