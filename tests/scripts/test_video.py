"""The video system end to end: what a frame shows, read back from screenshots.

The window is 160x120 with a virtual resolution of 80x60 and nearest
filtering, so every virtual pixel is a 2x2 block of flat colour; pixels are
read at the block centres.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

RED, GREEN, BLUE, WHITE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255)


def quadrants():
    """4x4 texture: top-left red, top-right green, bottom-left blue, bottom-right white."""
    rows = []
    for y in range(4):
        rows.append([(RED if x < 2 else GREEN) if y < 2 else (BLUE if x < 2 else WHITE) for x in range(4)])
    return rows


SCENES = r"""
local Q, Q2, HALF
local TL, TR, BL, BR = rect(0, 0, 2, 2), rect(2, 0, 4, 2), rect(0, 2, 2, 4), rect(2, 2, 4, 4)

local function frame(name)
  video.screenshot(name)
  video.present()
end

function game_init()
  video.init_exr(160, 120, 80, 60, "video test", false)
  Q = tex.load("quad.png")
  Q2 = tex.load("quad2.png")
  HALF = tex.load("half.png")

  -- Layer order: a red quad on layer 5 queued before a blue one on layer 2
  -- still covers it; a line comes after its own layer's quads and under
  -- the next layer's.
  video.clear_color(rgba(0, 0, 0, 1))
  video.draw_rect(Q, 5, TL, rect(10, 10, 30, 30))
  video.draw_rect(Q, 2, BL, rect(20, 20, 40, 40))
  video.draw_seg(3, vec2(50.25, 5), vec2(50.25, 55), rgba(1, 1, 1, 1))
  video.draw_rect(Q, 3, TR, rect(45, 10, 55, 20))
  video.draw_rect(Q, 4, TL, rect(45, 30, 55, 40))
  frame("order.png")

  -- Blend modes over a grey background; layer 3 holds only a line, drawn
  -- with the multiply function left by layer 2.
  video.clear_color(rgba(0.4, 0.4, 0.4, 1))
  video.set_blendmode(1, "add")
  video.set_blendmode(2, "multiply")
  video.draw_rect(HALF, 0, rect(0, 0, 20, 20))
  video.draw_rect(HALF, 1, rect(20, 0, 40, 20))
  video.draw_rect(Q, 2, TL, rect(40, 0, 60, 20))
  video.draw_seg(3, vec2(0, 30.25), vec2(80, 30.25), rgba(0, 1, 0, 1))
  frame("blend.png")
  video.set_blendmode(1, "normal")
  video.set_blendmode(2, "normal")

  -- Transforms: a translation, a scale applied after the quad's own
  -- rotation, and a plain rotation.
  video.clear_color(rgba(0, 0, 0, 1))
  video.set_transform(0, {1, 0, 20, 0, 1, 10})
  video.set_transform(1, {2, 0, 0, 0, 2, 0})
  video.draw_rect(Q, 0, TL, rect(0, 0, 10, 10))
  video.draw_rect(Q, 1, BL, rect(30, 20, 35, 30), math.pi / 2)
  video.draw_rect(Q, 2, TR, rect(5, 30, 15, 50), math.pi / 2)
  frame("transform.png")
  video.set_transform(0, nil)
  video.set_transform(1, false)

  -- Source rectangles, destination at the source's size, texture scale,
  -- centred drawing with a scale.
  tex.scale(Q2, 2)
  video.draw_rect(Q, 0, TR, rect(0, 0, 20, 20))
  video.draw_rect(Q2, 0, rect(40, 0, 60, 20))
  video.draw_rect(Q, 0, vec2(30, 30))
  video.draw_rect_centered(Q, 0, vec2(60, 45), 0, 2)
  video.draw_rect(Q, 0, rect(0, 40, 0, 50))
  frame("source.png")

  -- An empty frame is the clear colour.
  video.clear_color(rgba(0, 0, 1, 1))
  frame("empty.png")
  local s = video.stats()
  print("stats", s.frame, s.quads, s.lines, s.draw_calls, s.active_textures)

  tex.free(Q2)
  tex.free(HALF)
  video.close()

  -- A second window after close works like the first.
  video.init(64, 32, "again")
  local q = tex.load("quad.png")
  video.clear_color(rgba(0, 0, 0, 1))
  video.draw_rect(q, 0, rect(0, 0, 64, 32))
  frame("again.png")
  tex.free(q)
  video.close()
end
"""


def block(img, x, y):
    """Colour of virtual pixel (x, y) of the 2x scaled window."""
    return img.at(2 * x + 1, 2 * y + 1)


class VideoTest(harness.unittest.TestCase):
    def assertColor(self, got, want, tol=3, what=""):
        self.assertTrue(all(abs(a - b) <= tol for a, b in zip(got, want)), f"{what}: got {got}, want {want}")

    def test_batches_run_across_layers(self):
        # Quads of one texture and blend mode on consecutive layers are one
        # draw call; a layer's lines or another blend mode close it (every
        # layer adds its line step, so 16 more).
        source = r"""
        video.init(64, 64, "batches")
        local t = tex.load("quad.png")
        local function frame(setup)
          for l = 0, 15 do video.draw_rect(t, l, vec2(l, l)) end
          if setup then setup() end
          video.present()
          print("calls", video.stats().draw_calls)
        end
        frame()
        frame(function() video.draw_seg(7, vec2(0, 0), vec2(9, 9)) end)
        video.set_blendmode(10, "add")
        frame()
        video.set_blendmode(10, "normal")
        frame(function() video.draw_rect(tex.load("quad2.png"), 3, vec2(5, 5)) end)
        video.close()
        """
        with harness.Game(source) as g:
            for name in ("quad.png", "quad2.png"):
                pngio.write_png(g.path(name), 4, 4, quadrants())
            r = g.run()
        self.assertEqual(r.rc, 0, r.err + r.log)
        # one batch; split by the lines of layer 7; by layer 10's blend mode
        # (before and after it); by the second texture in layer 3 (and back)
        self.assertEqual([l for l in r.out.splitlines() if l.startswith("calls")],
                         ["calls\t17", "calls\t18", "calls\t19", "calls\t19"])

    def test_frames(self):
        with harness.Game(SCENES) as g:
            pngio.write_png(g.path("quad.png"), 4, 4, quadrants())
            pngio.write_png(g.path("quad2.png"), 4, 4, quadrants())
            pngio.write_png(g.path("half.png"), 2, 2, pngio.solid(2, 2, (255, 255, 255, 128)))
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            shots = {n: pngio.read_png(os.path.join(g.user, n + ".png"))
                     for n in ("order", "blend", "transform", "source", "empty", "again")}

        img = shots["order"]
        self.assertEqual((img.width, img.height), (160, 120))
        for (x, y), want, what in [
            ((15, 15), RED, "upper layer alone"), ((25, 25), RED, "upper layer over lower"),
            ((35, 35), BLUE, "lower layer alone"), ((5, 5), (0, 0, 0, 255), "background"),
            ((47, 15), GREEN, "quad of the line's layer"), ((47, 35), RED, "quad of the next layer"),
        ]:
            self.assertColor(block(img, x, y), want, what=what)
        self.assertColor(img.at(100, 30), WHITE, what="line drawn after its layer's quads")
        self.assertColor(img.at(100, 70), RED, what="line under the next layer")
        self.assertColor(img.at(100, 100), WHITE, what="line alone")

        img = shots["blend"]
        grey = 102
        normal = round(grey + (255 - grey) * 128 / 255)
        for (x, y), want, what in [
            ((10, 10), (normal, normal, normal), "normal"),
            ((30, 10), (min(255, grey + 128),) * 3, "add"),
            ((50, 10), (grey, 0, 0), "multiply"),
            ((70, 10), (grey, grey, grey), "background"),
        ]:
            self.assertColor(block(img, x, y)[:3], want, what=what)
        self.assertColor(img.at(20, 60)[:3], (0, grey, 0), what="lines-only layer keeps the multiply function")

        img = shots["transform"]
        black = (0, 0, 0, 255)
        for (x, y), want, what in [
            ((25, 15), RED, "translated"), ((5, 5), black, "origin left empty"),
            # 5x10 at (30,20) turned a quarter about its centre (32.5, 25) is
            # 10x5 at (27.5, 22.5)..(37.5, 27.5), then scaled by 2.
            ((57, 47), BLUE, "rotated then scaled"), ((73, 53), BLUE, "rotated then scaled, far corner"),
            ((64, 42), black, "outside the rotated quad"),
            ((2, 40), GREEN, "rotated"), ((10, 32), black, "outside after rotation"),
        ]:
            self.assertColor(block(img, x, y), want, what=what)

        img = shots["source"]
        for (x, y), want, what in [
            ((10, 10), GREEN, "source rectangle"), ((45, 5), RED, "scale 2 shows the top-left quarter"),
            ((55, 15), RED, "scale 2 shows the top-left quarter"),
            ((30, 30), RED, "own size"), ((33, 30), GREEN, "own size"), ((30, 33), BLUE, "own size"),
            ((33, 33), WHITE, "own size"), ((34, 34), black, "own size ends at 4"),
            ((56, 41), RED, "centred and scaled"), ((63, 48), WHITE, "centred and scaled"),
            ((64, 49), black, "centred and scaled ends"), ((55, 45), black, "centred and scaled starts"),
            ((0, 45), black, "right 0 with bottom set is a zero-width quad"),
        ]:
            self.assertColor(block(img, x, y), want, what=what)

        img = shots["empty"]
        self.assertTrue(all(p == BLUE for row in img.rows for p in row))

        img = shots["again"]
        self.assertEqual((img.width, img.height), (64, 32))
        self.assertColor(img.at(4, 4), RED, what="new window")
        self.assertColor(img.at(60, 28), WHITE, what="new window")

        self.assertIn("stats\t5\t0\t0\t16\t3", r.out)
        self.assertIn("Video initialized", r.log)
        self.assertEqual(r.log.count("Video closed"), 2)
        self.assertIn("Texture quad.png still unfreed!", r.log)


LOGIC = r"""
local function try(f, ...)
  local ok, err = pcall(f, ...)
  print(ok and "ok" or err)
end

function game_init()
  -- Before the window exists these do nothing (and do not crash).
  video.draw_seg(0, vec2(0, 0), vec2(1, 1))
  video.present()
  try(video.close)
  video.init(32, 32, "errors")
  try(video.init, 32, 32, "again")
  local t = tex.load("quad.png")
  try(video.draw_rect, t, 16)
  try(video.draw_rect, t, -1, vec2(0, 0))
  try(video.draw_rect, t, 0)
  try(video.draw_rect, t, 0, "x")
  try(video.draw_seg, 0, vec2(0, 0))
  try(video.draw_seg, 16, vec2(0, 0), vec2(1, 1))
  try(video.draw_seg, 0, vec2(0, 0), vec2(1, 1), 7)
  try(video.draw_rect_centered, t, 0, vec2(1, 1), "a", "b")
  try(video.set_blendmode, 16, "add")
  try(video.set_blendmode, -1, "add")
  try(video.set_blendmode, 0, "Add")
  try(video.set_transform, 16, {1, 0, 0, 0, 1, 0})
  try(video.set_transform, 0, {1, 0, 0, 0, 1})
  try(video.draw_rect, 7, 0, vec2(0, 0))

  -- Reference counting by path: two loads are one texture; the slot comes
  -- free after the second free and the next file takes it.
  local t2 = tex.load("quad.png")
  print("same", tex.size(t2)[1])
  tex.free(t)
  tex.free(t)
  local other = tex.load("other.png")
  video.present()
  print("slots", video.stats().active_textures)
  tex.free(t2)
  local third = tex.load("third.png")
  video.present()
  print("slots", video.stats().active_textures)
  tex.free(other)
  print("freed", pcall(function() local s = tex.size(other) return s end))
  video.close()
  video.init(32, 32, "bad")
  -- A handle kept across close and init (video.close released its
  -- texture) is stale, though a new texture has taken its slot.
  local fresh = tex.load("quad.png")
  local _, why = pcall(video.draw_rect, third, 0, vec2(0, 0))
  video.present()
  print("stale", why, video.stats().quads)
  -- A window, and its virtual size, have at least one pixel a side.
  video.close()
  try(video.init, 0, 32, "zero")
  try(video.init_ex, 32, 32, -5, 32, "negative")
  try(video.init_exr, 32, 32, 32, 0.5, "flat")
  video.init(32, 32, "again")
  tex.load("odd.dig")
end
"""


# Every accepted form of draw_rect and draw_rect_centered, one per 10x10
# cell: D is the cell's 8x8 destination, C its centre, RH the texture's
# right half (green over white), PI a half turn. Each form lists virtual
# pixels of its cell (from the cell's corner) and the colour they must show,
# chosen so that a lost source, angle, scale or tint shows another colour.
K = (0, 0, 0, 255)
DRAW_FORMS = [
    ("video.draw_rect(Q, 0, D)", [(3, 3, RED), (7, 7, WHITE)]),
    ("video.draw_rect(Q, 0, D, PI)", [(3, 3, WHITE)]),
    ("video.draw_rect(Q, 0, RH, D)", [(5, 3, GREEN), (5, 7, WHITE)]),
    ("video.draw_rect(Q, 0, D, rgba(0, 0, 1, 1))", [(7, 7, BLUE), (3, 3, K)]),
    ("video.draw_rect(Q, 0, D, PI, rgba(0, 1, 0, 1))", [(3, 3, GREEN)]),
    ("video.draw_rect(Q, 0, RH, D, PI)", [(5, 3, WHITE)]),
    ("video.draw_rect(Q, 0, RH, D, rgba(1, 0, 0, 1))", [(5, 7, RED), (5, 3, K)]),
    ("video.draw_rect(Q, 0, RH, D, PI, rgba(0, 0, 1, 1))", [(5, 3, BLUE)]),
    ("video.draw_rect(Q, 0, vec2(x + 1, y + 1))", [(2, 2, RED), (4, 4, WHITE), (7, 7, K)]),
    ("video.draw_rect_centered(Q, 0, C)", [(4, 4, RED), (6, 6, WHITE), (2, 2, K)]),
    ("video.draw_rect_centered(Q, 0, C, PI)", [(4, 4, WHITE)]),
    ("video.draw_rect_centered(Q, 0, C, rgba(0, 1, 0, 1))", [(6, 6, GREEN)]),
    ("video.draw_rect_centered(Q, 0, RH, C)", [(5, 4, GREEN), (5, 6, WHITE), (3, 4, K)]),
    ("video.draw_rect_centered(Q, 0, C, PI, 2)", [(2, 2, WHITE)]),
    ("video.draw_rect_centered(Q, 0, C, PI, rgba(0, 0, 1, 1))", [(4, 4, BLUE)]),
    ("video.draw_rect_centered(Q, 0, RH, C, PI)", [(5, 4, WHITE)]),
    ("video.draw_rect_centered(Q, 0, RH, C, rgba(0, 0, 1, 1))", [(5, 6, BLUE), (5, 4, K)]),
    ("video.draw_rect_centered(Q, 0, RH, C, PI, 2)", [(5, 2, WHITE)]),
    ("video.draw_rect_centered(Q, 0, C, PI, 2, rgba(0, 0, 1, 1))", [(2, 2, BLUE)]),
    ("video.draw_rect_centered(Q, 0, RH, C, PI, rgba(1, 0, 0, 1))", [(5, 4, RED)]),
    ("video.draw_rect_centered(Q, 0, RH, C, PI, 2, rgba(1, 0, 0, 1))", [(5, 2, RED)]),
]

FORMS = r"""
function game_init()
  video.init_exr(160, 120, 80, 60, "forms", false)
  video.clear_color(rgba(0, 0, 0, 1))
  Q = tex.load("quad.png")
  RH, PI = rect(2, 0, 4, 4), math.pi
  local forms = {
%s
  }
  for i, draw in ipairs(forms) do
    local x, y = (i - 1) %% 8 * 10, math.floor((i - 1) / 8) * 10
    draw(x, y, rect(x + 1, y + 1, x + 9, y + 9), vec2(x + 5, y + 5))
  end
  video.screenshot("forms.png")
  video.present()
  video.close()
end
""" % ",\n".join("    function(x, y, D, C) %s end" % call for call, _ in DRAW_FORMS)


class VideoFormsTest(harness.unittest.TestCase):
    def test_every_form_of_the_textured_quads(self):
        with harness.Game(FORMS) as g:
            pngio.write_png(g.path("quad.png"), 4, 4, quadrants())
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            img = pngio.read_png(os.path.join(g.user, "forms.png"))
        for i, (call, checks) in enumerate(DRAW_FORMS):
            x, y = i % 8 * 10, i // 8 * 10
            for dx, dy, want in checks:
                got = block(img, x + dx, y + dy)
                self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(got, want)),
                                f"{call} at ({dx}, {dy}): got {got}, want {want}")


class VideoErrorTest(harness.unittest.TestCase):
    def test_messages_and_texture_slots(self):
        with harness.Game(LOGIC) as g:
            for name in ("quad.png", "other.png", "third.png"):
                pngio.write_png(g.path(name), 4, 4, quadrants())
            # PNG files may have any size; DIG files keep power-of-two sides
            g.write("odd.dig", b"DI" + (3).to_bytes(2, "little") + (4).to_bytes(2, "little") + bytes([3, 0]) + bytes(48))
            r = g.run()
        self.assertEqual(r.rc, 1, r.out + r.err)
        lines = r.out.splitlines()
        self.maxDiff = None
        self.assertEqual(lines[:16], [
            "video not initialized",
            "video already initialized",
            "bad argument provided to video.draw_rect: argument 2 must be a layer from 0 to 15, got 16",
            "bad argument provided to video.draw_rect: argument 2 must be a layer from 0 to 15, got -1",
            "wrong number of arguments provided to video.draw_rect: got 2, expected 3 to 6",
            "bad argument provided to video.draw_rect: argument 3 must be a vec2 or rect, got string",
            "wrong number of arguments provided to video.draw_seg: got 2, expected 3 or 4",
            "bad argument provided to video.draw_seg: argument 1 must be a layer from 0 to 15, got 16",
            "bad argument provided to video.draw_seg: argument 4 must be a colour, got 7",
            "bad argument provided to video.draw_rect_centered: argument 4 must be a number or colour, got string",
            "bad argument provided to video.set_blendmode: argument 1 must be a layer from 0 to 15, got 16",
            "bad argument provided to video.set_blendmode: argument 1 must be a layer from 0 to 15, got -1",
            "unrecognised blending mode",
            "bad argument provided to video.set_transform: argument 1 must be a layer from 0 to 15, got 16",
            lines[14],
            lines[15],
        ])
        self.assertIn("number expected", lines[14])
        self.assertIn("argument 1 must be a texture, got 7", lines[15])
        # The second free of the first handle is refused: the texture lives
        # on through t2, so "other" needs a slot of its own.
        self.assertEqual(lines[16:19], ["same\t4", "slots\t2", "slots\t2"])
        self.assertRegex(lines[19], r"^freed\tfalse\tkelpo_scripts/main.lua:\d+: bad handle provided to tex.size: "
                                    r"texture \d+ was freed$")
        self.assertRegex(lines[20], r"^stale\tbad handle provided to video.draw_rect: texture \d+ was freed by "
                                    r"video.close\t0$")
        self.assertEqual(lines[21:24], [
            "bad argument provided to video.init: argument 1 must be a window width from 1 to 16384, got 0",
            "bad argument provided to video.init_ex: argument 3 must be a virtual width from 1 to 1048576, got -5",
            "bad argument provided to video.init_exr: argument 4 must be a virtual height from 1 to 1048576, got 0.5",
        ])
        self.assertIn("video_present called while the video system is closed", r.log)
        self.assertIn("already freed", r.log)
        self.assertIn("ERROR: odd.dig: Texture dimensions is not power of 2", r.log)

    def test_pixel_format_check(self):
        rgb = b"DI" + (4).to_bytes(2, "little") + (4).to_bytes(2, "little") + bytes([1, 0]) + bytes(48)
        with harness.Game('video.init(32, 32, "f")\ntex.load("rgb.dig")\nprint("not reached")\n',
                          {"rgb.dig": rgb}) as g:
            r = g.run()
        self.assertEqual(r.rc, 1, r.out + r.err)
        self.assertNotIn("not reached", r.out)
        self.assertIn("ERROR: rgb.dig: Only RGBA8888 pixel format is supported", r.log)


TEXT = r"""
function game_init()
  video.init(160, 60, "text")
  video.clear_color(rgba(1, 1, 1, 1))
  local f = font.load("fonts/demo.bft")
  video.draw_text(f, 0, "HH", vec2(10, 10))
  video.draw_text_centered(f, 0, "HH", vec2(110, 30), 1.5, rgba(1, 0, 0, 1))
  video.draw_text_rotated(f, 1, "H", vec2(20, 50), 0, rgba(0, 0, 1, 1))
  local ok, err = pcall(video.draw_text, f, 16, "x", vec2(0, 0))
  print(err)
  ok, err = pcall(video.draw_text_centered, f, 0, "x", vec2(0, 0), "big")
  print(err)
  ok, err = pcall(video.draw_text_rotated, f, 0, "x", vec2(0, 0))
  print(err)
  video.screenshot("text.png")
  video.present()
  font.free(f)
  video.close()
end
"""


class VideoTextTest(harness.unittest.TestCase):
    def test_text_colours_and_places(self):
        fonts = os.path.join(harness.SRC, "Resources", "fonts")
        files = {f"fonts/{n}": open(os.path.join(fonts, n), "rb").read() for n in ("demo.bft", "demo.png")}
        with harness.Game(TEXT, files) as g:
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            img = pngio.read_png(os.path.join(g.user, "text.png"))
        self.assertEqual(r.out.splitlines(), [
            "bad argument provided to video.draw_text: argument 2 must be a layer from 0 to 15, got 16",
            "bad argument provided to video.draw_text_centered: argument 5 must be a number or colour, got string",
            "wrong number of arguments provided to video.draw_text_rotated: got 4, expected 5 to 7"])

        def box(pred):
            pts = [(x, y) for y in range(img.height) for x in range(img.width) if pred(img.at(x, y))]
            self.assertTrue(pts)
            xs, ys = [p[0] for p in pts], [p[1] for p in pts]
            return min(xs), min(ys), max(xs), max(ys)

        black = box(lambda p: p[0] < 80 and p[1] < 80 and p[2] < 80)
        red = box(lambda p: p[0] > 200 and p[1] < 80 and p[2] < 80)
        blue = box(lambda p: p[2] > 200 and p[0] < 80 and p[1] < 80)
        # Plain text starts at its top-left point, in black by default.
        self.assertTrue(10 <= black[0] <= 14 and 10 <= black[1] <= 20, black)
        self.assertLess(black[2], 60)
        # Centred text is centred (within a pixel or two) and scaled.
        self.assertLessEqual(abs((red[0] + red[2]) / 2 - 110), 2, red)
        self.assertLessEqual(abs((red[1] + red[3]) / 2 - 30), 4, red)
        self.assertGreater(red[2] - red[0], (black[2] - black[0]) * 1.3)
        self.assertLessEqual(abs((blue[0] + blue[2]) / 2 - 20), 2, blue)


if __name__ == "__main__":
    harness.main()
