"""The window at run time: scale modes and letterbox bars, resizing, the
pointer's mapping, fullscreen and back, Alt+Enter, and the run state
callbacks, driven through a real X server with xdotool.

The game draws a virtual area of 160 x 160: green everywhere (a fill far
larger than the area, which must not spill into the bars), a blue 10 x 10
mark in its top left corner, on a red clear colour. Keys tell it what to
do; it prints what it sees.
"""
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

GAME = r"""
io.stdout:setvbuf("no")
video.init_ex(320, 240, 160, 160, "window test")
video.clear_color(rgba(1, 0, 0, 1))
video.set_resizable(true)
runstate.background_callback(function() print("background") end)
runstate.foreground_callback(function() print("foreground") end)
local modes, shots = {["1"] = "fit", ["2"] = "integer", ["3"] = "stretch"}, 0
print("ready")
while video.present() do
  video.fill_rect(0, rect(-500, -500, 900, 900), rgba(0, 1, 0, 1))
  video.fill_rect(1, rect(0, 0, 10, 10), rgba(0, 0, 1, 1))
  for k, m in pairs(modes) do if char.down(k) then video.set_scale_mode(m) end end
  if char.down("s") then shots = shots + 1 video.screenshot("shot" .. shots .. ".png") end
  if char.down("w") then print("size", video.window_size()) end
  if char.down("f") then print("fullscreen", video.set_fullscreen(true)) end
  if char.down("g") then print("windowed", video.set_fullscreen(false)) end
  if char.down("n") then video.set_alt_enter(false) print("alt enter off") end
  if mouse.down(mouse.primary) then local p = mouse.pos() print("click", p[1], p[2]) end
  if char.down("q") then break end
end
video.close()
"""

BLACK, RED, GREEN, BLUE = (0, 0, 0, 255), (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)


class Driver:
    """Keys to the game, its printed lines back, screenshots read."""

    def __init__(self, xdo, win, game, user):
        self.xdo, self.win, self.game, self.user, self.shots = xdo, win, game, user, 0
        self.lines, self.out = [], queue.Queue()
        threading.Thread(target=lambda: [self.out.put(l) for l in iter(game.stdout.readline, "")] + [self.out.put("")],
                         daemon=True).start()

    def expect(self, prefix, timeout=5):
        while True:
            try:
                line = self.out.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError(f"no {prefix!r} within {timeout} s: {self.lines}")
            if not line:
                raise AssertionError(f"the game ended before printing {prefix!r}: {self.lines}")
            self.lines.append(line.rstrip("\n"))
            if line.startswith(prefix):
                return line.split()

    def key(self, *keys):
        for k in keys:
            self.xdo("key", "--window", self.win, k)
            time.sleep(0.1)

    def size(self):
        self.key("w")
        w = self.expect("size")
        return int(w[1]), int(w[2])

    def wait_size(self, want):
        for _ in range(50):
            if self.size() == want:
                return want
            time.sleep(0.1)
        return self.size()

    def shot(self):
        self.shots += 1
        self.key("s")
        path = os.path.join(self.user, f"shot{self.shots}.png")
        for _ in range(100):
            if os.path.exists(path):
                time.sleep(0.2)  # written whole
                return pngio.read_png(path)
            time.sleep(0.05)
        raise AssertionError(f"no {path}")

    def xout(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True,
                              env=dict(os.environ, DISPLAY=self.xdo.display)).stdout

    @property
    def root(self):
        return self.xout("search", "--maxdepth", "0", "--name", "").split()[0]

    def geometry(self):
        out = self.xout("getwindowgeometry", "--shell", self.win)
        g = dict(l.split("=") for l in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


class WindowCallsTest(unittest.TestCase):
    def test_without_a_window_and_bad_modes(self):
        source = r"""
        print("closed", video.window_size()) print("full", video.set_fullscreen(true))
        for _, m in ipairs({"tile", 3}) do print("mode", select(2, pcall(video.set_scale_mode, m))) end
        print("none", select(2, pcall(video.set_fullscreen)))
        video.set_scale_mode("integer")  -- kept for the window opened later
        video.init_ex(100, 80, 40, 40, "calls")
        video.clear_color(rgba(1, 0, 0, 1))
        video.present() video.screenshot("s.png") video.present()
        print("open", video.window_size())
        video.close()
        """
        with harness.Game(source) as g:
            r = g.run()
            self.assertEqual(r.rc, 0, r.err)
            img = pngio.read_png(os.path.join(g.user, "s.png"))
        bad = 'mode\tbad argument provided to video.set_scale_mode: argument 1 must be "fit", "integer" or "stretch", got '
        self.assertEqual(r.out.splitlines(), [
            "closed\t0\t0", "full\tfalse", bad + '"tile"', bad + "3",
            "none\twrong number of arguments provided to video.set_fullscreen: got 0, expected 1", "open\t100\t80"])
        # 40 x 40 at 2x in the middle of 100 x 80: bars of 10 each side.
        self.assertEqual([img.at(x, 40) for x in (9, 10, 89, 90)], [BLACK, RED, RED, BLACK])


class WindowTest(unittest.TestCase):
    def play(self, steps):
        """Runs the game on a 640x480 screen and steps(driver) in it."""
        failure = []

        def drive(xdo, win, game):
            d = Driver(xdo, win, game, g.user)
            try:
                d.expect("ready")
                steps(d)
            except Exception as e:  # reported after the game is gone
                failure.append(e)
            finally:
                d.key("q")
                time.sleep(0.5)
                if game.poll() is None:
                    game.kill()

        with harness.Game(GAME) as g:
            env = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs)
            rc, out, err = harness.play_in_x(env, "window test", drive, cwd=g.root, screen="640x480x24", timeout=30)
        if failure:
            raise failure[0]
        self.assertEqual(rc, 0, err)
        return out

    def test_scale_modes_and_resizing(self):
        # (window size, mode, pixels that must hold a colour): the virtual
        # 160 x 160 fits as large as it can with black bars, by whole
        # multiples (integer), or fills the window (stretch); the game's
        # fill never reaches the bars, and the blue mark sits at the
        # virtual area's corner.
        cases = [
            ((320, 240), "1", {(39, 120): BLACK, (40, 120): GREEN, (279, 120): GREEN, (280, 120): BLACK,
                               (41, 1): BLUE, (160, 0): GREEN}),
            ((320, 240), "2", {(79, 120): BLACK, (80, 120): GREEN, (160, 39): BLACK, (160, 40): GREEN,
                               (81, 41): BLUE, (160, 200): BLACK}),
            ((320, 240), "3", {(0, 0): BLUE, (319, 239): GREEN, (19, 14): BLUE, (21, 16): GREEN}),
            ((400, 200), "1", {(99, 100): BLACK, (100, 100): GREEN, (299, 100): GREEN, (300, 100): BLACK}),
            ((500, 340), "2", {(89, 170): BLACK, (90, 170): GREEN, (409, 170): GREEN, (410, 170): BLACK,
                               (250, 9): BLACK, (250, 10): GREEN, (91, 11): BLUE}),
        ]

        def steps(d):
            for size, mode, pixels in cases:
                if d.size() != size:
                    d.xdo("windowsize", d.win, str(size[0]), str(size[1]))
                    self.assertEqual(d.wait_size(size), size)
                d.key(mode)
                img = d.shot()
                with self.subTest(size=size, mode=mode):
                    self.assertEqual((img.width, img.height), size)
                    for (x, y), want in pixels.items():
                        self.assertEqual(img.at(x, y), want, (x, y))

        self.play(steps)

    def test_pointer_follows_the_mapping(self):
        # Clicks in window pixels reach the game in virtual units through
        # the same fit: a 400 x 200 window shows the area 200 x 200 from
        # x = 100; a click over a bar is at the area's edge.
        def steps(d):
            d.xdo("windowsize", d.win, "400", "200")
            d.wait_size((400, 200))
            for (wx, wy), want in [((150, 100), (40, 80)), ((299, 199), (159, 159)), ((20, 50), (0, 40)),
                                   ((390, 10), (160, 8))]:
                d.xdo("mousemove", "--window", d.win, str(wx), str(wy))
                time.sleep(0.1)
                d.xdo("click", "1")
                got = d.expect("click")
                self.assertEqual((int(got[1]), int(got[2])), want, (wx, wy))

        self.play(steps)

    def test_fullscreen_and_back(self):
        # Fullscreen covers the screen; leaving it gives back the window's
        # size and place. Alt+Enter does the same until the game turns it off.
        def steps(d):
            d.xdo("windowmove", d.win, "30", "40")
            time.sleep(0.3)
            before = d.geometry()
            self.assertEqual(d.size(), (320, 240))
            for enter, leave in [("f", "g"), ("alt+Return", "alt+Return")]:
                d.key(enter)
                if enter == "f":
                    self.assertEqual(d.expect("fullscreen")[1], "true")
                self.assertEqual(d.wait_size((640, 480)), (640, 480), enter)
                img = d.shot()
                self.assertEqual((img.width, img.height), (640, 480))
                self.assertEqual(img.at(79, 240), BLACK)  # 480 x 480 in the middle
                self.assertEqual(img.at(80, 240), GREEN)
                d.key(leave)
                self.assertEqual(d.wait_size((320, 240)), (320, 240), leave)
                time.sleep(0.3)
                self.assertEqual(d.geometry(), before, leave)
            d.key("n")
            d.expect("alt enter off")
            d.key("alt+Return")
            time.sleep(0.5)
            self.assertEqual(d.size(), (320, 240))

        self.play(steps)

    def test_background_and_foreground(self):
        # Hiding the window (which takes its focus too) or taking the focus
        # away sends the game to the background; shown and focused again it
        # comes back: each callback once per change.
        def steps(d):
            for away in [("windowunmap", d.win), ("windowfocus", "--sync", d.root)]:
                d.xdo(*away)
                d.expect("background")
                d.xdo("windowmap", "--sync", d.win)
                d.xdo("windowfocus", "--sync", d.win)
                d.expect("foreground")
            self.assertEqual([l for l in d.lines if l in ("background", "foreground")],
                             ["background", "foreground"] * 2)

        self.play(steps)


if __name__ == "__main__":
    harness.main()
