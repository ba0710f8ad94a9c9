"""A large frame goes to the driver in parts; every quad, point and line of it lands.

The drawing thread flushes a large frame every few thousand primitives, so
the boundaries of its parts fall inside a batch of triangles, a run of
points and a layer's lines. The scene gives every primitive a pixel of its
own in a grid of 5 px cells, in a colour of its own: a quad drawn in the
wrong place, twice, or not at all shows as a wrong colour in some cell.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

COLS, ROWS, HALF = 128, 96, 48

GAME = r"""
local COLS, ROWS, HALF = 128, 96, 48
video.init(640, 480, "parts")
video.clear_color(rgba(0, 0, 0, 1))
local white = tex.load("white.png")
local function colour(k, salt)
  return rgba(((k * 37 + salt) % 251) / 255, ((k * 91 + salt * 3) % 241) / 255, ((k * 53 + salt * 7) % 239) / 255, 1)
end
for f = 1, 2 do
  -- Layer 1: 20 px quads (triangles) at a 5 px stride; each later quad
  -- covers the one before, so a cell's top-left pixel shows its own quad.
  for j = 0, ROWS - 1 do
    for i = 0, COLS - 1 do
      local x, y = 5 * i, 5 * j
      video.draw_rect(white, 1, rect(0, 0, 8, 8), rect(x, y, x + 20, y + 20), 0, colour(j * COLS + i, 0))
    end
  end
  -- Layer 2: 3 px quads (points) in the cells of the top half.
  for j = 0, HALF - 1 do
    for i = 0, COLS - 1 do
      local x, y = 5 * i + 2, 5 * j + 2
      video.draw_rect(white, 2, rect(0, 0, 8, 8), rect(x, y, x + 3, y + 3), 0, colour(j * COLS + i, 1))
    end
  end
  -- Layer 3: a short line in each cell of the bottom half.
  for j = HALF, ROWS - 1 do
    for i = 0, COLS - 1 do
      local y = 5 * j + 3.5
      video.draw_seg(3, vec2(5 * i + 1, y), vec2(5 * i + 4, y), colour(j * COLS + i, 2))
    end
  end
  if f == 2 then video.screenshot("shot.png") end
  video.present()
end
local st = video.stats()
print("stats", st.quads, st.point_quads, st.lines)
video.close()
"""


def colour(k, salt):
    return ((k * 37 + salt) % 251, (k * 91 + salt * 3) % 241, (k * 53 + salt * 7) % 239)


class PartsTest(harness.unittest.TestCase):
    def test_every_primitive_of_a_large_frame_lands(self):
        with harness.Game(GAME) as g:
            pngio.write_png(os.path.join(g.res, "white.png"), 8, 8, [[(255, 255, 255, 255)] * 8] * 8)
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            shot = pngio.read_png(os.path.join(g.user, "shot.png"))
        self.assertIn(f"stats\t{COLS * ROWS + COLS * HALF}\t{COLS * HALF}\t{COLS * (ROWS - HALF)}", r.out)
        wrong = []
        for j in range(ROWS):
            for i in range(COLS):
                k = j * COLS + i
                probes = [((5 * i, 5 * j), colour(k, 0))]
                probes.append(((5 * i + 3, 5 * j + 3), colour(k, 1)) if j < HALF else ((5 * i + 2, 5 * j + 3), colour(k, 2)))
                for (x, y), want in probes:
                    got = shot.at(x, y)[:3]
                    if max(abs(a - b) for a, b in zip(got, want)) > 2:
                        wrong.append((i, j, x, y, got, want))
        self.assertEqual(wrong[:5], [], f"{len(wrong)} cells wrong")


if __name__ == "__main__":
    harness.main()
