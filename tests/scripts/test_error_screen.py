"""The error screen: a fatal error or a script error nothing caught keeps the
game's window up with the error text until the player presses Escape, and
the run ends with the exit status, standard error and log of a run without
the screen. Test runs and ZORVEK_NO_ERROR_SCREEN=1 skip it; here
ZORVEK_ERROR_SCREEN=1 forces it, and ZORVEK_ERROR_SCREEN_SHOT has the
screen write what it draws as a PNG."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

TITLE = "Error Screen"
OPEN = 'video.init(640, 480, "%s")\n' % TITLE
# A state whose render (or update) does `body` at its 30th frame: the
# drawing thread is busy with the frames before.
AT_FRAME_30 = OPEN + (
    'local n = 0\n'
    'states.register("play", {update = function() %s return true end,\n'
    '  render = function() n = n + 1; if n == 30 then %s end; return true end})\n'
    'states.push("play")\n')

# name: (main script, the log's first line of the error)
CASES = {
    "fatal error from a loader": (OPEN + 'tex.load("gfx/no_such_hero.png")\n',
                                  "ERROR: Unable to open file gfx/no_such_hero.png"),
    "fatal error while frames are drawn": (AT_FRAME_30 % ("", 'tex.load("late.png")'),
                                           "ERROR: Unable to open file late.png"),
    "script error nothing caught": (AT_FRAME_30 % ('if n == 30 then error("boom at frame 30") end', ""),
                                    "ERROR: PANIC: unprotected error in call to Lua API"),
}

BACKGROUND = (25, 25, 33)


def env_for(game, display=None, **extra):
    """The game's folders, and the screen not switched off unless extra says so."""
    e = dict(os.environ, ZORVEK_RESOURCES=game.res, ZORVEK_USER_DIR=game.user, ZORVEK_LOG_DIR=game.logs,
             ALSOFT_DRIVERS="null", ZORVEK_NO_ERROR_SCREEN="0")
    if display:
        e["DISPLAY"] = display
    e.update(extra)
    return e


def read_log(game):
    with open(os.path.join(game.logs, "zorvek.log"), encoding="utf-8") as f:
        return f.read()


def wait_for_shot(path, ok=lambda img: True, timeout=20):
    """The screen's PNG once it exists and ok(image) holds."""
    until = time.time() + timeout
    while time.time() < until:
        if os.path.exists(path):
            img = pngio.read_png(path)
            if ok(img):
                return img
        time.sleep(0.1)
    raise AssertionError("no error screen shot at %s" % path)


def count(img, y0, y1, test):
    return sum(1 for y in range(y0, y1) for x in range(img.width) if test(img.at(x, y)))


def near(p, rgb, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(p, rgb))


class ErrorScreen(unittest.TestCase):
    def check_text_shown(self, img, width, height):
        """The screen fills the window: mostly background, the heading's
        warm colour in the top lines, light text under it, the hint in the
        bottom lines."""
        self.assertEqual((img.width, img.height), (width, height))
        h = img.height
        self.assertGreater(count(img, 0, h, lambda p: near(p, BACKGROUND, 4)), img.width * h * 0.8)
        self.assertGreater(count(img, 0, h // 10, lambda p: p[0] > 200 and p[1] < 180), 50)
        self.assertGreater(count(img, h // 10, h // 3, lambda p: min(p[:3]) > 200), 200)
        self.assertGreater(count(img, h * 9 // 10, h, lambda p: p[0] > 120), 50)

    def test_shown_until_escape_with_the_status_and_log_of_a_plain_run(self):
        for name, (main, first) in CASES.items():
            with self.subTest(name), harness.Game(main) as g, harness.XServer() as x:
                plain = g.run(["-fixed-time"], extra_env=env_for(g, x.display), timeout=60)
                self.assertEqual(plain.rc, 1, plain.err)
                self.assertIn(first, plain.log)
                shot = os.path.join(g.root, "screen.png")
                env = env_for(g, ZORVEK_ERROR_SCREEN="1", ZORVEK_ERROR_SCREEN_SHOT=shot)

                def drive(xdo, win, game):
                    before = wait_for_shot(shot)
                    self.check_text_shown(before, 640, 480)
                    time.sleep(0.5)
                    self.assertIsNone(game.poll(), "the screen waits for the player")
                    xdo("key", "ctrl+c")
                    # the hint line says the text is on the clipboard
                    wait_for_shot(shot, lambda img: img.rows[-40:] != before.rows[-40:])
                    xdo("key", "Escape")

                rc, out, err = harness.play_in_x(env, TITLE, drive, args=["-fixed-time"], timeout=20)
                self.assertEqual(rc, 1, err)
                self.assertEqual(err, plain.err)
                self.assertEqual(read_log(g), plain.log)

    def test_follows_the_window_size(self):
        main, _ = CASES["fatal error from a loader"]
        with harness.Game(main) as g:
            shot = os.path.join(g.root, "screen.png")
            env = env_for(g, ZORVEK_ERROR_SCREEN="1", ZORVEK_ERROR_SCREEN_SHOT=shot)

            def drive(xdo, win, game):
                wait_for_shot(shot)
                xdo("windowsize", win, "1000", "700")
                self.check_text_shown(wait_for_shot(shot, lambda img: img.width == 1000), 1000, 700)
                xdo("key", "Escape")

            rc, _, err = harness.play_in_x(env, TITLE, drive, screen="1280x800x24", timeout=20)
            self.assertEqual(rc, 1, err)

    def test_skipped_by_test_runs_and_the_switch(self):
        main, _ = CASES["fatal error from a loader"]
        force = {"ZORVEK_ERROR_SCREEN": "1"}
        # name: (arguments, environment, main script)
        skips = {
            "-frames": (["-frames", "100"], {}, main),
            "-replay": (["-replay", "none.rec"], {}, main),
            "-fixed-time": (["-fixed-time"], {}, main),
            "ZORVEK_NO_ERROR_SCREEN=1": ([], {"ZORVEK_NO_ERROR_SCREEN": "1"}, main),
            "ZORVEK_NO_ERROR_SCREEN=1 over ZORVEK_ERROR_SCREEN=1": ([], dict(force, ZORVEK_NO_ERROR_SCREEN="1"), main),
            "forced, but no window": ([], force, 'tex.load("gfx/no_such_hero.png")\n'),
        }
        for name, (args, extra, script) in skips.items():
            with self.subTest(name), harness.Game(script, {"none.rec": "# nothing\n"}) as g, harness.XServer() as x:
                shot = os.path.join(g.root, "screen.png")
                r = g.run(args, extra_env=env_for(g, x.display, ZORVEK_ERROR_SCREEN_SHOT=shot, **extra), timeout=60)
                self.assertEqual(r.rc, 1, r.err)
                self.assertIn("ERROR: ", r.log)
                self.assertFalse(os.path.exists(shot))


if __name__ == "__main__":
    harness.main()
