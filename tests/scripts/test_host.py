"""The host's start-up and shut-down, run through the real executable."""
import os
import shutil
import subprocess
import unittest

import harness
from harness import Game

LUAC = shutil.which("luac5.1")


def compile_with_engine(g, names):
    """Compiles kelpo_scripts/SRC.lua to kelpo_scripts/OUT.lc with the engine's own interpreter."""
    lines = ['local f = assert(io.open("kelpo_scripts/%s.lc", "wb")) '
             'f:write(string.dump(assert(loadfile("kelpo_scripts/%s.lua")))) f:close()' % (out, src)
             for src, out in names.items()]
    main = g.path("kelpo_scripts/main.lua")
    with open(main) as f:
        keep = f.read()
    g.write("kelpo_scripts/main.lua", "\n".join(lines))
    r = g.run()
    assert r.rc == 0, r.out + r.err
    g.write("kelpo_scripts/main.lua", keep)


def foreign_bytecode():
    """(running interpreter, the other one, a compiled chunk of the other one)."""
    interp = harness.interpreter()
    if interp == "LuaJIT":
        with Game() as g:
            src = g.write("kelpo_scripts/x.lua", 'print("compiled")')
            subprocess.run([LUAC, "-o", g.path("x.lc"), src], check=True)
            with open(g.path("x.lc"), "rb") as f:
                return interp, "Lua 5.1", f.read()
    # LuaJIT's header: ESC "LJ", format version 2, flags; then the dump
    return interp, "LuaJIT", b"\x1bLJ\x02\x02\x00" + bytes(range(1, 40))


class HostTest(unittest.TestCase):
    def test_argv_and_module_path(self):
        script = """
for i = 1, #argv do print("arg", i, argv[i]) end
print("path", package.path)
print("txtinput", type(txtinput), txtinput and next(txtinput))
print("gamecenter", gamecenter, "http", http)
"""
        with Game(script) as g:
            r = g.run(["-fsdev", "-profile", "x y"])
        self.assertEqual(r.rc, 0, r.err)
        lines = r.out.splitlines()
        self.assertTrue(lines[0].startswith("arg\t1\t") and lines[0].endswith("zorvek"), lines[0])
        self.assertEqual(lines[1:4], ["arg\t2\t-fsdev", "arg\t3\t-profile", "arg\t4\tx y"])
        self.assertIn("path\t./kelpo_scripts/?.lc;./kelpo_scripts/?.lua;./kelpo_scripts/?/init.lc;"
                      "./kelpo_scripts/?/init.lua", lines)
        self.assertIn("gamecenter\tnil\thttp\tnil", lines)
        self.assertIn("INFO: module_path = kelpo_scripts/", r.log)

    def test_arg_as_the_standalone_interpreter_sets_it(self):
        script = 'local t = {} for i = -1, #arg do t[#t + 1] = tostring(arg[i]) end print(table.concat(t, "|"))'
        with Game(script) as g:
            runs = [  # arguments, expected arg[-1] .. arg[n] after the program
                (["-frames", "2", "x y"], "kelpo_scripts/main.lua|-frames|2|x y"),
                ([g.res, "a"], "kelpo_scripts/main.lua|a"),      # after the game folder
                ([g.res + "/"], "kelpo_scripts/main.lua"),       # the folder, however spelled
                ([], "kelpo_scripts/main.lua"),
            ]
            for args, want in runs:
                with self.subTest(args=args):
                    r = g.run(args)
                    self.assertEqual(r.rc, 0, r.err)
                    prog, rest = r.out.strip().split("|", 1)
                    self.assertTrue(prog.endswith("zorvek"), prog)
                    self.assertEqual(rest, want)

    def test_require_finds_folder_modules(self):
        with Game('print(require("kit"), require("kit.sub"), require("plain"))') as g:
            g.write("kelpo_scripts/kit/init.lua", 'return "kit init"')
            g.write("kelpo_scripts/kit/sub/init.lua", 'return "sub init"')
            g.write("kelpo_scripts/plain.lua", 'return "plain"')
            g.write("kelpo_scripts/plain/init.lua", 'return "shadowed"')  # a file before a folder
            r = g.run()
        self.assertEqual((r.rc, r.out), (0, "kit init\tsub init\tplain\n"), r.err)

    def test_os_remove_answers_as_the_standard_function(self):
        script = ('local f = io.open("gone.txt", "w") f:close()\n'
                  'print(os.remove("gone.txt"))\nprint(os.remove("gone.txt"))\nprint(assert(os.remove(("w.txt"))))\n')
        with Game(script) as g:
            g.write("w.txt", "x")
            r = g.run()
            left = os.path.exists(g.path("w.txt"))
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(r.out.splitlines(), ["true", "nil\tgone.txt: No such file or directory\t2", "true"])
        self.assertFalse(left)

    def test_compiled_script_is_preferred_and_require_finds_lc(self):
        with Game('print("from lua")') as g:
            g.write("kelpo_scripts/helper.lua", 'return "helper from lua"')
            g.write("kelpo_scripts/main_src.lua", 'print("from lc", require("helper"))')
            g.write("kelpo_scripts/helper_src.lua", 'return "helper from lc"')
            compile_with_engine(g, {"main_src": "main", "helper_src": "helper"})
            r = g.run()
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(r.out.strip(), "from lc\thelper from lc")

    def test_lc_of_another_interpreter(self):
        """A foreign .lc gives way to the .lua beside it, or is an error naming both interpreters."""
        interp, maker, foreign = foreign_bytecode()
        main_req = 'print("main", require("helper"))'
        cases = [  # files present, expected stdout, expected text on stderr
            ({"main.lc": foreign, "main.lua": 'print("main from lua")'}, "main from lua\n",
             "kelpo_scripts/main.lc was compiled by %s and cannot be loaded by %s" % (maker, interp)),
            ({"main.lc": foreign}, None,
             "kelpo_scripts/main.lc was compiled by %s and cannot be loaded by %s" % (maker, interp)),
            ({"main.lua": main_req, "helper.lc": foreign, "helper.lua": 'return "helper from lua"'},
             "main\thelper from lua\n", "./kelpo_scripts/helper.lc was compiled by %s" % maker),
            ({"main.lua": main_req, "helper.lc": foreign}, None,
             "error loading module 'helper' from file './kelpo_scripts/helper.lc'"),
        ]
        for files, out, err in cases:
            with self.subTest(files=sorted(files)), Game() as g:
                for name, data in files.items():
                    g.write("kelpo_scripts/" + name, data)
                r = g.run()
                if out is not None:
                    self.assertEqual((r.rc, r.out), (0, out), r.err)
                    self.assertIn("WARNING: " + err, r.err)
                    self.assertIn("WARNING: " + err, r.log)
                else:
                    self.assertEqual(r.rc, 1, r.err)
                    self.assertTrue(r.out.startswith("An error occured:\n"), r.out)
                    self.assertIn(err, r.out)
                    self.assertIn("compiled by %s and cannot be loaded by %s" % (maker, interp), r.out)
                    self.assertIn("there is no ", r.out)

    def test_syntax_error_is_reported_and_startup_continues(self):
        with Game("function game_init() print('init ran') end\nthis is not lua") as g:
            r = g.run()
        self.assertEqual(r.rc, 1, r.err)  # start-up went on, but the failure is not reported as success
        self.assertTrue(r.out.startswith("An error occured:\n"), r.out)
        self.assertIn("'=' expected", r.out)
        self.assertIn("WARNING: error in lua script:", r.log)

    def test_runtime_error_keeps_what_was_defined(self):
        with Game("function game_init() print('init ran') end\nerror('late failure')") as g:
            r = g.run()
        self.assertEqual(r.rc, 1, r.err)
        self.assertIn("late failure", r.out)
        self.assertIn("init ran", r.out)

    def test_without_game_init_or_close(self):
        with Game("print('only a script')") as g:
            r = g.run()
        self.assertEqual((r.rc, r.out), (0, "only a script\n"), r.err)

    def test_game_init_and_close_order(self):
        with Game("function game_init() print('init') end\nfunction game_close() print('close') end") as g:
            r = g.run()
        self.assertEqual(r.out, "init\nclose\n")
        self.assertEqual(r.rc, 0)

    def test_unprotected_error_panics(self):
        with Game("function game_init() error('bad init') end\nfunction game_close() print('close') end") as g:
            r = g.run()
        self.assertNotEqual(r.rc, 0)
        self.assertIn("PANIC: unprotected error in call to Lua API (", r.err)
        self.assertIn("bad init", r.err)
        self.assertNotIn("close", r.out)

    def test_panics_end_with_status_1_and_name_the_callback(self):
        # The state table's lookup raises: that is a script error in the
        # callback, even with the http worker thread running.
        raising = ('local http = require("http")\nhttp.get("http://127.0.0.1:9/", function() end)\n'
                   'local s = setmetatable({}, {__index = function(t, k)\n'
                   '  if k == "update" then error("no update here") end end})\n'
                   'states.register("menu", s)\nstates.push("menu")\n')
        with Game(raising) as g:
            r = g.run(["-frames", "5", "-record", "panic.rec"])  # a recording of the run is kept
            rec = r.user_file("panic.rec")
        self.assertEqual(r.rc, 1, r.err)
        self.assertTrue(rec.startswith("# zorvek input recording"), rec)
        self.assertIn("PANIC: unprotected error in call to Lua API (kelpo_scripts/main.lua:4: no update here)\n"
                      '  while running callback update of state "menu"\nstack traceback:', r.err)
        self.assertNotIn("terminate", r.err)

    def test_engine_calls_from_finalizers_at_close_are_named(self):
        script = 'keep = newproxy(true)\ngetmetatable(keep).__gc = function()\n  tex.load("missing.png")\nend\n'
        with Game(script) as g:
            r = g.run()
        self.assertEqual(r.rc, 1, r.err)
        self.assertIn("ERROR: Unable to open file missing.png\n  called from kelpo_scripts/main.lua:3 (a __gc "
                      "finalizer, while the interpreter closes)\nstack traceback:", r.err)

    def test_missing_main_script_is_fatal(self):
        with Game() as g:
            r = g.run()
        self.assertEqual(r.rc, 1)
        self.assertIn("ERROR: Unable to find the main script kelpo_scripts/main.lua", r.log)

    def test_explicit_resource_folder_may_have_any_name(self):
        with Game("print(io.open('kelpo_scripts/main.lua') ~= nil, argv[2])") as g:
            other = os.path.join(g.root, "Assets")
            os.rename(g.res, other)
            g.res = other
            by_env = g.run()
            by_arg = g.run(args=[other], extra_env={"ZORVEK_RESOURCES": ""})
            rel = g.run(args=["Assets"], extra_env={"ZORVEK_RESOURCES": ""})
            # a folder without a game is an ordinary argument, and the terminal says so
            no_game = g.run(args=[g.root])
        self.assertEqual((by_env.rc, by_env.out), (0, "true\tnil\n"), by_env.err)
        # the argument picks the game and still reaches argv unchanged
        self.assertEqual((by_arg.rc, by_arg.out), (0, "true\t%s\n" % other), by_arg.err)
        self.assertEqual((rel.rc, rel.out), (0, "true\tAssets\n"), rel.err)
        self.assertEqual((no_game.rc, no_game.out), (0, "true\t%s\n" % g.root), no_game.err)
        self.assertIn("%s holds no kelpo_scripts/main.lua (nor main.lc): not taken as the game folder" % g.root,
                      no_game.err)

    def test_a_game_folder_given_wrongly_is_named(self):
        with Game("print('never')") as g:
            env = {"ZORVEK_RESOURCES": "/nonexistent/zorvek-res"}
            missing = os.path.join(g.root, "nothere")
            script = os.path.join(g.res, "kelpo_scripts", "main.lua")
            runs = [(g.run(args=[missing], extra_env=env), "\n  %s (no such folder)\n" % missing),
                    (g.run(args=[script], extra_env=env), "\n  %s (a file, not a folder)\n" % script),
                    (g.run(args=["-frames", g.res], extra_env=env),
                     "%s holds a game, but the game folder must be the first argument: zorvek %s -frames ..."
                     % (g.res, g.res))]
        for r, said in runs:
            self.assertEqual(r.rc, 1, r.err)
            self.assertIn(said, r.err)
            self.assertIn("No resource folder found. Looked in:", r.err)
            self.assertNotIn("never", r.out)

    def test_a_lost_display_ends_the_run(self):
        # The window system ends the process from inside its own calls; the
        # drawing thread may be waiting for the display then, and the exit
        # must not wait for it for ever.
        game = ('local s = {update = function() return true end, render = function()\n'
                '  video.fill_rect(0, rect(0, 0, 8, 8), rgba(1, 0, 0, 1)) return true end}\n'
                'function game_init() video.init(64, 64, "lost") states.register("s", s) states.push("s") '
                'print("up") io.stdout:flush() end\n')
        with Game(game) as g:
            with harness.XServer("320x240x24") as x:
                env = dict(os.environ, ZORVEK_RESOURCES=g.res, ZORVEK_USER_DIR=g.user, ZORVEK_LOG_DIR=g.logs,
                           ALSOFT_DRIVERS="null", DISPLAY=x.display)
                p = subprocess.Popen([harness.BIN, "-frames", "1000000"], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                self.assertEqual(p.stdout.readline(), "up\n")
            try:
                p.communicate(timeout=30)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                    self.fail("the run went on after its display was gone")
        self.assertNotEqual(p.returncode, 0)

    def test_memory_statistics_reach_stderr_after_the_log(self):
        with Game("print('ok')") as g:
            r = g.run()
        self.assertTrue(r.log.rstrip().endswith("INFO: Log closed"), r.log)
        self.assertIn("INFO: Memory usage stats:\nINFO:  Total allocations: ", r.err)
        self.assertIn("INFO:  Peak dynamic memory usage: ", r.err)
        self.assertNotIn("Bytes still allocted", r.err)
        self.assertFalse(os.path.exists(os.path.join(g.res, "memory.txt")))

    def test_default_folders_follow_xdg(self):
        with Game("local f = io.open('probe.txt') print(f ~= nil)") as g:
            g.write("probe.txt", "x")
            env = {"XDG_DATA_HOME": os.path.join(g.root, "data"), "XDG_STATE_HOME": os.path.join(g.root, "state"),
                   "ZORVEK_USER_DIR": "", "ZORVEK_LOG_DIR": ""}
            r = g.run(extra_env=env)
            self.assertEqual(r.out, "true\n")  # the working directory is the resource folder
            # each game has its own folders, named by its identity (here the folder's name)
            self.assertTrue(os.path.isdir(os.path.join(g.root, "data", "zorvek", "Resources")))
            self.assertTrue(os.path.isfile(os.path.join(g.root, "state", "zorvek", "Resources", "zorvek.log")))


if __name__ == "__main__":
    unittest.main()
