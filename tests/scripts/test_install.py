"""make install and make uninstall: the installed engine runs an installed
example, and uninstalling removes exactly what was installed."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

BUILD = os.environ.get("ZORVEK_BUILD", os.path.dirname(harness.BIN))
MANIFEST = os.path.join(BUILD, "install_manifest.txt")


@harness.unittest.skipIf(os.environ.get("ZORVEK_SANITIZED"), "installing copies files: the default build's install is tested")
class InstallTest(harness.unittest.TestCase):
    def setUp(self):
        # The build's manifest is the user's record of a real install: keep it.
        self.saved = open(MANIFEST, "rb").read() if os.path.exists(MANIFEST) else None
        self.root = tempfile.mkdtemp(prefix="zorvek-install-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)
        if self.saved is None:
            if os.path.exists(MANIFEST):
                os.remove(MANIFEST)
        else:
            with open(MANIFEST, "wb") as f:
                f.write(self.saved)

    def files(self):
        return sorted(os.path.relpath(os.path.join(d, f), self.root)
                      for d, _, fs in os.walk(self.root) for f in fs)

    def test_install_runs_an_example_and_uninstall_removes_it_all(self):
        env = dict(os.environ, DESTDIR=self.root)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr/local"], env=env, check=True,
                       capture_output=True)
        files = self.files()
        for want in ["usr/local/bin/zorvek", "usr/local/bin/bake_font", "usr/local/bin/make_gui_art",
                     "usr/local/bin/make_btm", "usr/local/share/man/man6/zorvek.6",
                     "usr/local/share/doc/zorvek/README.md", "usr/local/share/doc/zorvek/docs/api/video.md",
                     "usr/local/share/doc/zorvek/examples/catch/kelpo_scripts/main.lua"]:
            self.assertIn(want, files)
        self.assertFalse([f for f in files if "/bin/" in f and not f.endswith(
            ("zorvek", "bake_font", "make_gui_art", "make_btm"))], "only the engine and the asset tools")
        with open(os.path.join(self.root, "usr/local/share/man/man6/zorvek.6")) as f:
            self.assertTrue(f.read().startswith(".TH ZORVEK 6"))

        example = os.path.join(self.root, "usr/local/share/doc/zorvek/examples/catch")
        user = os.path.join(self.root, "user")
        r = subprocess.run([os.path.join(self.root, "usr/local/bin/zorvek"), example, "-frames", "20", "-fixed-time"],
                           capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, ZORVEK_USER_DIR=user, ZORVEK_LOG_DIR=user,
                                    ALSOFT_DRIVERS="null"))
        self.assertEqual(r.returncode, 0, r.stderr)
        shutil.rmtree(user)

        # Something of the user's beside the installed files stays.
        mine = os.path.join(self.root, "usr/local/bin/mytool")
        open(mine, "w").close()
        subprocess.run([os.path.join(harness.SRC, "tools", "uninstall.sh"), MANIFEST], env=env, check=True,
                       capture_output=True)
        self.assertEqual(self.files(), ["usr/local/bin/mytool"])
        self.assertFalse(os.path.exists(os.path.join(self.root, "usr/local/share/doc/zorvek")))
        self.assertTrue(os.path.isdir(os.path.join(self.root, "usr/local/share/man/man6")))


if __name__ == "__main__":
    harness.unittest.main()
