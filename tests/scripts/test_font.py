"""Bitmap fonts end to end: loading, the pool, measuring, and where text lands.

The window is 160x120 with a virtual resolution of 80x60 and nearest
filtering; pixels are read at the centres of the 2x2 blocks. The fixture
font uses a plain white texture, so every glyph is a flat block of the tint.
"""
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

BLACK, RED, GREEN, BLUE = (0, 0, 0, 255), (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
GREY = (102, 102, 102, 255)


def bft(line_height, name, recs):
    b = b"FONT" + struct.pack("<HH", line_height, len(name)) + name + struct.pack("<H", len(recs))
    for r in recs:
        b += struct.pack("<8h", *r)
    return b


# code, x, y, width, height, x offset, y offset, x advance; no space glyph
# (it gets the advance of 'a'), records out of order.
GLYPHS = [
    (ord("a"), 0, 8, 3, 3, 0, 3, 4),
    (ord("A"), 0, 0, 4, 6, 1, 2, 6),
    (ord("B"), 4, 0, 2, 6, 0, 0, 3),
]


def fixtures(g):
    os.makedirs(g.path("fx"), exist_ok=True)
    pngio.write_png(g.path("t.png"), 16, 16, pngio.solid(16, 16, (255, 255, 255, 255)))
    pngio.write_png(g.path("fx/t.png"), 16, 16, pngio.solid(16, 16, (255, 255, 255, 255)))
    g.write("t.bft", bft(10, b"t.png", GLYPHS))


SCENE = r"""
local function frame(name)
  video.screenshot(name)
  video.present()
end

function game_init()
  video.init_exr(160, 120, 80, 60, "font test", false)
  local f = font.load("t.bft")
  video.clear_color(rgba(0, 0, 0, 1))
  -- 'A' at 10 + x offset 1; the space advances 4 like 'a'; 'e' with an
  -- accent is missing and skipped, and so is the lone lead byte.
  video.draw_text(f, 0, "A \195\169a\195", vec2(10, 10), rgba(1, 0, 0, 1))
  -- Width 9 at scale 2 centred on x 50: starts at 41; line height 20 on y 40: 30.
  video.draw_text_centered(f, 0, "AB", vec2(50, 40), 2, rgba(0, 1, 0, 1))
  -- A quarter turn: the 4x6 glyph lies 6 wide and 4 high around (20, 45).
  video.draw_text_rotated(f, 0, "A", vec2(20, 45), math.pi / 2, rgba(0, 0, 1, 1))
  frame("text.png")
  -- Text without a colour is opaque black.
  video.clear_color(rgba(0.4, 0.4, 0.4, 1))
  video.draw_text(f, 0, "A", vec2(10, 10))
  frame("black.png")

  local w, h = font.size(f, "A a")
  print("size", w, h)
  local r = font.rect(f, "AB", vec2(50, 40), 2)
  print("rect", r[1], r[2], r[3], r[4])
  r = font.rect(f, "AB", {x = 10, y = 10})
  print("rect", r[1], r[2], r[3], r[4])
  local big = font.load("t.bft", 2)
  print("scaled", font.size(big, "AB"))
  local pre = font.load("t.bft", 0.5, "fx/")
  print("prefixed", font.size(pre, "A"))
  local demo = font.load("fonts/demo.bft")
  local dw, dh = font.size(demo, "Hello")
  print("demo", dw > 20, dh)

  -- The pool holds four: a freed slot is handed out again; a handle freed
  -- twice only warns.
  font.free(big)
  font.free(big)
  print("freed width", font.size(big, "A"))
  local again = font.load("t.bft")
  print("reloaded", font.size(again, "A"))

  for _, call in ipairs({
    function() font.load("t.bft", 1, "p", 4) end,
    function() font.load("t.bft", 1, {}) end,
    function() font.rect(f, "A") end,
    function() font.rect(f, "A", vec2(1, 1), 1, 2) end,
    function() font.rect(f, "A", 5) end,
    function() font.size(7, "A") end,
  }) do
    local ok, err = pcall(call)
    print(ok and "ok" or err)
  end
  font.load("t.bft")
end
"""


def block(img, x, y):
    return img.at(2 * x + 1, 2 * y + 1)


class FontTest(harness.unittest.TestCase):
    def assertColor(self, got, want, what, tol=3):
        self.assertTrue(all(abs(a - b) <= tol for a, b in zip(got, want)), f"{what}: got {got}, want {want}")

    def test_drawing_measuring_and_pool(self):
        with harness.Game(SCENE) as g:
            fixtures(g)
            os.makedirs(g.path("fonts"))
            for name in ("demo.bft", "demo.png"):
                shutil.copy(os.path.join(harness.SRC, "Resources/fonts", name), g.path("fonts/" + name))
            r = g.run()
            text = pngio.read_png(os.path.join(g.user, "text.png"))
            black = pngio.read_png(os.path.join(g.user, "black.png"))
        self.assertEqual(r.rc, 1, r.err + r.log)  # the last load overflows the pool
        self.assertIn("Font pool overflow", r.log)

        for (x, y), want, what in [
            ((11, 12), RED, "A top-left after its offsets"), ((14, 17), RED, "A bottom-right"),
            ((10, 14), BLACK, "x offset leaves the pen column empty"), ((12, 11), BLACK, "y offset"),
            ((15, 14), BLACK, "A ends"), ((19, 14), BLACK, "space"),
            ((20, 13), RED, "a after the space and the skipped characters"), ((22, 15), RED, "a"),
            ((23, 14), BLACK, "a ends"),
            ((43, 34), GREEN, "centred A starts at 41 + 2"), ((50, 45), GREEN, "centred A, scaled"),
            ((51, 40), BLACK, "centred A ends"), ((52, 40), BLACK, "gap"),
            ((53, 30), GREEN, "centred B at the snapped start"), ((56, 41), GREEN, "centred B ends"),
            ((57, 35), BLACK, "after B"), ((42, 40), BLACK, "before A"),
            ((17, 43), BLUE, "rotated glyph, one corner"), ((22, 46), BLUE, "rotated glyph, other corner"),
            ((16, 45), BLACK, "left of the rotated glyph"), ((20, 42), BLACK, "above the rotated glyph"),
            ((23, 45), BLACK, "right of the rotated glyph"),
        ]:
            self.assertColor(block(text, x, y), want, what)
        self.assertColor(block(black, 12, 14), BLACK, "default text colour")
        self.assertColor(block(black, 30, 30), GREY, "background")

        lines = r.out.splitlines()
        self.assertEqual(lines[:9], [
            "size\t14\t10",
            "rect\t41\t30\t59\t50",
            "rect\t5.5\t5\t14.5\t15",
            "scaled\t18\t20",
            "prefixed\t3\t5",
            "demo\ttrue\t24",
            "freed width\t0\t0",
            "reloaded\t6\t10",
            "kelpo_scripts/main.lua:47: wrong number of arguments provided to font.load: got 4, expected 1 to 3",
        ])
        self.assertIn("string expected, got table", lines[9])
        self.assertEqual(lines[10:12], [
            "kelpo_scripts/main.lua:49: wrong number of arguments provided to font.rect: got 2, expected 3 or 4",
            "kelpo_scripts/main.lua:50: wrong number of arguments provided to font.rect: got 5, expected 3 or 4"])
        self.assertIn("vec2 expected, got number", lines[12])
        self.assertIn("bad handle provided to font.size: argument 1 must be a font, got 7", lines[13])
        self.assertIn("Loading font from file t.bft", r.log)
        self.assertIn("font.free: font handle already freed", r.log)

    def test_damaged_files_are_fatal(self):
        cases = [
            (b"FONT", "bad.bft: File reading error. Unexpected EOF?"),
            (b"TNOF" + bytes(20), "bad.bft: Trying to load invalid font file"),
            (bft(10, b"n" * 64, []), "bad.bft: texture name in font file is too long"),
            (bft(10, b"t.png", GLYPHS)[:-3], "bad.bft: File reading error. Unexpected EOF?"),
            (bft(10, b"t.png", GLYPHS)[:13] + struct.pack("<H", 500) + bft(10, b"t.png", GLYPHS)[15:],
             "bad.bft: File reading error. Unexpected EOF?"),
        ]
        for data, message in cases:
            with self.subTest(message=message, size=len(data)):
                with harness.Game('video.init(32, 32, "bad")\nfont.load("bad.bft")\n') as g:
                    fixtures(g)
                    g.write("bad.bft", data)
                    r = g.run()
                self.assertEqual(r.rc, 1, r.out + r.err)
                self.assertIn("ERROR: " + message, r.log)

    def test_long_texture_path_is_fatal(self):
        src = 'video.init(32, 32, "bad")\nfont.load("t.bft", "%s")\n' % ("p/" * 130)
        with harness.Game(src) as g:
            fixtures(g)
            r = g.run()
        self.assertEqual(r.rc, 1, r.out + r.err)
        self.assertIn("t.bft: texture path of 265 characters is too long", r.log)


if __name__ == "__main__":
    harness.main()
