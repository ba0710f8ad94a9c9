"""Tweakables end to end: the real executable draws the editor with the GUI,
a person's mouse (xdotool on a private X server) drags its sliders and
clicks a name under an overload, and the file saved on close is read back
by a second run. Also the uidesc script module over a small layout.
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

GAME = r"""
io.stdout:setvbuf("no")
local tw = require("tweakables")
function game_init()
  video.init_exr(400, 300, 400, 300, "tweak test", false)
  local style = gui.default_style()
  gui.init(style)
  local ctx = tw.init("tw.mml", 5, style.font, vec2(10, 60), vec2(390, 290))
  tw.group(ctx, "player")
  local vars = {speed = tw.float(ctx, "speed", 5, 0, 10), count = tw.int(ctx, "count", 25, 0, 100),
                god = tw.bool(ctx, "god", false), fixed = tw.float(ctx, "fixed", 3, 3, 3)}
  local nw = 0
  for _, n in ipairs({"speed", "count", "god", "fixed"}) do nw = math.max(nw, (font.size(style.font, n))) end
  local f = io.open("slider.txt", "w")  -- beside the scripts, for the test's mouse
  f:write(10 + nw + 28)
  f:close()
  local function show(tag)
    return string.format("%s\t%s\t%.6f\t%d\t%s\t%.6f", tag, over or "default", tw.get(vars.speed),
                         tw.get(vars.count), tostring(tw.get(vars.god)), tw.get(vars.fixed))
  end
  print(show("start"))
  if argv[2] == "again" then
    tw.overload(ctx, "fast")
    over = "fast"
    print(show("fast"))
    -- an editor with no records and one too low for a page still draws
    local empty = tw.init("empty.mml", 5, style.font, vec2(10, 20), vec2(200, 40))
    for i = 1, 3 do tw.render(empty) video.present() end
    tw.close(empty)
    gui.close()
    print("no gui", pcall(tw.render, ctx))
    tw.close(ctx)
    print("closed twice", pcall(tw.close, ctx))
    print("after close", string.format("%.6f", tw.get(vars.speed)), tw.get(vars.god))
    video.close()
    return
  end
  local last, f, ending = "", 0, nil
  while true do
    f = f + 1
    tw.render(ctx)
    if char.down("o") then
      over = (over == nil) and "fast" or nil
      tw.overload(ctx, over)
    end
    if f == 1 then  -- where the first frame put the knobs: page, speed, count, god, fixed
      local k = {gui.slider_state(vec2(10 + nw + 8, 60))}
      for row = 0, 3 do k[#k + 1] = gui.slider_state(vec2(10 + nw + 28, 82 + 22 * row)) end
      print("knobs", table.concat(k, " "))
    end
    local now = show("frame")
    if now ~= last then print(now) last = now end
    if f == 5 then video.screenshot("editor.png") end
    if char.down("e") then ending = f end
    if not video.present() or (ending and f > ending + 2) then break end
  end
  tw.close(ctx)
  print(show("closed"))
  gui.close()
  video.close()
end
"""

ROW = {"speed": 82, "count": 104, "god": 126, "fixed": 148}  # row tops: 60 + 22 per row
SLIDER_W = 196


def game_folder(g):
    for name in ("gui.png", "nova.bft", "nova.png"):
        shutil.copy(os.path.join(harness.SRC, "Resources", name), g.path(name))


def one_line(text):
    """The saved file with its nodes on one line: "(float a (= 1.000000) ...)"."""
    return re.sub(r"\(\s+", "(", re.sub(r"\s+\)", ")", re.sub(r"\s+", " ", text)))


def rows(out, tag):
    return [l.split("\t")[1:] for l in out.splitlines() if l.startswith(tag + "\t")]


class TweakablesTest(harness.unittest.TestCase):
    def test_mouse_edits_are_saved_and_read_back(self):
        slider = []

        def drive(xdo, win, game):
            x = int(round(slider[0]))
            at = lambda name, k: ("mousemove", "--window", win, str(x + k), str(ROW[name] + 8))
            harness.run_steps(xdo, [
                ("sleep", 0.5),
                at("speed", SLIDER_W - 1), ("mousedown", "1"), ("mouseup", "1"),  # speed to its end
                at("count", SLIDER_W // 2), ("mousedown", "1"), ("mouseup", "1"),  # count to half way
                at("god", SLIDER_W - 20), ("mousedown", "1"), ("mouseup", "1"),    # god on
                at("fixed", 50), ("mousedown", "1"), ("mouseup", "1"),             # an empty range
                ("key", "o"),                                                       # overload "fast"
                ("mousemove", "--window", win, "14", str(ROW["speed"] + 6)),       # speed's name
                ("mousedown", "1"), ("mouseup", "1"),
                at("speed", 0), ("mousedown", "1"), ("mouseup", "1"),              # fast speed to 0
                ("key", "o"),                                                       # back to default
                ("mousemove", "--window", win, "390", "290"), ("key", "e"),
            ], pause=0.25)

        with harness.Game(GAME) as g:
            game_folder(g)
            env = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs,
                       ALSOFT_DRIVERS="null")

            def drive_when_ready(xdo, win, game):
                with open(g.path("slider.txt")) as f:
                    slider.append(float(f.read()))
                drive(xdo, win, game)

            rc, out, err = harness.play_in_x(env, "tweak test", drive_when_ready, cwd=g.root)
            self.assertEqual(rc, 0, err)
            self.assertEqual(rows(out, "start"), [["default", "5.000000", "25", "false", "3.000000"]])
            self.assertNotIn("nan", out)
            self.assertIn("knobs\t0 0.5 0.25 0 0\n", out)
            # (overload, speed to 3 places, count, god, fixed), one per change
            frames = [(o, round(float(sp), 3), int(c), god, fx) for o, sp, c, god, fx in rows(out, "frame")]
            end = round(10 * (SLIDER_W - 1) / SLIDER_W, 3)
            self.assertEqual(frames, [
                ("default", 5.0, 25, "false", "3.000000"),
                ("default", end, 25, "false", "3.000000"),
                ("default", end, 50, "false", "3.000000"),
                ("default", end, 50, "true", "3.000000"),  # the empty range stays put
                ("fast", end, 50, "true", "3.000000"),     # the name's click copies the value for "fast"
                ("fast", 0.0, 50, "true", "3.000000"),
                ("default", end, 50, "true", "3.000000"),
            ])
            closed = rows(out, "closed")[0]
            self.assertEqual((closed[0], round(float(closed[1]), 3)), ("default", end))
            with open(os.path.join(g.user, "editor.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            if os.environ.get("KEEP_SHOT"):
                shutil.copy(os.path.join(g.user, "editor.png"), os.environ["KEEP_SHOT"])

            with open(os.path.join(g.user, "tw.mml")) as f:
                saved = one_line(f.read())
            # the record for "fast" went in right before the one it copied
            self.assertIn("(group player (float speed (= 0.000000) (min 0.000000) (max 10.000000) (overload fast))"
                          " (float speed (= %s) (min 0.000000) (max 10.000000))"
                          " (int count (= 50) (min 0) (max 100)) (bool god (= true))"
                          " (float fixed (= 3.000000) (min 3.000000) (max 3.000000)))" % closed[1], saved)

            with harness.XServer() as x:
                again = g.run(["again"], extra_env={"DISPLAY": x.display})
            self.assertEqual(again.rc, 0, again.err + again.log)
            self.assertEqual(rows(again.out, "start"), [["default", closed[1], "50", "true", "3.000000"]])
            self.assertEqual(rows(again.out, "fast"), [["fast", "0.000000", "50", "true", "3.000000"]])
            self.assertIn("no gui\tfalse\ttweakables.render needs the GUI: call gui.init first", again.out)
            self.assertIn("closed twice\tfalse\ttweakables.close called on a closed tweakables context", again.out)
            self.assertIn("after close\t%s\ttrue" % closed[1], again.out)  # back to default, readable
            with open(os.path.join(g.user, "empty.mml")) as f:
                self.assertEqual(one_line(f.read()).strip(), "(tweakables _)")

    def test_damaged_file_stops_the_game_with_its_name(self):
        with harness.Game(GAME) as g:
            game_folder(g)
            g.write("tw.mml", "(tweakables _ (group player (float speed (= 1) (min 0))))")
            with harness.XServer() as x:
                r = g.run(extra_env={"DISPLAY": x.display})
        self.assertEqual(r.rc, 1, r.err)
        self.assertIn("WARNING: Tweakables file tw.mml: record speed lacks its min or max", r.log)
        self.assertIn("ERROR: Unable to parse tweakable vars from tw.mml", r.log)


class UidescModuleTest(harness.unittest.TestCase):
    def test_get_walks_children_and_returns_values(self):
        script = r"""
local ui = require("uidesc")
ui.init_from_string("(ui _ (el panel (rect 10,10,110,60) (def ok (tl _ (get_rect panel)) (radd _ (get_rect screen)"
  .. " (vec2 1,1)) (def icon (vec2 2,3)))))", rect(0, 0, 320, 240))
local function show(e)
  if not e then return "nil" end
  local r, v = e.rect, e.vec2
  return e.name .. " " .. (r and table.concat({r[1], r[2], r[3], r[4]}, ",") or "-") .. " "
    .. (v and (v[1] .. "," .. v[2]) or "-") .. " " .. tostring(e.sprite)
end
print(show(ui.get("panel")))
print(show(ui.get("panel", "ok")))
print(show(ui.get("panel", "ok", "icon")))
print(show(ui.get("panel", "nope", "icon")))
print(pcall(ui.get))
print(pcall(ui.get, "panel", 5))
print(pcall(ui.init, "x.mml"))
ui.init_from_string("(ui _ (el other (vec2 1,1)))", rect(0, 0, 1, 1))
print(show(ui.get("panel")), show(ui.get("screen")))
ui.close()
print(show(ui.get("screen")))
"""
        with harness.Game(script) as g:
            r = g.run()
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(r.out.splitlines(), [
            "panel 10,10,110,60 - nil",
            "ok 1,1,321,241 0,0 nil",  # the panel is not among the names while it is built
            "icon - 2,3 nil",
            "nil",
            "false\twrong number of arguments provided to uidesc.get: got 0, expected 1 or more",
            "false\tbad argument provided to uidesc.get: argument 2 must be a string, got 5",
            "false\twrong number of arguments provided to uidesc.init: got 1, expected 2",
            "nil\tscreen 0,0,1,1 - nil",
            "nil",
        ])
        self.assertIn("WARNING: Unable to get_rect panel", r.log)


if __name__ == "__main__":
    harness.main()
