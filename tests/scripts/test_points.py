"""Small quads drawn as points against the same quads as triangles.

A long run of small quads of one batch is drawn as points: each point
covers the quad's bounding square and its fragments keep only the pixels
whose centres lie in the quad, with the texture coordinates two triangles
would give them. Each scene below is drawn twice: once as a run of small
quads (points), and once with a large transparent quad of the same texture
after every small one, which breaks the run (triangles) and adds nothing to
the picture. The two screenshots must match. The texture has four coloured
quadrants, so a quad turned, mirrored or sampled off its source shows.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

RED, GREEN, BLUE, WHITE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255)

GAME = r"""
local mode, init, vw, vh = argv[2], argv[3], tonumber(argv[4]), tonumber(argv[5])
if init == "exr" then video.init_exr(320, 240, vw, vh, "points") else video.init_ex(320, 240, vw, vh, "points") end
video.clear_color(rgba(0.1, 0.1, 0.2, 1))
local q = tex.load("quads.png")
local clear = rgba(1, 1, 1, 0)
local s = 0
local function rnd() s = (s * 1103515245 + 12345) % 2147483648 return s / 2147483648 end
local function scene(layer, n, spread)
  for i = 1, n do
    local x, y = vw * (0.5 + (rnd() - 0.5) * spread), vh * (0.5 + (rnd() - 0.5) * spread)
    local w, h = (1 + rnd() * 2) * vw / 320, (1 + rnd() * 2) * vh / 240
    local src = i % 3 == 0 and rect(0, 0, 4, 4) or rect(0, 0, 8, 8)   -- a quadrant, or the whole texture
    video.draw_rect(q, layer, src, rect(x, y, x + w, y + h), (i % 5) * 0.7, rgba(1, 0.5 + (i % 2) * 0.5, 1, 0.6 + (i % 4) * 0.1))
    if mode == "triangles" then video.draw_rect(q, layer, rect(0, 0, 40, 40), clear) end
  end
end
scene(2, 400, 0.95)
-- Turned and squeezed about the middle: parallelograms.
local cx, cy = vw / 2, vh / 2
video.set_transform(5, {0.8, -0.3, cx - 0.8 * cx + 0.3 * cy, 0.3, 0.8, cy - 0.3 * cx - 0.8 * cy})
scene(5, 300, 0.5)
-- Quads of 1 by 3 pixels against the right and the bottom edge, each of
-- one colour: the square of 3 that covers one reaches past the edge.
local sx, sy = vw / 320, vh / 240
for i = 0, 49 do
  local x, y = (8 + i * 6) * sx, (8 + i * 4) * sy
  video.draw_rect(q, 7, rect(4, 0, 8, 4), rect(vw - sx, y, vw, y + 3 * sy))   -- green
  video.draw_rect(q, 7, rect(0, 4, 4, 8), rect(x, vh - sy, x + 3 * sx, vh))   -- blue
  if mode == "triangles" then video.draw_rect(q, 7, rect(0, 0, 40, 40), clear) end
end
video.screenshot("shot.png")
video.present()
local st = video.stats()
print("points", st.point_quads, "quads", st.quads)
video.close()
"""


def quadrants():
    return [[(RED if x < 4 else GREEN) if y < 4 else (BLUE if x < 4 else WHITE) for x in range(8)] for y in range(8)]


class PointsTest(harness.unittest.TestCase):
    def shot(self, mode, init, vw, vh):
        with harness.Game(GAME) as g:
            pngio.write_png(os.path.join(g.res, "quads.png"), 8, 8, quadrants())
            r = g.run(args=[mode, init, str(vw), str(vh)])
            self.assertEqual(r.rc, 0, r.err + r.log)
            line = [l for l in r.out.splitlines() if l.startswith("points")][0].split("\t")
            return pngio.read_png(os.path.join(g.user, "shot.png")), int(line[1]), int(line[3])

    def test_points_cover_what_triangles_cover(self):
        # Window-sized and scaled virtual resolutions, filtered and nearest.
        for init, vw, vh in [("ex", 320, 240), ("exr", 160, 120), ("ex", 640, 300)]:
            with self.subTest(init=init, vw=vw, vh=vh):
                a, points_a, quads_a = self.shot("points", init, vw, vh)
                b, points_b, quads_b = self.shot("triangles", init, vw, vh)
                self.assertEqual((quads_a, quads_b), (800, 1550))
                self.assertEqual(points_a, 800)
                self.assertEqual(points_b, 0)
                drawn = differ = worst = 0
                for y in range(a.height):
                    for x in range(a.width):
                        pa, pb = a.at(x, y), b.at(x, y)
                        d = max(abs(pa[i] - pb[i]) for i in range(3))
                        drawn += pa[:3] != (26, 26, 51)
                        differ += d > 2
                        worst = max(worst, d)
                self.assertGreater(drawn, 1500)
                # Pixel centres exactly on a quad's edge may fall either way.
                self.assertLess(differ, drawn // 200, f"{differ} of {drawn} pixels differ, by up to {worst}")


RULE = r"""
video.init(320, 240, "rule")
local q = tex.load("quads.png")
local function run(n, size, angle, x0)
  for i = 1, n do
    local x, y = (x0 or 20) + (i % 20) * 12, 20 + math.floor(i / 20) * 12
    video.draw_rect(q, 1, rect(x, y, x + size, y + size), angle)
  end
  video.present()
  return video.stats().point_quads
end
print("rule", run(100, 8, 0), run(100, 2, 0.785), run(63, 3, 0), run(100, 6, 0.785), run(100, 20, 0), run(100, 3, 0, -10))
video.close()
"""


class PointRuleTest(harness.unittest.TestCase):
    def test_which_runs_become_points(self):
        with harness.Game(RULE) as g:
            pngio.write_png(os.path.join(g.res, "quads.png"), 8, 8, quadrants())
            r = g.run()
        self.assertEqual(r.rc, 0, r.err + r.log)
        # Points: 8 px squares (little more to fill), 2 px turned ones (small).
        # Triangles: a run too short, 6 px turned by 45 degrees (twice the
        # pixels to fill), 20 px, and a run whose first quads leave the screen
        # (the rest, fewer than 64 in a row after them, too).
        self.assertIn("rule\t100\t100\t0\t0\t0\t0", r.out)


if __name__ == "__main__":
    harness.main()
