"""Frame pacing and when a presented frame reaches the screen.

A presented frame is drawn and swapped by the drawing thread while the
script goes on; these tests read the window's pixels from the X server
(xwd) while the game is busy after a present, to see which frame is on the
screen.
"""
import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

GAME = r"""
io.stdout:setvbuf("no")
local mode = argv[2]
local function busy(ms) local t = time.ms_current() while time.ms_current() - t < ms do end end
local function frame(r, g, b) video.clear_color(rgba(r, g, b, 1)) return video.present() end
video.init(120, 80, "pacing test")
-- Red frames: back to back, or paced with time to spare even on a busy machine.
time.set_frame_ms(mode == "paced" and 80 or 0)
for i = 1, mode == "paced" and 8 or 40 do frame(1, 0, 0) busy(2) end
if mode == "pause" then busy(300) end
frame(0, 1, 0)                                 -- then one green frame
if mode == "file" then print("read", file.read("note.txt")) end
print("ready")
busy(1500)                                     -- the screen is read now
"""


def window_centre(display, win):
    """The pixel in the middle of the window, as (r, g, b), from xwd's dump."""
    d = subprocess.run(["xwd", "-silent", "-id", win], env=dict(os.environ, DISPLAY=display), capture_output=True,
                       check=True, timeout=20).stdout
    head = struct.unpack_from(">25I", d)
    header_size, width, height, bpp, bpl, ncolors = head[0], head[4], head[5], head[11], head[12], head[19]
    byte_order = head[7]  # 0: least significant byte first
    at = header_size + 12 * ncolors + (height // 2) * bpl + (width // 2) * (bpp // 8)
    px = int.from_bytes(d[at:at + bpp // 8], "little" if byte_order == 0 else "big")
    return (px >> 16) & 255, (px >> 8) & 255, px & 255


class PacingTest(unittest.TestCase):
    def screen_after(self, mode):
        seen = {}

        def drive(xdo, win, game):
            lines = []
            while True:
                line = game.stdout.readline()
                if not line:
                    break
                lines.append(line)
                if line.startswith("ready"):
                    time.sleep(0.3)
                    seen["rgb"] = window_centre(xdo.display, win)
                    break
            seen["out"] = "".join(lines)
            game.terminate()

        with harness.Game(GAME, files={"note.txt": "loaded"}) as g:
            env = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs)
            rc, out, err = harness.play_in_x(env, "pacing test", drive, cwd=g.root, screen="320x200x24", args=[mode])
        return seen.get("rgb"), seen.get("out", "") + out, err

    def test_which_frame_is_on_the_screen(self):
        # The last frame presented is on the screen while the script is busy,
        # whether the frames before it were paced or back to back, after a
        # pause, or followed by loading a file.
        green = (0, 255, 0)
        for mode, want in [("paced", green), ("pause", green), ("file", green), ("running", green)]:
            with self.subTest(mode=mode):
                rgb, out, err = self.screen_after(mode)
                self.assertIn("ready", out, err)
                self.assertEqual(rgb, want, out + err)
                if mode == "file":
                    self.assertIn("read\tloaded", out)


class FrameMsTest(unittest.TestCase):
    def test_set_frame_ms(self):
        source = r"""
        local function try(...) print("try", select(2, pcall(time.set_frame_ms, ...))) end
        try(-1) try(1001) try("x") try()
        video.init(64, 64, "frame ms")
        print("default", string.format("%.3f", time.set_frame_ms(100)))
        local t0, waited = time.ms_current(), 0
        video.present()  -- its frame mark comes after t0; five more marks follow, 100 ms apart at least
        for i = 1, 5 do video.present() waited = waited + video.stats().wait_ms end
        print("paced", time.ms_current() - t0 >= 500, waited > 0)
        print("previous", time.set_frame_ms(0))
        local waits = 0
        for i = 1, 10 do video.present() waits = waits + video.stats().wait_ms end
        print("back to back", waits, time.dt())
        local st = video.stats()
        print("drawn", st.draw_ms > 0, st.swap_ms > 0, st.swap_ms <= st.draw_ms)
        video.close()
        """
        with harness.Game(source) as g:
            r = g.run()
        self.assertEqual(r.rc, 0, r.err)
        tries = [l for l in r.out.splitlines() if l.startswith("try")]
        bad = "try\tbad argument provided to time.set_frame_ms: argument 1 must be a number of ms from 0 to 1000"
        self.assertEqual(tries[0], bad + ", got -1")
        self.assertEqual(tries[1], bad + ", got 1001")
        self.assertEqual(tries[2:], [bad.replace(" from 0 to 1000", "") + ", got string",
                                     "try\twrong number of arguments provided to time.set_frame_ms: got 0, expected 1"])
        # Until the game sets it, a frame is the display's (Xvfb says 60 Hz).
        self.assertIn("default\t16.667", r.out)
        self.assertIn("paced\ttrue\ttrue", r.out)
        self.assertIn("previous\t100", r.out)
        self.assertIn("back to back\t0\t16", r.out)
        self.assertIn("drawn\ttrue\ttrue\ttrue", r.out)

    def test_game_time_counts_microseconds(self):
        # A display frame is 16.667 ms at 60 Hz: game time that counted whole
        # milliseconds made frames of 16 and 17 ms in turn, and motion judder.
        source = """
        video.init(64, 64, "steps")
        local last, steps = nil, {}
        for i = 1, 12 do
          video.present()
          if last then steps[#steps + 1] = time.ms() - last end
          last = time.ms()
        end
        local whole = 0
        for _, d in ipairs(steps) do if d == math.floor(d) then whole = whole + 1 end end
        print("whole", whole, "of", #steps)
        video.close()
        """
        with harness.Game(source) as g:
            r = g.run()
        self.assertEqual(r.rc, 0, r.err)
        self.assertLess(int(r.out.split()[1]), 3, r.out)

    def test_fixed_time_runs_back_to_back_unless_paced(self):
        # 40 frames of fixed time take 40 x 16 ms of game time either way; in
        # real time they come back to back unless -paced is given, even when
        # the game sets its own pacing. Vsync stays off while they do (Xvfb
        # has none to give in any case).
        source = """
        video.init(64, 64, "fixed")
        if argv[2] == "cap" then time.set_frame_ms(30) end
        local t0 = time.us_current()
        for i = 1, 40 do video.present() end
        print("real", (time.us_current() - t0) / 1000, "game", time.ms(), "vsync", video.set_vsync(true))
        video.close()
        """
        cases = [(["-fixed-time"], False), (["-fixed-time", "cap"], False), (["-fixed-time", "-paced"], True), ([], True)]
        with harness.Game(source) as g:
            for args, paced in cases:
                with self.subTest(args=args):
                    r = g.run(args)
                    self.assertEqual(r.rc, 0, r.err)
                    words = r.out.split()
                    real = float(words[1])
                    if paced:
                        self.assertGreater(real, 39 * 16, r.out)
                    else:
                        self.assertLess(real, 39 * 16 / 2, r.out)
                    if "-fixed-time" in args:
                        self.assertEqual(words[3], "640", r.out)
                    self.assertEqual(words[5], "false", r.out)

    def test_ends_without_closing_the_video(self):
        # The drawing thread stops at the exit, with a frame still drawing or
        # without: the game ends at once and with its own status.
        for how in ["", "os.exit(3)", "error('late')"]:
            source = f"""
            video.init(320, 240, "unclosed")
            time.set_frame_ms(0)
            for i = 1, 20 do video.fill_rect(i % 16, rect(0, 0, 300, 200), rgba(1, 0, 0, 1)) video.present() end
            {how}
            """
            with self.subTest(how=how), harness.Game(source) as g:
                r = g.run(timeout=30)
                self.assertEqual(r.rc, {"": 0, "os.exit(3)": 3}.get(how, 1), r.err)


if __name__ == "__main__":
    harness.main()
