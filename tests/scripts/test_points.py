"""Small quads drawn as point sprites against the same quads as triangles.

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
    local w, h = (1 + rnd() * 3) * vw / 320, (1 + rnd() * 3) * vh / 240
    local src = i % 3 == 0 and rect(0, 0, 4, 4) or rect(0, 0, 8, 8)   -- a quadrant, or the whole texture
    video.draw_rect(q, layer, src, rect(x, y, x + w, y + h), (i % 5) * 0.7, rgba(1, 0.5 + (i % 2) * 0.5, 1, 0.6 + (i % 4) * 0.1))
    if mode == "triangles" then video.draw_rect(q, layer, rect(0, 0, 40, 40), clear) end
  end
end
scene(2, 300, 0.95)
-- Turned and squeezed about the middle: parallelograms.
local cx, cy = vw / 2, vh / 2
video.set_transform(5, {0.8, -0.3, cx - 0.8 * cx + 0.3 * cy, 0.3, 0.8, cy - 0.3 * cx - 0.8 * cy})
scene(5, 200, 0.5)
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
                self.assertEqual((quads_a, quads_b), (500, 1000))
                self.assertEqual(points_a, 500)
                self.assertEqual(points_b, 0)
                drawn = differ = worst = 0
                for y in range(a.height):
                    for x in range(a.width):
                        pa, pb = a.at(x, y), b.at(x, y)
                        d = max(abs(pa[i] - pb[i]) for i in range(3))
                        drawn += pa[:3] != (26, 26, 51)
                        differ += d > 2
                        worst = max(worst, d)
                self.assertGreater(drawn, 2000)
                # Pixel centres exactly on a quad's edge may fall either way.
                self.assertLess(differ, drawn // 200, f"{differ} of {drawn} pixels differ, by up to {worst}")


if __name__ == "__main__":
    harness.main()
