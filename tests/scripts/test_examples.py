"""The example games in examples/ play headless with scripted input.

Each example runs in a private X server with xdotool typing at its window.
A small main script wraps the example's own: it runs it, and from the
prerender callback saves a screenshot when a state has been on top for a
given number of frames, then ends the game once every screenshot is taken
(so the example's game_close runs as usual). The checks are facts about the
pixels of those screenshots: the flat colours the art generator gives each
sprite (tools/make_example_assets.py), where they are and how many.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

EXAMPLES = os.path.join(harness.SRC, "examples")

WRAPPER = r"""
io.stdout:setvbuf("no")
local SHOTS, LIMIT = {%s}, %d
dofile("kelpo_scripts/example_main.lua")
local init = game_init
function game_init()
  init()
  local frame, top, since, left, done = 0, nil, 0, #SHOTS, 0
  states.prerender_callback(function()
    frame = frame + 1
    if states.top() ~= top then top, since = states.top(), 0 end
    since = since + 1
    for _, s in ipairs(SHOTS) do
      if not s.taken and s.state == top and s.after == since then
        video.screenshot(s.file)
        s.taken, left = true, left - 1
        print("shot " .. s.file .. " " .. frame)
      end
    end
    if left == 0 then done = done + 1 end
    if done == 3 or frame == LIMIT then
      print("end " .. frame)
      states.pop_multi(states.size())
    end
  end)
end
"""


def near(p, colour, tol=12):
    return all(abs(a - b) <= tol for a, b in zip(p, colour))


def pixels(img, colour, box=None, step=1):
    """The (x, y) of pixels within tol of colour, in box (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = box or (0, 0, img.width, img.height)
    return [(x, y) for y in range(y0, y1, step) for x in range(x0, x1, step) if near(img.at(x, y), colour)]


def spread(points):
    xs = [p[0] for p in points]
    return (min(xs), max(xs)) if xs else (None, None)


class Play:
    """Runs one example with scripted input; the screenshots and user files after."""

    def __init__(self, name, title, shots, steps, args=(), limit=3000):
        self.tmp = tempfile.mkdtemp(prefix="zorvek-example-")
        res = os.path.join(self.tmp, name)
        shutil.copytree(os.path.join(EXAMPLES, name), res)
        scripts = os.path.join(res, "kelpo_scripts")
        os.rename(os.path.join(scripts, "main.lua"), os.path.join(scripts, "example_main.lua"))
        table = ", ".join('{state = "%s", after = %d, file = "%s"}' % s for s in shots)
        with open(os.path.join(scripts, "main.lua"), "w") as f:
            f.write(WRAPPER % (table, limit))
        self.user = os.path.join(self.tmp, "user")
        logs = os.path.join(self.tmp, "logs")
        env = dict(os.environ, ZORVEK_USER_DIR=self.user, ZORVEK_LOG_DIR=logs, ALSOFT_DRIVERS="null")
        env.pop("ZORVEK_RESOURCES", None)

        def drive(xdo, win, game):
            # Typed beside the running game: the wrapper ends it on its own.
            def typist():
                try:
                    harness.run_steps(xdo, steps)
                except subprocess.CalledProcessError:
                    pass  # the game ended and took its window along
            threading.Thread(target=typist, daemon=True).start()

        # As a player starts it: the game's folder as the argument.
        self.rc, self.out, self.err = harness.play_in_x(env, title, drive, cwd=self.tmp, timeout=120,
                                                        args=(res, *args))
        with open(os.path.join(logs, "zorvek.log"), encoding="utf-8", errors="replace") as f:
            self.log = f.read()

    def shot(self, name):
        return pngio.read_png(os.path.join(self.user, name))

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class ExamplesTest(unittest.TestCase):
    def play(self, *args, **kw):
        p = Play(*args, **kw)
        self.addCleanup(p.close)
        self.assertEqual(p.rc, 0, p.err + p.log)
        self.assertNotIn("ERROR", p.log)
        self.assertNotIn("still unfreed", p.log)
        self.assertNotIn("end 3000", p.out, "the game should reach every screenshot: " + p.out)
        # ZORVEK_EXAMPLE_SHOTS=DIR keeps the last screenshot of each example
        # as DIR/examples-NAME.png (how the README's pictures are made).
        keep = os.environ.get("ZORVEK_EXAMPLE_SHOTS")
        if keep:
            shutil.copy(os.path.join(p.user, args[2][-1][2]), os.path.join(keep, "examples-%s.png" % args[0]))
        return p

    def test_breakout(self):
        # Title, then play: launch and hold Left so that every ball is lost.
        p = self.play("breakout", "Breakout", [("title", 10, "title.png"), ("over", 18, "over.png"),
                                               ("play", 30, "play.png")],
                      [("sleep", 0.8), ("key", "z"), ("sleep", 0.3), ("keydown", "Left")]
                      + [("sleep", 0.5), ("key", "z")] * 60)
        img = p.shot("play.png")
        self.assertEqual((img.width, img.height), (640, 480))
        # Five rows of nine bricks in four colours fill the band below the score.
        for colour in [(220, 60, 60), (230, 150, 40), (70, 190, 90), (70, 120, 230)]:
            found = pixels(img, colour, (0, 60, 640, 180), 2)
            self.assertGreater(len(found), 500, colour)
            lo, hi = spread(found)
            self.assertLess(lo, 40)
            self.assertGreater(hi, 600)
        # The paddle waits at the bottom, the ball on it.
        paddle = pixels(img, (230, 230, 240), (0, 430, 640, 470))
        self.assertGreater(len(paddle), 1000)
        self.assertEqual(pixels(img, (230, 230, 240), (0, 60, 640, 420), 2), [])
        # Title and game over show text (light pixels) in the middle.
        for name in ("title.png", "over.png"):
            text = [q for q in pixels(p.shot(name), (255, 255, 255), (100, 100, 540, 420), 2)]
            self.assertGreater(len(text), 50, name)
        # The score of the game is the saved best.
        with open(os.path.join(p.user, "breakout.db"), "rb") as f:
            m = re.search(rb"best\x00(\d+)\.0+\x00", f.read())
        self.assertIsNotNone(m, "the store should hold the best score")
        self.assertGreater(int(m.group(1)), 0)

    def test_platformer(self):
        # Running right from the start: the camera starts following the
        # hero, and the coins on the way are taken.
        p = self.play("platformer", "Platformer", [("play", 10, "start.png"), ("play", 150, "later.png")],
                      [("keydown", "Right")])
        hero, coin, grass = (255, 140, 30), (250, 210, 40), (70, 190, 70)
        start, later = p.shot("start.png"), p.shot("later.png")
        # The ground is drawn from the tilemap: a band of grass at cell row 12.
        self.assertGreater(len(pixels(start, grass, (0, 384, 640, 394), 2)), 1000)
        # At the start the hero stands near the left end, where the camera
        # cannot follow; later it runs in the middle of the screen.
        lo, hi = spread(pixels(start, hero))
        self.assertLess(hi, 160)
        lo, hi = spread(pixels(later, hero))
        self.assertTrue(lo > 260 and hi < 380, (lo, hi))
        # Taken coins show as small coins in the top-left corner.
        self.assertEqual(pixels(start, coin, (0, 0, 200, 40)), [])
        self.assertGreater(len(pixels(later, coin, (0, 0, 200, 40))), 20)

    def test_topdown(self):
        # Walking right takes the two gems of the first row; L switches the
        # text to German on the way.
        p = self.play("topdown", "Top-down", [("play", 10, "start.png"), ("play", 150, "later.png")],
                      [("keydown", "Right"), ("sleep", 0.5), ("key", "l")])
        player, gem, wall = (40, 220, 230), (250, 220, 60), (110, 110, 120)
        start, later = p.shot("start.png"), p.shot("later.png")
        self.assertGreater(len(pixels(start, wall, (0, 32, 640, 64), 2)), 500, "the top wall")
        lo, hi = spread(pixels(start, player))
        self.assertLess(hi, 140)
        lo, hi = spread(pixels(later, player))
        self.assertGreater(lo, 300)
        first_row = (0, 96, 640, 128)
        self.assertGreater(len(pixels(start, gem, first_row)), 50)
        self.assertEqual(pixels(later, gem, first_row), [])
        self.assertGreater(len(pixels(later, gem, (0, 128, 640, 480))), 200, "the other gems stay")
        # "Edelsteine: 2 von 8" runs further right than "Gems: 0 of 8".
        hud = (0, 0, 400, 32)
        self.assertGreater(spread(pixels(later, (255, 255, 255), hud))[1],
                           spread(pixels(start, (255, 255, 255), hud))[1] + 60)
        # Every text shown is listed for translators.
        with open(os.path.join(p.user, "base.loc"), encoding="utf-8") as f:
            self.assertIn("Gems: %d of %d", f.read())

    def test_catch(self):
        # The game of docs/first-game.md: start, hold Right; stars fall.
        p = self.play("catch", "Catch", [("title", 10, "title.png"), ("play", 150, "play.png")],
                      [("sleep", 0.4), ("key", "z"), ("sleep", 0.2), ("keydown", "Right")])
        img = p.shot("play.png")
        basket = pixels(img, (200, 140, 70), (0, 430, 640, 470))
        self.assertGreater(len(basket), 1000)
        self.assertGreater(spread(basket)[0], 500, "the basket went right to the wall")
        self.assertGreater(len(pixels(img, (255, 220, 80), (0, 0, 640, 420))), 100, "falling stars")
        self.assertGreater(len(pixels(p.shot("title.png"), (255, 255, 255), (0, 200, 640, 320))), 50)

    def test_lights(self):
        # A canvas of light multiplied over the cellar: torches light the
        # floor but not what a crate hides from them, and the lantern goes
        # where the arrows take it.
        p = self.play("lights", "Lights", [("play", 10, "start.png"), ("play", 150, "later.png")],
                      [("sleep", 0.4), ("keydown", "Left")])
        start, later = p.shot("start.png"), p.shot("later.png")
        self.assertEqual((start.width, start.height), (640, 480))
        near_torch, hidden, open_floor = start.at(120, 120), start.at(210, 170), start.at(80, 238)
        self.assertGreater(near_torch[0], 100, near_torch)
        self.assertGreater(open_floor[0], 60, open_floor)
        self.assertLess(hidden[0], 40, "the crate's shadow: %s" % (hidden,))

        def lantern(img):  # the floor the lantern lights, bluer than the torches'
            return spread([(x, y) for y in range(300, 480, 4) for x in range(0, 640, 4)
                           if img.at(x, y)[2] > 80 and img.at(x, y)[2] > img.at(x, y)[0] + 30])
        lo, hi = lantern(start)
        self.assertTrue(lo is not None and lo > 100, (lo, hi))
        self.assertLess(lantern(later)[1], hi - 120)


if __name__ == "__main__":
    harness.main()
