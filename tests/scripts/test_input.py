"""Keyboard and mouse input end to end: a person's input sent with xdotool.

Each test starts its own X server so that the pointer and the keyboard
focus belong to the game's window alone. The game prints what it sees,
frame by frame; the test reads the lines afterwards.
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

GAME = r"""
io.stdout:setvbuf("no")
local function try(f, ...)
  local ok, err = pcall(f, ...)
  print("try", ok and tostring(err) or err)
end

function game_init()
  -- Answers that need no input at all.
  try(key.pressed, 8)
  try(key.down, -1)
  try(mouse.pressed, 5)
  try(char.down, "ab")
  try(char.down, 97)
  try(char.down, "")
  try(char.pressed, "\200")
  try(orientation.angle, 3)
  try(runstate.background_callback, 5)
  try(runstate.foreground_callback)
  print("consts", key._up, key._down, key._left, key._right, key.a, key.b, key.pause, key.quit,
        mouse.primary, mouse.secondary, mouse.middle, mouse.wheelup, mouse.wheeldown)
  print("orient", orientation.current(), orientation.did_change(), orientation.angle(1),
        orientation.angle(4), orientation.angle(8), orientation.basis(4))
  print("txtinput", type(txtinput), next(txtinput))
  print("touch", touch.count(), touch.get(0), touch.get(1))
  print("dt", time.dt())

  video.init_ex(400, 300, 200, 150, "input test", false)
  local f, last = 0, ""
  local names = {"_up", "_down", "_left", "_right", "a", "b", "pause", "quit"}
  local t0 = time.ms_current()
  while f < 3000 do
    if not video.present() then print(f, "quit") break end
    f = f + 1
    for k = 0, 7 do
      if key.down(k) then print(f, "kdown", names[k + 1], tostring(key.pressed(k))) end
      if key.up(k) then print(f, "kup", names[k + 1], tostring(key.pressed(k))) end
    end
    for _, c in ipairs({"q", "5"}) do
      if char.down(c) then print(f, "cdown", c) end
      if char.up(c) then print(f, "cup", c) end
    end
    if char.pressed("Q") then print(f, "upper") end
    for b = 0, 4 do
      if mouse.down(b) then print(f, "mdown", b, tostring(mouse.pressed(b))) end
      if mouse.up(b) then print(f, "mup", b) end
    end
    local p = mouse.pos()
    local pos = p.x .. "," .. p.y
    if pos ~= last then print(f, "pos", pos) last = pos end
    if touch.count() == 1 then
      local t = touch.get(0)
      print(f, "touch", t.hit_pos.x .. "," .. t.hit_pos.y, t.pos.x .. "," .. t.pos.y, tostring(touch.get(1)))
    end
  end
  local elapsed = time.ms_current() - t0
  print("paced", tostring(elapsed >= 16 * f), "fps", time.fps(), "s", time.s() * 1000 == time.ms())
  video.close()
end
"""


class InputTest(harness.unittest.TestCase):
    def play(self, source, title, steps):
        """Runs the game, sends the xdotool steps to its window ("WIN" stands
        for the window's id), then asks it to quit."""
        def drive(xdo, win, game):
            harness.run_steps(xdo, [tuple(win if a == "WIN" else a for a in s) for s in steps])
            time.sleep(0.2)
            game.send_signal(signal.SIGTERM)  # SDL turns it into a quit request

        with harness.Game(source) as g:
            env = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs)
            return harness.play_in_x(env, title, drive, cwd=g.root)

    def test_keys_mouse_and_quit(self):
        steps = [
            ("keydown", "z", "keyup", "z"),          # a tap inside one frame
            ("keydown", "Left"), ("sleep",), ("keyup", "Left"),
            ("key", "q"), ("key", "shift+q"), ("key", "5"),
            ("mousemove", "--window", "WIN", "101", "61"),
            ("click", "1"),                           # press and release at once
            ("click", "4"), ("click", "5"),           # wheel steps
            ("mousemove", "--window", "WIN", "40", "20"),
            ("mousedown", "1"), ("sleep",),
            ("mousemove", "--window", "WIN", "300", "200"), ("sleep",),
            ("mousedown", "3"), ("sleep",), ("mouseup", "3"), ("mouseup", "1"),
        ]
        rc, out, err = self.play(GAME, "input test", steps)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual([l for l in lines if l.startswith("try")], [
            "try\tbad key: argument 1 must be a key from 0 to 7, got 8",
            "try\tbad key: argument 1 must be a key from 0 to 7, got -1",
            "try\tbad mouse button: argument 1 must be a mouse button from 0 to 4, got 5",
            "try\tbad char: argument 1 must be one character, got 2 bytes",
            "try\tbad char: argument 1 must be one character, got 2 bytes",
            "try\tfalse", "try\tfalse", "try\tunknown orientation: argument 1 must be 1, 2, 4 or 8, got 3",
            "try\twrong callback type",
            "try\twrong callback type"])
        self.assertIn("consts\t0\t1\t2\t3\t4\t5\t6\t7\t0\t1\t2\t3\t4", lines)
        self.assertIn("orient\t2\tnil\t3.1415927410126\t4.7123889923096\t1.5707963705063\t"
                      "vec2(0.000000, 1.000000)\tvec2(-1.000000, 0.000000)", lines)
        self.assertIn("txtinput\ttable\tnil", lines)
        self.assertIn("touch\t0\tnil\tnil", lines)
        self.assertIn("dt\t16", lines)

        ev = []
        for l in lines:
            parts = l.split("\t")
            if parts[0].isdigit():
                ev.append((int(parts[0]), *parts[1:]))

        def find(*what):
            hits = [e for e in ev if e[1:1 + len(what)] == what]
            self.assertTrue(hits, f"{what} not seen in {ev}")
            return hits

        # The tap: down (and held) in one frame, up in a later one. The X
        # server may hand the release to a later pump than the press; the
        # one-frame rule itself is checked in the unit tests of the input
        # state, which feed the events directly.
        (zd,) = find("kdown", "a")
        (zu,) = find("kup", "a")
        self.assertEqual(zd[3], "true")
        self.assertGreater(zu[0], zd[0])
        # A held key: down, then up some frames later.
        (ld,) = find("kdown", "_left")
        (lu,) = find("kup", "_left", "false")
        self.assertGreater(lu[0], ld[0] + 1)
        find("cdown", "q")
        find("cup", "q")
        find("cdown", "5")
        self.assertFalse([e for e in ev if e[1] == "upper"], "an upper-case code is never a key symbol")
        # Window (101, 61) is virtual (50, 30).
        find("pos", "50,30")
        cd = find("mdown", "0", "true")[0]
        cu = find("mup", "0")[0]
        self.assertGreater(cu[0], cd[0])
        # Wheel steps show for one frame without a release.
        for b in ("3", "4"):
            (wd,) = find("mdown", b, "true")
            (wu,) = find("mup", b)
            self.assertEqual(wu[0], wd[0] + 1)
        # Holding the primary button is a touch that began where it was
        # pressed; pressing the secondary button moves its start.
        touches = [e for e in ev if e[1] == "touch"]
        self.assertIn(("touch", "20,10", "20,10", "nil"), [e[1:] for e in touches])
        self.assertIn(("touch", "20,10", "150,100", "nil"), [e[1:] for e in touches])
        self.assertEqual(touches[-1][2:4], ("150,100", "150,100"))
        find("mdown", "1", "true")
        self.assertEqual(ev[-1][1], "quit")
        self.assertIn("paced\ttrue", out)
        self.assertIn("s\ttrue", out)

    def test_any_key_by_name(self):
        source = r"""
        io.stdout:setvbuf("no")
        for _, bad in ipairs({"foo", "A", "F1", ""}) do print("try", select(2, pcall(key.down_name, bad))) end
        print("try", (select(2, pcall(key.pressed_name))))
        video.init(200, 100, "names test")
        local names = {"space", "return", "lshift", "rctrl", "f1", "f12", "a", "7", "up", "tab", "backspace",
                       "escape", "-", "kp5"}
        local f = 0
        while video.present() do
          f = f + 1
          for _, n in ipairs(names) do
            if key.down_name(n) then print(f, "down", n, tostring(key.pressed_name(n))) end
            if key.up_name(n) then print(f, "up", n, tostring(key.pressed_name(n))) end
          end
        end
        print(f, "quit")
        """
        sent = [("space", "space"), ("Return", "return"), ("Shift_L", "lshift"), ("Control_R", "rctrl"),
                ("F1", "f1"), ("F12", "f12"), ("a", "a"), ("7", "7"), ("Up", "up"), ("Tab", "tab"),
                ("BackSpace", "backspace"), ("minus", "-"), ("KP_5", "kp5")]
        steps = [("keydown", "space", "keyup", "space")]  # a tap inside one frame
        steps += [("key", xname) for xname, _ in sent[1:]]
        steps += [("keydown", "Escape"), ("sleep",), ("keyup", "Escape")]
        rc, out, err = self.play(source, "names test", steps)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        tries = [l for l in lines if l.startswith("try")]
        self.assertEqual(tries[:4], ["try\tunknown key name 'foo'", "try\tunknown key name 'A'",
                                     "try\tunknown key name 'F1'", "try\tunknown key name ''"])
        self.assertIn("string expected", tries[4])
        ev = [l.split("\t") for l in lines if l.split("\t")[0].isdigit()]
        for _, name in sent + [("Escape", "escape")]:
            with self.subTest(name=name):
                downs = [int(e[0]) for e in ev if e[1:] == ["down", name, "true"]]
                ups = [int(e[0]) for e in ev if e[1:] == ["up", name, "false"]]
                self.assertEqual(len(downs), 1, ev)
                self.assertEqual(len(ups), 1, ev)
                # one frame down, released at least the frame after
                self.assertGreaterEqual(ups[0], downs[0] + 1)
        # the tap is down and up on consecutive frames; the held key stays down longer
        self.assertEqual([int(e[0]) for e in ev if e[1:] == ["up", "space", "false"]][0],
                         [int(e[0]) for e in ev if e[1:] == ["down", "space", "true"]][0] + 1)
        esc = [int(e[0]) for e in ev if e[2:] == ["escape", "true"] or e[2:] == ["escape", "false"]]
        self.assertGreater(esc[1], esc[0] + 1)


if __name__ == "__main__":
    harness.main()
