"""The mml script module through the real executable."""
import os
import unittest

import harness
from lua_cases import run_cases

SETUP = r"""
-- A tree printed on one line: name=value{children}
local function show(t)
  local s = t.name .. "=" .. t.value
  if t.childs then
    local parts = {}
    for i, c in ipairs(t.childs) do parts[i] = show(c) end
    s = s .. "{" .. table.concat(parts, ",") .. "}"
  end
  return s
end
-- written text on one output line: line feeds shown as "/"
local function oneline(s) return (s:gsub("\n", "/")) end
local function nested(n)
  local s = string.rep("(n v ", n) .. string.rep(")", n) .. "\n"
  return s
end
"""

DESCRIPTION = """# a sprite sheet, say
( sheet _
    ( texture "hero sheet.png" )
    ( sprite walk ( rect 0,0,32,32 ) )
    ( sprite "say \\"hi\\"" )
)
"""

CASES = [
    ("show(mml.read_str('(a b)\\n')), show(mml.read_str('(a b (c d) (e \"f g\" (h i)))'))",
     "ok:a=b|a=b{c=d,e=f g{h=i}}"),
    ("mml.read_str('(a b)').childs", "ok:nil"),
    ("show(mml.read('sheet.mml'))", 'ok:sheet=_{texture=hero sheet.png,sprite=walk{rect=0,0,32,32},sprite=say "hi"}'),
    ("oneline(mml.write_str({name = 'a', value = 1}))", "ok:( a 1 )/"),
    ("oneline(mml.write_str({name = 'a', value = 'b', childs = {}}))", "ok:( a b )/"),
    ("oneline(mml.write_str({name = 'a', value = 'b', childs = 'ignored'}))", "ok:( a b )/"),
    ("oneline(mml.write_str({name = 'x y', value = 'line\\nbreak', childs = {{name = 'c', value = ''}}}))",
     'ok:( "x y" "line\\nbreak"/    ( c "" )/)/'),
    ("oneline(mml.write_str({name = 2.5, value = 'v', childs = {{name = 'k', value = 'v', childs = {{name = 'd', value = 'e'}}}}}))",
     "ok:( 2.5 v/    ( k v/        ( d e )/    )/)/"),
    # whatever is written reads back as the same tree
    ("(function() local t = {name = 'q\"\\\\', value = 'a\\\\', childs = {{name = '#(', value = '\\f\\t'}}}"
     " local b = mml.read_str(mml.write_str(t)); return b.name == t.name, b.value == t.value,"
     " b.childs[1].name == '#(', b.childs[1].value == '\\f\\t' end)()", "ok:true|true|true|true"),
    ("show(mml.read_str(mml.write_str(mml.read('sheet.mml'))))",
     'ok:sheet=_{texture=hero sheet.png,sprite=walk{rect=0,0,32,32},sprite=say "hi"}'),
    # errors
    ("mml.read_str('(a')", "err:Unable to read mml from string"),
    ("mml.read_str('')", "err:Unable to read mml from string"),
    ("mml.read_str(nested(300))", "err:Unable to read mml from string"),
    ("#show(mml.read_str(nested(200)))", "ok:998"),
    ("mml.read('bad.mml')", "err:Unable to read mml from file"),
    ("mml.read_str({})", "err@:bad argument #1 to 'read_str' (string expected, got table)"),
    ("mml.read()", "err@:bad argument #1 to 'read' (string expected, got no value)"),
    ("mml.write_str({name = 'a', value = {}})", "err@:bad argument provided to mml.write_str: argument 1 must be a tree of nodes with text name and value and a table of child nodes, at most 256 deep"),
    ("mml.write_str({name = true, value = 'b'})", "err@:bad argument provided to mml.write_str: argument 1 must be a tree of nodes with text name and value and a table of child nodes, at most 256 deep"),
    ("mml.write_str({value = 'b'})", "err@:bad argument provided to mml.write_str: argument 1 must be a tree of nodes with text name and value and a table of child nodes, at most 256 deep"),
    ("mml.write_str({name = 'a', value = 'b', childs = {{name = 'c', value = 'd'}, 5}})",
     "err@:bad argument provided to mml.write_str: argument 1 must be a tree of nodes with text name and value and a table of child nodes, at most 256 deep"),
    ("(function() local t = {name = 'a', value = 'b'}; t.childs = {t}; return mml.write_str(t) end)()",
     "err@:bad argument provided to mml.write_str: argument 1 must be a tree of nodes with text name and value and a table of child nodes, at most 256 deep"),
    ("mml.write({name = 'a', value = function() end}, 'x.mml')", "err@:bad argument provided to mml.write: argument 1 must be a tree of nodes with text name and value and a table of child nodes, at most 256 deep"),
    ("mml.write_str('a')", "err@:bad argument #1 to 'write_str' (table expected, got string)"),
    ("mml.write({name = 'a', value = 'b'})", "err@:bad argument #2 to 'write' (string expected, got no value)"),
    ("mml.write({name = 'out', value = '_', childs = {{name = 'k', value = 'v w'}}}, 'some/dir/out.mml')", "ok:"),
    ("show(mml.read('out.mml'))", "ok:out=_{k=v w}"),
]


class MmlModule(unittest.TestCase):
    def test_cases(self):
        def after(run):
            self.assertEqual(run.user_file("out.mml"), "( out _\n    ( k \"v w\" )\n)\n")
            self.assertFalse(os.path.exists(os.path.join(run.game.user, "x.mml")))

        run = run_cases(self, CASES, SETUP, files={"sheet.mml": DESCRIPTION, "bad.mml": "(a b (c d)\n"},
                        after=after)
        self.assertIn("WARNING: PARSER: Misplaced brace", run.log)
        self.assertIn("WARNING: PARSER: Nodes nested too deeply", run.log)

    def test_missing_file_ends_the_program(self):
        with harness.Game("mml.read('nope.mml')\nprint('not reached')\n") as game:
            run = game.run()
        self.assertEqual(run.rc, 1)
        self.assertIn("ERROR: Unable to open file nope.mml", run.log)
        self.assertNotIn("not reached", run.out)


if __name__ == "__main__":
    unittest.main()
