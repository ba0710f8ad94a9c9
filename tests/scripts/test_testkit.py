"""Test runs end to end: recorded and replayed input, fixed time, listed
screenshots, shotdiff, the gametest runner and hot reload with -fsdev."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

SRC = os.path.abspath(harness.SRC)
BUILD = os.environ.get("ZORVEK_BUILD", os.path.join(SRC, "build"))
SHOTDIFF = os.path.join(BUILD, "shotdiff")
GAMETEST = os.path.join(SRC, "tools", "gametest")

# A red square that walks one pixel a frame (tinted by colour()) beside a
# square of the texture sq.png; it prints its frame count, game time and a
# random number at the end.
WALKER = r"""
local n = 0
local s = {}
local function colour() return rgba(1, 0, 0, 1) end
function s.update() n = n + 1; return true end
function s.render()
  video.draw_rect(W, 0, rect(0, 0, 4, 4), rect(10 + n % 40, 10, 40 + n % 40, 40), colour())
  video.draw_rect(T, 0, rect(0, 0, 4, 4), rect(90, 10, 120, 40))
  return true
end
function game_init()
  video.init(128, 64, "walker")
  W, T = tex.load("white.png"), tex.load("sq.png")
  s.mark = "kept"
  states.register("s", s)
  states.push("s")
end
function game_close()
  print("frames " .. n .. " ms " .. time.ms() .. " mark " .. s.mark .. " states " .. states.size())
  print("rand " .. rand.int(0, 1000000))
  tex.free(W) tex.free(T) video.close()
end
"""


def solid_png(path, rgba, w=4, h=4):
    pngio.write_png(path, w, h, pngio.solid(w, h, rgba))


def walker(g):
    g.write("kelpo_scripts/main.lua", WALKER)
    solid_png(g.path("white.png"), (255, 255, 255, 255))
    solid_png(g.path("sq.png"), (255, 255, 255, 255))


def env_for(g, display=None):
    e = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs)
    e.setdefault("ALSOFT_DRIVERS", "null")
    if display:
        e["DISPLAY"] = display
    return e


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


class ReplayTest(harness.unittest.TestCase):
    def test_recorded_demo_replays_frame_for_frame(self):
        shots = ["frame_00120.png", "frame_00260.png"]
        args = ["-fixed-time", "-shots", "120,260", "-frames", "280"]
        demo = os.path.join(SRC, "Resources")
        with harness.Game() as g:
            env = env_for(g)
            env["ZORVEK_RESOURCES"] = demo

            def drive(xdo, win, game):
                harness.run_steps(xdo, [("key", "z"), ("keydown", "Up"), ("mousemove", "--window", win, "600", "200"),
                                        ("keyup", "Up"), ("keydown", "Right"), ("click", "3"), ("keyup", "Right")])

            rc, out, err = harness.play_in_x(env, "Kelp Drift", drive, cwd=g.root, timeout=120,
                                             args=[*args, "-paced", "-record", "demo.rec"])
            self.assertEqual(rc, 0, err)
            rec = read(os.path.join(g.user, "demo.rec"), "r")
            early = [l for l in rec.splitlines() if l.endswith("key down z")]
            self.assertTrue(early and int(early[0].split()[0]) < 120, rec)
            self.assertIn("button down 3", rec)
            recorded = [read(os.path.join(g.user, s)) for s in shots]
            shutil.copy(os.path.join(g.user, "demo.rec"), os.path.join(g.root, "demo.rec"))
            for _ in range(2):
                for s in shots:
                    os.remove(os.path.join(g.user, s))
                r = subprocess.run([harness.BIN, *args, "-replay", os.path.join(g.root, "demo.rec")], env=env,
                                   cwd=g.root, capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([read(os.path.join(g.user, s)) for s in shots], recorded)

    def test_damaged_recordings_name_file_and_line(self):
        cases = [
            ("5 key down z\nbogus\n", "bad.rec:2: a line must begin with a frame number"),
            ("# comment\n\n3 teleport 1 2\n", "bad.rec:3: unknown event"),
            ("9 key down z\n4 key up z\n", "bad.rec:2: frame number goes back"),
            ("2 key down nokey\n", "bad.rec:1: unknown key"),
            ("2 motion 5\n", "bad.rec:1: motion needs two positions"),
            ("2 quit now\n", "bad.rec:1: unexpected text after the event"),
        ]
        with harness.Game() as g:
            walker(g)
            os.makedirs(g.user, exist_ok=True)
            for text, message in cases:
                with open(os.path.join(g.user, "bad.rec"), "w") as f:
                    f.write(text)
                r = g.run(["-replay", "bad.rec"])
                self.assertEqual(r.rc, 1, text)
                self.assertIn("ERROR: " + message, r.log, text)
            for args, message in [(["-frames", "ten"], "-frames needs a number of frames"),
                                  (["-shots", "3,,9"], "-shots needs a list of frame numbers"),
                                  (["-record"], "-record needs a file name")]:
                r = g.run(args)
                self.assertEqual(r.rc, 1, args)
                self.assertIn("ERROR: " + message, r.log, args)

    def test_recording_on_a_full_disk_fails_and_keeps_the_old_one(self):
        # The user folder is a 16 KiB file system (root only); the replayed
        # events make a recording larger than that.
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting a small file system needs root")
        game = 'states.register("s", {update = function() return true end})\nstates.push("s")\n'
        with harness.Game(game) as g:
            g.write("in.rec", "".join("%d motion %d %d\n" % (f // 20, f % 640, f % 480) for f in range(20, 2000)))
            os.makedirs(g.user)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", g.user]).returncode != 0:
                self.skipTest("no tmpfs here")
            try:
                old = "# an older recording\n3 key down z\n"
                with open(os.path.join(g.user, "out.rec"), "w") as f:
                    f.write(old)
                r = g.run(["-replay", "in.rec", "-record", "out.rec"])
                with open(os.path.join(g.user, "out.rec")) as f:
                    kept = f.read()
                left = sorted(os.listdir(g.user))
            finally:
                subprocess.run(["umount", g.user])
        self.assertEqual(r.rc, 1, r.err[-300:])
        self.assertIn("ERROR: out.rec: File writing error", r.err)
        self.assertEqual(kept, old)
        self.assertEqual(left, ["out.rec"])  # no temporary file left behind

    def test_handwritten_recording_drives_the_game(self):
        # Keys and buttons as the game sees them, frame by frame.
        game = r"""
        io.stdout:setvbuf("no")
        function game_init()
          video.init(64, 64, "keys")
          local f = 0
          while video.present() do
            f = f + 1
            if key.down(key.a) then print(f, "a down") end
            if key.up(key.a) then print(f, "a up") end
            if char.down("q") then print(f, "q down") end
            if mouse.down(mouse.primary) then local p = mouse.pos() print(f, "click", p.x, p.y) end
            if mouse.pressed(mouse.wheelup) then print(f, "wheel") end
          end
          print(f, "end")
          video.close()
        end
        """
        rec = "3 key down z\n5 key up z\n5 key down q\n7 motion 10 20\n7 button down 1\n9 wheel up\n12 quit\n"
        with harness.Game(game) as g:
            os.makedirs(g.user, exist_ok=True)
            with open(os.path.join(g.user, "in.rec"), "w") as f:
                f.write(rec)
            r = g.run(["-replay", "in.rec"])
        self.assertEqual(r.rc, 0, r.log)
        # The loop counts frames after presenting them: what frame f's pump
        # took shows right after f is counted, and the quit of frame 12
        # ends the loop before it is counted.
        self.assertEqual(r.out.splitlines(), ["3\ta down", "5\ta up", "5\tq down", "7\tclick\t10\t20",
                                              "9\twheel", "11\tend"])

    def test_replay_ends_after_its_last_event_and_frames_bound_a_run(self):
        with harness.Game() as g:
            walker(g)
            os.makedirs(g.user, exist_ok=True)
            with open(os.path.join(g.user, "short.rec"), "w") as f:
                f.write("10 key down z\n")
            r = g.run(["-fixed-time", "-replay", "short.rec"])
            self.assertEqual(r.rc, 0, r.log)
            self.assertIn("frames 70 ms 1120 mark kept states 1", r.out)
            r1 = g.run(["-fixed-time", "-frames", "25", "-shots", "1,25"])
            r2 = g.run(["-fixed-time", "-frames", "25"])
            self.assertEqual(r1.rc, 0, r1.log)
            self.assertIn("frames 25 ms 400 ", r1.out)
            self.assertEqual(r1.out, r2.out)  # the same random numbers too
            self.assertTrue(os.path.exists(os.path.join(g.user, "frame_00001.png")))
            self.assertEqual(pngio.read_png(os.path.join(g.user, "frame_00025.png")).at(40, 20), (255, 0, 0, 255))


class ShotdiffTest(harness.unittest.TestCase):
    def test_equal_slightly_and_very_different(self):
        d = tempfile.mkdtemp(prefix="shotdiff-")
        try:
            grey = pngio.solid(10, 10, (100, 100, 100, 255))
            pngio.write_png(os.path.join(d, "a.png"), 10, 10, grey)
            slight = [list(r) for r in grey]
            slight[2][3] = (103, 100, 100, 255)
            pngio.write_png(os.path.join(d, "b.png"), 10, 10, slight)
            pngio.write_png(os.path.join(d, "c.png"), 10, 10, pngio.solid(10, 10, (0, 0, 0, 255)))
            pngio.write_png(os.path.join(d, "small.png"), 8, 10, pngio.solid(8, 10, (100, 100, 100, 255)))

            def diff(*args):
                r = subprocess.run([SHOTDIFF, *[os.path.join(d, a) if a.endswith(".png") else a for a in args]],
                                   capture_output=True, text=True)
                return r.returncode, r.stdout + r.stderr

            rc, out = diff("a.png", "a.png")
            self.assertEqual(rc, 0, out)
            self.assertIn("differing pixels: 0.000000 (0 of 100)", out)
            for tolerance, want in [("0", 1), ("0.005", 1), ("0.01", 0)]:
                rc, out = diff("a.png", "b.png", "--tolerance", tolerance, "--out", "d.png")
                self.assertEqual(rc, want, (tolerance, out))
                self.assertIn("differing pixels: 0.010000 (1 of 100)", out)
                self.assertIn("largest channel difference: 3", out)
            img = pngio.read_png(os.path.join(d, "d.png"))
            self.assertEqual(img.at(3, 2)[1:], (0, 0, 255))
            self.assertGreaterEqual(img.at(3, 2)[0], 128)
            self.assertEqual(img.at(0, 0)[0], img.at(0, 0)[1])  # unchanged pixels are grey
            rc, out = diff("a.png", "c.png", "--tolerance", "0.5")
            self.assertEqual(rc, 1)
            self.assertIn("differing pixels: 1.000000", out)
            self.assertIn("largest channel difference: 100", out)
            # Alpha is not compared: an older screenshot kept the framebuffer's.
            pngio.write_png(os.path.join(d, "faded.png"), 10, 10, pngio.solid(10, 10, (100, 100, 100, 180)))
            rc, out = diff("a.png", "faded.png")
            self.assertEqual(rc, 0, out)
            rc, out = diff("a.png", "small.png", "--tolerance", "1")
            self.assertEqual(rc, 1)
            self.assertIn("sizes differ: 10x10 and 8x10", out)
            rc, out = diff("a.png", "missing.png")
            self.assertEqual(rc, 1)
            self.assertIn("cannot read", out)
            # The wrapper in tools/ runs the same program.
            r = subprocess.run([os.path.join(SRC, "tools", "shotdiff"), os.path.join(d, "a.png"),
                                os.path.join(d, "a.png")], capture_output=True, text=True,
                               env=dict(os.environ, ZORVEK_BUILD=BUILD))
            self.assertEqual(r.returncode, 0, r.stderr)
        finally:
            shutil.rmtree(d, ignore_errors=True)


class GametestTest(harness.unittest.TestCase):
    def test_pass_fail_lines_and_status(self):
        with harness.Game() as g:
            walker(g)
            cases = os.path.join(g.root, "cases")
            for name, lines in [("good", "shots 5,30\nstdout frames 30 ms 480 mark kept states 1\n"),
                                ("bad", "shots 12\nstdout a line never printed\n")]:
                os.makedirs(os.path.join(cases, name))
                with open(os.path.join(cases, name, "case.txt"), "w") as f:
                    f.write(lines)
            with open(os.path.join(cases, "good", "input.rec"), "w") as f:
                f.write("3 key down z\n")
            # Without a display the runner starts its own X server.
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}

            def run(*extra):
                r = subprocess.run([sys.executable, GAMETEST, g.res, cases, "--zorvek", harness.BIN, *extra],
                                   capture_output=True, text=True, env=env, timeout=300)
                return r.returncode, r.stdout.splitlines()

            rc, out = run("--update", "good")
            self.assertEqual((rc, out), (0, ["PASS good (expected screenshots updated)", "1 passed, 0 failed"]))
            self.assertEqual(pngio.read_png(os.path.join(cases, "good", "frame_00030.png")).at(45, 20),
                             (255, 0, 0, 255))
            rc, out = run()
            self.assertEqual(rc, 1)
            self.assertEqual(out[1:], ["PASS good", "1 passed, 1 failed"])
            self.assertTrue(out[0].startswith("FAIL bad: "), out)
            self.assertIn("stdout has no line 'a line never printed'", out[0])
            self.assertIn("no expected frame_00012.png", out[0])
            # A changed game fails where it draws differently.
            g.write("kelpo_scripts/main.lua", WALKER.replace("10 + n % 40", "12 + n % 40"))
            rc, out = run("good")
            self.assertEqual(rc, 1)
            self.assertTrue(out[0].startswith("FAIL good: frame 5 differs: differing pixels:"), out)
            self.assertEqual(out[-1], "0 passed, 1 failed")


class HotReloadTest(harness.unittest.TestCase):
    def run_changing(self, g, change, frames=150):
        """Runs the walker with -fsdev, calls change() once frame 5 is shot."""
        # -paced: the change must land while the run goes on.
        args = ["-fsdev", "-fixed-time", "-paced", "-frames", str(frames), "-shots", f"5,{frames}"]
        p = subprocess.Popen([harness.BIN, *args],
                             env=env_for(g), cwd=g.root, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = os.path.join(g.user, "frame_00005.png")
        deadline = time.time() + 60
        while not os.path.exists(first) and p.poll() is None and time.time() < deadline:
            time.sleep(0.01)
        change()
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0, err)
        log = read(os.path.join(g.logs, "zorvek.log"), "r")
        last = pngio.read_png(os.path.join(g.user, f"frame_{frames:05d}.png"))
        return out, log, last

    def test_script_and_texture_change_during_a_run(self):
        with harness.Game() as g:
            walker(g)

            def change():
                g.write("kelpo_scripts/main.lua", WALKER.replace("rgba(1, 0, 0, 1)", "rgba(0, 1, 0, 1)")
                        .replace('s.mark = "kept"', 's.mark = "reset"'))
                # a size tex.load takes, though not a power of two
                solid_png(g.path("sq.png"), (0, 0, 255, 255), 6, 3)

            out, log, last = self.run_changing(g, change)
        self.assertIn("INFO: Reloaded script kelpo_scripts/main.lua", log)
        self.assertIn("INFO: Reloaded texture sq.png", log)
        self.assertEqual(last.at(40, 20), (0, 255, 0, 255))   # the new colour()
        self.assertEqual(last.at(100, 20), (0, 0, 255, 255))  # the new pixels in the same handle
        # The counter, the state's table and the stack carried on.
        self.assertIn("frames 150 ms 2400 mark kept states 1", out)

    def test_state_registered_at_load_time_is_not_registered_twice(self):
        game = r"""
        local play = {score = 0, frames = 0}
        function play.update() play.frames = play.frames + 1 play.score = play.score + 1 return true end
        function play.render() video.draw_rect(T, 0, rect(0, 0, 4, 4), rect(0, 0, 8, 8)) return true end
        function play.close() print("close") end
        states.register("play", play)
        function game_init() video.init(32, 32, "top") T = tex.load("white.png") states.push("play") end
        function game_close() print("score", play.score, play.frames) tex.free(T) video.close() end
        """
        # A new state joins the registry once; one registered by a reload
        # that fails does not.
        extra = 'states.register("extra", {close = function() print("extra close") end})\n'
        ghost = 'states.register("ghost", {close = function() print("ghost close") end}) error("late")\n'
        for tail, logged in [(extra, "INFO: Reloaded script"), (ghost, "kelpo_scripts/main.lua:9: late")]:
            with harness.Game(game) as g:
                solid_png(g.path("white.png"), (255, 255, 255, 255))
                g.write("sq.png", read(g.path("white.png")))
                out, log, _ = self.run_changing(
                    g, lambda: g.write("kelpo_scripts/main.lua", game.replace("play.score + 1", "play.score + 2") + tail))
            self.assertIn(logged, log)
            self.assertEqual(out.splitlines().count("close"), 1, out)
            self.assertEqual(out.count("extra close"), 1 if tail == extra else 0, out)
            self.assertNotIn("ghost close", out)
            score, frames = out.split("score")[1].split()[:2]
            self.assertEqual(frames, "150")
            if tail == extra:
                self.assertTrue(150 < int(score) < 300, out)
            else:
                self.assertEqual(score, "150", out)

    def test_failing_reload_keeps_the_old_code(self):
        with harness.Game() as g:
            walker(g)
            def change():
                g.write("kelpo_scripts/main.lua", WALKER.replace("local n = 0", "local n = = 0"))
                g.write("sq.png", b"\x89PNG\r\n\x1a\n damaged")

            out, log, last = self.run_changing(g, change)
        self.assertIn("WARNING: Reload of kelpo_scripts/main.lua failed, the old code keeps running: "
                      "kelpo_scripts/main.lua:2: unexpected symbol near '='", log)
        self.assertIn("WARNING: Reload of texture sq.png failed, keeping the old one: "
                      "the image file could not be decoded", log)
        self.assertEqual(last.at(40, 20), (255, 0, 0, 255))
        self.assertEqual(last.at(100, 20), (255, 255, 255, 255))  # the old pixels
        self.assertIn("frames 150 ms 2400 mark kept", out)


if __name__ == "__main__":
    harness.main()
