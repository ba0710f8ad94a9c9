"""Filled rectangles and circles: queued as quads of the engine's own shape
texture, so they batch with their layer, blend and transform like any quad.
The game ships no texture at all."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

BLACK, RED, GREEN, BLUE = (0, 0, 0, 255), (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
YELLOW, WHITE, GREY = (255, 255, 0, 255), (255, 255, 255, 255), (128, 128, 128, 255)

SCENE = r"""
video.fill_rect(0, rect(0, 0, 1, 1), rgba(1, 0, 0, 1))   -- before video.init: nothing, no error
video.init(120, 60, "shapes")
video.clear_color(rgba(0, 0, 0, 1))
local function try(...) print("try", select(2, pcall(...))) end
try(video.fill_rect, 16, rect(0, 0, 1, 1))
try(video.fill_rect, 0)
try(video.fill_rect, 0, vec2(1, 1))
try(video.fill_circle, 0, vec2(1, 1), "big")
try(video.fill_circle, 0, vec2(1, 1), 3, 5)

video.fill_rect(0, rect(0, 0, 40, 30), rgba(1, 0, 0, 1))
video.fill_circle(0, vec2(60, 30), 15, rgba(0, 1, 0, 1))
video.fill_rect(0, rect(85, 5, 115, 25), rgba(0, 0, 1, 1), math.pi / 4)
video.fill_rect(0, rect(100, 40, 120, 60))                  -- white by default
video.fill_rect(0, rect(80, 40, 100, 60), rgba(1, 1, 1, 0.5))  -- half over black: grey
-- added light on layer 1 turns the left of the red rectangle yellow
video.set_blendmode(1, "add")
video.fill_rect(1, rect(0, 0, 20, 30), rgba(0, 1, 0, 1))
-- layer 2 is moved down by 30
video.set_transform(2, {1, 0, 0, 0, 1, 30})
video.fill_circle(2, vec2(10, 10), 8, rgba(1, 1, 1, 1))
video.screenshot("shot.png")
video.present()
local s = video.stats()
print("stats", s.quads, s.draw_calls, s.texture_switches)
video.close()
"""


class ShapesTest(harness.unittest.TestCase):
    def test_filled_shapes(self):
        with harness.Game(SCENE) as g:
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            shot = pngio.read_png(os.path.join(g.user, "shot.png"))
        lines = r.out.splitlines()
        self.assertEqual(lines[:5], [
            "try\tbad argument provided to video.fill_rect: argument 1 must be a layer from 0 to 15, got 16",
            "try\twrong number of arguments provided to video.fill_rect: got 1, expected 2 to 4",
            "try\tbad argument provided to video.fill_rect: argument 2 must be a rect, got vec2",
            "try\tbad argument provided to video.fill_circle: argument 3 must be a number, got string",
            "try\tbad argument provided to video.fill_circle: argument 4 must be a colour, got 5"])
        # 7 quads, all of one texture: one batch per layer, bound once.
        quads, calls, switches = (int(v) for v in lines[5].split("\t")[1:])
        self.assertEqual(quads, 7)
        self.assertEqual(calls, 3 + 16)  # one batch for each of the 3 layers, plus the one per layer
        self.assertLessEqual(switches, 1)
        self.assertNotIn("unfreed", r.log)  # the engine's own texture goes with the window
        for (x, y), want in [
            ((30, 15), RED), ((10, 5), YELLOW), ((39, 29), RED), ((41, 15), BLACK),
            ((60, 30), GREEN), ((73, 30), GREEN), ((60, 17), GREEN), ((77, 30), BLACK),
            ((69, 39), GREEN), ((72, 42), BLACK),               # inside and outside on the diagonal
            ((100, 15), BLUE), ((100, 2), BLUE), ((86, 6), BLACK), ((114, 24), BLACK),  # the turned rectangle
            ((110, 50), WHITE), ((90, 50), GREY),
            ((10, 40), WHITE), ((10, 33), WHITE), ((1, 31), BLACK),  # the moved circle, its corner clear
        ]:
            got = shot.at(x, y)
            self.assertTrue(all(abs(a - b) <= 4 for a, b in zip(got[:3], want[:3])), f"({x}, {y}): got {got}, want {want}")


if __name__ == "__main__":
    harness.main()
