"""Canvases, shaders and blend modes end to end, read back from screenshots.

The window is 160x120 with a virtual resolution of 80x60 and nearest
filtering, so every virtual pixel is a 2x2 block; pixels are read at the
block centres.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402
import test_video  # noqa: E402

RED, GREEN, BLUE, BLACK = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (0, 0, 0, 255)

HEAD = r"""
local function frame(name)
  video.screenshot(name .. ".png")
  video.present()
end
local function try(f, ...)
  local ok, err = pcall(f, ...)
  print(ok and "ok" or err)
end
"""


block = test_video.block


class Case(harness.unittest.TestCase):
    def assertColor(self, got, want, tol=3, what=""):
        self.assertTrue(all(abs(a - b) <= tol for a, b in zip(got, want)), f"{what}: got {got}, want {want}")

    def run_game(self, source, shots=(), files=None, args=(), rc=0):
        """Runs the game; returns the run and its screenshots by name."""
        with harness.Game(source, files) as g:
            r = g.run(list(args))
            self.assertEqual(r.rc, rc, r.out + r.err + r.log)
            return r, {n: pngio.read_png(os.path.join(g.user, n + ".png")) for n in shots}


# Each mode draws (0.8, 0.2, 0.6) at alpha 0.5 over grey 0.4 on a layer of
# its own: s the colour, a its alpha, d what is below.
S, A, D = (0.8, 0.2, 0.6), 0.5, 0.4
BLENDS = [
    ("normal", lambda s: s * A + D * (1 - A)),
    ("add", lambda s: s * A + D),
    ("multiply", lambda s: s * D),
    ("screen", lambda s: s + D * (1 - s)),
    ("premultiplied", lambda s: s + D * (1 - A)),
]


class BlendTest(Case):
    def test_each_mode_by_pixels(self):
        draws = "\n".join(
            f'  video.set_blendmode({i}, "{m}") video.fill_rect({i}, rect({i * 16}, 0, {i * 16 + 16}, 20), '
            f'rgba({S[0]}, {S[1]}, {S[2]}, {A}))' for i, (m, _) in enumerate(BLENDS))
        source = HEAD + r"""
function game_init()
  video.init_exr(160, 120, 80, 60, "blend", false)
  video.clear_color(rgba(0.4, 0.4, 0.4, 1))
%s
  frame("blend")
  try(video.set_blendmode, 0, "Screen")
  video.close()
end
""" % draws
        r, img = self.run_game(source, ["blend"])
        for i, (mode, f) in enumerate(BLENDS):
            want = tuple(min(255, round(f(s) * 255)) for s in S)
            self.assertColor(block(img["blend"], i * 16 + 8, 10)[:3], want, what=mode)
        self.assertColor(block(img["blend"], 40, 40)[:3], (102, 102, 102), what="background")
        self.assertEqual(r.out.splitlines(), ["unrecognised blending mode"])


CANVASES = HEAD + r"""
function game_init()
  video.init_exr(160, 120, 80, 60, "canvas", false)
  video.clear_color(rgba(0, 0, 0, 1))
  -- A: 20x10, blue with a red top-left quarter. B: 16x16 green, holding A
  -- in its top-left 8x8 (A is targeted first, so B shows this frame's A).
  local a, b = canvas.new(20, 10), canvas.new(16, 16)
  canvas.clear_color(a, rgba(0, 0, 1, 1))
  canvas.clear_color(b, rgba(0, 1, 0, 1))
  video.set_target(a, function() video.fill_rect(0, rect(0, 0, 10, 5), rgba(1, 0, 0, 1)) end)
  video.set_target(b)
  video.draw_rect(a, 3, rect(0, 0, 8, 8))
  video.set_target(nil)
  video.draw_rect(a, 0, rect(0, 0, 40, 20))
  video.draw_rect(a, 0, rect(40, 20, 60, 30), math.pi / 2)   -- turned a quarter: 10x20 at (45, 15)
  video.draw_rect(a, 0, rect(10, 0, 20, 10), rect(60, 0, 70, 10))  -- a source rect of the canvas
  video.draw_rect(b, 1, rect(0, 30, 16, 46))
  frame("canvases")
  local px, w, h = canvas.read(a)
  print("read", w, h, #px, px:byte(1, 4))
  print("read", px:byte(#px - 3, #px))
  canvas.screenshot(b, "b.png")
  print("size", canvas.size(a)[1], canvas.size(a)[2])

  -- A canvas not targeted keeps its pixels; one freed in the frame that
  -- draws it is still drawn by that frame.
  local c = canvas.new(8, 8)
  canvas.clear_color(c, rgba(1, 1, 0, 1))
  video.set_target(c)
  video.set_target(nil)
  video.draw_rect(a, 0, rect(0, 0, 40, 20))
  video.draw_rect(c, 0, rect(50, 40, 58, 48))
  canvas.free(c)
  frame("kept")

  -- The function form restores the target before, also after an error.
  try(video.set_target, a, function() error("inside") end)
  video.fill_rect(0, rect(0, 0, 80, 60), rgba(1, 1, 1, 1))
  frame("restored")

  video.set_target(a)
  try(video.draw_rect, a, 0, vec2(0, 0))
  try(video.draw_rect_centered, a, 0, vec2(5, 5))
  video.set_target(nil)
  try(canvas.size, c)
  try(video.draw_rect, c, 0, vec2(0, 0))
  try(video.set_target, c)
  try(canvas.new, 0, 4)
  try(canvas.new, 4, 100000)
  try(video.set_target, "a")
  try(video.set_target, a, 5)
  canvas.free(b)
  video.close()
  try(canvas.size, a)
  try(canvas.new, 4, 4)
end
"""


class CanvasTest(Case):
    def test_canvases_by_pixels(self):
        r, img = self.run_game(CANVASES, ["canvases", "kept", "restored", "b"])
        shot = img["canvases"]
        for (x, y), want, what in [
            ((5, 5), RED, "canvas top-left"), ((30, 5), BLUE, "canvas right"), ((5, 15), BLUE, "canvas bottom"),
            ((52, 18), RED, "turned canvas: top-left went to the top right"), ((47, 22), BLUE, "turned canvas"),
            ((50, 32), BLUE, "turned canvas bottom"), ((65, 5), BLUE, "source rect of the canvas"),
            ((2, 31), RED, "canvas inside a canvas"), ((6, 35), BLUE, "canvas inside a canvas"),
            ((12, 40), GREEN, "the outer canvas"), ((70, 50), BLACK, "screen"),
        ]:
            self.assertColor(block(shot, x, y), want, what=what)
        b = img["b"]
        self.assertEqual((b.width, b.height), (16, 16))
        self.assertColor(b.at(1, 1), RED, what="screenshot of a canvas")
        self.assertColor(b.at(12, 12), GREEN, what="screenshot of a canvas")
        kept = img["kept"]
        self.assertColor(block(kept, 5, 5), RED, what="untargeted canvas keeps its pixels")
        self.assertColor(block(kept, 54, 44), (255, 255, 0, 255), what="canvas freed in the frame that draws it")
        self.assertColor(block(img["restored"], 5, 5), (255, 255, 255, 255), what="target restored after an error")
        lines = r.out.splitlines()
        self.assertEqual(lines[:3], ["read\t20\t10\t800\t255\t0\t0\t255", "read\t0\t0\t255\t255", "size\t20\t10"])
        self.maxDiff = None
        self.assertRegex(lines[3], r"inside$")
        self.assertEqual(lines[4:], [
            "bad argument provided to video.draw_rect: argument 1 is the canvas being drawn into: "
            "a canvas cannot be drawn into itself",
            "bad argument provided to video.draw_rect_centered: argument 1 is the canvas being drawn into: "
            "a canvas cannot be drawn into itself",
            lines[6], lines[6].replace("canvas.size", "video.draw_rect"),
            lines[6].replace("canvas.size", "video.set_target"),
            lines[10].replace("argument 2", "argument 1").replace("height", "width").replace("100000", "0"),
            lines[10],
            "bad handle provided to video.set_target: argument 1 must be a canvas, got string",
            "bad argument provided to video.set_target: argument 2 must be a function, got 5",
            lines[13],
            "video not initialized",
        ])
        self.assertRegex(lines[6], r"^bad handle provided to canvas.size: canvas \d+ was freed$")
        self.assertRegex(lines[10], r"^bad argument provided to canvas.new: argument 2 must be a canvas height "
                                    r"from 1 to \d+, got 100000$")
        self.assertRegex(lines[13], r"^bad handle provided to canvas.size: canvas \d+ was freed by video.close$")
        self.assertIn("Canvas of 20x10 still unfreed!", r.log)


NAMED = HEAD + r"""
function game_init()
  video.init_exr(160, 120, 80, 60, "named", false)
  video.clear_color(rgba(0, 0, 0, 1))
  local c = canvas.new(8, 8, "gfx/live.png")
  canvas.clear_color(c, rgba(1, 0, 0, 1))
  try(canvas.new, 8, 8, "gfx/live.png")
  try(canvas.new, 8, 8, "")
  try(canvas.new, 8, 8, 5)
  video.set_target(c, function() video.fill_rect(0, rect(4, 0, 8, 8), rgba(0, 1, 0, 1)) end)
  sprsheet.init("sheet.mml")                         -- its sprite names the canvas's path
  sprsheet.draw("live", 0, rect(0, 0, 16, 16))
  local t = tex.load("gfx/live.png")                 -- the same texture, one more reference
  video.draw_rect(t, 0, rect(20, 0, 28, 8))
  frame("named")
  video.set_target(c, function() video.fill_rect(0, rect(0, 0, 8, 8), rgba(0, 0, 1, 1)) end)
  sprsheet.draw("live", 0, rect(0, 0, 16, 16))       -- shows what the canvas holds now
  frame("changed")
  tex.free(t)
  sprsheet.close()
  canvas.free(c)
  video.close()
end
"""


class NamedCanvasTest(Case):
    def test_sheets_and_tex_load_find_a_canvas_by_its_name(self):
        sheet = "(sprsheet _ (prefix gfx/) (img live (tex live.png) (src 0,0,8,8)))\n"
        r, img = self.run_game(NAMED, ["named", "changed"], files={"sheet.mml": sheet})
        self.assertEqual(r.out.splitlines(), [
            "bad argument provided to canvas.new: a texture named gfx/live.png is loaded already",
            "bad argument provided to canvas.new: a canvas name must be 1 to 127 characters",
            "bad argument provided to canvas.new: argument 3 must be a name (string), got 5",
        ])
        named = img["named"]
        self.assertColor(block(named, 2, 8), RED, what="the sheet's sprite is the canvas (left half)")
        self.assertColor(block(named, 12, 8), GREEN, what="the sheet's sprite is the canvas (right half)")
        self.assertColor(block(named, 22, 4), RED, what="tex.load of the name")
        self.assertColor(block(named, 26, 4), GREEN, what="tex.load of the name")
        self.assertColor(block(img["changed"], 8, 8), BLUE, what="the sprite follows the canvas")


LETTERBOX = HEAD + r"""
function game_init()
  video.init_ex(400, 240, 160, 120, "letterbox", false)   -- black bars left and right
  video.clear_color(rgba(0, 0, 1, 1))
  local c = canvas.new(40, 40)
  canvas.clear_color(c, rgba(1, 0, 0, 1))
  video.set_target(c, function() video.fill_rect(0, rect(0, 0, 20, 20), rgba(0, 1, 0, 1)) end)
  video.draw_rect(c, 0, rect(0, 0, 80, 80))
  frame("letterbox")
  canvas.free(c)
  video.close()
end
"""


OWN_LAYERS = HEAD + r"""
function game_init()
  video.init_exr(160, 120, 80, 60, "layers", false)
  video.clear_color(rgba(0, 0, 0, 1))
  local c = canvas.new(20, 20)
  canvas.clear_color(c, rgba(0, 0, 1, 1))
  video.set_transform(0, {1, 0, 40, 0, 1, 0})                  -- the screen's layer 0
  video.set_target(c, function()
    video.set_transform(0, {1, 0, 10, 0, 1, 0})                -- the canvas's layer 0
    video.fill_rect(0, rect(0, 0, 5, 5), rgba(1, 0, 0, 1))     -- at (10, 0) in the canvas
  end)
  video.draw_rect(c, 0, rect(0, 0, 20, 20))                    -- at (40, 0) on the screen
  frame("layers")
  canvas.free(c)
  video.close()
end
"""


class TargetTest(Case):
    def test_each_target_has_its_own_layer_transforms(self):
        _, img = self.run_game(OWN_LAYERS, ["layers"])
        for (x, y), want, what in [((52, 2), RED, "the canvas's transform"), ((42, 2), BLUE, "canvas"),
                                   ((2, 2), BLACK, "the screen's transform moved the canvas")]:
            self.assertColor(block(img["layers"], x, y), want, what=what)

    def test_canvas_pass_keeps_the_screen_viewport(self):
        # The canvas is drawn at its own size; the screen after it keeps its
        # scaled viewport and its bars.
        _, img = self.run_game(LETTERBOX, ["letterbox"])
        for (x, y), want, what in [((20, 120), BLACK, "left bar"), ((380, 120), BLACK, "right bar"),
                                   ((60, 20), GREEN, "the canvas's own drawing"), ((180, 140), RED, "canvas"),
                                   ((300, 200), BLUE, "screen")]:
            self.assertColor(img["letterbox"].at(x, y), want, what=what)


GREY = r"""#version 120
uniform sampler2D tex;
varying vec2 uv;
varying vec4 col;
void main() {
    vec4 c = texture2D(tex, uv) * col;
    gl_FragColor = vec4(vec3(dot(c.rgb, vec3(0.299, 0.587, 0.114))), c.a);
}
"""

# Left half: the time, the green of a texture uniform, a vec2; right half:
# an rgba, the sum of a float array and the target's width.
MIX = r"""#version 120
uniform sampler2D other;
uniform float time;
uniform vec2 target_size, off;
uniform vec4 tint;
uniform float w[3];
varying vec2 uv;
void main() {
    if (gl_FragCoord.x < target_size.x / 2.0)
        gl_FragColor = vec4(time * 10.0, texture2D(other, uv).g, off.y, 1.0);
    else
        gl_FragColor = vec4(tint.g, w[0] + w[1] + w[2], target_size.x / 400.0, 1.0);
}
"""

SHADERS = HEAD + r"""
function game_init()
  video.init_exr(160, 120, 80, 60, "shader", false)
  video.clear_color(rgba(0, 0, 0, 1))
  -- A scene drawn into a canvas, then the canvas through a grey post shader.
  local scene = canvas.new(80, 60)
  video.set_target(scene, function()
    video.fill_rect(0, rect(0, 0, 20, 60), rgba(1, 0, 0, 1))
    video.fill_rect(0, rect(20, 0, 40, 60), rgba(0, 1, 0, 1))
    video.fill_rect(0, rect(40, 0, 60, 60), rgba(0, 0, 1, 1))
  end)
  local grey = shader.new(GREY, "grey.frag")
  video.set_layer_shader(2, grey)
  video.draw_rect(scene, 2, rect(0, 0, 80, 60))
  frame("grey")

  local mix = shader.load("mix.frag")
  local green = tex.load("green.png")
  shader.send(mix, "other", green)
  shader.send(mix, "off", vec2(0.25, 0.5))
  shader.send(mix, "tint", rgba(0.1, 0.2, 0.3, 0.4))
  shader.send(mix, "w", {0.1, 0.2, 0.3})
  shader.send(mix, "nope", 1)
  shader.send(mix, "nope", 2)
  video.set_layer_shader(0, mix)
  video.fill_rect(0, rect(0, 0, 80, 60))
  print("time", time.s())
  frame("mix")

  -- A freed shader's layer draws with the engine's program.
  video.set_layer_shader(0, nil)
  shader.free(grey)
  video.draw_rect(scene, 2, rect(0, 0, 80, 60))
  frame("freed")

  try(shader.load, "bad.frag")
  local mismatched = GREY:gsub("varying vec2 uv", "varying vec3 uv"):gsub("texture2D%(tex, uv%)", "vec4(uv, 1.0)")
  try(shader.new, mismatched, "link.frag")
  try(shader.load, "missing.frag")
  try(shader.send, mix, "off", 1)
  try(shader.send, mix, "w", {1, 2, 3, 4})
  try(shader.send, mix, "tint", 1)
  try(shader.send, mix, "other", 1)
  try(video.set_layer_shader, 1, grey)
  try(video.set_layer_shader, 16, mix)
  canvas.free(scene)
  tex.free(green)
  video.close()
  try(shader.send, mix, "off", vec2(0, 0))
end
"""


class ShaderTest(Case):
    def test_shaders_by_pixels(self):
        files = {"mix.frag": MIX,
                 "bad.frag": "#version 120\nvoid main() {\n    gl_FragColor = vec4(1.0) +;\n}\n"}
        with harness.Game(SHADERS.replace("GREY", "([[" + GREY + "]])"), files) as g:
            pngio.write_png(g.path("green.png"), 2, 2, pngio.solid(2, 2, (0, 255, 0, 255)))
            r = g.run(["-fixed-time"])
            self.assertEqual(r.rc, 0, r.out + r.err + r.log)
            img = {n: pngio.read_png(os.path.join(g.user, n + ".png")) for n in ("grey", "mix", "freed")}
        for (x, y), want, what in [((10, 30), 76, "red"), ((30, 30), 150, "green"), ((50, 30), 29, "blue"),
                                   ((70, 30), 0, "cleared")]:
            self.assertColor(block(img["grey"], x, y), (want, want, want, 255), what="grey post shader, " + what)
        lines = r.out.splitlines()
        # video.present advances the game clock (one fixed 16 ms step) before it draws
        t = float(lines[0].split()[1]) + 0.016
        self.assertColor(block(img["mix"], 10, 30), (round(t * 10 * 255), 255, 128, 255), tol=2,
                         what="time, texture, vec2")
        self.assertColor(block(img["mix"], 60, 30), (51, 153, 102, 255), tol=2, what="rgba, array, target size")
        self.assertColor(block(img["freed"], 10, 30), RED, what="layer of a freed shader")
        self.assertRegex(lines[1], r"^shader.load failed: bad.frag:3: error: ")
        self.assertRegex(lines[2], r"^shader.new failed: link.frag: .*uv")
        self.assertEqual(lines[3:], [
            "shader.load failed: missing.frag: no such file",
            "bad argument provided to shader.send: argument 3 must be a vec2, got 1",
            "bad argument provided to shader.send: uniform \"w\" holds 1 to 3 numbers, got a table of 4",
            "bad argument provided to shader.send: argument 3 must be a colour, got 1",
            "bad handle provided to shader.send: argument 3 must be a texture, got 1",
            lines[8],
            "bad argument provided to video.set_layer_shader: argument 1 must be a layer from 0 to 15, got 16",
            lines[10],
        ])
        self.assertRegex(lines[8], r"^bad handle provided to video.set_layer_shader: shader \d+ was freed$")
        self.assertRegex(lines[10], r"^bad handle provided to shader.send: shader \d+ was freed by video.close$")
        self.assertEqual(r.log.count('the shader has no uniform "nope"'), 1)


RELOADING = r"""
local s = {}
function s.update() return true end
function s.render() video.fill_rect(0, rect(0, 0, 32, 32)) return true end
function game_init()
  video.init(32, 32, "reload")
  SH = shader.load("tint.frag")
  shader.send(SH, "amount", 1)
  video.set_layer_shader(0, SH)
  states.register("s", s)
  states.push("s")
end
function game_close() video.close() end
"""
TINT = "#version 120\nuniform float amount;\nvoid main() { gl_FragColor = vec4(%s, 1.0); }\n"


class ShaderReloadTest(Case):
    def test_changed_file_is_compiled_again_under_fsdev(self):
        # The new program keeps the uniform values sent to the old one; one
        # that does not compile leaves the old program drawing.
        for body, want, logged in [
            ("0.0, amount, 0.0", GREEN, "INFO: Reloaded shader tint.frag"),
            ("0.0, amount +, 0.0", RED, "WARNING: Reload of shader tint.frag failed, keeping the old one:\n"
                                        "tint.frag:3: error: "),
        ]:
            with harness.Game(RELOADING, {"tint.frag": TINT % "amount, 0.0, 0.0"}) as g:
                env = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs)
                env.setdefault("ALSOFT_DRIVERS", "null")
                # -paced: the change must land while the run goes on
                args = ["-fsdev", "-fixed-time", "-paced", "-frames", "150", "-shots", "5,150"]
                p = subprocess.Popen([harness.BIN, *args], env=env, cwd=g.root, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                first, deadline = os.path.join(g.user, "frame_00005.png"), time.time() + 60
                while not os.path.exists(first) and p.poll() is None and time.time() < deadline:
                    time.sleep(0.01)
                g.write("tint.frag", TINT % body)
                out, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 0, err)
                with open(os.path.join(g.logs, "zorvek.log")) as f:
                    log = f.read()
                self.assertColor(pngio.read_png(first).at(16, 16), RED, what="before the change")
                self.assertColor(pngio.read_png(os.path.join(g.user, "frame_00150.png")).at(16, 16), want, what=body)
            self.assertIn(logged, log)


if __name__ == "__main__":
    harness.main()
