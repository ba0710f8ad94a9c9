"""Handles of graphics objects: a stale handle (freed, or kept across the
module's close and a new init) or one of another kind is one script error
naming the call and the object, and a texture freed while the frame being
built still draws it is drawn in that frame."""
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

RED, GREEN = (255, 0, 0, 255), (0, 255, 0, 255)


SAME_FRAME = r"""
video.init(64, 32, "handles")
video.clear_color(rgba(0, 0, 0, 1))
local red = tex.load("red.png")
video.draw_rect(red, 0, rect(0, 0, 32, 32))
tex.free(red)                        -- still drawn in this frame
local green = tex.load("green.png")  -- may take the freed slot
video.draw_rect(green, 0, rect(32, 0, 64, 32))
video.screenshot("shot.png")
video.present()
video.draw_rect(green, 0, rect(0, 0, 64, 32))
video.screenshot("next.png")
video.present()
tex.free(green)
video.close()
"""

ERRORS = r"""
local function try(...) print("try", select(2, pcall(...))) end
video.init(32, 32, "handles")
local t = tex.load("red.png")
local twice, twice2 = tex.load("green.png"), tex.load("green.png")
tex.free(t)
try(tex.size, t)
try(video.draw_rect, t, 0, vec2(0, 0))
try(tex.scale, t, 2)
try(tex.size, vec2(1, 2))
tex.free(t)                          -- a second free only warns
tex.free(twice)
tex.free(twice)                      -- ... and keeps the other reference
print("kept", tex.size(twice2).x)
local kept = tex.load("red.png")
video.close()
video.init(32, 32, "handles")
local new = tex.load("green.png")    -- takes the old slot
try(tex.size, kept)
try(video.draw_rect_centered, kept, 0, vec2(0, 0))
print("new", tex.size(new).x)
tex.free(new)
video.close()
"""


SPRITES = r"""
local function try(...) print("try", select(2, pcall(...))) end
video.init(32, 32, "handles")
sprsheet.init("a.mml")
local a = sprsheet.get_handle("a")
local t = sprsheet.get(a)
sprsheet.close()
sprsheet.init("b.mml")               -- its sprite takes entry 0
try(sprsheet.draw, a, 0, vec2(0, 0))
try(sprsheet.draw_centered, a, 0, vec2(0, 0))
try(sprsheet.get, a)
try(sprsheet.draw, t, 0, vec2(0, 0))
try(tex.size, t)
print("b", tex.size((sprsheet.get(sprsheet.get_handle("b")))).x)
sprsheet.close()
anim.init("anims.mml")
local one = anim.new("blinker")
anim.del(one)
local two = anim.new("blinker")      -- takes the freed instance's place
anim.play(two, "cycle")
try(anim.frame, one)
anim.close()
anim.init("anims.mml")
local three = anim.new("blinker")
try(anim.play, two, "cycle")
print("three", anim.frame(three))
anim.close()
video.close()
"""

VFONT = r"""
video.init(64, 32, "handles")
vfont.init()
vfont.select("DejaVuSans.ttf", 20)
vfont.draw("Hi", 0, vec2(2, 2), rgba(1, 1, 1, 1))
video.present()
video.close()                        -- the cache pages go with the window
video.init(64, 32, "handles")
video.clear_color(rgba(0, 0, 0, 1))
local red = tex.load("red.png")      -- takes the first page's slot
vfont.draw("Hi", 0, vec2(2, 2), rgba(1, 1, 1, 1))
video.screenshot("shot.png")
video.present()
vfont.close()
tex.free(red)
video.close()
"""

ANIMS = """(anims _ (anim blinker (fps 10) (start_seq lit)
  (seq lit (frames 1) (on_finish stop)) (seq cycle (frames "0 1") (on_finish loop))))"""

FONT_FRAME = r"""
video.init(32, 32, "handles")
video.clear_color(rgba(0, 0, 0, 1))
local f = font.load("white.bft")
video.draw_text(f, 0, "A", vec2(0, 0), rgba(0, 0, 1, 1))
font.free(f)                         -- its glyphs are still drawn in this frame
local g = tex.load("green.png")      -- may take the page's slot
video.draw_rect(g, 0, rect(16, 16, 32, 32))
video.screenshot("shot.png")
video.present()
print("freed", font.size(f, "A"))    -- a freed font measures nothing
tex.free(g)
video.close()
"""

# One glyph "A": the whole 8x8 white page, advance 8.
BFT = b"FONT" + struct.pack("<HH", 8, 9) + b"white.png" + struct.pack("<H", 1) + struct.pack("<8h", 65, 0, 0, 8, 8, 0, 0, 8)

SHEET = "(sprsheet _ (img %s (tex %s.png) (src 0,0,2,2)))"


class TextureHandleTest(harness.unittest.TestCase):
    def play(self, script, files=None):
        """Runs script with red.png and green.png beside it (and files: name
        to bytes or text, or a function writing the file at the path it is
        given); returns the run and its screenshots by file name."""
        with harness.Game(script) as g:
            pngio.write_png(g.path("red.png"), 4, 4, pngio.solid(4, 4, RED))
            pngio.write_png(g.path("green.png"), 2, 2, pngio.solid(2, 2, GREEN))
            for name, data in (files or {}).items():
                if callable(data):
                    data(g.path(name))
                else:
                    g.write(name, data)
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            shots = os.listdir(g.user) if os.path.isdir(g.user) else []
            return r, {n: pngio.read_png(os.path.join(g.user, n)) for n in shots if n.endswith(".png")}

    def tries(self, r):
        return [line for line in r.out.splitlines() if line.startswith("try")]

    def test_freed_in_its_frame_is_drawn_in_that_frame(self):
        r, shots = self.play(SAME_FRAME)
        self.assertEqual(shots["shot.png"].at(16, 16)[:3], RED[:3])
        self.assertEqual(shots["shot.png"].at(48, 16)[:3], GREEN[:3])
        self.assertEqual(shots["next.png"].at(16, 16)[:3], GREEN[:3])
        self.assertNotIn("unfreed", r.log)

    def test_font_freed_in_its_frame_is_drawn_in_that_frame(self):
        white = lambda p: pngio.write_png(p, 8, 8, pngio.solid(8, 8, (255, 255, 255, 255)))  # noqa: E731
        r, shots = self.play(FONT_FRAME, {"white.bft": BFT, "white.png": white})
        shot = shots["shot.png"]
        self.assertEqual(shot.at(4, 4)[:3], (0, 0, 255))
        self.assertEqual(shot.at(24, 24)[:3], GREEN[:3])
        self.assertIn("freed\t0\t0", r.out)

    def test_text_cache_pages_are_made_anew_in_a_new_window(self):
        ttf = lambda p: shutil.copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", p)  # noqa: E731
        r, shots = self.play(VFONT, {"DejaVuSans.ttf": ttf})
        shot = shots["shot.png"]
        colours = {shot.at(x, y)[:3] for x in range(64) for y in range(32)}
        self.assertIn((255, 255, 255), colours)   # the text is drawn again
        self.assertNotIn(RED[:3], colours)        # and not from the texture that took the old page's slot
        self.assertNotIn("not in the texture table", r.log)

    def test_stale_and_foreign_handles_are_errors(self):
        r, _ = self.play(ERRORS)
        self.assertEqual(self.tries(r), [
            "try\tbad handle provided to tex.size: texture 0 was freed",
            "try\tbad handle provided to video.draw_rect: texture 0 was freed",
            "try\tbad handle provided to tex.scale: texture 0 was freed",
            "try\tbad handle provided to tex.size: argument 1 must be a texture, got vec2",
            "try\tbad handle provided to tex.size: texture 0 was freed by video.close",
            "try\tbad handle provided to video.draw_rect_centered: texture 0 was freed by video.close",
        ])
        self.assertIn("kept\t2", r.out)
        self.assertIn("new\t2", r.out)
        self.assertEqual(r.log.count("was already freed"), 2)

    def test_sprites_and_anims_of_a_closed_module_are_stale(self):
        r, _ = self.play(SPRITES, {"a.mml": SHEET % ("a", "red"), "b.mml": SHEET % ("b", "green"), "anims.mml": ANIMS})
        self.assertEqual(self.tries(r), [
            "try\tbad handle provided to sprsheet.draw: sprite 0 was freed by sprsheet.close",
            "try\tbad handle provided to sprsheet.draw_centered: sprite 0 was freed by sprsheet.close",
            "try\tbad handle provided to sprsheet.get: sprite 0 was freed by sprsheet.close",
            "try\tbad handle provided to sprsheet.draw: argument 1 must be a sprite, got texture",
            "try\tbad handle provided to tex.size: texture 0 was freed",
            "try\tbad handle provided to anim.frame: anim 0 was freed",
            "try\tbad handle provided to anim.play: anim 0 was freed by anim.close",
        ])
        self.assertIn("b\t2", r.out)
        self.assertIn("three\t1", r.out)


if __name__ == "__main__":
    harness.main()
