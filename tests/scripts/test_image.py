"""Image files through the texture loader: DIG twins standing in for PNG
files, zlib-compressed DIG data, and damaged or unsupported DIG files.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
GREY = (102, 102, 102, 255)


def dig(w, h, fmt, flags, body):
    return b"DI" + struct.pack("<HHBB", w, h, fmt, flags) + body


def rgba(w, h, colour):
    return bytes(colour) * (w * h)


SCENE = r"""
function game_init()
  video.init_exr(64, 16, 64, 16, "image test", false)
  video.clear_color(rgba(0.4, 0.4, 0.4, 1))
  local names = {"twin.png", "packed.png", "broken.png", "plain.png"}
  for i, name in ipairs(names) do
    local t = tex.load(name)
    local s = tex.size(t)
    print(name, s[1], s[2])
    video.draw_rect(t, 0, rect((i - 1) * 16, 0, i * 16, 16))
  end
  video.screenshot("shot.png")
  video.present()
end
"""


class ImageTest(harness.unittest.TestCase):
    def test_dig_files_through_tex_load(self):
        with harness.Game(SCENE) as g:
            # The PNG says red, its DIG twin green: the twin wins.
            pngio.write_png(g.path("twin.png"), 4, 4, pngio.solid(4, 4, RED))
            g.write("twin.dig", dig(4, 4, 3, 0, rgba(4, 4, GREEN)))
            # zlib-compressed DIG data with no PNG beside it at all.
            g.write("packed.dig", dig(8, 8, 3, 4, zlib.compress(rgba(8, 8, BLUE), 9)))
            # Header of 4x4 RGBA, one byte short: a 4x4 texture of zeros.
            g.write("broken.dig", dig(4, 4, 3, 0, rgba(4, 4, RED)[:-1]))
            pngio.write_png(g.path("plain.png"), 2, 2, pngio.solid(2, 2, BLUE))
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            shot = pngio.read_png(os.path.join(g.user, "shot.png"))
        self.assertEqual(r.out.splitlines(), [
            "twin.png\t4\t4", "packed.png\t8\t8", "broken.png\t4\t4", "plain.png\t2\t2"])
        for x, want in [(8, GREEN), (24, BLUE), (40, GREY), (56, BLUE)]:
            got = shot.at(x, 8)
            self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(got, want)), f"x {x}: got {got}, want {want}")
        self.assertIn("WARNING: broken.dig: damaged dig pixel data", r.log)

    def test_textures_of_any_size(self):
        # 100x50: red, green on top, blue, white below, each 50x25 texels.
        W = (255, 255, 255, 255)
        rows = [[RED] * 50 + [GREEN] * 50 for _ in range(25)] + [[BLUE] * 50 + [W] * 50 for _ in range(25)]
        script = r"""
        video.init_exr(150, 50, 150, 50, "npot", false)
        local t = tex.load("wide.png")
        local s = tex.size(t)
        print(s[1], s[2])
        video.draw_rect(t, 0, vec2(0, 0))
        -- a source rectangle in texels: the white quarter, scaled to 50x50
        video.draw_rect(t, 0, rect(50, 25, 100, 50), rect(100, 0, 150, 50))
        video.screenshot("shot.png")
        video.present()
        """
        with harness.Game(script) as g:
            pngio.write_png(g.path("wide.png"), 100, 50, rows)
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            shot = pngio.read_png(os.path.join(g.user, "shot.png"))
        self.assertEqual(r.out, "100\t50\n")
        for (x, y), want in [((10, 10), RED), ((90, 10), GREEN), ((10, 40), BLUE), ((90, 40), W),
                             ((48, 23), RED), ((52, 27), W), ((110, 5), W), ((140, 45), W)]:
            got = shot.at(x, y)
            self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(got, want)), f"({x}, {y}): got {got}, want {want}")

    def test_screenshots_are_opaque(self):
        # A transparent clear colour and a half-transparent quad leave alpha
        # below 255 in the framebuffer; the picture of the window has none.
        script = r"""
        video.init(40, 20, "alpha")
        video.clear_color(rgba(0, 0, 1, 0))
        video.draw_rect(tex.load("red.png"), 0, rect(0, 0, 2, 2), rect(0, 0, 20, 20), 0, rgba(1, 1, 1, 0.5))
        video.screenshot("shot.png")
        video.present()
        """
        with harness.Game(script) as g:
            pngio.write_png(g.path("red.png"), 2, 2, [[RED] * 2] * 2)
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            shot = pngio.read_png(os.path.join(g.user, "shot.png"))
        self.assertEqual({shot.at(x, y)[3] for y in range(20) for x in range(40)}, {255})
        for (x, y), want in [((5, 5), (128, 0, 128)), ((30, 5), (0, 0, 255))]:
            got = shot.at(x, y)[:3]
            self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(got, want)), f"({x}, {y}): got {got}, want {want}")

    def test_fatal_dig_faults(self):
        cases = [
            (dig(4, 4, 9, 0, rgba(4, 4, RED)), "ERROR: bad.dig: Unknown dig pixel format"),
            (dig(4, 4, 3, 4, b"\x78\x9c" + bytes(30)), "ERROR: bad.dig: miniz uncompress error"),
            (b"DI\x04\x00", "ERROR: bad.dig: truncated dig header"),
            # A damaged file claiming 32768x32768 gets no 4 GiB block of zeros.
            (dig(32768, 32768, 3, 0, bytes(16)),
             "ERROR: bad.dig: damaged dig pixel data, and its 32768x32768 format 3 header is no texture"),
            # RGB565 decodes fine but the texture loader takes RGBA only.
            (dig(4, 4, 2, 0, bytes(32)), "ERROR: bad.png: Only RGBA8888 pixel format is supported"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                with harness.Game('video.init(32, 32, "bad")\ntex.load("bad.png")\n') as g:
                    g.write("bad.dig", data)
                    r = g.run()
                self.assertEqual(r.rc, 1, r.out + r.err)
                self.assertIn(message, r.log)


if __name__ == "__main__":
    harness.main()
