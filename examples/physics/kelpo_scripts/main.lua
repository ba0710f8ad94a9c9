-- Physics: a stack of boxes, a chain swinging from the ceiling and a ball
-- to throw at them. Drag from the ball with the mouse and let go to launch
-- it; R builds the scene again, D shows the world's debug drawing.

local physics = require("physics")

local W, H = 320, 240
local BOX = 16
local face
local world, ball, boxes, links, hits, dragging, show_debug

local function build()
  if world then world:destroy() end
  world = physics.world_new(vec2(0, 400), 32)   -- 400 px/s^2 down, 32 px to the metre
  hits = 0

  local ground = world:add_body("static", vec2(0, 0))
  ground:add_chain({vec2(0, 0), vec2(0, H - 10), vec2(W, H - 10), vec2(W, 0)}, false, {friction = 0.8})

  -- A stack of boxes, five at the bottom.
  boxes = {}
  for row = 0, 4 do
    for i = 0, 4 - row do
      local x = 210 + i * (BOX + 1) + row * (BOX + 1) / 2
      local b = world:add_body("dynamic", vec2(x, H - 10 - BOX / 2 - row * BOX))
      b:add_box(vec2(0, 0), BOX, BOX, {density = 1, friction = 0.6})
      boxes[#boxes + 1] = b
    end
  end

  -- A chain of ten links hinged to the ceiling, the last one heavy.
  links = {}
  local prev = ground
  for i = 1, 10 do
    local link = world:add_body("dynamic", vec2(130 + i * 8, 20))
    link:add_circle(vec2(0, 0), i == 10 and 8 or 3, {density = i == 10 and 4 or 1})
    world:add_joint("revolute", prev, link, {anchor = vec2(122 + i * 8, 20)})
    links[#links + 1] = link
    prev = link
  end

  ball = world:add_body("dynamic", vec2(40, 170))
  ball:add_circle(vec2(0, 0), 7, {density = 3, restitution = 0.3, friction = 0.4})
  ball:set_bullet(true)
  ball:set_type("static")   -- waits on the slingshot until launched

  world:on_begin(function(a, b)
    local other = a:body() == ball and b or b:body() == ball and a
    if other and other:body():type() == "dynamic" then hits = hits + 1 end
  end)
end

local play = {}

function play.update(dt)
  if key.down(key.quit) then return false end
  if key.down_name("r") then build() end
  if key.down_name("d") then show_debug = not show_debug end

  local m = mouse.pos()
  if mouse.down(mouse.primary) and ball:type() == "static" then
    local p = ball:position()
    if (m.x - p.x) ^ 2 + (m.y - p.y) ^ 2 < 20 ^ 2 then dragging = true end
  end
  if dragging and mouse.up(mouse.primary) then
    dragging = false
    local p = ball:position()
    ball:set_type("dynamic")
    ball:apply_impulse(vec2((p.x - m.x) * 12, (p.y - m.y) * 12))
  end

  world:update(dt)
  return true
end

local function draw_body_box(b, colour)
  local p = b:position()
  video.fill_rect(1, rect(p.x - BOX / 2, p.y - BOX / 2, p.x + BOX / 2, p.y + BOX / 2), colour, b:angle())
end

function play.render()
  video.fill_rect(0, rect(0, H - 10, W, H), rgba(0.3, 0.25, 0.2))
  for i, b in ipairs(boxes) do
    local t = i / #boxes
    local k = b:awake() and 1 or 0.6   -- sleeping boxes are dimmer
    draw_body_box(b, rgba(k * (0.5 + 0.5 * t), k * (0.8 - 0.4 * t), k * 0.4))
  end
  video.draw_seg(1, vec2(130, 20), links[1]:position(), rgba(0.7, 0.7, 0.7))
  for i = 2, #links do video.draw_seg(1, links[i - 1]:position(), links[i]:position(), rgba(0.7, 0.7, 0.7)) end
  for i, l in ipairs(links) do video.fill_circle(2, l:position(), i == #links and 8 or 3, rgba(0.8, 0.8, 0.9)) end
  local p = ball:position()
  if dragging then video.draw_seg(2, p, mouse.pos(), rgba(1, 1, 0.4)) end
  video.fill_circle(2, p, 7, rgba(1, 0.4, 0.3))
  if show_debug then world:draw(3) end
  video.draw_text(face, 5, "drag the ball, let go   hits " .. hits, vec2(6, 4), rgba(1, 1, 1))
  return true
end

function game_init()
  video.init_exr(640, 480, W, H, "Physics", false)
  video.clear_color(rgba(0.12, 0.14, 0.2))
  face = font.load("fonts/demo.bft")
  build()
  states.register("play", play)
  states.push("play")
end

function game_close()
  world:destroy()
  font.free(face)
  video.close()
end
