"""The script reference in docs/api/ matches what the engine registers.

A tiny game walks every global the host creates, every registry metatable
("*.mt") and every module that require() opens through package.preload, and
prints the names of their functions. Each must have an entry in docs/api/
(a heading naming it, see docs/api/README.md), and every entry must
name a function that exists.
"""
import glob
import os
import re
import unittest

import harness

# What Lua 5.1 itself defines: not engine functions. `bit` (LuaBitOp) is a
# library the engine opens unchanged.
LUA_GLOBALS = set("""assert collectgarbage dofile error gcinfo getfenv getmetatable ipairs load loadfile
    loadstring module newproxy next pairs pcall print rawequal rawget rawset require select setfenv
    setmetatable tonumber tostring type unpack xpcall""".split())
LUA_TABLES = {"_G", "table", "math", "io", "debug", "coroutine", "package", "bit", "jit"}
# Standard tables that the engine adds functions to: only the additions count.
LUA_STANDARD_FIELDS = {
    "string": set("byte char dump find format gfind gmatch gsub len lower match rep reverse sub upper".split()),
    "os": set("clock date difftime execute exit getenv remove rename setlocale time tmpname".split()),
}

WALKER = """
local LUA_GLOBALS, LUA_TABLES, STANDARD = {%s}, {%s}, {%s}
local function set(list) local s = {} for _, n in ipairs(list) do s[n] = true end return s end
LUA_GLOBALS, LUA_TABLES = set(LUA_GLOBALS), set(LUA_TABLES)
for k, v in pairs(STANDARD) do STANDARD[k] = set(v) end
local function fields(prefix, t, skip)
  for k, v in pairs(t) do
    if type(k) == "string" and type(v) == "function" and not (skip and skip[k]) then
      print("API " .. prefix .. k)
    end
  end
end
for name, v in pairs(_G) do
  if type(v) == "function" and not LUA_GLOBALS[name] then print("API " .. name)
  elseif type(v) == "table" and not LUA_TABLES[name] then fields(name .. ".", v, STANDARD[name]) end
end
for name, v in pairs(debug.getregistry()) do
  if type(name) == "string" and name:match("%%.mt$") and type(v) == "table" then fields(name .. ".", v) end
end
-- LuaJIT's own modules for require: ffi and extensions of its standard
-- tables (table.new, thread.exdata, string.buffer, jit.profile, ...)
local function interpreters(name)
  local base = name:match("^(%%a+)%%.")
  return name == "ffi" or base and (LUA_TABLES[base] or STANDARD[base] or base == "thread")
end
for name in pairs(package.preload) do
  if not interpreters(name) then
    local ok, m = pcall(require, name)
    if ok and type(m) == "table" then fields(name .. ".", m)
    else print("APIFAIL require('" .. name .. "') failed: " .. tostring(m)) end
  end
end
"""

# An entry: a name directly followed by "(" in a heading of level 2 to 4.
ENTRY = re.compile(r"(?<![\w.:])([A-Za-z_]\w*(?:\.\w+)*)\(")
DOCS = os.path.join(harness.SRC, "docs", "api")


def lua_list(names):
    return ", ".join('"%s"' % n for n in sorted(names))


def documented():
    """{name: "page:line"} for every entry in docs/api/*.md."""
    found = {}
    for page in sorted(glob.glob(os.path.join(DOCS, "*.md"))):
        with open(page, encoding="utf-8") as f:
            for no, line in enumerate(f, 1):
                if re.match(r"#{2,4} ", line):
                    for name in ENTRY.findall(line.replace("`", "")):
                        found.setdefault(name, "%s:%d" % (os.path.basename(page), no))
    return found


class ApiDocsTest(unittest.TestCase):
    maxDiff = None
    def registered(self):
        standard = ", ".join("%s = {%s}" % (t, lua_list(n)) for t, n in LUA_STANDARD_FIELDS.items())
        script = WALKER % (lua_list(LUA_GLOBALS), lua_list(LUA_TABLES), standard)
        with harness.Game(script) as g:
            r = g.run()
        self.assertEqual(r.rc, 0, r.err + r.log)
        lines = r.out.splitlines()
        self.assertEqual([l for l in lines if l.startswith("APIFAIL")], [])
        names = {l[4:] for l in lines if l.startswith("API ")}
        self.assertIn("video.draw_rect", names, "the walk should see the engine's modules")
        return names

    def test_every_function_has_an_entry_and_every_entry_a_function(self):
        names = self.registered()
        docs = documented()
        standard = {"%s.%s" % (t, n) for t, fields in LUA_STANDARD_FIELDS.items() for n in fields}
        missing = sorted(names - set(docs))
        stale = sorted("%s (%s)" % (n, docs[n]) for n in set(docs) - names - standard)
        self.assertEqual({"functions without an entry": missing, "entries naming no function": stale},
                         {"functions without an entry": [], "entries naming no function": []})

    def test_every_page_is_in_the_index(self):
        with open(os.path.join(DOCS, "README.md"), encoding="utf-8") as f:
            linked = set(re.findall(r"\]\(([\w-]+\.md)\)", f.read()))
        pages = {os.path.basename(p) for p in glob.glob(os.path.join(DOCS, "*.md"))} - {"README.md"}
        self.assertEqual(sorted(pages - linked), [], "pages missing from the index in docs/api/README.md")
        self.assertEqual(sorted(linked - pages), [], "index links to pages that do not exist")


if __name__ == "__main__":
    harness.main()
