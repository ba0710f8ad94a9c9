"""Runs a table of Lua expressions in one game and collects their results.

Each case is (lua_expression_list, expected). The game evaluates every
expression list inside pcall and prints one line per case:
"ok:<v1>|<v2>..." with each result passed through tostring, "err:<message>"
when it raised, or "err@:<message>" when the message carried the script
position prefix that the interpreter's standard argument checks and the
engine's argument errors add.
"""
import harness

PRELUDE = r"""
local function fmt(ok, ...)
  local t = {}
  for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end
  local text = table.concat(t, "|")
  if ok then return "ok:" .. text end
  -- argument errors name the calling line; the engine's other fixed
  -- messages carry no position
  -- LuaJIT names a metamethod that rejects an operand ('__mul'), Lua 5.1
  -- shows '?': the cases hold Lua 5.1's form
  text = text:gsub("to '__%a+' %(", "to '?' (")
  local bare = text:match("^kelpo_scripts/main%.lua:%d+: (.*)$")
  if bare then return "err@:" .. bare end
  return "err:" .. text
end
-- Each case's calls are arguments of keep, not tail calls: LuaJIT drops
-- the frame of a tail call, and with it the name and line its errors show.
local function keep(...) return ... end
local cases = {
"""

POSTLUDE = r"""
}
for i, f in ipairs(cases) do print("#" .. i .. " " .. fmt(pcall(f))) end
"""


def script(cases, setup=""):
    body = ",\n".join("function() return keep(%s) end" % expr for expr, _ in cases)
    return setup + PRELUDE + body + POSTLUDE


def run_cases(test, cases, setup="", files=None, after=None):
    """Runs the cases and asserts every result; `after(run)` is called while
    the game folder still exists. Returns the run."""
    with harness.Game(script(cases, setup), files) as game:
        run = game.run()
        test.assertEqual(run.rc, 0, run.err + run.out)
        test.assertNotIn("An error occured", run.out)
        got = {}
        for line in run.out.splitlines():
            if line.startswith("#"):
                num, _, rest = line.partition(" ")
                got[int(num[1:])] = rest
        for i, (expr, want) in enumerate(cases, 1):
            with test.subTest(expr=expr):
                test.assertEqual(got.get(i), want)
        if after:
            after(run)
        return run
