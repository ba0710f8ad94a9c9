-- The demo level: a tilemap built with make_btm from level/level1.txt, a
-- hero from a sprite sheet who runs, jumps and collides with the map, and
-- particle effects when crystals are picked up and on hard landings.
--
--   local level = require("demo_level")
--   level.load()            -- once the video system is open
--   level.update([ctl])     -- each frame; ctl = {left =, right =, jump =}
--                           -- overrides the keys (arrows, z or up to jump)
--   level.draw()            -- each frame, before video.present
--   level.score()           -- crystals taken, crystals in the level
--   level.hero()            -- the hero's box (world rect) and whether it stands
--   level.unload()
--
-- Layers: 0 back wall and water, 1 ground, 5 crystal glow, 6 crystals and
-- the hero, 7 particles (in world coordinates through a layer transform).
local M = {}

local W, H = 400, 300
local GRAVITY, RUN, JUMP = 700, 95, 280
local BOX_W, BOX_H = 10, 21

local map, vp, hero_anim
local hero_spr, crystal_spr, glow_spr
local x, y, vx, vy = 0, 0, 0, 0
local on_ground, facing, seq = false, "r", nil
local crystals, taken = {}, 0
local last_time
local loaded = false

local function clamp(v, lo, hi)
  if hi < lo then return (lo + hi) / 2 end
  return math.max(lo, math.min(hi, v))
end

local function play(name)
  if seq ~= name then
    anim.play(hero_anim, name)
    seq = name
  end
end

function M.load(width, height)
  W, H = width or W, height or H
  vp = rect(0, 0, W, H)
  sprsheet.init("level/level_sheet.mml")
  hero_spr = sprsheet.get_handle("hero")
  crystal_spr = sprsheet.get_handle("crystal")
  glow_spr = sprsheet.get_handle("glow")
  anim.init("level/level_anims.mml")
  hero_anim = anim.new("hero")
  seq = "stand_r"
  particles.init("level/", 7)
  map = tilemap.load("level/level1.btm")
  crystals, taken = {}, 0
  for _, o in ipairs(tilemap.objects(map)) do
    if o.id == 0 then
      x, y = o.pos.x + 3, o.pos.y + 16 - BOX_H
    elseif o.id == 1 then
      crystals[#crystals + 1] = {x = o.pos.x + 8, y = o.pos.y + 8, phase = #crystals}
    end
  end
  vx, vy, on_ground, facing = 0, 0, false, "r"
  last_time = nil
  loaded = true
end

function M.unload()
  if not loaded then return end
  video.set_transform(7, nil)
  tilemap.free(map)
  particles.close()
  anim.del(hero_anim)
  anim.close()
  sprsheet.close()
  loaded = false
end

function M.update(ctl)
  local now = time.s()
  local dt = last_time and math.min(now - last_time, 1 / 30) or 1 / 60
  if dt <= 0 then dt = 1 / 60 end
  last_time = now

  local left, right, jump
  if ctl then
    left, right, jump = ctl.left, ctl.right, ctl.jump
  else
    left, right = key.pressed(key._left), key.pressed(key._right)
    jump = key.down(key.a) or key.down(key._up)
  end

  vx = (right and RUN or 0) - (left and RUN or 0)
  if vx > 0 then facing = "r" elseif vx < 0 then facing = "l" end
  if jump and on_ground then vy = -JUMP end
  vy = math.min(vy + GRAVITY * dt, 600)

  -- Move along x, then along y, each as far as the solid cells allow.
  local moved = tilemap.collide_swept(map, rect(x, y, x + BOX_W, y + BOX_H), vec2(vx * dt, 0))
  x = x + moved.x
  local want = vy * dt
  moved = tilemap.collide_swept(map, rect(x, y, x + BOX_W, y + BOX_H), vec2(0, want))
  y = y + moved.y
  local was_ground, fall = on_ground, vy
  on_ground = false
  if want > 0 and moved.y < want - 0.001 then
    on_ground, vy = true, 0
  elseif want < 0 and moved.y > want + 0.001 then
    vy = 0
  end

  if on_ground and not was_ground and fall > 250 then
    particles.spawn("dust", vec2(x + BOX_W / 2, y + BOX_H))
    play("land_" .. facing)
  elseif not on_ground then
    play("jump_" .. facing)
  elseif vx ~= 0 then
    play("walk_" .. facing)
  elseif seq ~= "land_" .. facing then
    play("stand_" .. facing)
  end

  -- Crystals within reach of the hero's centre are taken.
  local cx, cy = x + BOX_W / 2, y + BOX_H / 2
  for i = #crystals, 1, -1 do
    local c = crystals[i]
    if (c.x - cx) ^ 2 + (c.y - cy) ^ 2 < 14 * 14 then
      particles.spawn("sparkle", vec2(c.x, c.y))
      table.remove(crystals, i)
      taken = taken + 1
    end
  end

  local ww, wh = 16 * 40, 16 * 19
  tilemap.set_camera(map, vec2(clamp(cx, W / 2, ww - W / 2), clamp(cy, H / 2, wh - H / 2)), 1, 0)
  particles.update()
end

function M.draw()
  tilemap.render(map, vp)
  local t = time.s()
  for _, c in ipairs(crystals) do
    local s = tilemap.world2screen(map, vp, vec2(c.x, c.y + math.sin(t * 3 + c.phase) * 2))
    sprsheet.draw_centered(glow_spr, 5, s, 0, 1.6 + 0.3 * math.sin(t * 4 + c.phase), rgba(0.5, 1, 0.9, 0.6))
    sprsheet.draw_centered(crystal_spr, 6, s, math.sin(t * 2 + c.phase) * 0.5)
  end
  local feet = tilemap.world2screen(map, vp, vec2(x + BOX_W / 2, y + BOX_H - 12))
  anim.draw(hero_anim, hero_spr, 6, feet)
  -- Particles live in world coordinates; the layer transform puts them
  -- where the camera shows the world.
  local c = tilemap.camera(map)
  video.set_transform(7, {1, 0, W / 2 - c.x, 0, 1, H / 2 - c.y})
  particles.draw()
end

function M.score()
  return taken, taken + #crystals
end

function M.hero()
  return rect(x, y, x + BOX_W, y + BOX_H), on_ground
end

return M
