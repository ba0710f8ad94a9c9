"""The bundled demo game plays itself for a few seconds and saves a picture."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402


class DemoTest(harness.unittest.TestCase):
    def autoplay(self, args, shot):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, ZORVEK_RESOURCES=os.path.join(harness.SRC, "Resources"),
                       ZORVEK_USER_DIR=os.path.join(tmp, "user"), ZORVEK_LOG_DIR=os.path.join(tmp, "logs"),
                       ALSOFT_DRIVERS="null")
            p = subprocess.run([harness.BIN, *args], env=env, capture_output=True, text=True, timeout=120)
            log = open(os.path.join(tmp, "logs", "zorvek.log")).read()
            self.assertEqual(p.returncode, 0, p.stderr + log)
            self.assertNotIn("ERROR", log)
            self.assertNotIn("still unfreed", log)
            img = pngio.read_png(os.path.join(tmp, "user", shot))
        self.assertEqual((img.width, img.height), (800, 600))
        colours = {img.at(x, y) for x in range(0, 800, 7) for y in range(0, 600, 7)}
        self.assertGreater(len(colours), 200, "the frame should show the scene, not a flat fill")

    def test_kelp_forest(self):
        self.autoplay(["-autoplay"], "demo.png")

    def test_crystal_cave(self):
        self.autoplay(["-autoplay", "-cave"], "cave.png")


if __name__ == "__main__":
    harness.main()
