"""The compiled drawing path of the LuaJIT build against the C bindings.

On LuaJIT, video.draw_rect, draw_rect_centered, draw_seg, fill_rect,
fill_circle, sprsheet.draw and sprsheet.draw_centered are Lua functions
that queue the common argument shapes through the FFI and hand every other
call to the original C binding (an upvalue named `original`). Each case
below is drawn twice, once through the function scripts see and once
through the C binding, and the two frames must be the same pixels with the
same queue counts. A veil on layer 8 dims the layers under it, so a wrong
layer shows; the textured cases use a texture of four colours, so a lost or
swapped source shows; TINT has channels that land on .5 steps, so a colour
packed any other way than the C readers pack it shows. The cases also say
which path they must take, so a wrapper that sends everything to the C
binding does not pass either.

On Lua 5.1 the functions are the C bindings themselves; the same script
checks that and draws each case once per pass through the same function.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

RED, GREEN, BLUE, WHITE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255)


def quadrants():
    """4x4 texture: top-left red, top-right green, bottom-left blue, bottom-right white."""
    return [[(RED if x < 2 else GREEN) if y < 2 else (BLUE if x < 2 else WHITE) for x in range(4)] for y in range(4)]


# (function of video, its arguments, the path LuaJIT takes: "fast" for the
# compiled one, "C" for the binding)
CASES = [
    ("video.draw_rect", "Q, 3, D", "fast"),
    ("video.draw_rect", "Q, 12, vec2(20.5, 10.25)", "fast"),
    ("video.draw_rect", "Q, 12, TR, D", "fast"),
    ("video.draw_rect", "Q, 3, TR, vec2(30.25, 20)", "fast"),
    ("video.draw_rect", "Q, 12, BL, D", "fast"),
    ("video.draw_rect", "Q, 12, D, 0.7", "fast"),
    ("video.draw_rect", "Q, 12, D, TINT", "fast"),
    ("video.draw_rect", "Q, 12, D, 0.7, TINT", "fast"),
    ("video.draw_rect", "Q, 12, TR, D, 0.7", "fast"),
    ("video.draw_rect", "Q, 12, TR, D, TINT", "fast"),
    ("video.draw_rect", "Q, 12, TR, vec2(30, 20), 0.7, TINT", "fast"),
    ("video.draw_rect", "Q, 7.9, D", "fast"),  # layer 7, under the veil
    ("video.draw_rect", "Q, 15.5, D", "fast"),  # the C reader truncates to 15
    ("video.draw_rect", "Q, 12, D, {r = 1, g = 0.5, b = 0.25, a = 1}", "fast"),  # a plain colour table
    ("video.draw_rect", "Q, 12, {10, '20', 30, 40}", "C"),  # the C reader converts numeric strings
    ("video.draw_rect", "Q, '12', D", "C"),
    ("video.draw_rect", "Q, 12, D, INDEXED_GREEN", "C"),  # colour fields from a metatable's __index
    ("video.draw_rect_centered", "Q, 12, C", "fast"),
    ("video.draw_rect_centered", "Q, 3, C, 0.5", "fast"),
    ("video.draw_rect_centered", "Q, 12, C, 0.5, 2.5", "fast"),
    ("video.draw_rect_centered", "Q, 12, C, 0.5, 2.5, TINT", "fast"),
    ("video.draw_rect_centered", "Q, 12, C, 0.5, TINT", "fast"),
    ("video.draw_rect_centered", "Q, 12, C, TINT", "fast"),
    ("video.draw_rect_centered", "Q, 12, TR, C", "fast"),
    ("video.draw_rect_centered", "Q, 12, BL, C, 0.3", "fast"),
    ("video.draw_rect_centered", "Q, 12, TR, C, 0.3, 3, TINT", "fast"),
    ("video.draw_rect_centered", "Q, 12, TR, C, TINT", "fast"),
    ("video.draw_rect_centered", "Q, 12, rect(0, 0, 0, 0), C, 0.3, 2", "fast"),  # no source size: the whole texture
    ("video.draw_rect_centered", "Q, 12, {'40', 30}, 0.3, 2", "C"),
    ("video.draw_seg", "2, vec2(5.5, 5), vec2(70, 50.5)", "fast"),
    ("video.draw_seg", "12, vec2(5, 50), vec2(70.25, 5), TINT", "fast"),
    ("video.draw_seg", "12, {5, '50'}, vec2(70, 5)", "C"),
    ("video.fill_rect", "4, D", "fast"),
    ("video.fill_rect", "12, D, TINT", "fast"),
    ("video.fill_rect", "12, D, TINT, 0.6", "fast"),
    ("video.fill_rect", "12, {10, 10, 30, '40'}, TINT", "C"),
    ("video.fill_circle", "6, C, 7.5", "fast"),
    ("video.fill_circle", "12, C, 7.5, TINT", "fast"),
    ("video.fill_circle", "12, {'40', 30}, 7.5, TINT", "C"),
    ("sprsheet.draw", "'plain', 12, D", "fast"),
    ("sprsheet.draw", "PLAIN, 12, vec2(20.5, 10.25)", "fast"),  # the sprite's size times the sheet's scale
    ("sprsheet.draw", "'plain', 3, D, TINT", "fast"),
    ("sprsheet.draw", "'lazy', 12, D", "C"),  # its texture loads on this first use
    ("sprsheet.draw", "'plain', 12, {10, '20'}", "C"),
    ("sprsheet.draw_centered", "'arrow', 12, C", "fast"),  # the pivot lands on C
    ("sprsheet.draw_centered", "ARROW, 12, C, 0.5", "fast"),
    ("sprsheet.draw_centered", "ARROW, 12, C, 0.5, 2.5, TINT", "fast"),
    ("sprsheet.draw_centered", "'arrow', 3, C, TINT", "fast"),
    ("sprsheet.draw_centered", "'plain', 12, {'40', 30}, 0.5", "C"),
]

SHEET = """(sprsheet _
  (prefix gfx/)
  (img arrow (tex spr.png) (src 0,0,4,4) (cntr 0,2))
  (img plain (tex spr.png) (src 2,0,4,4))
  (img lazy (tex lazy.png) (src 0,0,4,4))
  (preload "arrow,plain"))
"""

COMPARE = r"""
local NAMES = {"video.draw_rect", "video.draw_rect_centered", "video.draw_seg", "video.fill_rect",
               "video.fill_circle", "sprsheet.draw", "sprsheet.draw_centered"}
local function entry(name)
  local module, fn = name:match("^(%%w+)%%.(.+)$")
  return _G[module], fn
end
local CASES = {
%s
}

-- The C binding behind a wrapper of the compiled path, and its upvalue slot.
local function original_of(f)
  if debug.getinfo(f, "S").what == "C" then return nil end
  for i = 1, 10 do
    local name, v = debug.getupvalue(f, i)
    if name == nil then break end
    if name == "original" then return v, i end
  end
  error("no C binding behind video function " .. tostring(f))
end

function game_init()
  video.init_exr(160, 120, 80, 60, "fastdraw", false)
  video.clear_color(rgba(0, 0, 0, 1))
  Q = tex.load("quad.png")
  D, C = rect(10.25, 12.5, 30.75, 40), vec2(40.5, 30.25)
  TR, BL = rect(2, 0, 4, 2), rect(0, 2, 2, 4)
  TINT = rgba(0.5, 0.25, 0.75, 1)
  INDEXED_GREEN = setmetatable({}, {__index = {r = 0, g = 1, b = 0, a = 1}})
  sprsheet.init("sheet.mml")
  PLAIN, ARROW = sprsheet.get_handle("plain"), sprsheet.get_handle("arrow")

  -- The C bindings, and a count of the calls the wrappers hand to them.
  local real, calls, wrapped = {}, 0, 0
  for _, name in ipairs(NAMES) do
    local module, fn = entry(name)
    local f = module[fn]
    local orig, slot = original_of(f)
    real[name] = orig or f
    if orig then
      wrapped = wrapped + 1
      debug.setupvalue(f, slot, function(...) calls = calls + 1 return orig(...) end)
    end
  end
  print("WRAPPED", wrapped)
  local veil = real["video.fill_rect"]
  veil(8, rect(0, 0, 80, 60), rgba(0, 0, 0, 0.5))
  video.screenshot("veil.png")
  video.present()
  for i, case in ipairs(CASES) do
    local name, draw = case[1], case[2]
    for pass = 1, 2 do
      calls = 0
      veil(8, rect(0, 0, 80, 60), rgba(0, 0, 0, 0.5))
      local module, fn = entry(name)
      draw(pass == 1 and module[fn] or real[name])
      local handed = calls
      video.screenshot(i .. "_" .. pass .. ".png")
      video.present()
      local s = video.stats()
      print("CASE", i, pass, handed, s.quads, s.lines)
    end
  end
  -- With the window closed the compiled path queues nothing and declines
  -- (and a texture of the closed window is a stale handle).
  video.close()
  calls = 0
  pcall(video.draw_rect, Q, 0, D)
  pcall(video.draw_rect_centered, Q, 0, C)
  video.draw_seg(0, C, C)
  video.fill_rect(0, D)
  video.fill_circle(0, C, 1)
  sprsheet.draw("plain", 0, D)
  sprsheet.draw_centered(PLAIN, 0, C)
  print("CLOSED", calls)
  sprsheet.close()
end
""" % ",\n".join('  {"%s", function(f) f(%s) end}' % (name, args) for name, args, _ in CASES)


# Mistakes in the forms the compiled path reads, one per line of the script:
# each message must name the script's line, as the C bindings do.
BAD = "bad argument provided to video."
ERRORS = [
    ("video.draw_rect(Q, 16, D)", BAD + "draw_rect: argument 2 must be a layer from 0 to 15, got 16"),
    ("video.draw_rect(Q, 0, D, nil)", BAD + "draw_rect: argument 4 must be a number or colour, got nil"),
    ("video.draw_rect(Q, 0, 'x')", BAD + "draw_rect: argument 3 must be a vec2 or rect, got string"),
    ("video.draw_rect(Q, 0, D, 1, TINT, 2)",
     BAD + "draw_rect: argument 6: nothing may follow the colour in argument 5, got 2"),
    ("video.draw_rect(7, 0, D)", "bad handle provided to video.draw_rect: argument 1 must be a texture, got 7"),
    # A freed handle goes to the C binding, which refuses it.
    ("video.draw_rect(FREED, 0, D)", "bad handle provided to video.draw_rect: texture 1 was freed"),
    ("video.draw_rect_centered(FREED, 0, C)", "bad handle provided to video.draw_rect_centered: texture 1 was freed"),
    ("video.draw_rect_centered(Q, 0, C, 1, 2, 3)", BAD + "draw_rect_centered: argument 6 must be a colour, got 3"),
    ("video.draw_rect_centered(Q, 0, C, 1, 2, TINT, 5)",
     BAD + "draw_rect_centered: argument 7: nothing may follow the colour in argument 6, got 5"),
    ("video.draw_rect_centered(Q, 0, D, C, {r = 1})",
     BAD + "draw_rect_centered: argument 5 must be a number or colour, got table"),
    ("video.draw_rect_centered(Q, 0, D)", BAD + "draw_rect_centered: argument 4 must be a vec2, got no value"),
    ("video.draw_seg(0, C, C, 7)", BAD + "draw_seg: argument 4 must be a colour, got 7"),
    ("video.draw_seg(0, C, D)", BAD + "draw_seg: argument 3 must be a vec2, got rect"),
    ("video.fill_rect(-1, D)", BAD + "fill_rect: argument 1 must be a layer from 0 to 15, got -1"),
    ("video.fill_rect(0, D, TINT, '1')", BAD + "fill_rect: argument 4 must be a number, got string"),
    ("video.fill_circle(0, C, 'big')", BAD + "fill_circle: argument 3 must be a number, got string"),
    ("video.fill_circle(0, C, 2, TINT, 1)",
     "wrong number of arguments provided to video.fill_circle: got 5, expected 3 or 4"),
    ("sprsheet.draw('plain', 0, C, 5)", "bad arguments to sprsheet.draw: argument 4 must be a colour, got 5"),
    ("sprsheet.draw('plain', 16, C)",
     "bad arguments to sprsheet.draw: argument 2 must be a layer from 0 to 15, got 16"),
    ("sprsheet.draw_centered('plain', 0, C, 'x')",
     "bad arguments to sprsheet.draw_centered: argument 4 must be a number or colour, got string"),
]

ERROR_SCRIPT = """function game_init()
  video.init(32, 32, "errors")
  Q, FREED = tex.load("quad.png"), tex.load("quad2.png")
  tex.free(FREED)
  sprsheet.init("sheet.mml")
  D, C, TINT = rect(1, 2, 3, 4), vec2(5, 6), rgba(1, 1, 1, 1)
  local function try(f) local ok, e = pcall(f) print(e) end
%s
  sprsheet.close()
  tex.free(Q)
  video.close()
end
""" % "\n".join("  try(function() %s end)" % call for call, _ in ERRORS)
FIRST_ERROR_LINE = 8


# Warm frames of the seven functions in their common forms: the Lua heap
# must not grow (GROWTH in bytes), with the JIT and under the profiler,
# where the FFI calls run in the interpreter.
WARM = """function game_init()
  video.init_exr(160, 120, 80, 60, "warm", false)
  local q = tex.load("quad.png")
  local p, box, tint = vec2(10, 10), rect(5, 5, 20, 20), rgba(0.5, 0.25, 0.75, 1)
  local draw_rect, centred, seg = video.draw_rect, video.draw_rect_centered, video.draw_seg
  local fill_rect, fill_circle = video.fill_rect, video.fill_circle
  sprsheet.init("sheet.mml")
  local arrow = sprsheet.get_handle("arrow")
  local function frame()
    for i = 1, 300 do
      centred(q, i % 16, p, 0.1, 2, tint)
      centred(q, 3, box, p)
      draw_rect(q, 3, box, tint)
      draw_rect(q, 3, box, p, 0.5)
      seg(2, p, p, tint)
      fill_rect(4, box, tint, 0.5)
      fill_circle(5, p, 3)
      sprsheet.draw("plain", 6, box, tint)
      sprsheet.draw_centered(arrow, 7, p, 0.5, 2)
    end
    video.present()
  end
  -- Warm: the JIT has compiled its traces (which live on the Lua heap) and
  -- the stack, shrunk by the full collection, has grown back.
  for i = 1, 30 do frame() end
  collectgarbage("collect")
  collectgarbage("stop")
  frame()
  local before = collectgarbage("count")
  for i = 1, 5 do frame() end
  print("GROWTH", (collectgarbage("count") - before) * 1024)
  collectgarbage("restart")
  sprsheet.close()
  tex.free(q)
  video.close()
end
"""


def game(script):
    """A game with the fixtures of every script here: the four-colour texture as quad.png,
    quad2.png and the sheet's two textures, and the sheet."""
    g = harness.Game(script, {"sheet.mml": SHEET})
    for name in ("quad.png", "quad2.png", "gfx/spr.png", "gfx/lazy.png"):
        os.makedirs(os.path.dirname(g.path(name)), exist_ok=True)
        pngio.write_png(g.path(name), 4, 4, quadrants())
    return g


def difference(a, b):
    """None when the two images are the same, else how many pixels differ and the first of them."""
    diff = [(x, y, pa, pb) for y, (ra, rb) in enumerate(zip(a, b))
            for x, (pa, pb) in enumerate(zip(ra, rb)) if pa != pb]
    return "%d pixels differ, first (x, y, one, other) %r" % (len(diff), diff[0]) if diff else None


class FastDrawTest(harness.unittest.TestCase):
    def run_compare(self, args=()):
        luajit = harness.interpreter() == "LuaJIT"
        with game(COMPARE) as g:
            r = g.run(args)
            self.assertEqual(r.rc, 0, r.out + r.err + r.log)
            shot = lambda name: pngio.read_png(os.path.join(g.user, name)).rows  # noqa: E731
            veil = shot("veil.png")
            frames = {(i, p): shot("%d_%d.png" % (i, p)) for i in range(1, len(CASES) + 1) for p in (1, 2)}
        lines = [line.split("\t") for line in r.out.splitlines()]
        self.assertIn(["WRAPPED", "7" if luajit else "0"], lines)
        counts = {(int(c[1]), int(c[2])): (int(c[3]), c[4:]) for c in lines if c[0] == "CASE"}
        self.assertEqual(len(counts), 2 * len(CASES))
        for i, (name, call, path) in enumerate(CASES, 1):
            what = "%s(%s)" % (name, call)
            fast = path == "fast"
            self.assertIsNotNone(difference(frames[(i, 2)], veil), what + " draws nothing visible: it proves nothing")
            self.assertIsNone(difference(frames[(i, 1)], frames[(i, 2)]), what + ": the two paths draw differently")
            self.assertEqual(counts[(i, 1)][1], counts[(i, 2)][1], what + ": the two paths queue different counts")
            handed = 1 if luajit and not fast else 0
            self.assertEqual(counts[(i, 1)][0], handed,
                             what + (" takes the C path" if fast else " must take the C path"))
            self.assertEqual(counts[(i, 2)][0], 0)
        self.assertIn(["CLOSED", "7" if luajit else "0"], lines)

    def test_mistakes_name_the_line_of_the_call(self):
        with game(ERROR_SCRIPT) as g:
            r = g.run()
        self.assertEqual(r.rc, 0, r.out + r.err)
        want = ["kelpo_scripts/main.lua:%d: %s" % (FIRST_ERROR_LINE + i, text) for i, (_, text) in enumerate(ERRORS)]
        self.assertEqual(r.out.splitlines(), want)

    def test_warm_frames_allocate_nothing(self):
        for args in ([], ["-profile"]):
            with self.subTest(args=args), game(WARM) as g:
                r = g.run(args)
                self.assertEqual(r.rc, 0, r.out + r.err)
                self.assertIn("GROWTH\t0\n", r.out)

    def test_both_paths_draw_the_same(self):
        self.run_compare()

    def test_both_paths_draw_the_same_under_the_profiler(self):
        # The profiler turns the JIT off: the FFI calls run in the interpreter.
        self.run_compare(["-profile"])


if __name__ == "__main__":
    harness.main()
