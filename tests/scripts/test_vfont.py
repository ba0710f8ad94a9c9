"""TrueType text end to end: exact glyph pixels, the cache seen from scripts,
input fields, script errors and damaged fonts.

The window is at its own resolution, so each cached texel lands on one
pixel. White text on black shows the glyph coverage itself in every
channel; the expected coverage comes from FreeType directly (the
ttf_coverage tool) at 128 pixels to the em, which DejaVu's 149-pixel line
(size 135.4) is exactly.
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
GLYPHS = [("A", 10), ("g", 160), ("W", 310), ("@", 460)]  # character, x; all at y 10


def coverage(ppem, chars):
    """{char: (left, top, width, height, rows)} from FreeType."""
    out = subprocess.run([os.path.join(BUILD, "ttf_coverage"), DEJAVU, str(ppem)] + [str(ord(c)) for c in chars],
                         capture_output=True, text=True, check=True).stdout.splitlines()
    res, i = {}, 0
    while i < len(out):
        code, left, top, w, h = map(int, out[i].split())
        rows = [list(map(int, line.split())) for line in out[i + 1:i + 1 + h]]
        res[chr(code)] = (left, top, w, h, rows)
        i += 1 + h
    return res


def game(main_lua):
    g = harness.Game(main_lua)
    shutil.copy(DEJAVU, g.path("sans.ttf"))
    return g


PIXELS = r"""
function game_init()
  video.init(620, 170, "vfont")
  vfont.init()
  vfont.select("sans.ttf", 135.4)
  video.clear_color(rgba(0, 0, 0, 1))
  for _, c in ipairs({%s}) do
    vfont.draw(c[1], 0, vec2(c[2], 10), rgba(1, 1, 1, 1))
    local s = vfont.size(c[1])
    print("size", c[1], s.x, s.y)
  end
  video.screenshot("glyphs.png")
  video.present()
  vfont.close()
end
""" % ", ".join('{"%s", %d}' % g for g in GLYPHS)

CACHE = r"""
local function frame(name)
  if name then video.screenshot(name) end
  video.present()
end

function game_init()
  for _, call in ipairs({
    function() vfont.draw("x", 0, vec2(0, 0)) end,
    function() vfont.init(512) end,
  }) do
    local ok, err = pcall(call)
    print(err)
  end
  vfont.init()
  for _, call in ipairs({
    function() vfont.size("x") end,
    function() vfont.select("sans.ttf", 0) end,
  }) do
    local ok, err = pcall(call)
    print(err)
  end
  vfont.select("sans.ttf", 14)
  print(pcall(vfont.precache, "no window yet"))
  print("measured", vfont.size("x").y)
  video.init(200, 60, "vfont")
  video.clear_color(rgba(0, 0, 0, 1))
  for _, call in ipairs({
    function() vfont.draw("x", 0, vec2(0, 0), rgba(1, 1, 1, 1), 5) end,
    function() vfont.draw("x", 0, 5) end,
    function() vfont.draw("x", 16, vec2(0, 0)) end,
    function() vfont.draw_input("x", 0, vec2(0, 0), 7) end,
    function() vfont.init(300, 512) end,
  }) do
    local ok, err = pcall(call)
    print(err)
  end
  -- The same text every frame is rendered once.
  for i = 1, 5 do
    vfont.draw("Static text", 0, vec2(5, 5), rgba(1, 1, 1, 1))
    frame()
    print("rendered", vfont.stats().texts_rendered)
  end
  vfont.invalidate("never drawn")
  vfont.invalidate_nonstrict("never drawn either")
  -- Two input fields in one frame each keep their own pixels.
  vfont.draw_input("first", 0, vec2(0, 0), rgba(1, 1, 1, 1))
  frame("one.png")
  vfont.draw_input("first", 0, vec2(0, 0), rgba(1, 1, 1, 1))
  vfont.draw_input("second", 0, vec2(0, 30), rgba(1, 1, 1, 1))
  frame("two.png")
  print("stats", vfont.stats().entries, vfont.stats().pages)
  vfont.init()  -- closes the open cache first
  vfont.close()
  video.close()
end
"""

# Texts that change every frame: each frame's uploads (more than one batch
# of them) reach the cache before the frame draws them, and no earlier
# frame's overwrite them. The last frame must look like the same texts
# drawn from a new cache.
CHANGING = r"""
local function texts(f)
  for i = 1, 240 do
    vfont.draw(string.format("%d frame %d", i, f), 0, vec2((i - 1) % 8 * 50, math.floor((i - 1) / 8) * 8),
               rgba(1, 1, 1, 1))
  end
end

function game_init()
  video.init(400, 240, "vfont")
  video.clear_color(rgba(0, 0, 0, 1))
  vfont.init(512, 512)
  vfont.select("sans.ttf", 9)
  for f = 1, 6 do
    vfont.invalidate_all()
    texts(f)
    if f == 6 then video.screenshot("changing.png") end
    video.present()
  end
  vfont.init(512, 512)
  vfont.select("sans.ttf", 9)
  texts(6)
  video.screenshot("fresh.png")
  video.present()
  print("pages", vfont.stats().pages)
  vfont.close()
end
"""


class VfontTest(harness.unittest.TestCase):
    def run_shots(self, source, *names):
        """Runs the game, which must succeed; its result and the screenshots named."""
        with game(source) as g:
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            return r, [pngio.read_png(os.path.join(g.user, n)) for n in names]

    def test_glyph_pixels_match_freetype(self):
        cov = coverage(128, [c for c, _ in GLYPHS])
        with game(PIXELS) as g:
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            img = pngio.read_png(os.path.join(g.user, "glyphs.png"))
        sizes = {line.split("\t")[1]: line.split("\t")[2:] for line in r.out.splitlines() if line.startswith("size")}
        for ch, x0 in GLYPHS:
            left, top, w, h, rows = cov[ch]
            bw, bh = (int(float(v)) for v in sizes[ch])
            self.assertEqual(bh, 149)
            bad = []
            for y in range(10 - 2, 10 + bh + 2):
                for x in range(x0 - 2, x0 + bw + 2):
                    gx, gy = x - x0 - left, y - 10 - top
                    want = rows[gy][gx] if 0 <= gx < w and 0 <= gy < h else 0
                    got = img.at(x, y)
                    if got[:3] != (want, want, want):
                        bad.append((x, y, got, want))
            self.assertEqual(bad, [], ch)
            self.assertGreater(sum(v > 0 for row in rows for v in row), 500, ch)

    def test_cache_input_fields_and_errors(self):
        r, (one, two) = self.run_shots(CACHE, "one.png", "two.png")
        lines = r.out.splitlines()
        self.assertEqual(lines[:10], [
            "vfont.draw called before vfont.init",
            "kelpo_scripts/main.lua:10: bad args to vfont.init: got 1, expected 0, 2 or 3",
            "vfont.size called before vfont.select",
            "kelpo_scripts/main.lua:18: bad argument provided to vfont.select: argument 2 must be a positive size, "
            "got 0",
            "false\tvfont.precache called before video.init",
            "measured\t16",
            "kelpo_scripts/main.lua:29: bad args to vfont.draw: got 5, expected 3 or 4",
            "kelpo_scripts/main.lua:30: bad args to vfont.draw: argument 3 must be a vec2, got 5",
            "kelpo_scripts/main.lua:31: bad args to vfont.draw: argument 2 must be a layer from 0 to 15, got 16",
            "kelpo_scripts/main.lua:32: bad args to vfont.draw_input: argument 4 must be a colour, got 7",
        ])
        # with the window open the bound is the driver's largest texture
        self.assertRegex(lines[10], r"^kelpo_scripts/main.lua:33: bad args to vfont.init: argument 1 must be a power "
                                    r"of two from 1 to \d+, got 300$")
        self.assertEqual(lines[11:16], ["rendered\t1"] * 5)
        self.assertEqual(lines[16], "stats\t2\t1")
        self.assertIn("INFO: Allocated 512x512 vfont cache page.", r.log)
        self.assertEqual(r.log.count("WARNING: Invalidating not-precached text"), 1)
        # The first field looks the same with the second drawn after it.
        self.assertEqual(two.rows[:30], one.rows[:30])
        self.assertTrue(any(p[0] > 200 for row in one.rows[:30] for p in row))
        self.assertNotEqual(two.rows[30:], one.rows[30:])

    def test_texts_changing_every_frame(self):
        r, (changing, fresh) = self.run_shots(CHANGING, "changing.png", "fresh.png")
        self.assertIn("pages\t1", r.out)
        self.assertGreater(sum(p[0] > 200 for row in fresh.rows for p in row), 1200)
        self.assertEqual(changing.rows, fresh.rows)

    def test_damaged_fonts_are_fatal(self):
        with open(DEJAVU, "rb") as f:
            good = f.read()
        cases = [
            ("truncated", good[:len(good) // 2]),
            ("directory only", good[:200]),
            ("not a font", b"hello world, this is not a font at all" * 4),
            ("an unknown outline kind", b"OTTO" + good[4:]),
        ]
        for what, data in cases:
            with self.subTest(what):
                src = 'video.init(32, 32, "bad")\nvfont.init()\nvfont.select("bad.ttf", 12)\nprint("survived")\n'
                with game(src) as g:
                    g.write("bad.ttf", data)
                    r = g.run()
                self.assertEqual(r.rc, 1, r.out + r.err)
                self.assertNotIn("survived", r.out)
                self.assertIn("ERROR: Unable to use font bad.ttf", r.log)
                self.assertIn("WARNING: bad.ttf: ", r.log)

    def test_text_wider_than_any_texture_is_fatal(self):
        # A text or size whose page the driver cannot hold is named with its
        # font in the fatal error.
        cases = [
            (40, 'string.rep("W", 4000)', 'Text "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..." in font sans.ttf at size 40'),
            (16, 'string.rep("a", 3000)', 'Text "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa..." in font sans.ttf at size 16'),
            (20000, '"A"', 'Text "A" in font sans.ttf at size 20000'),
        ]
        for size, text, named in cases:
            with self.subTest(size=size):
                src = ('video.init(32, 32, "wide")\nvfont.init()\nvfont.select("sans.ttf", %d)\n'
                       'vfont.draw(%s, 0, vec2(0, 0))\nprint("survived")\n' % (size, text))
                with game(src) as g:
                    r = g.run()
                self.assertEqual(r.rc, 1, r.out + r.err)
                self.assertNotIn("survived", r.out)
                self.assertIn("ERROR: " + named + " needs a ", r.log)
                self.assertIn(" the video driver holds", r.log)
                self.assertNotIn("Can't create texture so large!", r.log)

    def test_page_and_font_sizes_the_driver_cannot_use_are_script_errors(self):
        # With the window open, page sizes are bounded by the driver's
        # largest texture; a size is checked as the float it is used as.
        src = r"""
video.init(32, 32, "sizes")
print(pcall(vfont.init, 65536, 512))
print(pcall(vfont.init, 512, 32768))
vfont.init(512, 512)
print(pcall(vfont.select, "sans.ttf", 1e-320))
print(pcall(vfont.select, "sans.ttf", 1e39))
vfont.select("sans.ttf", 12)
print("survived")
"""
        with game(src) as g:
            r = g.run()
        self.assertEqual(r.rc, 0, r.out + r.err + r.log)
        lines = r.out.splitlines()
        for i, arg in ((0, "argument 1"), (1, "argument 2")):
            self.assertRegex(lines[i], r"^false\tbad args to vfont.init: %s must be a power of two from 1 to "
                                       r"(\d+), got (65536|32768)$" % arg)
            self.assertLess(int(lines[i].split(" to ")[2].split(",")[0]), 32768)
        self.assertRegex(lines[2], r"^false\tbad argument provided to vfont.select: argument 2 must be a positive "
                                   r"size, got 9\.99\d*e-321$")  # 1e-320 as the nearest double shows it
        self.assertEqual(lines[3], "false\tbad argument provided to vfont.select: argument 2 must be a positive size, "
                                   "got 1e+39")
        self.assertEqual(lines[4], "survived")


if __name__ == "__main__":
    harness.main()
