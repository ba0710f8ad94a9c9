"""Typing into a text field end to end, from a recording: text typed key by
key and through a dead key, an input-method composition shown underlined
at the caret and then committed, and caret moves and deletions by whole
characters. The recording is written by hand as the platform would record
it (-replay), and read back from a -record run to the same result. Then
in a private X server: pastes from the X clipboard with Ctrl+V and a held
Backspace that repeats in the field, recorded and replayed.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CJK = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

GAME = r"""
io.stdout:setvbuf("no")
function game_init()
  video.init(300, 60, "typing")
  video.clear_color(rgba(0, 0, 0, 1))
  vfont.init()
  vfont.fallbacks({"cjk.ttc"})
  vfont.select("sans.ttf", 20)
  local field = textfield.new()
  local f, shown = 0, nil
  while video.present() do
    f = f + 1
    textfield.update(field)
    local comp, comp_caret = textfield.composition()
    local now = textfield.text(field) .. "|" .. textfield.caret(field) .. "|" .. comp .. "|" .. comp_caret
    if now ~= shown then print(f, now) shown = now end
    textfield.draw(field, 0, vec2(10, 10), rgba(1, 1, 1, 1), false)
    if f == 12 then
      print("widths", vfont.size("Zo\195\171").x, vfont.size("Zo\195\171\230\151\165\230\156\172").x)
      video.screenshot("composing.png")
    end
    if f == 14 then video.screenshot("committed.png") end
  end
  print(pcall(textfield.text, 5))
  textfield.free(field)
  print(pcall(textfield.text, field))
  video.close()
end
"""

# Z and o typed; a dead key (no text) and then e give one "ë"; the input
# method composes "にほ" and turns it into "日本", which is committed; Left
# and Backspace, Home and Delete each take one whole character.
RECORDING = """# typed by hand
2 key down z
2 text "Z"
3 key up z
4 key down o
4 text "o"
5 key up o
6 key down '
7 key up '
8 key down e
8 text "\\xC3\\xAB"
9 key up e
10 edit 3 "に"
11 edit 6 "にほ"
12 edit 6 "日本"
13 text "日本"
15 key down left
16 key up left
17 key down backspace
18 key up backspace
19 key down home
20 key up home
21 key down delete
22 key up delete
30 quit
"""

EXPECTED = [
    "1\t|0||0",
    "2\tZ|1||0",
    "4\tZo|2||0",
    "8\tZo\u00eb|4||0",
    "10\tZo\u00eb|4|\u306b|3",
    "11\tZo\u00eb|4|\u306b\u307b|6",
    "12\tZo\u00eb|4|\u65e5\u672c|6",
    "13\tZo\u00eb\u65e5\u672c|10||0",
    "15\tZo\u00eb\u65e5\u672c|7||0",
    "17\tZo\u00eb\u672c|4||0",
    "19\tZo\u00eb\u672c|0||0",
    "21\to\u00eb\u672c|0||0",
]


class TypingTest(harness.unittest.TestCase):
    def play(self, g, args):
        r = g.run(args)
        self.assertEqual(r.rc, 0, r.err + r.log)
        return r

    def test_typing_composition_and_editing(self):
        with harness.Game(GAME) as g:
            shutil.copy(DEJAVU, g.path("sans.ttf"))
            shutil.copy(CJK, g.path("cjk.ttc"))
            os.makedirs(g.user, exist_ok=True)
            with open(os.path.join(g.user, "typed.rec"), "w", encoding="utf-8") as f:
                f.write(RECORDING)
            r = self.play(g, ["-replay", "typed.rec", "-record", "again.rec"])
            lines = r.out.splitlines()
            self.assertEqual([l for l in lines if l[0].isdigit()], EXPECTED)
            self.assertTrue(lines[-2].startswith("false\tbad handle provided to textfield.text: argument 1 must be "
                                                 "a text field"), lines[-2])
            self.assertTrue(lines[-1].startswith("false\tbad handle provided to textfield.text: text field "), lines[-1])
            composing = pngio.read_png(os.path.join(g.user, "composing.png"))
            committed = pngio.read_png(os.path.join(g.user, "committed.png"))
            # What was recorded plays back the same.
            with open(os.path.join(g.user, "again.rec"), encoding="utf-8") as f:
                again = f.read()
            self.assertIn('8 text "\u00eb"', again)
            self.assertIn('11 edit 6 "\u306b\u307b"', again)
            r2 = self.play(g, ["-replay", "again.rec"])
            self.assertEqual([l for l in r2.out.splitlines() if l[0].isdigit()], EXPECTED)
        # The composition is drawn at the caret, underlined two pixels above
        # the line's bottom, and the underline goes once it is committed.
        a, b = (int(float(v)) for v in [l for l in lines if l.startswith("widths")][0].split("\t")[1:])
        row = 10 + 22 - 2
        lit = lambda img, x: img.at(x, row)[0] > 200  # noqa: E731
        self.assertTrue(all(lit(composing, x) for x in range(10 + a + 1, 10 + b - 1)))
        self.assertFalse(all(lit(committed, x) for x in range(10 + a + 1, 10 + b - 1)))
        self.assertFalse(any(lit(composing, x) for x in range(10 + b + 2, 290)))

    def test_paste_and_held_key_in_x(self):
        with harness.Game(PASTE_GAME) as g:
            env = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs,
                       ALSOFT_DRIVERS="null")

            def drive(xdo, win, game):
                def clip(data):
                    subprocess.run(["xclip", "-selection", "clipboard"], input=data, check=True, timeout=20,
                                   env=dict(os.environ, DISPLAY=xdo.display), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)

                clip("Zo\u00eb\r\nline\ttwo\x07end".encode())
                harness.run_steps(xdo, [("key", "ctrl+v"), ("sleep", 0.5), ("keydown", "BackSpace"),
                                        ("sleep", 2.5), ("keyup", "BackSpace"), ("sleep", 0.3)])
                clip(LONG.encode())
                harness.run_steps(xdo, [("key", "ctrl+v"), ("sleep", 1.0), ("key", "Escape")])

            # The first key xdotool sends to a fresh X server now and then
            # arrives as another key (the field then holds a typed "z"): a
            # run whose paste did not arrive is played once more, on a new
            # server; everything below is checked on the run that pasted.
            for _ in range(3):
                rc, out, err = harness.play_in_x(env, "pasting", drive, args=["-record", "x.rec"])
                self.assertEqual(rc, 0, err)
                lines = out.splitlines()
                if lines and lines[0] != "1\tz\t1":
                    break
            # Line breaks and control characters are left out of a paste.
            self.assertEqual(lines[0], "14\tZo\u00eblinetwoend\t14")
            # Held, Backspace repeats in the field and empties it, while the
            # game sees it go down once.
            self.assertIn("0\t\t0", lines)
            self.assertEqual(lines[-1], "backspace went down 1 times")
            # A long paste is kept up to the field's limit, from its start.
            self.assertEqual(lines[-2], "65536\t%s...%s\t65536" % (LONG[:40], LONG[65536 - 8:65536]))
            with open(os.path.join(g.user, "x.rec"), encoding="utf-8") as f:
                self.assertIn(" key repeat backspace\n", f.read())
            r = self.play(g, ["-replay", "x.rec"])
            self.assertEqual(r.out.splitlines(), lines)


# Prints the field's length, text (of a long one the start and end) and
# caret whenever it changes, and
# at the end how often the game saw Backspace go down.
PASTE_GAME = r"""
io.stdout:setvbuf("no")
function game_init()
  video.init(300, 60, "pasting")
  local field, downs = textfield.new("", 65536), 0
  while video.present() do
    if textfield.update(field) then
      local t = textfield.text(field)
      print(#t, #t > 40 and t:sub(1, 40) .. "..." .. t:sub(-8) or t, textfield.caret(field))
    end
    if key.down_name("backspace") then downs = downs + 1 end
    if key.down_name("escape") then break end
  end
  print("backspace went down " .. downs .. " times")
  textfield.free(field)
  video.close()
end
"""
LONG = "".join("%05d," % i for i in range(17000))  # 102,000 bytes


if __name__ == "__main__":
    harness.main()
