"""GUI widgets end to end: the real executable draws labels, buttons,
switches and a slider with the default style, and a person's mouse (xdotool
on a private X server) hovers, presses and drags them.

The expected frames are composed here from the style's texture and font
files, following the widgets' drawing rules: the screenshots must match
them texel for texel (up to the blender's rounding).
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

BUILD = os.environ.get("ZORVEK_BUILD", os.path.dirname(harness.BIN))
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
W, H = 400, 300
CLEAR = (51, 64, 77)

GAME = r"""
io.stdout:setvbuf("no")
local LABEL, BUTTON, MUSIC, SOUND, SLIDER = vec2(10, 8), vec2(20, 40), vec2(20, 80), vec2(160, 80), vec2(20, 130)
local function inside(p, x, y, w, h) return p.x >= x and p.x <= x + w and p.y >= y and p.y <= y + h end

function game_init()
  video.init_exr(400, 300, 400, 300, "gui test", false)
  video.clear_color(rgba(0.2, 0.25, 0.3, 1))
  gui.init(gui.default_style())
  gui.switch_set_state(SOUND, true)
  print("label", pcall(gui.label, LABEL, 0.8))
  local f, over, ending = 0, 0, nil
  while true do
    f = f + 1
    gui.label(LABEL, "Options")
    local pressed = gui.button(BUTTON, "Start")
    local music = gui.switch(MUSIC, "Music")
    local sound = gui.switch(SOUND, "Sound")
    local value = gui.slider(SLIDER)
    local p = mouse.pos()
    if inside(p, BUTTON.x, BUTTON.y, 128, 24) then over = over + 1 end
    print(f, p.x .. "," .. p.y, tostring(pressed), tostring(music), tostring(sound), value)
    if f == 3 then video.screenshot("idle.png") end
    if over == 5 and inside(p, BUTTON.x, BUTTON.y, 128, 24) then video.screenshot("hover5.png") end
    if over == 20 and inside(p, BUTTON.x, BUTTON.y, 128, 24) then video.screenshot("hover20.png") end
    if char.down("e") then ending = f end
    if ending and f == ending + 40 then video.screenshot("end.png") end
    if not video.present() or (ending and f > ending + 40) then break end
  end
  gui.close()
  local ok, err = pcall(gui.button, BUTTON, "Start")
  print("closed", err)
  video.close()
end
"""

# A switch whose images are 80 units wide or less is a box with its text
# beside it, and the text is part of what takes a click.
NARROW = r"""
io.stdout:setvbuf("no")
local POS = vec2(20, 40)
function game_init()
  video.init_exr(400, 300, 400, 300, "gui narrow", false)
  video.clear_color(rgba(0.2, 0.25, 0.3, 1))
  local s = gui.default_style()
  s.src_switch_off_up, s.src_switch_off_down = s.src_slider_knob_up, s.src_slider_knob_down
  s.src_switch_on_up, s.src_switch_on_down = s.src_slider_knob_down, s.src_slider_knob_up
  gui.init(s)
  local f, ending = 0, nil
  while true do
    f = f + 1
    local p = mouse.pos()
    print(f, p.x .. "," .. p.y, tostring(gui.switch(POS, "Bubbles")))
    if char.down("e") then ending = f end
    if ending and f == ending + 40 then video.screenshot("end.png") end
    if not video.present() or (ending and f > ending + 40) then break end
  end
  gui.close()
  video.close()
end
"""


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def blend_after(frames):
    """The highlight after so many frames over a widget (32-bit floats)."""
    b, step = 0.0, f32(f32(16.0 * 5.0) / 1000.0)
    for _ in range(frames):
        b = min(1.0, f32(b + step))
    return b


class Font:
    def __init__(self, path, texture):
        with open(path, "rb") as f:
            data = f.read()
        assert data[:4] == b"FONT"
        self.line_height, n = struct.unpack_from("<HH", data, 4)
        pos = 8 + n
        (count,) = struct.unpack_from("<H", data, pos)
        self.glyphs = {}
        for i in range(count):
            code, x, y, w, h, xo, yo, adv = struct.unpack_from("<8h", data, pos + 2 + 16 * i)
            self.glyphs[code] = (x, y, w, h, xo, yo, adv)
        self.texture = texture

    def width(self, text):
        return sum(self.glyphs[ord(c)][6] for c in text)


class Frame:
    """A frame composed the way the video system draws: layers in order,
    quads alpha-blended in the order they were queued."""

    def __init__(self):
        self.px = [[list(CLEAR) for _ in range(W)] for _ in range(H)]
        self.layers = {}

    def quad(self, layer, tex, src, x, y, alpha=255):
        self.layers.setdefault(layer, []).append((tex, src, x, y, alpha))

    def compose(self):
        for layer in sorted(self.layers):
            for tex, (sx, sy, w, h), x, y, tint_a in self.layers[layer]:
                for j in range(h):
                    row = self.px[y + j]
                    for i in range(w):
                        r, g, b, a = tex.at(sx + i, sy + j)
                        a = a * tint_a / 255.0 / 255.0
                        d = row[x + i]
                        row[x + i] = [int(c * a + dc * (1 - a) + 0.5) for c, dc in zip((r, g, b), d)]  # 8-bit store
        return self.px


class Gui:
    """The default style's widgets, drawn as the engine draws them."""
    BUTTON_UP, BUTTON_DOWN = (1, 1, 128, 24), (1, 26, 128, 24)
    ON_UP, ON_DOWN, OFF_UP, OFF_DOWN = (1, 26, 128, 24), (1, 164, 128, 24), (1, 1, 128, 24), (1, 139, 128, 24)
    TRACK, KNOB_UP, KNOB_DOWN = (1, 51, 196, 16), (1, 68, 32, 16), (34, 68, 32, 16)

    def __init__(self, art, font):
        self.art, self.font, self.frame = art, font, Frame()

    def text(self, s, x, y):
        pen = 0
        for c in s:
            gx, gy, w, h, xo, yo, adv = self.font.glyphs[ord(c)]
            if c != " " and w and h:
                self.frame.quad(3, self.font.texture, (gx, gy, w, h), x + pen + xo, y + yo)
            pen += adv

    def pair(self, up, down, x, y, blend):
        alpha = int(blend * 255)
        if alpha != 255:
            self.frame.quad(1, self.art, up, x, y)
        if alpha != 0:
            self.frame.quad(2, self.art, down, x, y, alpha)

    def centred_text(self, s, x, y, w, h):
        self.text(s, int((x + (w - self.font.width(s)) * 0.5) // 1), int((y + (h - self.font.line_height) * 0.5) // 1))

    def button(self, x, y, s, blend=0.0):
        self.pair(self.BUTTON_UP, self.BUTTON_DOWN, x, y, blend)
        self.centred_text(s, x, y, 128, 24)

    def switch(self, x, y, s, on, blend=0.0):
        self.pair(*((self.ON_UP, self.ON_DOWN) if on else (self.OFF_UP, self.OFF_DOWN)), x, y, blend)
        self.centred_text(s, x, y, 128, 24)

    def narrow_switch(self, x, y, s, on):
        """The knob images as a switch 32 x 16: the text starts 2 units
        before the image's right edge."""
        self.pair(self.KNOB_DOWN if on else self.KNOB_UP, None, x, y, 0.0)
        self.text(s, x + 32 - 2, int((y + (16 - self.font.line_height) * 0.5) // 1))

    def slider(self, x, y, value, blend=0.0):
        self.frame.quad(1, self.art, self.TRACK, x, y)
        kx = x + (196 - 32) * value
        assert kx == int(kx), "keep the knob on whole units"
        self.pair(self.KNOB_UP, self.KNOB_DOWN, int(kx), y, blend)

    def scene(self, button_blend=0.0, music=False, value=0.5):
        self.text("Options", 10, 8)
        self.button(20, 40, "Start", button_blend)
        self.switch(20, 80, "Music", music)
        self.switch(160, 80, "Sound", True)
        self.slider(20, 130, value)
        return self.frame.compose()


def make_assets(folder):
    subprocess.run([os.path.join(BUILD, "make_gui_art"), folder], check=True, capture_output=True)
    subprocess.run([os.path.join(BUILD, "bake_font"), DEJAVU, "14", folder, "nova"], check=True, capture_output=True)


class GuiTest(harness.unittest.TestCase):
    def assertFrame(self, shot, want, what):
        img = pngio.read_png(shot)
        self.assertEqual((img.width, img.height), (W, H))
        bad = [(x, y, img.at(x, y)[:3], tuple(want[y][x]))
               for y in range(H) for x in range(W)
               if max(abs(a - b) for a, b in zip(img.at(x, y)[:3], want[y][x])) > 2]
        self.assertFalse(bad, f"{what}: {len(bad)} pixels differ, first {bad[:5]}")

    def play(self, g, title, drive):
        """Makes the default GUI files in game g, plays it with drive (see
        harness.play_in_x), checks that it ended well and returns its output."""
        make_assets(g.res)
        env = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs,
                   ALSOFT_DRIVERS="null")
        rc, out, err = harness.play_in_x(env, title, drive, cwd=g.root)
        self.assertEqual(rc, 0, err)
        return out

    def test_default_assets_are_our_tools_output(self):
        with harness.Game() as g:
            make_assets(g.res)
            for name in ("gui.png", "nova.bft", "nova.png"):
                with open(g.path(name), "rb") as f, open(os.path.join(harness.SRC, "Resources", name), "rb") as r:
                    self.assertEqual(f.read(), r.read(), name)

    def test_hover_press_toggle_and_drag(self):
        def drive(xdo, win, game):
            harness.run_steps(xdo, [
                ("mousemove", "--window", win, "84", "52"), ("sleep", 1.0),       # hover the button
                ("mousedown", "1"), ("sleep", 0.3), ("mouseup", "1"),              # press, hold, release
                ("mousemove", "--window", win, "84", "92"), ("click", "1"),       # toggle Music on
                ("mousemove", "--window", win, "69", "138"), ("mousedown", "1"),  # slider to 0.25
                ("mousemove", "--window", win, "167", "138"), ("sleep", 0.2),     # dragged to 0.75
                ("mousemove", "--window", win, "167", "200"), ("sleep", 0.1),     # off the track
                ("mousemove", "--window", win, "60", "200"), ("sleep", 0.1),      # held elsewhere
                ("mouseup", "1"), ("mousemove", "--window", win, "390", "290"),
                ("key", "e"),
            ], pause=0.25)  # each step lands in frames of its own, even on a busy machine

        with harness.Game(GAME) as g:
            out = self.play(g, "gui test", drive)
            self.assertIn("closed\tgui used before gui.init or after gui.close", out)
            self.assertIn("label\tfalse\tbad argument provided to gui.label: argument 2 must be a string, got 0.8", out)

            art = pngio.read_png(g.path("gui.png"))
            font = Font(g.path("nova.bft"), pngio.read_png(g.path("nova.png")))
            self.assertFrame(os.path.join(g.user, "idle.png"), Gui(art, font).scene(), "idle")
            self.assertFrame(os.path.join(g.user, "hover5.png"), Gui(art, font).scene(blend_after(5)), "hover 5")
            self.assertFrame(os.path.join(g.user, "hover20.png"), Gui(art, font).scene(1.0), "hover 20")
            self.assertFrame(os.path.join(g.user, "end.png"), Gui(art, font).scene(0.0, True, 0.75), "end")

        rows = [l.split("\t") for l in out.splitlines() if l[:1].isdigit()]
        presses = [r for r in rows if r[2] == "true"]
        self.assertEqual(len(presses), 1, "one press while down, held and released")
        self.assertEqual(presses[0][1], "84,52")
        music = [r[3] for r in rows]
        on = music.index("true")
        self.assertEqual(music, ["false"] * on + ["true"] * (len(music) - on), "one click, one toggle")
        self.assertEqual(rows[on][1], "84,92")
        self.assertTrue(all(r[4] == "true" for r in rows), "Sound kept the state set before it was drawn")
        values = [r[5] for i, r in enumerate(rows) if i == 0 or r[5] != rows[i - 1][5]]
        self.assertEqual(values, ["0.5", "0.25", "0.75"])

    def test_narrow_switch_takes_clicks_on_its_text(self):
        def drive(xdo, win, game):
            harness.run_steps(xdo, [
                ("mousemove", "--window", win, "40", "48"), ("click", "1"),   # on the image: on
                ("mousemove", "--window", win, "100", "48"), ("click", "1"),  # on the text: off
                ("click", "1"),                                                # on
                ("mousemove", "--window", win, "140", "48"), ("click", "1"),  # past the text: no change
                ("mousemove", "--window", win, "390", "290"), ("key", "e"),
            ], pause=0.25)

        with harness.Game(NARROW) as g:
            out = self.play(g, "gui narrow", drive)
            gui = Gui(pngio.read_png(g.path("gui.png")), Font(g.path("nova.bft"), pngio.read_png(g.path("nova.png"))))
            self.assertLess(20 + 30 + gui.font.width("Bubbles"), 140, "the last click lands past the text")
            gui.narrow_switch(20, 40, "Bubbles", True)
            self.assertFrame(os.path.join(g.user, "end.png"), gui.frame.compose(), "narrow switch, on")
        rows = [l.split("\t") for l in out.splitlines() if l[:1].isdigit()]
        changes = [(r[1], r[2]) for i, r in enumerate(rows) if r[2] != (rows[i - 1][2] if i else "false")]
        self.assertEqual(changes, [("40,48", "true"), ("100,48", "false"), ("100,48", "true")])


if __name__ == "__main__":
    harness.main()
