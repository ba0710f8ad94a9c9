"""A game packaged for players runs on a plain desktop system.

tools/package turns a copy of the catch example (with a game.mml naming
it, its version and icon) into a tarball and a .deb. A minimal Debian 12
system (debootstrap's minbase with the libraries of a desktop: libc, X11,
Mesa, and an X server to run under) stands for a player's desktop: none
of the engine's build packages are in it. Made once and kept in the build
folder as a tar file; each run unpacks a fresh copy. In it the unpacked
tarball, then the installed .deb, each run the game for 120 frames with
fixed time, and their screenshots must match the same run on this machine.

Needs root (debootstrap and chroot) and Debian's archive; the packaging
of the default build only (the sanitized and second-interpreter builds
package the same way).
"""
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

BUILD = os.environ.get("ZORVEK_BUILD", os.path.dirname(harness.BIN))
ROOT_TAR = os.path.join(BUILD, "desktop-root.tar")
DESKTOP = "libx11-6,libxext6,libgl1,libgl1-mesa-dri,xvfb,xauth"
MIRROR = "http://deb.debian.org/debian"
GAME_MML = '(game _ (identity catch-game) (title "Catch the Drops") (version 1.2.0) (icon icon.png))\n'
RUN = ["-fixed-time", "-frames", "120", "-shots", "120"]


def desktop_root():
    """The tar of the plain desktop system, made on first use."""
    if os.path.exists(ROOT_TAR):
        return ROOT_TAR
    work = tempfile.mkdtemp(prefix="zorvek-desktop-", dir=BUILD)
    try:
        subprocess.run(["debootstrap", "--variant=minbase", "--include=" + DESKTOP, "bookworm", work, MIRROR],
                       check=True, capture_output=True, timeout=900)
        with tarfile.open(ROOT_TAR + ".part", "w") as t:
            t.add(work, arcname=".")
        os.rename(ROOT_TAR + ".part", ROOT_TAR)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return ROOT_TAR


class Chroot:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zorvek-chroot-")

    def __enter__(self):
        with tarfile.open(desktop_root()) as t:
            t.extractall(self.dir)
        shutil.copy("/etc/resolv.conf", os.path.join(self.dir, "etc/resolv.conf"))
        subprocess.run(["mount", "--bind", "/proc", os.path.join(self.dir, "proc")], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", os.path.join(self.dir, "proc")])
        shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, *cmd, timeout=300):
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
               "ALSOFT_DRIVERS": "null", "DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"}
        return subprocess.run(["chroot", self.dir, *cmd], capture_output=True, text=True, env=env, timeout=timeout)

    def path(self, p):
        return os.path.join(self.dir, p.lstrip("/"))


@harness.unittest.skipIf(os.geteuid() != 0 or shutil.which("debootstrap") is None,
                         "needs root and debootstrap (tools/setup.sh installs it)")
@harness.unittest.skipIf(os.environ.get("ZORVEK_SANITIZED"), "the sanitized engine is not packaged")
class PackageTest(harness.unittest.TestCase):
    def setUp(self):
        if harness.interpreter() != "LuaJIT":
            self.skipTest("the default build's packaging is tested")
        self.work = tempfile.mkdtemp(prefix="zorvek-package-")
        self.game = os.path.join(self.work, "catch")
        shutil.copytree(os.path.join(harness.SRC, "examples", "catch"), self.game)
        with open(os.path.join(self.game, "game.mml"), "w") as f:
            f.write(GAME_MML)
        pngio.write_png(os.path.join(self.game, "icon.png"), 2, 2, [(250, 200, 40, 255)] * 4)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def here(self):
        """The screenshot of the run on this machine."""
        user = os.path.join(self.work, "user")
        r = subprocess.run([harness.BIN, self.game, *RUN], capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, ZORVEK_USER_DIR=user, ZORVEK_LOG_DIR=user, ALSOFT_DRIVERS="null"))
        self.assertEqual(r.returncode, 0, r.stderr)
        return os.path.join(user, "frame_00120.png")

    def same_picture(self, a, b):
        r = subprocess.run([os.path.join(BUILD, "shotdiff"), a, b, "--tolerance", "0.001"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_bundle_and_deb_run_on_a_plain_desktop(self):
        t0 = time.time()
        dist = os.path.join(self.work, "dist")
        r = subprocess.run([os.path.join(harness.SRC, "tools", "package"), self.game, "--zorvek", harness.BIN,
                            "--out", dist], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        tgz = os.path.join(dist, "catch-game-1.2.0-linux-x86_64.tar.gz")
        deb = os.path.join(dist, "catch-game_1.2.0_amd64.deb")
        self.assertTrue(os.path.exists(tgz) and os.path.exists(deb), os.listdir(dist))
        with tarfile.open(tgz) as t:
            names = t.getnames()
        top = "catch-game-1.2.0-linux-x86_64/"
        for want in ["catch-game", "catch-game.desktop", "catch-game.png", "README.txt", "install-menu-entry",
                     "lib/libSDL2-2.0.so.0", "lib/libluajit-5.1.so.2"]:
            self.assertIn(top + want, names)
        self.assertFalse([n for n in names if n.endswith("/libc.so.6") or "/libGL" in n], names)
        control = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True).stdout
        self.assertIn("Package: catch-game", control)
        self.assertIn("libsdl2-2.0-0", control)
        expected = self.here()
        print("packaged in %.1f s" % (time.time() - t0))

        with Chroot() as root:
            print("desktop system ready at %.1f s" % (time.time() - t0))
            # The tarball: unpacked anywhere, run from there.
            with tarfile.open(tgz) as t:
                t.extractall(root.path("/opt"))
            game = "/opt/" + top + "catch-game"
            r = root.run("ldd", game)
            self.assertNotIn("not found", r.stdout)
            r = root.run("xvfb-run", "-a", "-s", "-screen 0 1280x800x24", game, *RUN)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            shot = root.path("/root/.local/share/zorvek/catch-game/frame_00120.png")
            self.same_picture(expected, shot)
            r = root.run(game, "--version")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Catch the Drops 1.2.0", r.stdout)
            os.remove(shot)
            print("tarball ran at %.1f s" % (time.time() - t0))

            # The .deb: installed with apt, which brings its dependencies.
            shutil.copy(deb, root.path("/tmp/game.deb"))
            r = root.run("apt-get", "install", "-y", "-q", "--no-install-recommends", "/tmp/game.deb", timeout=600)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(root.path("/usr/share/applications/catch-game.desktop")) as f:
                self.assertIn("Exec=/usr/games/catch-game", f.read())
            r = root.run("xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "/usr/games/catch-game", *RUN)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.same_picture(expected, shot)
            print("deb installed and ran at %.1f s" % (time.time() - t0))


if __name__ == "__main__":
    harness.unittest.main()
