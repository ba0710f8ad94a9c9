-- Kelp Drift: the demo game.
--
-- A fish gathers glowing orbs in a kelp forest and keeps clear of the
-- jellyfish. Arrows (or the left mouse button) steer, the right button
-- blows bubbles, P pauses, S saves a screenshot, Escape goes back to the
-- title and quits from there. The title and pause screens have TrueType
-- text (vfont, DejaVu Sans) and a menu of GUI widgets (demo_menu.lua):
-- start or resume, the crystal cave (a tilemap level with a running,
-- jumping hero, demo_level.lua; X from the title), sound volume, music on
-- or off, quit. Music and effects come from demo_audio.lua.
--
-- Layers: 0 water, 1 far kelp, 2 rocks and sand, 3 bubbles, 4 jellies,
-- 5 orbs (additive), 6 the fish, 7 sparkles (additive), 8 the shade over
-- everything (multiply), 9 and 10 text, 11 to 13 the menu. While the game
-- is paused, layers 0 to 9 go into a canvas of the screen's size, which
-- layer 0 draws through a blur shader behind the pause menu.
--
-- With the argument "-autoplay" the game plays itself for a few seconds,
-- writes "demo.png" to the user folder and ends (used for the README and
-- as a smoke test); with "-autoplay -cave" it runs through the cave and
-- writes "cave.png"; with "-autoplay -title" it writes "title.png" of the
-- title's menu, with "-autoplay -pause" "pause.png" of the pause menu.

local W, H = 400, 300
local level = require("demo_level")
local audio = require("demo_audio")
local menu = require("demo_menu")
local art, face
local autoplay, autocave, autotitle, autopause = false, false, false, false
for _, a in ipairs(argv or {}) do
  if a == "-autoplay" then autoplay = true end
  if a == "-cave" then autocave = true end
  if a == "-title" then autotitle = true end
  if a == "-pause" then autopause = true end
end

local S = {
  fish = rect(0, 0, 64, 32), orb = rect(64, 0, 96, 32), bubble = rect(96, 0, 112, 16),
  sparkle = rect(112, 0, 128, 16), jelly = rect(96, 16, 128, 48), kelp = rect(0, 32, 32, 160),
  rock = rect(32, 32, 96, 64), shade = rect(128, 0, 256, 128), water = rect(128, 128, 256, 256),
  sand = rect(0, 192, 128, 256),
}

local WHITE = rgba(1, 1, 1, 1)
local best = 0
local frames = 0

-- Scenery shared by both states ------------------------------------------

local bubbles = {}
local function spawn_bubble(x, y, speed)
  bubbles[#bubbles + 1] = {x = x, y = y, vy = speed or (0.3 + rand.float(0, 0.6)),
                           s = 0.4 + rand.float(0, 0.8), phase = rand.float(0, 6.28)}
end

local kelps = {}
for i = 1, 14 do
  kelps[i] = {x = (i - 1) * 31 + rand.float(0, 20), far = i % 2 == 0, phase = rand.float(0, 6.28)}
end

local function scenery(offset, alpha)
  local t = time.s()
  local a = alpha or 1
  video.draw_rect(art, 0, S.water, rect(0, 0, W, H), rgba(1, 1, 1, a))
  for _, k in ipairs(kelps) do
    local layer = k.far and 1 or 2
    local tint = k.far and rgba(0.35, 0.5, 0.65, a) or rgba(1, 1, 1, a)
    local x = (k.x - offset * (k.far and 0.3 or 0.6)) % (W + 40) - 20
    local sway = math.sin(t * 1.3 + k.phase) * 0.06
    video.draw_rect_centered(art, layer, S.kelp, vec2(x, k.far and H - 90 or H - 60), sway, k.far and 0.9 or 1.2, tint)
  end
  for i = 0, 3 do
    video.draw_rect(art, 2, S.sand, rect(i * 128 - offset % 128, H - 48, i * 128 + 128 - offset % 128, H + 16),
                    rgba(1, 1, 1, a))
  end
  video.draw_rect(art, 2, S.rock, rect(60 - offset % (W + 80), H - 52, 124 - offset % (W + 80), H - 20))
  for i = #bubbles, 1, -1 do
    local b = bubbles[i]
    b.y = b.y - b.vy
    local x = b.x + math.sin(t * 2 + b.phase) * 3
    video.draw_rect_centered(art, 3, S.bubble, vec2(x, b.y), 0, b.s, rgba(1, 1, 1, 0.8 * a))
    if b.y < -10 then table.remove(bubbles, i) end
  end
  if rand.float(0, 1) < 0.15 then spawn_bubble(rand.float(0, W), H + 8) end
  video.draw_rect(art, 8, S.shade, rect(0, 0, W, H))
end

-- TrueType text (DejaVu Sans) of the title and pause screens, centred on
-- x with its top at y; size is the font's size in virtual units.
local TTF = "fonts/DejaVuSans.ttf"
local function text(layer, s, x, y, size, colour)
  vfont.select(TTF, size)
  vfont.draw(s, layer, vec2(math.floor(x - vfont.size(s).x / 2), math.floor(y)), colour)
end

-- The pause screen's blur: nine taps of the canvas behind it, `texel`
-- (the size of one of its pixels) times `radius` apart, weighted 1-2-1 on
-- each axis.
local BLUR = [[
#version 120
uniform sampler2D tex;
uniform vec2 texel;
uniform float radius;
varying vec2 uv;
varying vec4 col;
void main() {
    vec2 step = texel * radius;
    vec4 sum = vec4(0.0);
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            float w = (2.0 - abs(float(x))) * (2.0 - abs(float(y)));
            sum += texture2D(tex, uv + vec2(float(x), float(y)) * step) * w;
        }
    }
    gl_FragColor = sum / 16.0 * col;
}
]]
local scene, blur

-- The blend modes of the layers, on the screen and in the pause canvas.
local function blend_modes()
  video.set_blendmode(5, "add")
  video.set_blendmode(7, "add")
  video.set_blendmode(8, "multiply")
end

-- A dim pane behind the menu, so that its text reads over the scenery.
local function menu_backdrop()
  video.draw_rect(art, 9, S.water, rect(92, 80, 308, 244), rgba(0, 0.04, 0.1, 0.6))
end

local function screenshot_keys()
  if char.down("s") then
    video.screenshot("screenshot.png")
    log.info("screenshot saved to screenshot.png")
  end
end

-- Title ---------------------------------------------------------------------

local title = {}
local choice  -- the menu button pressed in the last frame drawn

function title.preenter()
  frames = 0
  choice = nil
end

function title.update()
  frames = frames + 1
  screenshot_keys()
  audio.ambient(0.4)
  audio.update()
  local picked = choice
  choice = nil
  if key.down(key.quit) or picked == "quit" then return false end
  if autotitle then
    if frames == 60 then video.screenshot("title.png") end
    return frames < 62
  end
  if key.down(key.a) or picked == "first" or (autoplay and not autocave and frames == 20) then
    audio.event("dive")
    states.replace("play")
  elseif key.down(key.b) or picked == "cave" or (autocave and frames == 20) then
    audio.event("dive")
    states.replace("cave")
  end
  return true
end

function title.render(t)
  local fade = 1 - math.abs(t)
  video.set_layer_shader(0, nil)
  scenery(time.s() * 20, fade)
  local bob = math.sin(time.s() * 2) * 6
  video.draw_rect_centered(art, 6, S.fish, vec2(64, 190 + bob), math.sin(time.s()) * 0.1, 1.2,
                           rgba(1, 1, 1, fade))
  text(10, "Kelp Drift", W / 2, 24 - t * 60, 36, rgba(1, 0.95, 0.7, fade))
  -- The menu's widgets cannot fade: they show once the screen has settled.
  if t == 0 then
    menu_backdrop()
    choice = menu.draw(W, "Start", true)
  end
  text(10, "Z dive in  -  X crystal cave  -  arrows steer  -  P pause  -  S screenshot", W / 2, 250, 10,
       rgba(0.8, 0.9, 1, fade * 0.9))
  if best > 0 then text(10, "best " .. best, W / 2, 270, 12, rgba(1, 0.9, 0.4, fade)) end
  return true
end

-- Play ----------------------------------------------------------------------

local play = {}
local fish, orbs, jellies, sparks, score, lives, paused, hurt, travelled, message, shot, pause_choice

function play.preenter()
  fish = {x = 80, y = 150, vx = 0, vy = 0, angle = 0}
  orbs, jellies, sparks = {}, {}, {}
  score, lives, paused, hurt, travelled = 0, 3, false, 0, 0
  message = nil
  frames = 0
  pause_choice = nil
end

local function burst(x, y, n)
  for _ = 1, n do
    local a = rand.float(0, 6.28)
    local s = rand.float(0.5, 2.5)
    sparks[#sparks + 1] = {x = x, y = y, vx = math.cos(a) * s, vy = math.sin(a) * s, life = 40}
  end
end

local function steer()
  local ax, ay = 0, 0
  if key.pressed(key._left) then ax = ax - 0.35 end
  if key.pressed(key._right) then ax = ax + 0.35 end
  if key.pressed(key._up) then ay = ay - 0.35 end
  if key.pressed(key._down) then ay = ay + 0.35 end
  if mouse.pressed(mouse.primary) then
    local p = mouse.pos()
    local dx, dy = p.x - fish.x, p.y - fish.y
    local d = math.sqrt(dx * dx + dy * dy)
    if d > 4 then ax, ay = ax + dx / d * 0.35, ay + dy / d * 0.35 end
  end
  if autoplay then
    -- Chase the nearest orb.
    local best_d, tx, ty = 1e9, W / 3, H / 2
    for _, o in ipairs(orbs) do
      local d = (o.x - fish.x) ^ 2 + (o.y - fish.y) ^ 2
      if d < best_d and o.x < W - 60 and o.x > fish.x - 20 then best_d, tx, ty = d, o.x, o.y end
    end
    local dx, dy = tx - fish.x, ty - fish.y
    local d = math.sqrt(dx * dx + dy * dy) + 0.001
    ax, ay = dx / d * 0.3, dy / d * 0.3
  end
  return ax, ay
end

function play.update()
  frames = frames + 1
  screenshot_keys()
  audio.ambient(0.8)
  audio.update()
  local picked = pause_choice
  pause_choice = nil
  if key.down(key.quit) or picked == "quit" then
    states.replace("title")
    return true
  end
  if key.down(key.pause) or picked == "first" or (autopause and frames == 60) then paused = not paused end
  if autopause and frames == 100 then video.screenshot("pause.png") end
  if autopause and frames > 102 then return false end
  if mouse.down(mouse.secondary) then
    local p = mouse.pos()
    for _ = 1, 6 do spawn_bubble(p.x + rand.float(-6, 6), p.y, 1 + rand.float(0, 1)) end
  end
  if paused then return true end

  local ax, ay = steer()
  fish.vx = (fish.vx + ax) * 0.92
  fish.vy = (fish.vy + ay) * 0.92
  fish.x = clamp(20, W - 20, fish.x + fish.vx)
  fish.y = clamp(20, H - 50, fish.y + fish.vy)
  fish.angle = lerp(fish.angle, clamp(-0.5, 0.5, fish.vy * 0.15), 0.2)
  travelled = travelled + 1 + fish.vx * 0.5
  if rand.float(0, 1) < 0.05 then spawn_bubble(fish.x + 20, fish.y - 4, 0.8) end

  if rand.float(0, 1) < 0.04 or #orbs == 0 then
    orbs[#orbs + 1] = {x = W + 20, y = rand.float(30, H - 80), phase = rand.float(0, 6.28)}
  end
  if rand.float(0, 1) < 0.012 + score * 0.0004 then
    jellies[#jellies + 1] = {x = W + 20, y = rand.float(30, H - 90), base = 0, phase = rand.float(0, 6.28)}
    jellies[#jellies].base = jellies[#jellies].y
  end

  for i = #orbs, 1, -1 do
    local o = orbs[i]
    o.x = o.x - 1.2
    local dx, dy = o.x - fish.x, o.y - fish.y
    if dx * dx + dy * dy < 22 * 22 then
      score = score + 1
      burst(o.x, o.y, 12)
      audio.event("orb")
      table.remove(orbs, i)
    elseif o.x < -20 then
      table.remove(orbs, i)
    end
  end
  for i = #jellies, 1, -1 do
    local j = jellies[i]
    j.x = j.x - 0.8
    j.y = j.base + math.sin(time.s() * 2 + j.phase) * 18
    local dx, dy = j.x - fish.x, j.y - fish.y
    if hurt == 0 and dx * dx + dy * dy < 24 * 24 then
      lives = lives - 1
      hurt = 90
      burst(fish.x, fish.y, 20)
      audio.event("sting")
    end
    if j.x < -30 then table.remove(jellies, i) end
  end
  if hurt > 0 then hurt = hurt - 1 end
  for i = #sparks, 1, -1 do
    local s = sparks[i]
    s.x, s.y, s.vx, s.vy, s.life = s.x + s.vx, s.y + s.vy, s.vx * 0.95, s.vy * 0.95, s.life - 1
    if s.life <= 0 then table.remove(sparks, i) end
  end

  if lives <= 0 then
    best = math.max(best, score)
    audio.event("over")
    states.replace("title")
  end
  if autoplay and frames >= 150 and not shot and hurt % 10 < 6 then
    video.screenshot("demo.png")
    shot = frames
  end
  if shot and frames > shot + 2 then return false end
  return true
end

-- The game's picture: scenery, creatures and the score line.
local function world(fade)
  scenery(travelled or 0, fade)
  local now = time.s()
  for _, o in ipairs(orbs) do
    local pulse = 1.3 + math.sin(now * 6 + o.phase) * 0.2
    video.draw_rect_centered(art, 5, S.orb, vec2(o.x, o.y), 0, pulse, rgba(1, 1, 1, fade))
  end
  for _, j in ipairs(jellies) do
    video.draw_rect_centered(art, 4, S.jelly, vec2(j.x, j.y), math.sin(now * 3 + j.phase) * 0.15, 1.2,
                             rgba(1, 1, 1, 0.9 * fade))
  end
  for _, s in ipairs(sparks) do
    video.draw_rect_centered(art, 7, S.sparkle, vec2(s.x, s.y), now * 4, s.life / 40, rgba(1, 1, 1, fade))
  end
  if hurt % 10 < 6 then
    video.draw_rect_centered(art, 6, S.fish, vec2(fish.x, fish.y), fish.angle, 0.9, rgba(1, 1, 1, fade))
  end
  video.draw_seg(9, vec2(10, 24), vec2(10 + lives * 30, 24), rgba(1, 0.4, 0.5, fade))
  video.draw_text(face, 9, "orbs " .. score, vec2(10, 2), rgba(1, 1, 1, fade))
end

function play.render(t)
  local fade = 1 - math.abs(t)
  if paused then
    video.set_target(scene, function() world(fade) end)
    video.set_layer_shader(0, blur)
    video.draw_rect(scene, 0, rect(0, 0, W, H))
  else
    video.set_layer_shader(0, nil)
    world(fade)
  end
  if paused then
    text(10, "paused", W / 2, 34, 28, rgba(1, 1, 1, 1))
    if t == 0 then
      menu_backdrop()
      pause_choice = menu.draw(W, "Resume", false)
    end
  end
  return true
end

-- Crystal cave -----------------------------------------------------------------

local cave = {}

function cave.preenter()
  level.load(W, H)
  frames = 0
end

function cave.postleave()
  level.unload()
end

function cave.update()
  screenshot_keys()
  audio.ambient(0.2)
  audio.update()
  if key.down(key.quit) then
    states.replace("title")
    return true
  end
  frames = frames + 1
  if autocave then
    level.update({right = true, jump = frames % 45 == 0})
    if frames == 120 then video.screenshot("cave.png") end
    if frames > 122 then return false end
  else
    level.update()
  end
  local got, all = level.score()
  if got == all then
    best = math.max(best, got)
    audio.event("over")
    states.replace("title")
  end
  return true
end

function cave.render(t)
  level.draw()
  local got, all = level.score()
  video.draw_text(face, 9, "crystals " .. got .. " / " .. all, vec2(10, 2), rgba(1, 1, 1, 1 - math.abs(t)))
  return true
end

-- Game entry points ---------------------------------------------------------

function game_init()
  video.init_exr(800, 600, W, H, "Kelp Drift", false)
  video.clear_color(rgba(0.02, 0.1, 0.25, 1))
  blend_modes()
  scene = canvas.new(W, H)
  canvas.clear_color(scene, rgba(0.02, 0.1, 0.25, 1))
  video.set_target(scene, blend_modes)
  blur = shader.new(BLUR, "blur.frag")
  shader.send(blur, "radius", 2)
  shader.send(blur, "texel", vec2(1 / W, 1 / H))
  art = tex.load("demo_art.png")
  face = font.load("fonts/demo.bft")
  vfont.init()
  for _ = 1, 20 do spawn_bubble(rand.float(0, W), rand.float(0, H)) end
  audio.init()
  menu.init(audio)
  states.register("title", title)
  states.register("play", play)
  states.register("cave", cave)
  states.transition_len = 0.6
  states.push("title")
end

function game_close()
  menu.close()
  audio.close()
  font.free(face)
  vfont.close()
  tex.free(art)
  shader.free(blur)
  canvas.free(scene)
  video.close()
end
