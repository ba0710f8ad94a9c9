"""The script profiler's report ("-profile"), read from standard output.

Counts and the order of each table are checked; times only where a
function spins for a known least time, so a time that was never charged
(an activation left open) shows as a plain miss.
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness
from harness import Game  # noqa: E402

LONG = "n" * 300

SPIN = r"""
local function spin(ms)
  local t0 = os.clock()
  while os.clock() - t0 < ms / 1000 do end
end
"""

GAME = SPIN + r"""

function fact(n)
  if n <= 1 then return 1 end
  return n * fact(n - 1)
end

function count_down(n)
  if n == 0 then return "done" end
  return count_down(n - 1)
end

-- victim is left by an error, then reached through a tail call whose
-- callee calls further, then called plainly: every activation must end.
function victim(fail)
  spin(60)
  if fail then error("boom") end
  return 1
end
function tail_to_victim() return victim(false) end
function thrower() victim(true) end

function big_alloc()
  keep = {}
  for i = 1, 20000 do keep[i] = {i, i, i} end
end

local t = {}
t.LONGNAME = function() return 1 end

for i = 1, 25 do
  _G["f" .. i] = loadstring("return function() return " .. i .. " end")()
end

function run_all()
  for k = 1, 2 do fact(5) end
  print("tail", count_down(3))
  for k = 1, 3 do print("pcall", pcall(thrower)) end
  tail_to_victim()
  victim(false)
  big_alloc()
  t.LONGNAME()
  local arr = {}
  for i = 1, 50 do arr[i] = (i * 37) % 50 end
  table.sort(arr, function(a, b) return a < b end)
  local co = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(fact(3)) end end)
  co() co()
  for i = 1, 25 do
    local f = _G["f" .. i]
    for k = 1, 1000 + i do f() end
  end
end
run_all()
""".replace("LONGNAME", LONG)



def at(text, script=GAME):
    """The location "file:line" of the script line that holds text."""
    return "kelpo_scripts/main.lua:%d" % (script.splitlines().index(
        next(l for l in script.splitlines() if text in l)) + 1)


LINE = re.compile(r"^(.*?:\d+) (.+?) \t\t (\S+)$")


def tables(out):
    """{"time": [(location, name, value)], "mem": [...], "calls": [...]}."""
    result, cur = {}, None
    for line in out.splitlines():
        m = re.match(r"^Top 20 (\w+):$", line)
        if m:
            cur = result.setdefault(m.group(1), [])
        elif line == "-----":
            cur = None
        elif cur is not None:
            lm = LINE.match(line)
            assert lm, repr(line)
            v = lm.group(3)
            cur.append((lm.group(1), lm.group(2), float(v[:-2]) if v.endswith("ms") else int(v)))
    return result


class ProfilerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with Game(GAME) as g:
            cls.r = g.run(["-profile"])
        cls.t = tables(cls.r.out)

    def test_report_has_three_ordered_tables_of_twenty(self):
        self.assertEqual(self.r.rc, 0, self.r.err)
        self.assertEqual(list(self.t), ["time", "mem", "calls"], self.r.out)
        for name, rows in self.t.items():
            self.assertEqual(len(rows), 20, name)
            values = [v for _, _, v in rows]
            self.assertEqual(values, sorted(values, reverse=True), name)

    def test_calls(self):
        # f25 .. f6 are the 20 most called, each 1000 + i times
        rows = self.t["calls"]
        self.assertEqual([n for _, n, _ in rows], ["f"] * 20)
        self.assertEqual([v for _, _, v in rows], [1000 + i for i in range(25, 5, -1)])
        self.assertEqual(rows[0][0], '[string "return function() return 25 end"]:1')

    def test_counts_of_recursion_tail_calls_errors_and_names(self):
        # Without "-profile" nothing is printed; with it, run again with
        # the f functions left out so the rest fits in the tables.
        script = GAME.replace("for k = 1, 1000 + i do f() end", "")
        script = script.replace("for i = 1, 25 do\n  _G[", "for i = 1, 0 do\n  _G[")
        with Game(script) as g:
            plain = g.run()
            r = g.run(["-profile"])
        self.assertEqual(r.rc, 0, r.err)
        self.assertNotIn("Top 20", plain.out)
        self.assertIn("pcall\tfalse\t%s: boom" % at('error("boom")'), r.out)
        t = tables(r.out)
        calls = {(loc, n): v for loc, n, v in t["calls"]}
        sets = {k: {(loc, n) for loc, n, _ in rows} for k, rows in t.items()}
        self.assertEqual(sets["time"], sets["calls"])
        self.assertEqual(sets["mem"], sets["calls"])
        # fact: 2 x 5 calls at top level plus 2 x 3 in the coroutine
        self.assertEqual(calls[(at("function fact"), "fact")], 16)
        self.assertEqual(calls[(at("function count_down"), "count_down")], 4)
        # LuaJIT names a tail-called function after the caller it replaced
        tail_name = "tail_to_victim" if harness.interpreter() == "LuaJIT" else "victim"
        victim_calls = calls[(at("function victim"), "victim")] + (calls[(at("function victim"), tail_name)]
                                                                  if tail_name != "victim" else 0)
        self.assertEqual(victim_calls, 5)
        self.assertEqual(calls[(at("function thrower"), "?")], 3)  # called by pcall: no name
        self.assertEqual(calls[(at("function tail_to_victim"), "tail_to_victim")], 1)
        self.assertEqual(calls[(at("local function spin"), "spin")], 5)
        self.assertEqual(calls[(at("t.n"), LONG)], 1)
        self.assertGreater(calls[(at("table.sort"), "?")], 50)  # the comparator
        self.assertEqual(calls[(at("function run_all"), "run_all")], 1)
        # no C function, no main chunk
        self.assertFalse([k for k in calls if k[0].startswith("[C]") or k[0].endswith(":0")], calls)
        # every activation of victim was charged: 5 x 60 ms of spinning
        time = {(loc, n): v for loc, n, v in t["time"]}
        victim_time = time[(at("function victim"), "victim")] + (time[(at("function victim"), tail_name)]
                                                                 if tail_name != "victim" else 0)
        self.assertGreaterEqual(victim_time, 290)
        self.assertGreaterEqual(time[(at("function run_all"), "run_all")], time[(at("function victim"), "victim")])
        self.assertEqual(t["time"][0][1], "run_all")
        mem = {(loc, n): v for loc, n, v in t["mem"]}
        self.assertGreater(mem[(at("function big_alloc"), "big_alloc")], 500)

    def test_a_coroutine_killed_by_an_error_ends_its_activations(self):
        # co_victim dies with its coroutine; it must not stay open through
        # the long spin that follows (it would then outlast late_work).
        script = SPIN + r"""
function co_victim(fail) spin(20) if fail then error("in coroutine") end end
function late_work() spin(300) end
print(coroutine.resume(coroutine.create(function() co_victim(true) end)))
print(pcall(coroutine.wrap(function() co_victim(true) end)))
co_victim(false)
late_work()
"""
        with Game(script) as g:
            r = g.run(["-profile"])
        self.assertEqual(r.rc, 0, r.err)
        t = tables(r.out)
        calls = {n: v for _, n, v in t["calls"]}
        time = {n: v for _, n, v in t["time"]}
        self.assertEqual(calls["co_victim"], 3)
        self.assertGreaterEqual(time["co_victim"], 55)
        self.assertLess(time["co_victim"], time["late_work"] / 2)

    def test_a_function_that_ended_in_a_tail_call_stops_its_clock(self):
        # t_lua tail-calls a script function, t_c a C function; each then
        # returns to outer, whose later call to late_work must not be
        # charged to either.
        script = SPIN + r"""
function callee() spin(20) return 1 end
function t_lua() return callee() end
function t_c() spin(20) local x = callee() return tostring(x) end
function late_work() spin(150) end
function outer() t_lua() local a = 1 late_work() t_c() local b = 2 late_work() end
outer()
"""
        with Game(script) as g:
            r = g.run(["-profile"])
        self.assertEqual(r.rc, 0, r.err)
        time = {(loc, n): v for loc, n, v in tables(r.out)["time"]}
        late = time[(at("function late_work", script), "late_work")]
        self.assertGreaterEqual(late, 290)
        for name in ("t_lua", "t_c"):
            self.assertLess(time[(at("function " + name, script), name)], late / 4, (name, time))


if __name__ == "__main__":
    unittest.main()
