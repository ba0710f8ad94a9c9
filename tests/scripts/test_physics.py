"""The physics script module through the real executable: handles going
stale with the call named, refused input naming its argument, contact
callbacks after the step, changes refused inside it, queries, methods and
handle identity, replays that repeat bit for bit, and the example played
with the mouse."""
import os
import shutil
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402
from lua_cases import run_cases  # noqa: E402
from test_examples import WRAPPER, pixels  # noqa: E402

SETUP = r"""
physics = require("physics")
w = physics.world_new(vec2(0, 600), 30)
ground = w:add_body("static", vec2(0, 0))
floor = ground:add_edge(vec2(-1000, 300), vec2(1000, 300))
function box(x, y)
  local b = w:add_body("dynamic", vec2(x, y))
  b:add_box(vec2(0, 0), 20, 20, {friction = 0.5})
  return b
end
gone = box(0, 0); gone_shape = gone:add_circle(vec2(0, 0), 5)
gone_joint = w:add_joint("weld", ground, gone)
gone:destroy()
w2 = physics.world_new(); lost = w2:add_body("dynamic", vec2(0, 0)); w2:destroy()
b = box(100, 100)
"""

BAD = "bad argument provided to physics."
CASES = [
    # A destroyed object used again: the call is named, function or method.
    ("physics.body_position(gone)", "err@:bad handle provided to physics.body_position: body 1 was freed"),
    ("gone:position()", "err@:bad handle provided to physics.body_position: body 1 was freed"),
    ("gone_shape:density()", "err@:bad handle provided to physics.shape_density: shape 2 was freed"),
    ("gone_joint:kind()", "err@:bad handle provided to physics.joint_kind: joint 0 was freed"),
    ("lost:set_angle(1)", "err@:bad handle provided to physics.body_set_angle: body 1 was freed"),
    ("w2:step(1/60)", "err@:bad handle provided to physics.world_step: world 1 was freed"),
    ("physics.body_position(floor)",
     "err@:bad handle provided to physics.body_position: argument 1 must be a body, got shape"),
    # Bad numbers, shapes and steps: the argument is named.
    ("b:set_position(vec2(0/0, 0))", "err@:" + BAD + "body_set_position: argument 2 must be a vec2 of finite "
     "numbers up to 1e9, got (nan, 0)"),
    ("b:apply_force(vec2(1/0, 0))", "err@:" + BAD + "body_apply_force: argument 2 must be a vec2 of finite "
     "numbers up to 1e9, got (inf, 0)"),
    ("b:apply_torque(-1/0)", "err@:" + BAD + "body_apply_torque: argument 2 must be a finite number up to 1e9, "
     "got -inf"),
    ("b:add_polygon({vec2(0, 0), vec2(10, 10), vec2(20, 20)})",
     "err@:" + BAD + "body_add_polygon: argument 2: the polygon has no area"),
    ("b:add_polygon({vec2(0,0), vec2(1,0), vec2(2,1), vec2(3,2), vec2(3,3), vec2(2,4), vec2(1,4), vec2(0,3), "
     "vec2(-1,2)})", "err@:" + BAD + "body_add_polygon: argument 2 holds 9 vertices, at most 8 are allowed"),
    ("b:add_polygon({vec2(0, 0), 5})",
     "err@:" + BAD + "body_add_polygon: argument 2: vertex 2 must be a vec2 of finite numbers up to 1e9, got 5"),
    ("b:add_circle(vec2(0, 0), 0)", "err@:" + BAD + "body_add_circle: argument 3: a radius or side is too small"),
    ("b:add_box(vec2(0, 0), 10, 10, {density = -1})",
     "err@:" + BAD + "body_add_box: argument 5: field density: the value must not be negative"),
    ("w:add_joint('distance', ground, b, {frequency = -2})",
     "err@:" + BAD + "world_add_joint: argument 5: field frequency: the value must not be negative"),
    ("ground:add_chain({vec2(0, 0), vec2(0, 0.01), vec2(50, 0)})",
     "err@:" + BAD + "body_add_chain: argument 2: two consecutive vertices are closer than the slop"),
    # A closed chain with no options table.
    ("ground:add_chain({vec2(0, 400), vec2(50, 400), vec2(50, 450)}, true):kind()", "ok:chain"),
    ("w:step(0)", "err@:" + BAD + "world_step: argument 2 must be a time step of 1e-6 seconds or more, got 0"),
    ("w:step(-1)", "err@:" + BAD + "world_step: argument 2 must be a time step of 1e-6 seconds or more, got -1"),
    ("w:step(1e-30)",
     "err@:" + BAD + "world_step: argument 2 must be a time step of 1e-6 seconds or more, got 1e-30"),
    ("w:step(1e-6, 2)", "err@:" + BAD + "world_step: argument 2: the time step must be 1e-6 seconds or more"),
    ("w:step(1/60, 0)", "err@:" + BAD + "world_step: argument 3 must be a count of sub-steps from 1 to 8, got 0"),
    ("w:update(0/0)", "err@:" + BAD + "world_update: argument 2 must be a finite number up to 1e9, got -nan"),
    ("physics.world_new(vec2(0, 0), 0)",
     "err@:" + BAD + "world_new: argument 2: the scale must be from 0.01 to 10000 pixels per metre"),
    ("w:add_body('floating', vec2(0, 0))", "err@:" + BAD + "world_add_body: argument 2 must be \"static\", "
     "\"kinematic\" or \"dynamic\", got string"),
    ("w:add_joint('revolute', b, b)", "err@:" + BAD + "world_add_joint: argument 4: a joint needs two different bodies"),
    ("w:add_joint('revolute', ground, b, {lower = 1, limit_enabled = true})",
     "err@:" + BAD + "world_add_joint: argument 5: field lower: the lower limit is above the upper"),
    ("w:ray_cast(vec2(1, 1), vec2(1, 1))", "err@:" + BAD + "world_ray_cast: argument 3: the ray has no length"),
    ("b:type(), b:mass() > 0, b:set_type('static'), b:type(), b:mass()", "ok:dynamic|true|nil|static|0"),
    # One userdata per object: handles compare equal and key tables.
    ("({[b] = 1})[floor:body():world():add_body('static', vec2(0, 0)):world() == w and floor:body() == ground "
     "and b or 0]", "ok:1"),
    ("physics.body_position == nil, b.position == physics.body_position", "ok:false|true"),
    # Handles of late generations (beyond what a light userdata holds) still work.
    ("(function() for i = 1, 40000 do w:add_body('static', vec2(0, 0)):destroy() end "
     "local late = w:add_body('static', vec2(1, 2)); return late:position().y, late:world() == w end)()", "ok:2|true"),
]


class PhysicsModule(unittest.TestCase):
    def test_errors_name_the_call_and_the_argument(self):
        run_cases(self, CASES, SETUP)

    def test_contacts_after_the_step_and_changes_refused_inside_it(self):
        script = SETUP + r"""
local log = {}
w:on_begin(function(a, b2, normal, p1, p2)
  local other = a == floor and b2 or a
  log[#log + 1] = string.format("begin %s %d %.0f %s", other:body() == b and "b" or "?",
                                p2 and 2 or 1, math.abs(normal.y), p1 and string.format("%.0f", p1.y) or "-")
  other:body():set_velocity(vec2(0, -300))   -- allowed: the step is over
end)
w:on_end(function(a, b2) log[#log + 1] = "end" end)
for i = 1, 120 do w:step(1/60) end
print(table.concat(log, ","))
-- Inside the step (pre-solve) every change is refused; the error comes
-- out of the call that stepped, and the world steps on afterwards.
w:on_begin(nil); w:on_end(nil)
w:on_presolve(function(a, b2) b:destroy() end)
b:set_position(vec2(100, 289)); b:set_velocity(vec2(0, 100))
print(pcall(w.step, w, 1/60))
w:on_presolve(function(a, b2) return false end)   -- disabled contacts: b falls through
for i = 1, 30 do w:step(1/60) end
print("fell", b:position().y > 300)
-- An error in a callback is raised from the step.
w:on_presolve(nil)
box(0, 291)
w:on_begin(function() error("boom") end)
print(pcall(w.step, w, 1/60))
local hit = w:ray_cast(vec2(500, 0), vec2(500, 400))
print("ray", hit.shape == floor, hit.point.y, hit.normal.y, #w:ray_cast_all(vec2(0, 0), vec2(0, 400)))
print("box", #w:query_box(rect(-20, 250, 20, 320)))
"""
        with harness.Game(script) as game:
            r = game.run()
        self.assertEqual(r.rc, 0, r.err + r.out)
        lines = r.out.splitlines()
        self.assertEqual(lines[0], "begin b 2 1 300,end,begin b 2 1 300,end")
        self.assertRegex(lines[1], r"^false\tkelpo_scripts/main.lua:\d+: bad argument provided to "
                                   r"physics.body_destroy: the world is in its step$")
        self.assertEqual(lines[2], "fell\ttrue")
        self.assertRegex(lines[3], r"^false\t.*main.lua:\d+: boom$")
        self.assertEqual(lines[4], "ray\ttrue\t300\t-1\t2")
        self.assertEqual(lines[5], "box\t2")

    def test_fixed_time_runs_repeat_bit_for_bit(self):
        # A stack and a chain stepped through the frame-time bank under
        # -fixed-time: every run prints the same bits.
        script = r"""
physics = require("physics")
local w = physics.world_new(vec2(0, 500), 32)
local g = w:add_body("static", vec2(0, 0))
g:add_edge(vec2(-400, 400), vec2(400, 400))
local bodies = {}
for i = 1, 12 do
  local b = w:add_body("dynamic", vec2((i % 3) * 7, 400 - i * 21))
  b:add_box(vec2(0, 0), 20, 20)
  bodies[#bodies + 1] = b
end
local prev = g
for i = 1, 10 do
  local l = w:add_body("dynamic", vec2(200 + i * 12, 100))
  l:add_circle(vec2(0, 0), 5)
  w:add_joint("revolute", prev, l, {anchor = vec2(194 + i * 12, 100)})
  prev, bodies[#bodies + 1] = l, l
end
local frames = 0
states.register("main", {
  update = function(dt)
    w:update(dt)
    frames = frames + 1
    if frames == 120 then
      for _, b in ipairs(bodies) do local p = b:position(); print(string.format("%.9g %.9g %.9g", p.x, p.y, b:angle())) end
      return false
    end
    return true
  end,
  render = function() return true end,
})
states.push("main")
"""
        outs = []
        for _ in range(2):
            with harness.Game(script) as game:
                r = game.run(["-fixed-time", "-frames", "200"])
            self.assertEqual(r.rc, 0, r.err + r.out)
            outs.append(r.out)
        self.assertEqual(len(outs[0].splitlines()), 22)
        self.assertEqual(outs[0], outs[1])


class PhysicsExample(unittest.TestCase):
    def test_the_ball_thrown_with_the_mouse_knocks_the_stack_down(self):
        tmp = tempfile.mkdtemp(prefix="zorvek-example-")
        self.addCleanup(shutil.rmtree, tmp, True)
        res = os.path.join(tmp, "physics")
        shutil.copytree(os.path.join(harness.SRC, "examples", "physics"), res)
        scripts = os.path.join(res, "kelpo_scripts")
        os.rename(os.path.join(scripts, "main.lua"), os.path.join(scripts, "example_main.lua"))
        with open(os.path.join(scripts, "main.lua"), "w") as f:
            f.write(WRAPPER % ('{state = "play", after = 20, file = "before.png"}, '
                               '{state = "play", after = 300, file = "after.png"}', 3000))
        user = os.path.join(tmp, "user")
        env = dict(os.environ, ZORVEK_USER_DIR=user, ZORVEK_LOG_DIR=os.path.join(tmp, "logs"), ALSOFT_DRIVERS="null")
        env.pop("ZORVEK_RESOURCES", None)

        def drive(xdo, win, game):
            def hand():  # on the ball (40, 170 virtual, twice that in the window), back, let go
                try:
                    harness.run_steps(xdo, [("sleep", 0.6), ("mousemove", "--window", win, "80", "340"),
                                            ("mousedown", "1"), ("mousemove", "--window", win, "50", "342"),
                                            ("mousemove", "--window", win, "20", "344"), ("mouseup", "1")])
                except Exception:
                    pass
            threading.Thread(target=hand, daemon=True).start()

        rc, out, err = harness.play_in_x(env, "Physics", drive, cwd=tmp, timeout=120, args=(res,))
        self.assertEqual(rc, 0, err + out)
        with open(os.path.join(tmp, "logs", "zorvek.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertNotIn("ERROR", log)
        self.assertNotIn("still unfreed", log)
        before, after = (pngio.read_png(os.path.join(user, n)) for n in ("before.png", "after.png"))
        ball = (255, 102, 76)
        self.assertGreater(len(pixels(before, ball, (60, 320, 100, 360))), 100)  # waiting on the slingshot
        self.assertEqual(pixels(after, ball, (60, 320, 100, 360)), [])           # thrown
        # The stack (right, above the floor) is no longer as it stood.
        changed = sum(1 for y in range(280, 460, 2) for x in range(400, 640, 2)
                      if not all(abs(a - b) <= 12 for a, b in zip(before.at(x, y), after.at(x, y))))
        self.assertGreater(changed, 300)


if __name__ == "__main__":
    harness.main()
