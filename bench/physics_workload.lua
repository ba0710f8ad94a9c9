-- The physics benchmark on the engine (run by bench/physics.py): the scenes
-- of physics_logic.lua through the physics module; prints RESULT lines.
local physics = require("physics")

local P = {}
function P.world(gravity) return physics.world_new(vec2(0, gravity), 32) end
function P.floor(w, x1, y1, x2, y2)
  w:add_body("static", vec2(0, 0)):add_edge(vec2(x1, y1), vec2(x2, y2))
end
function P.box(w, x, y, size)
  local b = w:add_body("dynamic", vec2(x, y))
  b:add_box(vec2(0, 0), size, size, {friction = 0.6})
  return b
end
function P.circle(w, x, y, r)
  local b = w:add_body("dynamic", vec2(x, y))
  b:add_circle(vec2(0, 0), r)
  return b
end
function P.anchor(w, x, y) return w:add_body("static", vec2(x, y)) end
function P.hinge(w, a, b, x, y) w:add_joint("revolute", a, b, {anchor = vec2(x, y)}) end
function P.callbacks(w, on_begin, on_end)
  w:on_begin(on_begin)
  w:on_end(on_end)
end
function P.step(w, dt) w:step(dt) end

function game_init()
  require("physics_logic").run(P, function() return time.us_current() / 1000 end)
end
