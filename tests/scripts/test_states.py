"""The state stack and main loop through the real executable: callback
order, transitions and their progress values, active time, the prerender
callback, save files (round trip and damaged ones) and script errors."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Game  # noqa: E402

# Every state made by `state(name, t)` prints "<name> <callback> [args]" for
# each callback; t may override callbacks (an override's result is the
# callback's result; without one update and render return true).
PRELUDE = r"""
function note(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  print(table.concat(parts, " "))
end
function state(name, t)
  t = t or {}
  local s = {}
  for _, cb in ipairs({"init", "close", "preenter", "enter", "leave", "postleave", "save", "load"}) do
    s[cb] = function(...)
      note(name, cb, ...)
      if t[cb] then return t[cb](...) end
    end
  end
  s.update = function()
    note(name, "update")
    if t.update then return t.update() end
    return true
  end
  s.render = function(p)
    note(name, "render", string.format("%.5f", p))
    if t.render then return t.render(p) end
    return true
  end
  states.register(name, s)
  return s
end
function try(f, ...)
  local ok, err = pcall(f, ...)
  print(ok and "ok" or ("error: " .. tostring(err)))
end
"""


class Result:
    """What a run left behind, kept after its game folder is gone."""

    def __init__(self, r):
        self.rc, self.out, self.err, self.log = r.rc, r.out, r.err, r.log
        user = r.game.user
        self.user_files = sorted(os.listdir(user)) if os.path.isdir(user) else []


def run(body, files=None, args=()):
    with Game(PRELUDE + body, files) as game:
        return Result(game.run(args=args))


def lines(r):
    return [ln.replace("\t", " ") for ln in r.out.splitlines() if ln]


class CallbackOrder(unittest.TestCase):
    def test_push_transition_and_leave(self):
        r = run(r"""
        local n = 0
        state("A", {update = function() n = n + 1; if n == 2 then states.push("B") end; return true end})
        state("B", {update = function() return false end})
        states.push("A")
        """)
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(lines(r), [
            "A preenter",                       # the push onto the empty stack, from the main script
            "A init", "B init",                 # loop entry: every state in registration order
            "A preenter", "A enter",
            "A update", "A render 0.00000",
            "A update", "A leave", "B preenter",  # the push inside update
            "A render 0.00000",                 # the state whose update ran still renders
            "A postleave", "B enter",           # transition of length 0 ends at once, drawing nothing
            "B update",                         # false: the loop ends
            "B leave", "B postleave",
            "A close", "B close",
        ])
        self.assertIn("WARNING: Closing states subsystem with non-empty stack.", r.log)

    def test_push_onto_emptied_stack_calls_only_preenter(self):
        r = run(r"""
        local n = 0
        state("A", {update = function() states.pop(); states.push("B"); return true end})
        state("B", {update = function() n = n + 1; return n < 2 end})
        states.push("A")
        """)
        self.assertEqual(r.rc, 0, r.err)
        out = lines(r)
        self.assertEqual(out[out.index("A update"):], [
            "A update", "A leave", "B preenter", "A render 0.00000",
            "B update", "B render 0.00000", "B update",
            "B leave", "B postleave", "A close", "B close",
        ])
        self.assertNotIn("B enter", out)
        self.assertIn("WARNING: Stack was just emptied", r.log)

    def test_loop_ends_on_nil_update_false_render_and_last_pop(self):
        cases = {
            "update returns nil": ('state("A", {update = function() end})',
                                   ["A update", "A leave", "A postleave"]),
            "render returns false": ('state("A", {render = function() return false end})',
                                     ["A update", "A render 0.00000", "A leave", "A postleave"]),
            "last state popped": ('state("A", {update = function() states.pop(); return true end})',
                                  ["A update", "A leave"]),
        }
        for name, (setup, body) in cases.items():
            with self.subTest(name):
                r = run(setup + '\nstates.push("A")\n')
                self.assertEqual(r.rc, 0, r.err)
                out = lines(r)
                self.assertEqual(out[out.index("A enter") + 1:], body + ["A close"])

    def test_empty_stack_at_loop_entry(self):
        r = run('state("A")\n')
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(lines(r), ["A close"])  # no init, enter or update: the loop never started
        self.assertIn("WARNING: Entering main loop with empty state stack", r.log)


class Transitions(unittest.TestCase):
    SCRIPT = r"""
    states.transition_len = %s
    local n = 0
    state("A", {update = function() n = n + 1; if n == 1 then states.%s end; return true end})
    state("B", {update = function() return false end})
    %s
    """

    def frames(self, out, name):
        return [float(ln.split()[2]) for ln in out if ln.startswith(name + " render")]

    def test_progress_values_of_push_pop_and_replace(self):
        # (first stack, operation in A's first update, leaving, arriving)
        ops = {
            "push": ('states.push("A")', 'push("B")', "A", "B"),
            "replace": ('states.push("A")', 'replace("B")', "A", "B"),
            "pop": ('states.push("B"); states.push("A")', "pop()", "A", "B"),
        }
        for op, (setup, call, leaving, arriving) in ops.items():
            with self.subTest(op):
                r = run(self.SCRIPT % ("0.5", call, setup))
                self.assertEqual(r.rc, 0, r.err)
                out = lines(r)
                start = out.index("A update") + 1
                end = out.index(f"{leaving} postleave")
                body = out[start:end]
                self.assertEqual(body[0:2], ["A leave", "B preenter"])
                renders = [ln for ln in body if " render " in ln][1:]  # after A's own frame
                old = [float(ln.split()[2]) for ln in renders if ln.startswith(leaving)]
                new = [float(ln.split()[2]) for ln in renders if ln.startswith(arriving)]
                # about 0.5 s of frames of at least 16 ms each
                self.assertGreater(len(old), 10)
                self.assertLessEqual(len(old), 32)
                self.assertEqual(len(old), len(new))
                self.assertEqual(old, sorted(old))
                for a, b in zip(old, new):
                    self.assertTrue(0.00001 <= a <= 0.9999, a)
                    self.assertAlmostEqual(b, a - 1, places=4)
                self.assertFalse([ln for ln in body if "update" in ln])  # nobody updates meanwhile
                # the ending frame: postleave and enter, then the next update
                self.assertEqual(out[end:end + 3], [f"{leaving} postleave", f"{arriving} enter", "B update"])

    def test_lengths_that_switch_at_once(self):
        for length in ("0", "2", "1.5", "'abc'", "-1"):
            with self.subTest(length):
                r = run(self.SCRIPT % (length, 'push("B")', 'states.push("A")'))
                self.assertEqual(r.rc, 0, r.err)
                out = lines(r)
                i = out.index("B preenter")
                self.assertEqual(out[i:i + 5], ["B preenter", "A render 0.00000", "A postleave", "B enter",
                                                "B update"])


class ActiveTimeAndPrerender(unittest.TestCase):
    def test_time_counts_periods_on_top(self):
        r = run(r"""
        local n = 0
        state("A", {update = function()
          n = n + 1
          if n == 10 then states.push("B") end
          return true
        end})
        local m = 0
        local a_when_b_started
        state("B", {update = function()
          m = m + 1
          if m == 1 then a_when_b_started = states.time("A") end
          if m == 20 then
            note("times", a_when_b_started, states.time("A"), states.time("B"), states.time(), states.time("nope"))
            return false
          end
          return true
        end})
        states.push("A")
        """)
        self.assertEqual(r.rc, 0, r.err)
        t = [ln for ln in lines(r) if ln.startswith("times")][0].split()[1:]
        a_start, a_now, b, top, nope = map(float, t)
        self.assertEqual(a_start, a_now)          # A stops counting when B is on top
        self.assertGreaterEqual(a_now, 9 * 0.016 - 0.001)
        self.assertLess(a_now, 2.0)
        self.assertGreaterEqual(b, 18 * 0.016 - 0.001)
        self.assertAlmostEqual(b, top, places=2)
        self.assertEqual(nope, 0)

    def test_prerender_runs_after_render_until_cleared(self):
        r = run(r"""
        local n = 0
        state("A", {update = function()
          n = n + 1
          if n == 3 then states.prerender_callback(nil) end
          return n < 4
        end})
        states.prerender_callback(function() note("prerender") end)
        states.push("A")
        """)
        self.assertEqual(r.rc, 0, r.err)
        out = lines(r)
        body = out[out.index("A enter") + 1:out.index("A leave")]
        self.assertEqual(body, ["A update", "A render 0.00000", "prerender"] * 2
                         + ["A update", "A render 0.00000", "A update"])

    def test_loop_presents_when_a_window_is_open(self):
        r = run(r"""
        local n = 0
        state("A", {update = function()
          n = n + 1
          if n == 2 then video.screenshot("shot.png") end
          return n < 5
        end})
        function game_init() video.init(64, 48, "states") end
        function game_close() video.close() end
        states.push("A")
        """)
        self.assertEqual(r.rc, 0, r.err + r.log)
        self.assertEqual(lines(r).count("A render 0.00000"), 4)
        self.assertIn("shot.png", r.user_files)  # written by a present of the loop


def save_file(entries, count=None, magic=b"MSV0", tail=b""):
    data = magic + struct.pack("<I", len(entries) if count is None else count)
    for name, payload in entries:
        data += struct.pack("<I", len(name)) + name + struct.pack("<I", len(payload)) + payload
    return data + tail


class SaveLoad(unittest.TestCase):
    def test_round_trip(self):
        r = run(r"""
        local long = string.rep("x\0y", 100)  -- 300 bytes with zero bytes inside
        state("A", {save = function() return "alpha" end, update = function() return false end})
        state("B", {save = function() return long end,
                    load = function(s) note("B got", #s, s == long) end})
        state("C", {save = function() return 42 end})
        state("D", {update = function() return false end})
        states.push_multi({"A", "B", "C", "D"})
        states.save("dir/ignored/s.sav")
        try(states.pop_multi, 4)
        print("loaded", states.load("s.sav"), states.size(), states.at(0), states.at(1), states.at(2), states.at(3))
        print("missing", states.load("nothing.sav"))
        """)
        self.assertEqual(r.rc, 0, r.err)
        out = lines(r)
        i = out.index("A load alpha")
        self.assertEqual(out[i:i + 5], ["A load alpha", "B load " + "x\0y" * 100, "B got 300 true", "C load 42",
                                        "D load "])
        self.assertIn("loaded true 4 D C B A", out)
        self.assertIn("missing false", out)

    def test_file_layout(self):
        with Game(PRELUDE + r"""
        state("Menu", {save = function() return "m1" end})
        states.register("Bare", {})  -- a state without a save function
        state("Play")
        state("Map", {save = function() return "m3" end})
        states.push_multi({"Menu", "Bare", "Play", "Map"})
        states.save("game.sav")
        states.pop_multi(4)
        """) as game:
            r = game.run()
            self.assertEqual(r.rc, 0, r.err)
            self.assertEqual(r.user_file("game.sav", "rb"),
                             save_file([(b"Menu", b"m1"), (b"Bare", b""), (b"Play", b""), (b"Map", b"m3")]))
            self.assertFalse([f for f in os.listdir(game.user) if f != "game.sav"])  # no temporary left

    def test_files_that_load_as_false(self):
        cases = {
            "count 0": save_file([], count=0),
            "other magic": save_file([(b"A", b"")], magic=b"MSV1"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                r = run('state("A")\nprint("load", states.load("s.sav"), states.size())\n', {"s.sav": data})
                self.assertEqual(r.rc, 0, r.err)
                self.assertIn("load false 0", lines(r))
                # Another kind of file is named, since the next save replaces it.
                self.assertEqual("WARNING: s.sav is no state save file (it does not start with MSV0): nothing loaded"
                                 in r.log, name == "other magic", r.log)

    def test_damaged_files_are_fatal_and_name_the_file(self):
        good = save_file([(b"A", b"data")])
        cases = {
            "shorter than magic": (b"MS", "shorter than its magic"),
            "no count": (b"MSV0\x01", "no entry count"),
            "name cut short": (good[:10], "entry is cut short"),
            "name past end": (b"MSV0" + struct.pack("<II", 1, 1000) + b"A", "name runs past the end"),
            "data past end": (save_file([(b"A", b"")])[:-4] + struct.pack("<I", 0xFFFFFFFF) + b"zz",
                              "data runs past the end"),
            "count too large": (save_file([(b"A", b"")], count=3), "cut short"),
            "bytes after last": (good + b"\0", "bytes follow the last entry"),
            "unregistered name": (save_file([(b"Nope", b"")]), "not registered: Nope"),
            "overlong name": (save_file([(b"N" * 300, b"")]), "not registered"),
            "17 states": (save_file([(b"A", b"")] * 17), "holds 17 states"),
        }
        for name, (data, why) in cases.items():
            with self.subTest(name):
                r = run('state("A")\nprint("load", states.load("bad.sav"))\n', {"bad.sav": data})
                self.assertEqual(r.rc, 1, r.out)
                self.assertNotIn("load", r.out)
                err = [ln for ln in r.log.splitlines() if ln.startswith("ERROR:")]
                self.assertEqual(len(err), 1, r.log)
                self.assertIn("bad.sav", err[0])
                self.assertIn(why, err[0])

    def test_load_appends_to_the_stack(self):
        r = run(r"""
        state("A"); state("B")
        states.push("A")
        print("load", states.load("s.sav"), states.size(), states.at(0), states.at(1))
        states.pop_multi(2)
        """, {"s.sav": save_file([(b"B", b"b")])})
        self.assertIn("load true 2 B A", lines(r))


class ScriptErrors(unittest.TestCase):
    def test_messages_and_unchanged_stack(self):
        r = run(r"""
        state("A"); state("B")
        try(states.push, "Nope")
        try(states.push_multi, {"A", "Nope"})
        try(states.push_multi, {"A", 5})
        try(states.pop)
        try(states.pop_multi, 0)
        try(states.replace, "A")
        try(states.replace, "Nope")
        states.push("A")
        try(states.pop_multi, 2)
        try(states.pop_multi, -1)
        try(states.prerender_callback, 5)
        try(states.prerender_callback)
        try(states.time, "A", "B")
        try(states.register, {})
        try(states.register, "pause", nil)
        try(states.register, "pause", 5)
        print("size", states.size(), states.top())
        states.pop()
        """)
        self.assertEqual(r.rc, 0, r.err)
        out = [ln for ln in lines(r) if ln.startswith(("ok", "error", "size"))]
        self.assertEqual(out, [
            'error: No such state!: "Nope" is not registered',
            'error: No such state!: "Nope" (entry 2) is not registered',
            "error: No such state!: entry 2 (5) is not registered",
            "error: States stack is already empty!",
            "error: States stack is already empty!",
            "error: Trying to replace the top of empty stack!",
            'error: No such state!: "Nope" is not registered',
            "error: Can't pop that much!",
            "error: Can't pop that much!",
            "error: wrong callback type",
            "error: wrong callback type",
            "error: bad args to states.time: got 2, expected 0 or 1",
            "error: bad argument #1 to '?' (string expected, got table)",
            "error: bad argument provided to states.register: argument 2 must be a state table, got nil",
            "error: bad argument provided to states.register: argument 2 must be a state table, got 5",
            "size 1 A",
        ])

    def test_limits_of_the_tables(self):
        r = run(r"""
        for i = 1, 32 do states.register("s" .. i, {}) end
        try(states.register, "one_too_many", {})
        """)
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(lines(r), ["error: Too many states (at most 32)!"])
        r = run(r"""
        local n15 = "exactly15bytes_"
        try(states.register, n15, {})
        try(states.register, "sixteen_bytes_16", {})
        for i = 1, 16 do states.push(n15) end
        try(states.push, n15)
        print("size", states.size())
        states.pop_multi(10)
        try(states.push_multi, {n15, n15, n15, n15, n15, n15, n15, n15})
        try(states.push_multi, {n15, n15, n15, n15, n15, n15, n15, n15, n15})
        try(states.push_multi, {n15, n15, n15})
        print("size", states.size())
        states.pop_multi(14)
        """)
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(lines(r), [
            "ok",
            "error: State name too long (at most 15 bytes)!",
            "error: States stack is full (at most 16 states)!",
            "size 16",
            "ok",
            "error: Too many states to push (at most 8)!",
            "error: States stack is full (at most 16 states)!",
            "size 14",
        ])

    def test_queries_on_empty_stack_and_out_of_range(self):
        r = run(r"""
        state("A")
        print("empty", states.top(), states.at(0), states.time(), states.size())
        states.push("A")
        print("one", states.top(), states.at(0), states.at(1), states.at(-1))
        states.pop()
        """)
        self.assertEqual(r.rc, 0, r.err)
        self.assertIn("empty nil nil 0 0", lines(r))
        self.assertIn("one A A nil nil", lines(r))

    def test_state_without_table_is_fatal(self):
        r = run(r"""
        state("A")
        states.push("A")
        states.storage.A = nil
        """)
        self.assertEqual(r.rc, 1)
        self.assertIn("ERROR: Unable to call state func A.init! No such state.", r.log)


class ChangesFromCallbacks(unittest.TestCase):
    """A leave or preenter that changes the stack while a push, pop or
    replace runs: the stack is in its new shape before the callbacks, and
    the change a callback makes takes over from there."""

    def test_changes_made_by_leave_and_preenter(self):
        cases = [  # script, the callbacks and the stack after the main script
            ('state("A", {leave = function() states.push("C") end}) state("B") state("C")\n'
             'states.push("A") states.push("B")',
             ["A preenter", "A leave", "B leave", "C preenter", "end 3 C B A"]),
            ('state("A") state("D", {leave = function() states.pop() end})\n'
             'states.push("A") states.push("A") states.push("D") states.pop()',
             ["A preenter", "A leave", "A preenter", "A leave", "D preenter", "D leave", "A leave", "A preenter",
              "end 1 A"]),
            ('state("A") state("C") state("E", {preenter = function() if states.top() == "E" then '
             'states.replace("C") end end})\nstates.push("A") states.replace("E")',
             ["A preenter", "A leave", "E preenter", "E leave", "C preenter", "end 1 C"]),
            ('state("A", {leave = function() states.pop_multi(2) end}) state("B")\n'
             'states.push("B") states.push("B") states.push("A") states.pop()',
             ["B preenter", "B leave", "B preenter", "B leave", "A preenter", "A leave", "B leave", "end 0"]),
        ]
        for script, want in cases:
            with self.subTest(script=script):
                r = run(script + '\nlocal t = {} for i = 0, states.size() - 1 do t[#t + 1] = states.at(i) end\n'
                        'print("end", states.size(), unpack(t))', args=["-frames", "1"])
                self.assertEqual(r.rc, 0, r.err)
                self.assertEqual(lines(r)[:len(want)], want)

    def test_a_leave_that_always_pushes_fills_the_stack(self):
        r = run('state("A", {leave = function() states.push("A") end})\nstates.push("A") states.push("A")',
                args=["-frames", "1"])
        self.assertEqual(r.rc, 1, r.err[-300:])
        self.assertTrue("An error occured:\nStates stack is full (at most 16 states)!" in r.out, r.out[-300:])


class FrameTime(unittest.TestCase):
    def test_update_receives_the_frame_time_in_seconds(self):
        r = run(r"""
        local n, sum, t0 = 0, 0, nil
        states.register("A", {update = function(dt, extra)
          n = n + 1
          print("dt", dt, extra, time.dt())
          if n == 1 then t0 = time.s() else sum = sum + dt end
          if n == 8 then print("sum", sum, time.s() - t0) return false end
          return true
        end})
        states.push("A")
        """)
        self.assertEqual(r.rc, 0, r.err)
        rows = [ln.split("\t") for ln in r.out.splitlines()]
        dts = [float(row[1]) for row in rows if row[0] == "dt"]
        self.assertEqual(len(dts), 8)
        self.assertTrue(all(row[2:] == ["nil", "16"] for row in rows if row[0] == "dt"), rows)
        self.assertAlmostEqual(dts[0], 0.016, places=5)  # nothing measured yet: the nominal frame
        # frames follow the display's cadence (60 Hz under Xvfb): a late frame
        # is followed by a shorter one on the same cadence, so no frame is
        # back to back and together they keep the display's pace; together
        # they are also the game time that passed
        self.assertTrue(all(0.005 < d < 1.0 for d in dts[1:]), dts)
        self.assertGreater(sum(dts[1:]), 7 * 0.0160, dts)
        (_, total, passed), = [row for row in rows if row[0] == "sum"]
        self.assertAlmostEqual(float(total), float(passed), places=4)


class Shutdown(unittest.TestCase):
    def test_scheduler_closes_after_the_log(self):
        r = run('state("A", {update = function() return false end})\nstates.push("A")\n')
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(r.log.splitlines()[-1], "INFO: Log closed")
        # the one warning (the stack still holds A) is in the log and on stderr
        warning = "WARNING: Closing states subsystem with non-empty stack."
        self.assertIn(warning, r.log.splitlines())
        err = r.err.splitlines()
        self.assertEqual(err[:5], [warning, "INFO: Stopping worker threads...", "INFO: Memory usage stats:",
                                   err[3], err[4]])
        self.assertTrue(err[3].startswith("INFO:  Total allocations: "), err)
        self.assertTrue(err[4].startswith("INFO:  Peak dynamic memory usage: "), err)
        self.assertEqual(r.err.count("WARNING"), 1, r.err)


if __name__ == "__main__":
    unittest.main()
