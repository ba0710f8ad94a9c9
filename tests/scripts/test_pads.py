"""Gamepads as scripts see them: pad events from a recording drive the
`pad` module frame by frame (the platform's own controller path is tested
with virtual controllers in the unit tests), names are checked, and a
controller database in the game folder is read with its bad lines named.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

GAME = r"""
io.stdout:setvbuf("no")
local function try(f, ...)
  local ok, err = pcall(f, ...)
  print("try", ok and tostring(err) or err)
end
function game_init()
  video.init(64, 64, "pads")
  pad.callback(function(i, on) print("callback", i, tostring(on), pad.count(), pad.name(i)) end)
  try(pad.down, 1, "z")
  try(pad.axis, 1, 3)
  try(pad.set_deadzone, 1)
  try(pad.pressed, "1", "a")
  print("none", pad.count(), tostring(pad.connected(1)), tostring(pad.down(1, "a")), pad.axis(1, "leftx"),
        tostring(pad.name(1)), tostring(pad.rumble(1, 0.5, 0.5, 100)))
  local f = 0
  while video.present() do
    f = f + 1
    for _, b in ipairs({"a", "dpup"}) do
      if pad.down(1, b) then print(f, b, "down", tostring(pad.pressed(1, b))) end
      if pad.released(1, b) then print(f, b, "released", tostring(pad.pressed(1, b))) end
    end
    local x = pad.axis(1, "leftx")
    if x ~= 0 then print(f, "leftx", string.format("%.3f", x)) end
    if f == 8 then print("old deadzone", pad.set_deadzone(0)) end
  end
  video.close()
end
"""

REC = """2 pad added 5
3 pad down 5 a
4 pad up 5 a
4 pad down 5 dpup
4 pad axis 5 leftx 0.1
6 pad axis 5 leftx -1
7 pad axis 5 leftx 0.1
9 pad up 5 dpup
10 pad removed 5
12 quit
"""


class PadTest(harness.unittest.TestCase):
    def test_recorded_pad_events_reach_the_script_frame_by_frame(self):
        with harness.Game(GAME) as g:
            os.makedirs(g.user, exist_ok=True)
            with open(os.path.join(g.user, "in.rec"), "w") as f:
                f.write(REC)
            r = g.run(["-replay", "in.rec"])
        self.assertEqual(r.rc, 0, r.log)
        names = "a, b, x, y, back, guide, start, leftstick, rightstick, leftshoulder, rightshoulder, dpup, " \
                "dpdown, dpleft, dpright"
        axes = "leftx, lefty, rightx, righty, triggerleft, triggerright"
        self.assertEqual(r.out.splitlines(), [
            "try\tbad argument provided to pad.down: argument 2 must be a pad button (%s), got z" % names,
            "try\tbad argument provided to pad.axis: argument 2 must be a pad axis (%s), got 3" % axes,
            "try\tbad argument provided to pad.set_deadzone: argument 1 must be from 0 to 0.99, got 1",
            "try\tbad argument provided to pad.pressed: argument 1 must be a pad number, got string",
            "none\t0\tfalse\tfalse\t0\tnil\tfalse",
            "callback\t1\ttrue\t1\tRecorded gamepad",
            "3\ta\tdown\ttrue",
            "4\ta\treleased\tfalse",
            "4\tdpup\tdown\ttrue",
            # 0.1 is inside the dead zone; -1 is the full range
            "6\tleftx\t-1.000",
            # the dead zone set to 0 in frame 8 shows from frame 9
            "old deadzone\t0.15000000596046",
            "9\tdpup\treleased\tfalse",
            "9\tleftx\t0.100",
            "callback\t1\tfalse\t0\tnil",
        ])

    def test_controller_database_in_the_game_folder_is_read_and_bad_lines_named(self):
        db = ("# test database\n"
              "03000000de2800000112000001000000,Test Pad,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux,\n"
              "garbage line\n")
        game = 'function game_init() video.init(32, 32, "db") video.present() video.close() end'
        with harness.Game(game, {"gamecontrollerdb.txt": db}) as g:
            r = g.run()
        self.assertEqual(r.rc, 0, r.log)
        self.assertIn("WARNING: gamecontrollerdb.txt:3: malformed gamepad mapping, skipped", r.log)
        self.assertIn("INFO: Loaded 1 gamepad mappings from gamecontrollerdb.txt", r.log)

    def test_breakout_plays_with_a_pad(self):
        # A launches from the title; the stick steers the paddle to either
        # wall. The paddle (and the ball stuck on it) are what differs from
        # the background along the paddle's row.
        example = os.path.join(harness.SRC, "examples", "breakout")
        centres = {}
        for side in ("-1", "1"):
            with harness.Game() as g:
                os.makedirs(g.user, exist_ok=True)
                with open(os.path.join(g.user, "pad.rec"), "w") as f:
                    f.write("5 pad added 3\n20 pad down 3 a\n22 pad up 3 a\n40 pad axis 3 leftx %s\n" % side)
                r = g.run(["-fixed-time", "-frames", "130", "-replay", "pad.rec", "-shots", "120"],
                          extra_env={"ZORVEK_RESOURCES": example})
                self.assertEqual(r.rc, 0, r.log)
                img = pngio.read_png(os.path.join(g.user, "frame_00120.png"))
            background = img.at(320, 460)
            xs = [x for x in range(img.width) for y in range(436, 448) if img.at(x, y) != background]
            self.assertTrue(xs, side)
            centres[side] = sum(xs) / len(xs)
        self.assertLess(centres["-1"], 100)
        self.assertGreater(centres["1"], 540)


if __name__ == "__main__":
    harness.unittest.main()
