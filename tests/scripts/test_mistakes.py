"""A newcomer's mistakes and what the engine says about them: the exit
status, standard error (what a person sees on the terminal), the log and
standard output, for each mistake in one table."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

MAIN = "kelpo_scripts/main.lua"


def png(width, height):
    path = os.path.join(harness.tempfile.gettempdir(), "zorvek-mistakes-%dx%d.png" % (width, height))
    pngio.write_png(path, width, height, pngio.solid(width, height, (10, 20, 30, 255)))
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


FX = "(mfx _\n  (effects _\n    (e boom)))\n"
PLAY = 'states.register("play", {update = %s, render = function() return true end})\nstates.push("play")\n'
TRACE = ["stack traceback:", "[C]: in function "]

# name: (main script, extra files, extra environment, exit status,
#        fragments of stderr in this order, fragments of the log in this
#        order, fragments of stdout, what neither stderr nor stdout may hold)
CASES = {
    "wrong texture path": (
        'video.init(32, 32, "m")\n\nlocal hero = tex.load("gfx/hero.png")\n', {}, {}, 1,
        ["ERROR: Unable to open file gfx/hero.png", "  called from %s:3" % MAIN, *TRACE, "'load'", "%s:3: in main chunk" % MAIN],
        ["ERROR: Unable to open file gfx/hero.png", "  called from %s:3" % MAIN, "stack traceback:"], [], []),
    "wrong texture path in a state's update": (
        PLAY % 'function(dt)\n  tex.load("gfx/enemy.png")\nend', {}, {}, 1,
        ["ERROR: Unable to open file gfx/enemy.png", "  called from %s:2" % MAIN, *TRACE, "'load'",
         "%s:2: in function <%s:1>" % (MAIN, MAIN)],
        ["ERROR: Unable to open file gfx/enemy.png", "  called from %s:2" % MAIN], [], ["PANIC"]),
    "wrong sound path": (
        'sound.init()\nlocal function load() local s = sound.load_sample("sfx/jump.wav") return s end\nload()\n', {}, {}, 1,
        ["ERROR: Unable to open file sfx/jump.wav", "  called from %s:2" % MAIN, *TRACE,
         "%s:2: in function 'load'" % MAIN, "%s:3: in main chunk" % MAIN],
        ["ERROR: Unable to open file sfx/jump.wav", "  called from %s:2" % MAIN], [], []),
    "wrong font path": (
        'function game_init()\n  font.load("fonts/title.bft")\nend\n', {}, {}, 1,
        ["ERROR: Unable to open file fonts/title.bft", "  called from %s:2" % MAIN, *TRACE],
        ["ERROR: Unable to open file fonts/title.bft", "  called from %s:2" % MAIN], [], ["PANIC"]),
    "misspelled effect name": (
        'sound.init()\nmfx.init("fx.mml")\nmfx.trigger("bom")\nmfx.close()\nsound.close()\n', {"fx.mml": FX}, {}, 0,
        ["WARNING: mfx: no effect named bom"], ["WARNING: mfx: no effect named bom"], [], ["ERROR"]),
    "keyval.get before keyval.init": (
        'local best = keyval.get("best", 0)\n', {}, {}, 1,
        ["WARNING: error in lua script:\nkeyval.get called before keyval.init"],
        ["WARNING: error in lua script:\nkeyval.get called before keyval.init"],
        ["An error occured:\nkeyval.get called before keyval.init"], ["keyval_get_float", "ERROR"]),
    "particles.spawn before particles.init": (
        'function game_init()\n  particles.spawn("smoke", vec2(1, 2))\nend\n', {}, {}, 1,
        ["PANIC: unprotected error in call to Lua API (particles.spawn called before particles.init)", *TRACE,
         "'spawn'", "%s:2: in function <%s:1>" % (MAIN, MAIN)],
        ["ERROR: PANIC: unprotected error in call to Lua API (particles.spawn called before particles.init)"], [],
        ["non-existing"]),
    "error inside update": (
        PLAY % 'function(dt)\n  local player = nil\n  return player.x > 0\nend', {}, {}, 1,
        ["PANIC: unprotected error in call to Lua API (%s:3: attempt to index local 'player' (a nil value))" % MAIN,
         "stack traceback:", "%s:3: in function <%s:1>" % (MAIN, MAIN)],
        ["ERROR: PANIC: unprotected error in call to Lua API (%s:3: attempt to index local 'player'" % MAIN,
         "stack traceback:", "%s:3:" % MAIN], [], []),
    "error inside game_init": (
        'function game_init()\n  error("no level file")\nend\nfunction game_close() print("closed") end\n', {}, {}, 1,
        ["PANIC: unprotected error in call to Lua API (%s:2: no level file)" % MAIN, *TRACE, "'error'",
         "%s:2: in function <%s:1>" % (MAIN, MAIN)],
        ["ERROR: PANIC: unprotected error in call to Lua API (%s:2: no level file)" % MAIN], [], []),
    # Compiled code on LuaJIT runs out of stack: the handler must still
    # have room to name the place and what the engine was running.
    "endless recursion in game_init": (
        'function game_init()\n  local function f(n) return 1 + f(n + 1) end\n  f(1)\nend\n', {}, {}, 1,
        ["PANIC: unprotected error in call to Lua API (%s:2: stack overflow)" % MAIN, "while running game_init",
         "stack traceback:", "%s:2: in function 'f'" % MAIN],
        ["ERROR: PANIC: unprotected error in call to Lua API (%s:2: stack overflow)" % MAIN], [],
        ["error in error handling"]),
    "endless recursion in a state's update": (
        'local function f(n) return 1 + f(n + 1) end\nfor i = 1, 100 do pcall(f, 1) end\n' + PLAY % 'function(dt)\n'
        '  f(1)\nend', {}, {}, 1,
        ["PANIC: unprotected error in call to Lua API (%s:1: stack overflow)" % MAIN,
         'while running callback update of state "play"', "stack traceback:", "%s:1: in function 'f'" % MAIN],
        ["ERROR: PANIC: unprotected error in call to Lua API (%s:1: stack overflow)" % MAIN], [],
        ["error in error handling"]),
    "syntax error in main.lua": (
        'function game_init() print("init ran") end\nlocal x = = 1\n', {}, {}, 1,
        ["WARNING: error in lua script:\n%s:2: unexpected symbol near '='" % MAIN,
         "WARNING: Entering main loop with empty state stack"],
        ["WARNING: error in lua script:\n%s:2: unexpected symbol" % MAIN],
        ["An error occured:\n%s:2: unexpected symbol near '='" % MAIN], ["init ran"]),
    "update returning nothing": (
        PLAY % 'function(dt) end', {}, {}, 0,
        ["WARNING: State play: update returned nothing, so the game ends; it must return true to keep running"],
        ["WARNING: State play: update returned nothing"], [], ["ERROR"]),
    "no resource folder": (
        "print('never')", {}, {"ZORVEK_RESOURCES": "/nonexistent/zorvek-game"}, 1,
        ["No resource folder found. Looked in:\n  /nonexistent/zorvek-game (ZORVEK_RESOURCES)",
         "zorvek DIR", "ERROR: Something horrible happened while trying to figure outwhere bundle resources are kept!"],
        ["ERROR: Something horrible happened"], [], []),
    "100x50 PNG loads": (
        'video.init(32, 32, "m")\nlocal t = tex.load("wide.png")\nprint(tex.size(t)[1], tex.size(t)[2])\ntex.free(t)\n'
        'video.close()\n', {"wide.png": png(100, 50)}, {}, 0, [], [], ["100\t50\n"], ["ERROR", "power of 2"]),
    "truncated PNG": (
        'video.init(32, 32, "m")\nlocal t = tex.load("wide.png")\n', {"wide.png": png(100, 50)[:60]}, {}, 1,
        ["ERROR: wide.png: the image file could not be decoded", "  called from %s:2" % MAIN],
        ["ERROR: wide.png: the image file could not be decoded"], [], ["power of 2"]),
    "a colour name where the tint goes": (
        'function game_init()\n  video.init(32, 32, "m")\n  local hero = tex.load("hero.png")\n'
        '  video.draw_rect_centered(hero, 1, vec2(16, 16), 0, 1, "red")\nend\n', {"hero.png": png(4, 4)}, {}, 1,
        ["PANIC: unprotected error in call to Lua API (%s:4: bad argument provided to video.draw_rect_centered: "
         "argument 6 must be a colour, got string)" % MAIN, *TRACE, "'draw_rect_centered'",
         "%s:4: in function <%s:1>" % (MAIN, MAIN)],
        ["ERROR: PANIC: unprotected error in call to Lua API (%s:4: bad argument provided to video.draw_rect_centered"
         % MAIN], [], ["fastdraw"]),
    "misspelled sprite name": (
        'video.init(32, 32, "m")\nsprsheet.init("sheet.mml")\nsprsheet.draw_centered("haro", 0, vec2(16, 16))\n',
        {"sheet.mml": '(sprsheet _\n  (img hero (tex hero.png) (src 0,0,4,4))\n  (preload "hero"))\n',
         "hero.png": png(4, 4)}, {}, 1,
        ["ERROR: Sprite haro does not exist", "  called from %s:3" % MAIN, *TRACE, "'draw_centered'"],
        ["ERROR: Sprite haro does not exist", "  called from %s:3" % MAIN], [], ["fastdraw"]),
    "texture loaded before video.init": (
        'local t = tex.load("wide.png")\n', {"wide.png": png(100, 50)}, {}, 1,
        ["ERROR: Texture wide.png used before video.init", "  called from %s:1" % MAIN],
        ["ERROR: Texture wide.png used before video.init"], [], []),
}


class MistakesTest(harness.unittest.TestCase):
    def assert_in_order(self, text, fragments, what):
        pos = 0
        for frag in fragments:
            found = text.find(frag, pos)
            self.assertGreaterEqual(found, 0, "%s lacks %r after position %d:\n%s" % (what, frag, pos, text))
            pos = found + len(frag)

    def test_mistakes(self):
        for name, (script, files, env, rc, err, log, out, not_err) in CASES.items():
            with self.subTest(name):
                with harness.Game(script, files) as g:
                    r = g.run(extra_env=env)
                    dump = os.path.exists(os.path.join(g.logs, "memory.txt"))
                self.assertEqual(r.rc, rc, r.out + r.err)
                self.assert_in_order(r.err, err, "stderr")
                self.assert_in_order(r.log, log, "the log")
                self.assert_in_order(r.out, out, "stdout")
                for frag in not_err:
                    self.assertNotIn(frag, r.err + r.out)
                self.assertFalse(dump, "no run here leaks")

    def test_leak_dump_goes_to_the_log_folder(self):
        # sound and mfx left open: their blocks are still allocated at exit
        with harness.Game('sound.init()\nmfx.init("fx.mml")\n', {"fx.mml": FX}) as g:
            r = g.run()
            self.assertEqual(r.rc, 0, r.err)
            self.assertIn("INFO:  Dumping allocations info to memory.txt", r.err)
            self.assertTrue(os.path.isfile(os.path.join(g.logs, "memory.txt")))
            self.assertFalse(os.path.exists(os.path.join(g.res, "memory.txt")))
            self.assertFalse(os.path.exists(os.path.join(g.user, "memory.txt")))


if __name__ == "__main__":
    harness.main()
