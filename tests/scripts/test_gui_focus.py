"""GUI menus without a mouse: keys and a gamepad, replayed from a recording,
move the focus along the widgets in the order they are drawn, activate
buttons and switches and move sliders.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

GAME = r"""
io.stdout:setvbuf("no")
function game_init()
  video.init(320, 240, "focus")
  gui.init(gui.default_style())
  local f = 0
  while video.present() do
    f = f + 1
    gui.label(vec2(10, 4), "Menu")
    local parts = {}
    if gui.button(vec2(10, 20), "Start") then parts[#parts + 1] = "start" end
    local music = gui.switch(vec2(10, 50), "Music")
    local volume = gui.slider(vec2(10, 80))
    if f < 40 and gui.button(vec2(10, 110), "Extra") then parts[#parts + 1] = "extra" end
    if gui.button(vec2(10, 140), "Quit") then parts[#parts + 1] = "quit" end
    local now = string.format("%s %.2f %s", tostring(music), volume, table.concat(parts, ","))
    if now ~= last then print(f, now) last = now end
  end
  gui.close()
  video.close()
end
"""

# (frame, what): each key is pressed in its frame and let go in the next.
PRESSES = [(3, "key return"), (5, "key tab"), (7, "key return"), (9, "key down"), (11, "key space"),
           (13, "key right"), (15, "key down"), (17, "key right"), (19, "key left"), (21, "key left"),
           (23, "key up"), (25, "key return"), (31, "pad 1 dpup"), (33, "pad 1 a"), (45, "key down"),
           (47, "key return")]


def recording():
    lines = ["20 key down lshift", "22 key down tab", "23 key up tab", "24 key up lshift", "29 pad added 1"]
    for frame, what in PRESSES:
        kind, rest = what.split(" ", 1)
        for f, updown in ((frame, "down"), (frame + 1, "up")):
            lines.append("%d %s %s %s" % (f, kind, updown, rest))
    lines.append("60 quit")
    return "\n".join(sorted(lines, key=lambda l: int(l.split()[0]))) + "\n"


class FocusTest(harness.unittest.TestCase):
    def test_keys_and_a_pad_drive_the_menu(self):
        art = {name: open(os.path.join(harness.SRC, "Resources", name), "rb").read()
               for name in ("gui.png", "nova.bft", "nova.png")}
        with harness.Game(GAME, art) as g:
            os.makedirs(g.user, exist_ok=True)
            with open(os.path.join(g.user, "in.rec"), "w") as f:
                f.write(recording())
            r = g.run(["-replay", "in.rec"])
        self.assertEqual(r.rc, 0, r.log)
        self.assertEqual(r.out.splitlines(), [
            "1\tfalse 0.50 ",
            # Enter with no focus does nothing; Tab focuses the first widget
            "7\tfalse 0.50 start",
            "8\tfalse 0.50 ",
            # Down to the switch: Space toggles it, Right keeps it on
            "11\ttrue 0.50 ",
            # Down to the slider: Right, Left, Left
            "17\ttrue 0.55 ",
            "19\ttrue 0.50 ",
            "21\ttrue 0.45 ",
            # Shift+Tab back to the switch, Up to the button, Enter
            "25\ttrue 0.45 start",
            "26\ttrue 0.45 ",
            # The pad's d-pad up wraps to the last widget (Quit), A presses it
            "33\ttrue 0.45 quit",
            "34\ttrue 0.45 ",
            # "Extra" is gone from frame 40: Down from Quit wraps to Start
            "47\ttrue 0.45 start",
            "48\ttrue 0.45 ",
        ])


if __name__ == "__main__":
    harness.unittest.main()
