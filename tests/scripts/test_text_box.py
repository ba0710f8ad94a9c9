"""Text wrapped into a rectangle, end to end, for both font kinds: the lines
a width gives, and by pixels where each line lands for each alignment, and
what clipping leaves out.

White text on black at the window's own resolution; a line is a band of
rows holding ink.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BUILD = os.environ.get("ZORVEK_BUILD", os.path.join(harness.SRC, "build"))
TEXT = "The quick brown fox jumps over the lazy dog. Antidisestablishmentarianism!"
BOX = (20, 10, 180, 70)  # left, top, right, bottom: 160 wide, three lines high

MAIN = r"""
local text = %r
local box = rect(%d, %d, %d, %d)
function game_init()
  video.init(200, 200, "box")
  video.clear_color(rgba(0, 0, 0, 1))
  vfont.init()
  vfont.select("sans.ttf", 16)
  local f = font.load("baked.bft")
  local kinds = {
    vfont = {wrap = function(w) return vfont.wrap(text, w) end,
             draw = function(a, c) vfont.draw_box(text, 0, box, rgba(1, 1, 1, 1), a, c) end},
    font = {wrap = function(w) return font.wrap(f, text, w) end,
            draw = function(a, c) font.draw_box(f, 0, text, box, rgba(1, 1, 1, 1), a, c) end},
  }
  for _, kind in ipairs({"vfont", "font"}) do
    local k = kinds[kind]
    print("lines", kind, table.concat(k.wrap(160), "|"))
    print("narrow", kind, table.concat(k.wrap(30), "|"))
    for _, mode in ipairs({{"left", false}, {"center", false}, {"right", false}, {"right", true}}) do
      k.draw(mode[1], mode[2])
      video.screenshot(kind .. "_" .. mode[1] .. (mode[2] and "_clip" or "") .. ".png")
      video.present()
    end
  end
  print(pcall(vfont.draw_box, text, 0, box, rgba(1, 1, 1, 1), "middle"))
  print(pcall(font.wrap, f, text))
  vfont.close()
end
""" % ((TEXT,) + BOX)

MODES = ["left", "center", "right", "right_clip"]


def bands(img):
    """(top, bottom, left, right) of each run of rows with ink."""
    rows = [[x for x, p in enumerate(row) if p[0] > 100] for row in img.rows]
    out, start = [], None
    for y, xs in enumerate(rows + [[]]):
        if xs and start is None:
            start = y
        elif not xs and start is not None:
            ink = [x for r in rows[start:y] for x in r]
            out.append((start, y, min(ink), max(ink) + 1))
            start = None
    return out


class TextBoxTest(harness.unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with harness.Game(MAIN) as g:
            shutil.copy(DEJAVU, g.path("sans.ttf"))
            subprocess.run([os.path.join(BUILD, "bake_font"), DEJAVU, "16", g.res, "baked"], check=True,
                           capture_output=True)
            r = g.run()
            assert r.rc == 0, r.err + r.log
            cls.shots = {(k, m): pngio.read_png(os.path.join(g.user, "%s_%s.png" % (k, m)))
                         for k in ("vfont", "font") for m in MODES}
        cls.out = r.out.splitlines()

    def test_lines_for_a_width(self):
        for kind in ("vfont", "font"):
            with self.subTest(kind):
                lines = dict((l.split("\t")[0], l.split("\t")[2]) for l in self.out if l.split("\t")[1:2] == [kind])
                wide = lines["lines"].split("|")
                # Cut at spaces (none kept at the ends), and the long word where it must be.
                self.assertEqual(" ".join(wide[:-2]), TEXT[:TEXT.index(" Anti")])
                self.assertEqual("".join(wide[-2:]), "Antidisestablishmentarianism!")
                self.assertTrue(all(l and l == l.strip() for l in wide))
                self.assertGreaterEqual(len(wide), 4)
                # The long word does not fit 30 units: it is cut where it must be.
                narrow = lines["narrow"].split("|")
                self.assertEqual("".join(narrow).replace(" ", ""), TEXT.replace(" ", ""))
                self.assertIn("Anti", "".join(narrow[:-3]))
                self.assertGreater(len([l for l in narrow if l in "Antidisestablishmentarianism!"]), 3)
        self.assertEqual(self.out[-2], "false\tbad args to vfont.draw_box: argument 5 must be \"left\", "
                                       "\"center\" or \"right\", got string")
        self.assertTrue(self.out[-1].startswith("false\twrong number of arguments provided to font.wrap"))

    def test_alignment_and_clipping_by_pixels(self):
        left, top, right, bottom = BOX
        for kind in ("vfont", "font"):
            with self.subTest(kind):
                got = {m: bands(self.shots[(kind, m)]) for m in MODES}
                n = len(got["left"])
                self.assertGreaterEqual(n, 4)
                self.assertEqual([len(got[m]) for m in MODES[:3]], [n] * 3)
                for b in got["left"]:
                    self.assertLessEqual(abs(b[2] - left), 2)
                    self.assertLessEqual(b[3], right + 1)
                for b in got["right"]:
                    self.assertLessEqual(abs(b[3] - right), 3)
                for b in got["center"]:
                    self.assertLessEqual(abs((b[2] + b[3]) / 2 - (left + right) / 2), 3)
                # Each line lands where its own width puts it: the same band of
                # rows in every alignment.
                self.assertEqual([b[:2] for b in got["left"]], [b[:2] for b in got["right"]])
                # Clipped: the lines that reach below the box are left out.
                self.assertLess(len(got["right_clip"]), n)
                self.assertTrue(all(b[1] <= bottom for b in got["right_clip"]))
                self.assertEqual(got["right_clip"], got["right"][:len(got["right_clip"])])
                self.assertTrue(any(b[1] > bottom for b in got["right"]))


if __name__ == "__main__":
    harness.main()
