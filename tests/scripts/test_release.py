"""A game on its way to players: its identity and own folders, a game in one
zip archive, a game fused into the executable, and the command line that
names a game (--help, --version, a mistyped game)."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

import harness
import mixwav
import pngio

MAIN = "kelpo_scripts/main.lua"


class Place:
    """A temporary folder with XDG data and state homes and no ZORVEK_*
    folder overrides, so the engine picks the folders itself."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zorvek-release-")
        self.data = os.path.join(self.root, "data")
        self.state = os.path.join(self.root, "state")

    def game(self, name, files):
        """A game folder root/name holding files (name -> text or bytes)."""
        folder = os.path.join(self.root, name)
        for rel, data in files.items():
            p = os.path.join(folder, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb" if isinstance(data, bytes) else "w") as f:
                f.write(data)
        return folder

    def zip(self, name, files, top=""):
        """A zip archive root/name made with python's zipfile."""
        path = os.path.join(self.root, name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for rel, data in files.items():
                z.writestr(top + rel, data)
        return path

    def run(self, args, exe=None, extra_env=None):
        env = dict(os.environ, XDG_DATA_HOME=self.data, XDG_STATE_HOME=self.state, ALSOFT_DRIVERS="null")
        for k in ("ZORVEK_RESOURCES", "ZORVEK_USER_DIR", "ZORVEK_LOG_DIR"):
            env.pop(k, None)
        env.update(extra_env or {})
        return subprocess.run([exe or harness.BIN, *args], capture_output=True, text=True, env=env, timeout=120,
                              cwd=self.root)

    def user(self, identity, name=None):
        return os.path.join(self.data, "zorvek", identity, *([name] if name else []))

    def log(self, identity, suffix=""):
        with open(os.path.join(self.state, "zorvek", identity, "zorvek.log" + suffix)) as f:
            return f.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class IdentityTest(unittest.TestCase):
    def test_identity_names_the_folders_and_the_last_log_is_kept(self):
        main = "print('run', argv[3]) local f = io.open('kelpo_scripts/main.lua') print(f ~= nil)"
        with Place() as p:
            named = p.game("rocks-src", {MAIN: main, "game.mml": '(game _ (identity rocks) (title "Rocks in Space")'
                                                                  ' (version 1.2.0))'})
            plain = p.game("My Game", {MAIN: main})
            first = p.run([named, "one"])
            second = p.run([named, "two"])
            other = p.run([plain])
            self.assertEqual((first.returncode, first.stdout), (0, "run\tone\ntrue\n"), first.stderr)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertTrue(os.path.isdir(p.user("rocks")))
            # a name unfit for a folder becomes one: other characters are '_'
            self.assertTrue(os.path.isdir(p.user("My_Game")), other.stderr)
            self.assertIn("INFO: Log initialized", p.log("rocks"))
            self.assertIn("INFO: Log initialized", p.log("rocks", ".1"))  # the first run's log, not lost
            self.assertIn("Log closed", p.log("My_Game"))

    def test_bad_game_file_is_fatal_naming_file_and_field(self):
        cases = [
            ("(game _ (identity \"a b\"))", "game.mml: identity must be letters, digits"),
            ("(game _ (identity ..))", "game.mml: identity must be"),
            ("(game _ (identity %s))" % ("x" * 65), "game.mml: identity must be"),
            ("(game _ (identty rocks))", "game.mml: identty must be one of identity, title, version and icon"),
            ("(game _ (version \"1 2\"))", "game.mml: version must be one word"),
            ("(game _ (icon art/none.png))", "game.mml: icon must be a PNG file in the game"),
            ("(game _ (icon kelpo_scripts/main.lua))", "game.mml: icon must be a PNG file in the game (that file"),
            ("(settings _ (identity rocks))", "game.mml: the first node must be game, not settings"),
            ("(game _ (identity rocks)", "game.mml: "),
        ]
        with Place() as p:
            for text, said in cases:
                folder = p.game("g", {MAIN: "print('never')", "game.mml": text})
                r = p.run([folder])
                with self.subTest(text=text):
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("ERROR: " + said, r.stderr)
                    self.assertNotIn("never", r.stdout)
                    self.assertFalse(os.path.exists(p.data), "nothing is written")

    def test_window_class_and_icon(self):
        main = ("local s = {update = function() return true end, render = function() return true end}\n"
                "function game_init() video.init(64, 64, 'Shown Title') states.register('s', s) states.push('s') end")
        with Place() as p, harness.XServer("320x240x24") as x:
            folder = p.game("g", {MAIN: main, "game.mml": "(game _ (identity rocks) (icon art/icon.png))"})
            os.makedirs(os.path.join(folder, "art"))
            pngio.write_png(os.path.join(folder, "art", "icon.png"), 4, 4, pngio.solid(4, 4, (255, 0, 0, 255)))
            env = dict(os.environ, XDG_DATA_HOME=p.data, XDG_STATE_HOME=p.state, DISPLAY=x.display,
                       ALSOFT_DRIVERS="null")
            env.pop("ZORVEK_RESOURCES", None)
            game = subprocess.Popen([harness.BIN, folder, "-frames", "100000"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                win = subprocess.run(["xdotool", "search", "--sync", "--name", "^Shown Title$"], env=env,
                                     capture_output=True, text=True, timeout=30).stdout.split()
                by_class = subprocess.run(["xdotool", "search", "--class", "^rocks$"], env=env,
                                          capture_output=True, text=True, timeout=30).stdout.split()
                # the icon can only be read with xprop, which setup does not install
                props = subprocess.run(["xprop", "-id", win[0], "_NET_WM_ICON"], env=env, capture_output=True,
                                       text=True, timeout=10).stdout if shutil.which("xprop") else None
            finally:
                game.kill()
                game.wait()
        self.assertEqual(by_class, win[:1])  # the title stays the script's, the class is the identity
        if props is not None:
            self.assertIn("Icon (4 x 4)", props)

    def test_first_run_moves_the_files_it_opens_from_the_shared_folder(self):
        main = ("keyval.init('scores.db') print('best', keyval.get('best', 0)) keyval.close()\n"
                "print(file.exists('later.txt'))")
        with Place() as p:
            shared = os.path.join(p.data, "zorvek")
            os.makedirs(os.path.join(shared, "other"))
            folder = p.game("src", {MAIN: "keyval.init('scores.db') keyval.set('best', 42) keyval.close()"})
            old = p.run([folder], extra_env={"ZORVEK_USER_DIR": shared})  # as earlier versions saved it
            self.assertEqual(old.returncode, 0, old.stderr)
            for name in ("notmine.db", "later.txt"):
                with open(os.path.join(shared, name), "w") as f:
                    f.write("x")
            folder = p.game("rocks", {MAIN: main})
            first = p.run([folder])
            with open(os.path.join(shared, "scores.db"), "w") as f:
                f.write("not a store")  # a second copy appearing later is left alone
            again = p.run([folder])
            self.assertEqual(first.stdout, "best\t42\ntrue\n", first.stderr)
            self.assertEqual(again.stdout, "best\t42\ntrue\n", again.stderr)
            self.assertEqual(sorted(n for n in os.listdir(p.user("rocks")) if not n.startswith(".")),
                             ["later.txt", "scores.db"])
            self.assertEqual(sorted(os.listdir(shared)), ["notmine.db", "other", "rocks", "scores.db"])
            self.assertEqual(p.log("rocks", ".1").count("INFO: Moved "), 2)
            self.assertIn("INFO: Moved scores.db from the shared folder %s to this game's folder %s"
                          % (shared, p.user("rocks")), p.log("rocks", ".1"))
            self.assertNotIn("Moved", p.log("rocks"))


class CommandLineTest(unittest.TestCase):
    def test_help_and_version(self):
        with Place() as p:
            helped = p.run(["--help"])
            version = p.run(["--version"])
            folder = p.game("g", {MAIN: "print(argv[3])"})
            later = p.run([folder, "--version"])
        self.assertEqual(helped.returncode, 0)
        for part in ("Usage: zorvek [GAME]", "or a zip", "-frames N", "-fsdev", "--fuse GAME -o OUT",
                     "ZORVEK_USER_DIR", "XDG_STATE_HOME", "Exit status:"):
            self.assertIn(part, helped.stdout)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^zorvek \d+\.\d+\.\d+ \(scripts run by (LuaJIT|Lua 5\.1)\)\n$")
        self.assertEqual((later.returncode, later.stdout), (0, "--version\n"))  # not first: the game's argument

    def test_a_game_argument_naming_no_game_is_fatal(self):
        with Place() as p:
            empty = p.game("empty", {"readme.txt": "no scripts"})
            text = os.path.join(empty, "readme.txt")
            cases = [(os.path.join(p.root, "nothere"), "no such game folder or archive"),
                     (empty, "no kelpo_scripts/main.lua in this folder"),
                     (text, "not a zip archive")]
            for arg, said in cases:
                r = p.run([arg])
                with self.subTest(arg=arg):
                    self.assertEqual(r.returncode, 1)
                    self.assertIn("ERROR: %s" % arg, r.stderr)
                    self.assertIn(said, r.stderr)
                    self.assertEqual(r.stdout, "")  # the demo never runs instead


ARCHIVE_MAIN = """
local m = require("helper")
local f = io.open("kelpo_scripts/data.txt") print(m, f:read("*a")) f:close()
print(mml.read("desc.mml").name, file.exists("kelpo_scripts/data.txt"))
video.init(64, 64, "archive")
local pic = tex.load("art/pic.png")
print(tex.size(pic)[1], tex.size(pic)[2])
tex.free(pic)
video.close()
sound.init()
local music = sound.load_stream("music.ogg")
print(type(music))
sound.free(music)
sound.close()
local w = io.open("written.txt", "w") w:write("saved") w:close()
print(io.open("written.txt"):read("*a"))
"""


def archive_files(folder):
    pngio.write_png(os.path.join(folder, "pic.png"), 5, 3, pngio.solid(5, 3, (0, 255, 0, 255)))
    mixwav.write_ogg(os.path.join(folder, "music.ogg"), 1.0)
    with open(os.path.join(folder, "pic.png"), "rb") as f:
        pic = f.read()
    with open(os.path.join(folder, "music.ogg"), "rb") as f:
        ogg = f.read()
    return {MAIN: ARCHIVE_MAIN, "kelpo_scripts/helper.lua": "#!/usr/bin/env zorvek\nreturn 'from helper'",
            "kelpo_scripts/data.txt": "member text", "desc.mml": "(desc _)", "art/pic.png": pic, "music.ogg": ogg,
            "game.mml": "(game _ (identity packed))"}


ARCHIVE_OUT = "from helper\tmember text\ndesc\ttrue\n5\t3\nuserdata\nsaved\n"


class ArchiveTest(unittest.TestCase):
    def test_every_read_comes_from_the_archive(self):
        with Place() as p:
            files = archive_files(p.root)
            for layout, top in (("root", ""), ("one top folder", "packed-1.0/")):
                archive = p.zip("game.zip", files, top)
                r = p.run([archive, "-fsdev"])
                with self.subTest(layout=layout):
                    self.assertEqual((r.returncode, r.stdout), (0, ARCHIVE_OUT), r.stderr)
                    self.assertEqual(r.stderr.count("-fsdev (development files and hot reload) needs a game folder"),
                                     1)
                    with open(p.user("packed", "written.txt")) as f:
                        self.assertEqual(f.read(), "saved")

    def test_bad_archives_are_fatal_naming_archive_and_member(self):
        with Place() as p:
            good = p.zip("good.zip", {MAIN: "print('never')", "big.bin": b"\0" * 100000})
            with open(good, "rb") as f:
                data = f.read()
            cd = data.rfind(b"PK\x01\x02")  # the last member's central directory record: big.bin
            with zipfile.ZipFile(good) as z:
                local = z.getinfo("big.bin").header_offset
            bomb = bytearray(data)
            for field in (cd + 24, local + 22):  # its uncompressed size, in both of its headers
                bomb[field:field + 4] = struct.pack("<I", 0xFFFFFFF0)
            damaged = bytearray(data)
            damaged[cd:cd + 4] = b"XXXX"
            link = zipfile.ZipInfo("kelpo_scripts/link.lua")
            link.create_system, link.external_attr = 3, 0o120777 << 16
            cases = {
                "truncated.zip": (data[:len(data) // 2], "not a zip archive, or a damaged one"),
                "damaged.zip": (bytes(damaged), "not a zip archive, or a damaged one"),
                "bomb.zip": (bytes(bomb), "member big.bin claims 4294967280 bytes from"),
                "dots.zip": ({MAIN: "", "../escape.lua": "x"}, "member ../escape.lua is a name that leads out"),
                "absolute.zip": ({MAIN: "", "/etc/x.lua": "x"}, "member /etc/x.lua is an absolute name"),
                "link.zip": ({MAIN: "", link: "/etc/passwd"}, "member kelpo_scripts/link.lua is a symbolic link"),
                "nogame.zip": ({"main.lua": "x"}, "no kelpo_scripts/main.lua in the archive"),
                "two-tops.zip": ({"a/" + MAIN: "", "b/x": ""}, "no kelpo_scripts/main.lua in the archive"),
            }
            for name, (content, said) in cases.items():
                path = os.path.join(p.root, name)
                if isinstance(content, bytes):
                    with open(path, "wb") as f:
                        f.write(content)
                else:
                    with zipfile.ZipFile(path, "w") as z:
                        for member, text in content.items():
                            z.writestr(member, text)
                r = p.run([path])
                with self.subTest(archive=name):
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("ERROR: %s: %s" % (path, said), r.stderr)
                    self.assertNotIn("never", r.stdout)
                    self.assertFalse(os.path.exists(p.data), "nothing is written")

    def test_damaged_member_is_fatal_naming_it(self):
        with Place() as p:
            archive = p.zip("game.zip", {MAIN: "print('start') require('helper')",
                                         "kelpo_scripts/helper.lua": "print('x')\n" * 2000})
            with zipfile.ZipFile(archive) as z:
                info = z.getinfo("kelpo_scripts/helper.lua")
            with open(archive, "r+b") as f:
                f.seek(info.header_offset + 30 + len(info.filename) + 10)
                f.write(b"\xff" * 16)  # inside the deflated data
            r = p.run([archive])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("ERROR: %s: kelpo_scripts/helper.lua is damaged" % archive, r.stderr)


class FuseTest(unittest.TestCase):
    def test_fused_game_runs_alone(self):
        main = "print('fused', argv[2], argv[3]) print(io.open('kelpo_scripts/main.lua') ~= nil)"
        with Place() as p:
            folder = p.game("rocks", {MAIN: main, "game.mml": '(game _ (title "Rocks in Space") (version 1.2.0))'})
            archive = p.zip("arch.zip", {MAIN: main}, "top/")
            outs = []
            for src, out in ((folder, "rocks-game"), (archive, "arch-game")):
                made = p.run(["--fuse", src, "-o", os.path.join(p.root, out)])
                self.assertEqual(made.returncode, 0, made.stderr)
                outs.append(os.path.join(p.root, out))
            runs = [p.run(["a", "--help"], exe=o) for o in outs]
            version = p.run(["--version"], exe=outs[0])
            helped = p.run(["--help"], exe=outs[0])
            self.assertTrue(os.path.isdir(p.user("rocks-game")))  # no identity in game.mml: the executable's name
            refused = p.run(["--fuse", folder, "-o", os.path.join(p.root, "again")], exe=outs[0])
            missing = p.run(["--fuse", os.path.join(p.root, "nothere"), "-o", os.path.join(p.root, "x")])
            self.assertFalse(os.path.exists(os.path.join(p.root, "x")))
        for r in runs:
            self.assertEqual((r.returncode, r.stdout), (0, "fused\ta\t--help\ntrue\n"), r.stderr)
        self.assertRegex(version.stdout, r"^Rocks in Space 1\.2\.0 \(zorvek \d+\.\d+\.\d+, scripts run by ")
        self.assertIn("Usage: rocks-game [GAME]", helped.stdout)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("is a fused game already", refused.stderr)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("no such game folder or archive", missing.stderr)


if __name__ == "__main__":
    unittest.main()
