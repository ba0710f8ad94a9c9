"""The layers of the engine, checked on every #include under src/.

A module includes only modules of its own layer or below:

    base < platform < audio, gfx < game < sovra

audio and gfx stand side by side and include neither the other. Only
src/sovra/ includes the Lua headers, and only src/platform/ the SDL,
OpenGL and OpenAL headers.

Every violation is printed as file:line and the test fails.
"""
import os
import re
import sys
import unittest

RANK = {"base": 0, "platform": 1, "audio": 2, "gfx": 2, "game": 3, "sovra": 4}
LUA = re.compile(r"^(lua|lauxlib|lualib|luaconf|luajit|lua-bitop)\.h(pp)?$")
DEVICE = re.compile(r"^(SDL2?/|SDL[_.]|GL/|GLES\d?/|EGL/|AL/|al\.h$|alc\.h$|efx)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def verdict(path, quote, name):
    """Why src/<path> may not say #include <quote>name, or None when it may."""
    layer = path.split("/")[0]
    if LUA.match(name) and layer != "sovra":
        return "only src/sovra/ includes the Lua headers"
    if DEVICE.match(name) and layer != "platform":
        return "only src/platform/ includes the SDL, OpenGL and OpenAL headers"
    if quote != '"':
        return None
    target = name if "/" in name else os.path.dirname(path) + "/" + name
    other = target.split("/")[0]
    if layer in RANK and other in RANK and other != layer and RANK[other] >= RANK[layer]:
        return "%s is below %s" % (layer, other) if RANK[other] > RANK[layer] else \
            "%s and %s include neither the other" % (layer, other)
    return None


def violations(src):
    """[(where, what)] for every include under src that breaks a rule."""
    found = []
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".h", ".cpp", ".c", ".hpp")):
                continue
            full = os.path.join(root, f)
            path = os.path.relpath(full, src).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as fh:
                for n, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    why = m and verdict(path, m.group(1), m.group(2))
                    if why:
                        found.append(("src/%s:%d: #include %s" % (path, n, m.group(2)), why))
    return found


class LayerTest(unittest.TestCase):
    def test_the_rule(self):
        cases = [
            ("sovra/bind.cpp", '"', "gfx/video.h", None),
            ("game/gui.cpp", '"', "gfx/font.h", None),
            ("gfx/video.cpp", '"', "platform/gl_render.h", None),
            ("gfx/video.cpp", '"', "video.h", None),
            ("base/log.cpp", '"', "base/files.h", None),
            ("sovra/sovra.cpp", "<", "lauxlib.h", None),
            ("platform/platform_sdl.cpp", "<", "SDL.h", None),
            ("platform/audio_al.cpp", "<", "AL/alc.h", None),
            ("gfx/image.cpp", "<", "zlib.h", None),
            ("base/files.cpp", '"', "platform/system.h", "base is below platform"),
            ("gfx/video.cpp", '"', "game/states.h", "gfx is below game"),
            ("game/states.cpp", '"', "sovra/sovra.h", "game is below sovra"),
            ("audio/mfx.cpp", '"', "gfx/particles.h", "audio and gfx include neither the other"),
            ("gfx/tilemap.cpp", '"', "audio/sound.h", "gfx and audio include neither the other"),
            ("game/states.cpp", "<", "lua.h", "only src/sovra/ includes the Lua headers"),
            ("gfx/video.cpp", "<", "SDL2/SDL.h", "only src/platform/ includes the SDL, OpenGL and OpenAL headers"),
            ("gfx/video.cpp", "<", "GL/gl.h", "only src/platform/ includes the SDL, OpenGL and OpenAL headers"),
            ("audio/sound.cpp", "<", "AL/al.h", "only src/platform/ includes the SDL, OpenGL and OpenAL headers"),
            ("sovra/sovra.cpp", "<", "SDL_timer.h", "only src/platform/ includes the SDL, OpenGL and OpenAL headers"),
        ]
        for path, quote, name, why in cases:
            with self.subTest(path=path, include=name):
                self.assertEqual(verdict(path, quote, name), why)

    def test_the_source_tree_keeps_its_layers(self):
        found = violations(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../src"))
        self.assertEqual(found, [], "\n" + "\n".join("%s: %s" % v for v in found))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
