"""Shaped text end to end, by pixels: a ligature in an OpenType (CFF) font,
an Arabic word joined and right to left, a glyph from a fallback font in a
collection, a combining accent, and lines.

Each case is drawn alone, white on black at (10, 10), and screenshot; the
window is at its own resolution, so a cached texel is one pixel.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

FONTS = {
    "sans.ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "serif.otf": "/usr/share/fonts/opentype/freefont/FreeSerif.otf",
    "arabic.ttf": "/usr/share/fonts/opentype/fonts-hosny-amiri/Amiri-Regular.ttf",
    "cjk.ttc": "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
}

# name, font, size, text, fallbacks
CASES = [
    ("fi", "serif.otf", 40, "fi", {}),
    ("fi_sign", "serif.otf", 40, "\ufb01", {}),
    ("f_zwnj_i", "serif.otf", 40, "f\u200ci", {}),
    ("arabic", "arabic.ttf", 40, "\u0628\u062a", {}),
    ("arabic_apart", "arabic.ttf", 40, "\u0628 \u062a", {}),
    ("nichi_missing", "sans.ttf", 30, "\u65e5", {}),
    ("nichi_fallback", "sans.ttf", 30, "\u65e5", {"cjk.ttc"}),
    ("nichi_direct", "cjk.ttc", 30, "\u65e5", {}),
    ("e_acute", "sans.ttf", 30, "e\u0301", {}),
    ("e_precomposed", "sans.ttf", 30, "\u00e9", {}),
    ("q_acute", "sans.ttf", 30, "q\u0301", {}),
    ("q", "sans.ttf", 30, "q", {}),
    ("lines", "sans.ttf", 20, "q\nq", {}),
]


def lua_string(s):
    return '"' + "".join(c if c.isascii() and c.isprintable() and c not in '"\\' else
                         "".join("\\%d" % b for b in c.encode()) for c in s) + '"'


MAIN = r"""
function game_init()
  video.init(300, 120, "shaping")
  video.clear_color(rgba(0, 0, 0, 1))
  vfont.init()
  for _, c in ipairs({%s}) do
    vfont.fallbacks(c[5])
    vfont.select(c[2], c[3])
    vfont.draw(c[4], 0, vec2(10, 10), rgba(1, 1, 1, 1))
    local s = vfont.size(c[4])
    print("size", c[1], s.x, s.y)
    video.screenshot(c[1] .. ".png")
    video.present()
  end
  print(pcall(vfont.fallbacks, "cjk.ttc"))
  print(pcall(vfont.fallbacks, {"cjk.ttc", 5}))
  vfont.close()
end
""" % ", ".join("{%s, %s, %d, %s, {%s}}" % (lua_string(n), lua_string(f), size, lua_string(t),
                                            ", ".join(lua_string(x) for x in fb))
                for n, f, size, t, fb in CASES)


def ink(img):
    """Set of (x, y) with coverage above half."""
    return {(x, y) for y, row in enumerate(img.rows) for x, p in enumerate(row) if p[0] > 127}


def crop(img):
    """The coverage inside the ink's bounding box (any coverage at all)."""
    pts = [(x, y) for y, row in enumerate(img.rows) for x, p in enumerate(row) if p[0] > 0]
    x0, x1 = min(p[0] for p in pts), max(p[0] for p in pts)
    y0, y1 = min(p[1] for p in pts), max(p[1] for p in pts)
    return [tuple(img.rows[y][x][0] for x in range(x0, x1 + 1)) for y in range(y0, y1 + 1)]


class ShapingTest(harness.unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with harness.Game(MAIN) as g:
            for name, src in FONTS.items():
                shutil.copy(src, g.path(name))
            r = g.run()
            assert r.rc == 0, r.err + r.log
            cls.shots = {n: pngio.read_png(os.path.join(g.user, n + ".png")) for n, *_ in CASES}
        cls.out = r.out.splitlines()
        cls.sizes = {line.split("\t")[1]: tuple(float(v) for v in line.split("\t")[2:])
                     for line in cls.out if line.startswith("size")}

    def test_ligature_in_an_opentype_cff_font(self):
        s = self.shots
        # "fi" is drawn as the ligature glyph itself; a zero-width non-joiner
        # between the letters keeps them apart.
        self.assertEqual(s["fi"].rows, s["fi_sign"].rows)
        self.assertNotEqual(s["fi"].rows, s["f_zwnj_i"].rows)
        self.assertGreater(len(ink(s["fi"])), 100)

    def test_arabic_word_is_joined_and_right_to_left(self):
        joined, apart = self.shots["arabic"], self.shots["arabic_apart"]
        # Joined forms: the word is narrower than its letters apart with a
        # space, and its ink is not the isolated letters' moved together.
        self.assertLess(self.sizes["arabic"][0] + 8, self.sizes["arabic_apart"][0])
        # Right to left: beh (one dot below) is the first letter, so its dot
        # lies right of teh's two dots above.
        def dots(img, below):
            pts = ink(img)
            ys = sorted(y for _, y in pts)
            mid = (ys[0] + ys[-1]) / 2
            return [x for x, y in pts if (y > mid + 8 if below else y < mid - 8)]
        for img in (joined, apart):
            below, above = dots(img, True), dots(img, False)
            self.assertTrue(below and above)
            self.assertGreater(min(below), max(above))

    def test_fallback_font_from_a_collection(self):
        s = self.shots
        self.assertEqual(crop(s["nichi_fallback"]), crop(s["nichi_direct"]))
        self.assertNotEqual(crop(s["nichi_missing"]), crop(s["nichi_direct"]))
        self.assertEqual(self.out[-2], "false\tbad argument provided to vfont.fallbacks: argument 1 must be a "
                                       "list of font paths, got string")
        self.assertTrue(self.out[-1].startswith("false\tbad argument provided to vfont.fallbacks: argument 1 must "
                                                "be a list of font paths"))

    def test_combining_accent_sits_on_its_letter(self):
        s = self.shots
        # With a precomposed glyph in the font the pair is drawn as it.
        self.assertEqual(s["e_acute"].rows, s["e_precomposed"].rows)
        # Without one the mark is placed over the letter: the letter's ink
        # stays, the accent adds ink above it within its width.
        q, qa = ink(s["q"]), ink(s["q_acute"])
        self.assertLess(q, qa)
        top_q = min(y for _, y in q)
        xs = [x for x, _ in q]
        accent = qa - q
        self.assertTrue(accent and all(y < top_q and min(xs) - 2 <= x <= max(xs) + 2 for x, y in accent))
        self.assertEqual(self.sizes["q_acute"], self.sizes["q"])

    def test_lines(self):
        q2 = ink(self.shots["lines"])
        self.assertEqual(self.sizes["lines"][1], 2 * 22)
        top = {(x, y) for x, y in q2 if y < 10 + 22}
        self.assertEqual({(x, y + 22) for x, y in top}, q2 - top)


if __name__ == "__main__":
    harness.main()
