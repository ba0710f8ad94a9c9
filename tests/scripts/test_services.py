"""Collision world, key-value store and localization through the real executable."""
import os
import signal
import subprocess
import time
import unittest

import harness
from lua_cases import run_cases

COLDET_SETUP = r"""
local w = coldet.init(32)
local a = coldet.new_circle(w, vec2(10, 10), 5, 1, "a")
local b = coldet.new_circle(w, vec2(20, 10), 5, 3, "b")   -- touches a exactly
local c = coldet.new_aabb(w, rect(24, 0, 40, 12), 2, "c")  -- overlaps b; shares no mask bit with a
local far = coldet.new_aabb(w, rect(100, 100, 110, 120))
local function sorted(list) table.sort(list); return table.concat(list, ",") end
local function pair_names(world)
  local out = {}
  coldet.process(world, function(x, y)
    local p = {cdobj.userdata(x), cdobj.userdata(y)}
    table.sort(p)
    out[#out + 1] = table.concat(p, "-")
  end)
  return sorted(out)
end
local function found(world, ...)
  local out = {}
  local args = {...}
  args[#args + 1] = function(o) out[#out + 1] = tostring(cdobj.userdata(o)) end
  local n = coldet.query_circle(world, unpack(args))
  return n, sorted(out)
end
local function found_box(world, ...)
  local out = {}
  local args = {...}
  args[#args + 1] = function(o) out[#out + 1] = tostring(cdobj.userdata(o)) end
  local n = coldet.query_aabb(world, unpack(args))
  return n, sorted(out)
end
local s = coldet.init(32)   -- scratch world
local function row(world, n)  -- n circles in a row, each touching the next
  local objs = {}
  for i = 1, n do objs[i] = coldet.new_circle(world, vec2(i * 8, 50), 4, 1, i) end
  return objs
end
"""

COLDET_CASES = [
    # pairs: once each, masks respected, touching counts
    ("pair_names(w)", "ok:a-b,b-c"),
    ("pair_names(w)", "ok:a-b,b-c"),
    # queries
    ("coldet.query_circle(w, vec2(0, 0), 100)", "ok:3"),
    ("found(w, vec2(0, 0), 100)", "ok:3|a,b,c"),
    ("found(w, vec2(15, 10), 1, 2)", "ok:1|b"),
    ("coldet.query_circle(w, vec2(10, 10), 1, 1)", "err:attempt to call a number value"),
    ("coldet.query_circle(w, vec2(500, 500), 1, 1)", "ok:0"),
    ("coldet.query_aabb(w, rect(0, 0, 50, 50))", "ok:3"),
    ("found_box(w, rect(99, 99, 101, 101))", "ok:1|nil"),
    ("found_box(w, rect(0, 0, 50, 50), 2)", "ok:2|b,c"),
    ("coldet.query_circle(w, vec2(10, 10), 1, function() error('boom', 0) end)", "err:boom"),
    ("coldet.process(w, function() error('in process', 0) end)", "err:in process"),
    # casts: contact point and object, a single result on a miss
    ("(function() local p, o = coldet.cast_segment(w, vec2(-50, 10), vec2(200, 10)); "
     "return p.x, p.y, cdobj.userdata(o) end)()", "ok:5|10|a"),
    ("(function() local p, o = coldet.cast_segment(w, vec2(10, 10), vec2(10, 100)); "
     "return p.x, p.y, cdobj.userdata(o) end)()", "ok:10|10|a"),
    ("(function() local p, o = coldet.cast_segment(w, vec2(-50, 10), vec2(200, 10), 2); "
     "return p.x, cdobj.userdata(o) end)()", "ok:15|b"),
    ("select('#', coldet.cast_segment(w, vec2(0, 500), vec2(100, 500)))", "ok:1"),
    # objects
    ("cdobj.is_circle(a), cdobj.is_aabb(a), cdobj.is_circle(far), cdobj.is_aabb(far)", "ok:true|false|false|true"),
    ("cdobj.size(a)", "ok:5"),
    ("cdobj.size(far)", "ok:10|20"),
    ("tostring(cdobj.rect(coldet.new_circle(s, vec2(10, 20), 5)))",
     "ok:rect(5.000000, 15.000000, 15.000000, 25.000000)"),
    ("tostring(cdobj.rect(far)), tostring(cdobj.pos(far))",
     "ok:rect(100.000000, 100.000000, 110.000000, 120.000000)|vec2(100.000000, 100.000000)"),
    ("cdobj.mask(far), cdobj.mask(b), cdobj.mask(coldet.new_circle(s, vec2(0, 0), 1, nil, 'v'))",
     "ok:4294967295|3|4294967295"),
    ("(function() local o = coldet.new_circle(s, vec2(0, 0), 1); cdobj.set_mask(o, -1); local m1 = cdobj.mask(o); "
     "cdobj.set_mask(o, 4294967301); return m1, cdobj.mask(o) end)()", "ok:4294967295|5"),
    ("(function() local o = coldet.new_circle(s, vec2(0, 0), 1, 1, 'v'); local t = {x = 1}; "
     "cdobj.set_userdata(o, t); local same = cdobj.userdata(o) == t; cdobj.set_userdata(o, nil); "
     "return same, cdobj.userdata(o) end)()", "ok:true|nil"),
    ("(function() local x, y; coldet.query_circle(w, vec2(10, 10), 1, function(o) x = o end); "
     "coldet.query_circle(w, vec2(10, 10), 1, function(o) y = o end); "
     "return x == y, cdobj.userdata(x) == cdobj.userdata(y) end)()", "ok:false|true"),
    # movement: the second request replaces the first; set_pos and set_size
    ("(function() local o = coldet.new_circle(s, vec2(1000, 1000), 4, 1, 'm'); cdobj.move(o, vec2(50, 0)); "
     "cdobj.move(o, vec2(5, 0)); coldet.process(s); local p = cdobj.pos(o); "
     "return p.x, p.y, select(2, found(s, vec2(1005, 1000), 1, 1)) end)()", "ok:1005|1000|m"),
    ("(function() local o = coldet.new_aabb(s, rect(2000, 0, 2010, 10), 1, 'p'); cdobj.set_pos(o, vec2(3000, 0)); "
     "cdobj.set_size(o, 4); local w1, h1 = cdobj.size(o); cdobj.set_size(o, 6, 8); coldet.process(s); "
     "local w2, h2 = cdobj.size(o); return w1, h1, w2, h2, select(2, found(s, vec2(3005, 7), 1, 1)) end)()",
     "ok:4|10|6|8|p"),
    ("cdobj.set_pos(far, 5)", "err@:bad second arg to cdobj.set_pos: argument 2 must be a vec2, got 5"),
    ("cdobj.move(far, {1, 2, 3})", "err@:bad second arg to cdobj.move: argument 2 must be a vec2, got table"),
    ("cdobj.set_size(far, 1, 2, 3)", "err@:bad args to cdobj.set_size: got 4, expected 2 or 3"),
    ("cdobj.set_size(far)", "err@:bad args to cdobj.set_size: got 1, expected 2 or 3"),
    # argument rules
    ("coldet.init(32, 100)", "err@:bad args to coldet.init: got 2, expected 1 or 3"),
    ("coldet.init(30, 40, 0)", "err@:bad args to coldet.init: cell size 30 with wrap size 40 x 0 makes no world"),
    ("coldet.init(0)", "err@:bad args to coldet.init: cell size 0 with wrap size 0 x 0 makes no world"),
    ("coldet.init(32, 81.666, 169.5)",
     "err@:bad args to coldet.init: cell size 32 with wrap size 81.666 x 169.5 makes no world"),
    ("coldet.init(1e-7, 640, 0)", "err@:bad args to coldet.init: cell size 1e-07 with wrap size 640 x 0 makes no world"),
    ("coldet.new_circle(s, vec2(0, 0))", "err@:bad args to coldet.new_circle: got 2, expected 3 to 5"),
    ("coldet.new_circle(s, 5, 1)", "err@:bad args to coldet.new_circle: argument 2 must be a vec2, got 5"),
    ("coldet.new_circle(s, vec2(0, 0), 1, 1, 'x', 'y')", "err@:bad args to coldet.new_circle: got 6, expected 3 to 5"),
    ("coldet.new_aabb(s, vec2(0, 0))", "err@:bad args to coldet.new_aabb: argument 2 must be a rect, got vec2"),
    ("coldet.new_aabb(s)", "err@:bad args to coldet.new_aabb: got 1, expected 2 to 4"),
    ("coldet.query_circle(s, vec2(0, 0))", "err@:bad args to coldet.query_circle: got 2, expected 3 to 5"),
    ("coldet.query_circle(s, rect(0, 0, 1, 1), 5)", "err@:bad args to coldet.query_circle: argument 2 must be a vec2, got rect"),
    ("coldet.query_aabb(s, vec2(0, 0))", "err@:bad args to coldet.query_aabb: argument 2 must be a rect, got vec2"),
    ("coldet.query_aabb(s)", "err@:bad args to coldet.query_aabb: got 1, expected 2 to 4"),
    ("coldet.cast_segment(s, vec2(0, 0))", "err@:bad args to coldet.cast_segment: got 2, expected 3 or 4"),
    ("coldet.cast_segment(s, vec2(0, 0), 5)", "err@:bad args to coldet.cast_segment: argument 3 must be a vec2, got 5"),
    ("coldet.process()", "err@:bad args to coldet.process: got 0, expected 1 or 2"),
    ("coldet.process(s, print, 1)", "err@:bad args to coldet.process: got 3, expected 1 or 2"),
    ("select(2, pcall(coldet.process, 5)):find('_CDWorld.mt expected', 1, true) ~= nil", "ok:true"),
    ("select(2, pcall(cdobj.pos, w))", "ok:bad handle provided to cdobj.pos: argument 1 must be a cdobj, got userdata"),
    # removal: stale handles raise, the rest of the world carries on
    ("(function() local o = coldet.new_circle(s, vec2(0, 0), 1); coldet.remove(s, o); return cdobj.pos(o) end)()",
     "err@:bad handle provided to cdobj.pos: cdobj 10 was freed"),
    ("(function() local o = coldet.new_circle(s, vec2(0, 0), 1); coldet.remove(s, o); coldet.remove(s, o) end)()",
     "err@:bad handle provided to coldet.remove: cdobj 10 was freed"),
    ("coldet.remove(s, a)", "err:cdobj does not belong to this coldet world"),
    # callbacks that remove the pair they are given and create new objects
    ("(function() local r = coldet.init(32); row(r, 10); local calls = 0; "
     "coldet.process(r, function(x, y) calls = calls + 1; coldet.remove(r, x); coldet.remove(r, y); "
     "coldet.new_circle(r, vec2(500, 500), 1, 1, 'new') end); "
     "local left = coldet.query_aabb(r, rect(0, 0, 100, 100)); local made = coldet.query_circle(r, vec2(500, 500), 2); "
     "coldet.close(r); return calls > 0, left == 10 - 2 * calls, made == calls end)()", "ok:true|true|true"),
    ("(function() local r = coldet.init(32); row(r, 10); local seen = 0; "
     "coldet.query_circle(r, vec2(40, 50), 100, function(o) seen = seen + 1; coldet.remove(r, o) end); "
     "local after = coldet.query_circle(r, vec2(40, 50), 100); coldet.close(r); return seen, after end)()", "ok:10|0"),
    # closing inside a callback, twice, and using what was closed
    ("(function() local r = coldet.init(32); local objs = row(r, 6); local calls = 0; "
     "coldet.process(r, function() calls = calls + 1; coldet.close(r) end); coldet.close(r); "
     "return calls, select(2, pcall(coldet.process, r)), select(2, pcall(cdobj.pos, objs[1])) end)()",
     "ok:1|coldet world used after coldet.close|bad handle provided to cdobj.pos: cdobj 14 was freed"),
    # a wrapped world: an object leaving one edge appears at the other
    ("(function() local r = coldet.init(32, 320, 0); local o = coldet.new_circle(r, vec2(310, 50), 4, 1, 'o'); "
     "cdobj.move(o, vec2(20, 0)); coldet.process(r); local x = cdobj.pos(o).x; "
     "coldet.new_circle(r, vec2(318, 50), 4, 1, 'edge'); "
     "local n, names = found(r, vec2(0, 50), 4); coldet.close(r); return x, n, names end)()", "ok:10|1|edge"),
]

KEYVAL_CASES = [
    ("keyval.get('n', 5)", "ok:5"),
    ("(function() keyval.set('n', 3); return keyval.get('n', 5), keyval.get('n', 'x') end)()", "ok:3|3.000000"),
    ("(function() keyval.set('f', false); return keyval.get('f', true), keyval.get('f', 'x') end)()", "ok:false|"),
    ("(function() keyval.set('t', true); return keyval.get('t', false), keyval.get('t', 'x') end)()", "ok:true|1"),
    ("(function() keyval.set('s', '12'); return keyval.get('s', 'x') end)()", "ok:12.000000"),
    ("(function() keyval.set('big', 16777217); return keyval.get('big', 0) end)()", "ok:16777216"),
    ("(function() keyval.set('str', 'hello world'); return keyval.get('str', 'd'), keyval.get('str', 1) end)()",
     "ok:hello world|0"),
    ("keyval.get('n')",
     "err@:bad keyval.get default value type: argument 2 must be a number, boolean or string, got no value"),
    ("keyval.get('n', {})",
     "err@:bad keyval.get default value type: argument 2 must be a number, boolean or string, got table"),
    ("keyval.set('n', {})", "err@:bad keyval.set value type: argument 2 must be a number, boolean or string, got table"),
    ("keyval.set('n', nil)", "err@:bad keyval.set value type: argument 2 must be a number, boolean or string, got nil"),
    ("(function() keyval.wipe(); return keyval.get('n', 7), keyval.get('str', 'gone') end)()", "ok:7|gone"),
]

STORE_WRITE = r"""
keyval.init("store.db")
for i = 1, 100 do keyval.set("num" .. i, i * 1.5) end
for i = 1, 20 do keyval.set("text" .. i, "value " .. i) end
keyval.set("flag", true)
keyval.set("off", false)
keyval.set("num7", "replaced")
keyval.close()
"""

STORE_READ = r"""
keyval.init("store.db")
local bad = 0
for i = 1, 100 do
  if i ~= 7 and keyval.get("num" .. i, -1) ~= i * 1.5 then bad = bad + 1 end
end
for i = 1, 20 do
  if keyval.get("text" .. i, "") ~= "value " .. i then bad = bad + 1 end
end
print("bad", bad, keyval.get("num7", ""), keyval.get("flag", false), keyval.get("off", true), keyval.get("absent", "dflt"))
keyval.set("second", "run")
keyval.close()
"""

# Keeps writing a store, going on from where the last run's file ends;
# "count" is set after every key, so a file holds k1 .. k<count> whenever it
# was written.
STORE_FOREVER = r"""
keyval.init("big.db")
local pad = string.rep("x", 4000)
local i = keyval.get("count", 0)
while true do
  i = i + 1
  keyval.set("k" .. i, pad .. i)
  keyval.set("count", i)
end
"""

STORE_CHECK = r"""
keyval.init("big.db")
local n = keyval.get("count", 0)
local pad = string.rep("x", 4000)
local bad = 0
for i = 1, n do
  if keyval.get("k" .. i, "") ~= pad .. i then bad = bad + 1 end
end
print("count", n, "bad", bad)
"""


class ColdetScripts(unittest.TestCase):
    def test_world_objects_callbacks_and_errors(self):
        run = run_cases(self, COLDET_CASES, setup=COLDET_SETUP)
        self.assertNotIn("ERROR", run.log)

    def test_removed_object_stays_stale_once_every_object_is_gone(self):
        # The table's memory goes with the last object; the handle of
        # before must not name the next object put in its slot.
        with harness.Game(r"""
local w = coldet.init(32)
local a = coldet.new_circle(w, vec2(1, 2), 3)
coldet.remove(w, a)
local b = coldet.new_circle(w, vec2(100, 200), 3)
print(pcall(cdobj.pos, a))
coldet.close(w)
""") as g:
            r = g.run()
        self.assertEqual(r.out.strip(), "false\tbad handle provided to cdobj.pos: cdobj 0 was freed")


class KeyvalScripts(unittest.TestCase):
    def test_values_and_type_rules(self):
        run_cases(self, KEYVAL_CASES, setup='keyval.init("cases.db")\n')

    def test_store_survives_two_runs(self):
        with harness.Game(STORE_WRITE) as game:
            first = game.run()
            self.assertEqual(first.rc, 0, first.err + first.out)
            self.assertIn("INFO: keyval db flushed in ", first.log)
            self.assertTrue(os.path.exists(os.path.join(game.user, "store.db")))
            game.write("kelpo_scripts/main.lua", STORE_READ)
            second = game.run()
            self.assertEqual(second.rc, 0, second.err + second.out)
            self.assertIn("bad\t0\treplaced\ttrue\tfalse\tdflt", second.out)
            third = game.run()
            self.assertIn("bad\t0\treplaced", third.out)

    def test_kill_during_flush_leaves_a_loadable_store(self):
        with harness.Game(STORE_FOREVER) as game:
            env = dict(os.environ, ZORVEK_RESOURCES=game.res, ZORVEK_USER_DIR=game.user, ZORVEK_LOG_DIR=game.logs,
                       ALSOFT_DRIVERS="null")
            store = os.path.join(game.user, "big.db")
            temp = os.path.join(game.user, ".big.db.tmp")
            counts = []
            for attempt in range(3):
                # A slow (sanitized) engine may be killed between two flushes;
                # that store must load too, and the kill is tried again.
                for _ in range(5):
                    proc = subprocess.Popen([harness.BIN], env=env, cwd=game.root, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
                    try:
                        # Wait for a committed store, then for the next flush to
                        # be under way, and kill the writer in the middle of it.
                        deadline = time.time() + 60
                        started = os.path.getmtime(store) if os.path.exists(store) else 0
                        while time.time() < deadline and not (
                                os.path.exists(store) and os.path.getmtime(store) > started and os.path.exists(temp)):
                            time.sleep(0.002)
                        mid_flush = os.path.exists(temp)
                        proc.send_signal(signal.SIGKILL)
                        proc.wait(timeout=30)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                    if mid_flush:
                        break
                self.assertTrue(mid_flush, "no flush was caught in progress")
                game.write("kelpo_scripts/main.lua", STORE_CHECK)
                check = game.run()
                game.write("kelpo_scripts/main.lua", STORE_FOREVER)
                self.assertEqual(check.rc, 0, check.err + check.log)
                fields = check.out.split()
                self.assertEqual(fields[0], "count", check.out)
                self.assertEqual(fields[3], "0", check.out)
                counts.append(int(fields[1]))
            self.assertGreater(counts[0], 0)
            # Every run went on from the store the killed one left.
            self.assertLess(counts[0], counts[1])
            self.assertLess(counts[1], counts[2])


class FoldersWhereFilesAre(unittest.TestCase):
    """A folder in the user folder under a name the game reads or writes."""

    def test_write_onto_a_folder_names_the_file_and_leaves_nothing(self):
        with harness.Game('file.write("x/blocked", "text")\nprint("not reached")\n') as game:
            os.makedirs(os.path.join(game.user, "blocked"))
            run = game.run()
            self.assertIn("ERROR: Unable to open file x/blocked for writing", run.log)
            self.assertNotIn("not reached", run.out)
            self.assertEqual(sorted(os.listdir(game.user)), ["blocked"])

    def test_store_named_like_a_folder_starts_empty_and_cannot_be_written(self):
        script = 'keyval.init("kv.db")\nprint("got", keyval.get("k", "none"))\nkeyval.set("k", "v")\nkeyval.flush()\n'
        with harness.Game(script) as game:
            os.makedirs(os.path.join(game.user, "kv.db"))
            run = game.run()
            self.assertIn("got\tnone", run.out)
            self.assertIn("ERROR: Unable to open file kv.db for writing", run.log)
            self.assertEqual(sorted(os.listdir(game.user)), ["kv.db"])


class LocScripts(unittest.TestCase):
    def test_collect_translate_and_merge(self):
        script = r"""
        print(loc.str("before init"))
        loc.init("any/path.loc", false)
        print(loc.str("Hello"), loc.str("Hello"), loc.str("Quit game"))
        loc.select("fr.loc")
        print(loc.str("Hello"), loc.str("Untranslated"))
        loc.select("base")
        print(loc.str("Hello"))
        loc.close()
        """
        files = {"fr.loc": "( lang fr\n    ( Hello Bonjour )\n)\n"}
        with harness.Game(script, files) as game:
            run = game.run()
            self.assertEqual(run.rc, 0, run.err + run.out)
            self.assertEqual(run.out.splitlines()[:4],
                             ["before init", "Hello\tHello\tQuit game", "Bonjour\tUntranslated", "Hello"])
            self.assertEqual(1, run.log.count('WARNING: Can\'t translate string "Untranslated"'))
            base = run.user_file("base.loc")
            self.assertTrue(base.startswith("( lang base\n"), base)
            for s in ["( Hello Hello )", '( "Quit game" "Quit game" )', "( Untranslated Untranslated )"]:
                self.assertIn(s, base)
            self.assertNotIn("before init", base)
            # A second run adds nothing new: the file stays as it was.
            again = game.run()
            self.assertEqual(again.rc, 0)
            self.assertEqual(base, again.user_file("base.loc"))


if __name__ == "__main__":
    harness.main()
