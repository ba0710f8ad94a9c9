"""The bundled demo game plays itself for a few seconds and saves a picture;
its title and pause menus are GUI widgets a person can use."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402


RES = os.path.join(harness.SRC, "Resources")
ART = pngio.read_png(os.path.join(RES, "gui.png"))
# Where the menu's widgets are (virtual units) and the images they show.
START, MUSIC, QUIT = (136, 88), (136, 186), (136, 214)
BUTTON_UP, SWITCH_ON, SWITCH_OFF = (1, 1), (1, 26), (1, 1)


class DemoTest(harness.unittest.TestCase):
    def env(self, tmp, **extra):
        return dict(os.environ, ZORVEK_RESOURCES=RES, ZORVEK_USER_DIR=os.path.join(tmp, "user"),
                    ZORVEK_LOG_DIR=os.path.join(tmp, "logs"), ALSOFT_DRIVERS="null", **extra)

    def check_clean(self, tmp, rc, err):
        with open(os.path.join(tmp, "logs", "zorvek.log")) as f:
            log = f.read()
        self.assertEqual(rc, 0, err + log)
        self.assertNotIn("ERROR", log)
        self.assertNotIn("still unfreed", log)

    def autoplay(self, args, shot):
        with tempfile.TemporaryDirectory() as tmp:
            p = subprocess.run([harness.BIN, *args], env=self.env(tmp), capture_output=True, text=True, timeout=120)
            self.check_clean(tmp, p.returncode, p.stderr)
            img = pngio.read_png(os.path.join(tmp, "user", shot))
        self.assertEqual((img.width, img.height), (800, 600))
        colours = {img.at(x, y) for x in range(0, 800, 7) for y in range(0, 600, 7)}
        self.assertGreater(len(colours), 200, "the frame should show the scene, not a flat fill")
        return img

    def assertWidget(self, img, pos, src, what):
        """The widget's image shows at pos (virtual units, 2 window pixels
        each): its left part, clear of the rounded corners and the text,
        equals the style texture's texels."""
        bad = [(c, r) for r in range(4, 20) for c in range(8, 30)
               for dy in (0, 1) for dx in (0, 1)
               if img.at((pos[0] + c) * 2 + dx, (pos[1] + r) * 2 + dy)[:3] != ART.at(src[0] + c, src[1] + r)[:3]]
        self.assertFalse(bad, f"{what}: texels differ at {bad[:4]}")

    def test_title_and_pause_menus(self):
        title = self.autoplay(["-autoplay", "-title"], "title.png")
        self.assertWidget(title, START, BUTTON_UP, "Start button")
        self.assertWidget(title, MUSIC, SWITCH_ON, "music switch, on")
        self.assertWidget(title, QUIT, BUTTON_UP, "Quit button")
        pause = self.autoplay(["-autoplay", "-pause"], "pause.png")
        self.assertWidget(pause, START, BUTTON_UP, "Resume button")
        self.assertWidget(pause, MUSIC, SWITCH_ON, "music switch, on")

    def test_menus_by_mouse(self):
        def drive(xdo, win, game):
            def click(pos, wait=0.4):
                xdo("mousemove", "--window", win, str(pos[0] * 2 + 20), str(pos[1] * 2 + 24))
                time.sleep(0.1)
                xdo("click", "1")
                time.sleep(wait)

            time.sleep(2.0)  # the title's transition (0.6 s of game time), with room for a busy machine
            click(MUSIC)     # music off
            harness.run_steps(xdo, [("mousemove", "--window", win, "20", "580"), ("sleep", 1.5),  # highlight fades
                                    ("key", "s")])                                              # title screenshot
            click(START, 2.0)  # into the game
            xdo("key", "p")    # the pause menu
            time.sleep(0.3)
            click(QUIT, 2.0)   # back to the title
            click(QUIT)        # and out

        with tempfile.TemporaryDirectory() as tmp:
            rc, out, err = harness.play_in_x(self.env(tmp), "Kelp Drift", drive)
            self.check_clean(tmp, rc, err)
            shot = pngio.read_png(os.path.join(tmp, "user", "screenshot.png"))
        self.assertWidget(shot, MUSIC, SWITCH_OFF, "music switch, turned off")

    def test_kelp_forest(self):
        self.autoplay(["-autoplay"], "demo.png")

    def test_crystal_cave(self):
        self.autoplay(["-autoplay", "-cave"], "cave.png")


if __name__ == "__main__":
    harness.main()
