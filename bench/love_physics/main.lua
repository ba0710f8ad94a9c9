-- The physics benchmark for LOVE (run by bench/physics.py):
--   love love_physics LOGIC_DIR
-- runs the scenes of LOGIC_DIR/physics_logic.lua on love.physics.
local lp = love.physics

local P = {}
function P.world(gravity)
  lp.setMeter(32)
  return lp.newWorld(0, gravity, true)
end
function P.floor(w, x1, y1, x2, y2)
  lp.newFixture(lp.newBody(w, 0, 0, "static"), lp.newEdgeShape(x1, y1, x2, y2))
end
function P.box(w, x, y, size)
  local b = lp.newBody(w, x, y, "dynamic")
  lp.newFixture(b, lp.newRectangleShape(size, size), 1):setFriction(0.6)
  return b
end
function P.circle(w, x, y, r)
  local b = lp.newBody(w, x, y, "dynamic")
  lp.newFixture(b, lp.newCircleShape(r), 1):setFriction(0.2)
  return b
end
function P.anchor(w, x, y) return lp.newBody(w, x, y, "static") end
function P.hinge(w, a, b, x, y) lp.newRevoluteJoint(a, b, x, y, false) end
function P.callbacks(w, on_begin, on_end) w:setCallbacks(on_begin, on_end) end
function P.step(w, dt) w:update(dt) end

function love.run()
  local logic = dofile(arg[2] .. "/physics_logic.lua")
  logic.run(P, function() return love.timer.getTime() * 1000 end)
  return function() return 0 end
end
