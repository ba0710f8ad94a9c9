"""Sprite sheets, animations, tilemaps and particles end to end: what the
frames show, read back from screenshots, and the script errors.

The window is 160x120 with a virtual resolution of 80x60 and nearest
filtering, so every virtual pixel is a 2x2 block; pixels are read at the
block centres.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import pngio  # noqa: E402

RED, GREEN, BLUE, WHITE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)
TILE_COLOURS = {1: GREEN, 2: BLUE, 3: WHITE}


def make_btm():
    build = os.environ.get("ZORVEK_BUILD", os.path.dirname(harness.BIN))
    return os.path.join(build, "make_btm")


def halves(w, h, left, right):
    return [[left if x < w // 2 else right for x in range(w)] for y in range(h)]


def tiles_texture():
    """16x16: 8x8 tiles red, green / blue, white (tile ids 0, 1 / 2, 3)."""
    return [[(RED if x < 8 else GREEN) if y < 8 else (BLUE if x < 8 else WHITE) for x in range(16)] for y in range(16)]


MAP_TXT = """# a 4 x 3 map of 8 x 8 tiles
tile 8 8
tileset tiles.png
anim 1 2 1
layer ground
1 2 3 .
3 2 1 3
1 1 . 2
end
collision
#...
....
..##
end
object 5 2 1
"""

SHEET = """(sprsheet _
  (prefix gfx/)
  (img arrow (tex spr.png) (src 0,0,8,8) (cntr 0,4))
  (img plain (tex spr.png) (src 0,0,8,8))
  (anim blink (tex blink.png) (src 0,0,4,4) (frames 2) (offset 4,0))
  (preload "arrow,blink"))
"""

ANIMS = """(anims _
  (anim blinker (fps 10) (start_seq lit)
    (seq lit (frames 1) (on_finish stop))
    (seq cycle (frames "0 1") (on_finish loop))))
"""

PARTICLES = """(particles _
  (psystem puff
    (texture dot.png) (tex_source 0,0,4,4) (max_particles 50) (duration 0.2) (direction 0)
    (emission_rate 100) (min_lifetime 0.5) (max_lifetime 0.5)
    (min_start_dir 0) (max_start_dir 0) (min_start_speed 0) (max_start_speed 0)
    (min_end_dir -200) (max_end_dir -200) (min_end_speed -200) (max_end_speed -200)
    (min_start_size 1) (max_start_size 1) (min_end_size -200) (max_end_size -200)
    (min_start_angle 0) (max_start_angle 0) (min_end_angle -200) (max_end_angle -200)
    (min_start_color 255,0,0,255) (max_start_color 255,0,0,255)
    (min_end_color 0,0,0,0) (max_end_color 0,0,0,0)
    (particles_layer 2)))
"""

SCENES = r"""
local function frame(name)
  video.screenshot(name)
  video.present()
end

function game_init()
  video.init_exr(160, 120, 80, 60, "content test", false)
  video.clear_color(rgba(0, 0, 0, 1))

  -- Sprites: a pivot at the left middle, plain and centred draws.
  sprsheet.init("sheet.mml")
  local arrow = sprsheet.get_handle("arrow")
  sprsheet.draw_centered("arrow", 0, vec2(20, 20))
  sprsheet.draw_centered(arrow, 0, vec2(50, 20), math.pi / 2)
  sprsheet.draw("plain", 0, vec2(60, 40))
  sprsheet.draw("plain", 0, rect(0, 40, 16, 56), rgba(1, 1, 1, 1))
  sprsheet.draw_anim("blink", 1, 0, vec2(30, 40))
  anim.init("anims.mml")
  local a = anim.new("blinker")
  anim.draw(a, "blink", 0, vec2(40, 52))
  local t, r = sprsheet.get_anim("blink", 1)
  print("frame rect", r.l, r.t, r.r, r.b, "frames", sprsheet.anim_frames("blink"), "anim", anim.frame(a))
  frame("sprites.png")
  anim.del(a)

  -- A tilemap under a zoomed, rotated camera.
  local m = tilemap.load("map.btm")
  local vp = rect(0, 0, 80, 60)
  tilemap.set_camera(m, vec2(16, 12), 2, math.pi / 2)
  tilemap.render(m, vp, 0)
  for y = 0, 2 do
    for x = 0, 3 do
      local s = tilemap.world2screen(m, vp, vec2(x * 8 + 4, y * 8 + 4))
      local ts, tile = tilemap.tile(m, x, y, 0)
      print("cell", x, y, tile, math.floor(s.x + 0.5), math.floor(s.y + 0.5))
    end
  end
  frame("tilemap.png")
  -- One second later the animated tiles 1..2 have stepped on by one.
  tilemap.render(m, vp, 1.0)
  frame("tilemap_t1.png")
  local objs = tilemap.objects(m)
  print("objects", #objs, objs[1].id, objs[1].pos.x, objs[1].pos.y)
  print("collide", tostring(tilemap.collision(m, 0, 0)), tostring(tilemap.collision(m, 1, 0)),
        tostring(tilemap.collide(m, vec2(20, 20))), tostring(tilemap.collide(m, rect(17, 17, 30, 23))))
  local hit = tilemap.raycast(m, vec2(4, 12), vec2(30, 12))
  local sw = tilemap.collide_swept(m, rect(1, 9, 7, 15), vec2(0, 20))
  print("ray", hit.x, hit.y, "swept", sw.x, sw.y)
  tilemap.free(m)

  -- Particles: visible while alive, gone after their lifetime.
  particles.init("fx/", 0)
  particles.spawn("puff", vec2(40, 30))
  particles.update(1.0)
  particles.update(1.1)
  particles.draw()
  frame("particles.png")
  particles.update(2.0)
  particles.draw()
  frame("particles_gone.png")
  particles.close()

  anim.close()
  sprsheet.close()
  -- The sheet gave its textures back: a texture handle it handed out
  -- is stale now, even once new textures take the freed slots.
  local fresh = {}
  for _, f in ipairs({"gfx/spr.png", "tiles.png", "fx/dot.png", "gfx/blink.png"}) do
    fresh[#fresh + 1] = tex.load(f)
  end
  local _, why = pcall(video.draw_rect, t, 0, vec2(0, 0))
  video.present()
  print("stale", why, video.stats().quads)
  for _, f in ipairs(fresh) do tex.free(f) end
  video.close()
end
"""

ERRORS = r"""
local function try(f, ...)
  local ok, err = pcall(f, ...)
  print(ok and "ok" or err)
end

function game_init()
  video.init(32, 32, "errors")
  sprsheet.init("sheet.mml")
  try(sprsheet.draw, "plain", 0)
  try(sprsheet.draw, "plain", 16, vec2(0, 0))
  try(sprsheet.draw, "plain", 0, vec2(0, 0), 5)
  try(sprsheet.draw_anim, "blink", 0, 0, 7)
  try(sprsheet.draw_centered, "plain", 0, vec2(1, 1), "x")
  try(sprsheet.draw_anim_centered, "blink", 0, 0, vec2(1, 1), 0, 1, rgba(1, 1, 1, 1), 9)
  try(sprsheet.draw_centered, "plain", 0, vec2(1, 1), rgba(1, 0, 0, 1))
  try(sprsheet.get, {})
  anim.init("anims.mml")
  local a = anim.new("blinker")
  try(anim.frame, nil)
  try(anim.frame, 5)
  anim.del(a)
  try(anim.frame, a)
  try(anim.play, a, "cycle")
  local b = anim.new("blinker")
  try(anim.draw, b, "blink", 16, vec2(0, 0))
  anim.del(b)

  local m = tilemap.new(8, 8, 4, 3, 2)
  try(tilemap.render, m, rect(0, 0, 32, 32), 0, 1)
  try(tilemap.render, m, vec2(0, 0))
  try(tilemap.set_camera, m)
  try(tilemap.set_camera, m, 5)
  try(tilemap.collide, m, 5)
  try(tilemap.raycast, m, vec2(0, 0), 5)
  try(tilemap.collide_swept, m, vec2(0, 0), vec2(1, 1))
  try(tilemap.world2screen, m, 5, vec2(0, 0))
  try(tilemap.screen2world, m, rect(0, 0, 1, 1), 5)
  try(tilemap.tile, m, 4, 0, 0)
  try(tilemap.tile, m, 0, 0, 2)
  try(tilemap.set_tile, m, -1, 0, 0, 0, 1)
  try(tilemap.set_collision, m, 0, 3, true)
  -- tileset and tile indices must fit the id: 70 must not become tileset 6
  try(tilemap.set_tile, m, 0, 0, 0, 70, 5)
  try(tilemap.set_tile, m, 0, 0, 0, 0, 1024)
  try(tilemap.set_tile, m, 0, 0, 0, -1, 0)
  print("kept", tilemap.tile(m, 0, 0, 0))
  -- coordinates and layers past 32 bits stay outside the map
  try(tilemap.set_tile, m, 4294967297, 0, 0, 0, 1)
  try(tilemap.tile, m, 0, 0, 4294967296)
  print("far", tostring(tilemap.collision(m, 4294967296, 0)), tostring(tilemap.collision(m, 0, -4294967296)))
  local t = tex.load("tiles.png")
  try(tilemap.set_tileset, m, 1, t)
  tilemap.set_tileset(m, 0, t)
  tilemap.set_tile(m, 1, 2, 1, 0, 3)
  print("tile", tilemap.tile(m, 1, 2, 1))
  tilemap.set_collision(m, 2, 1, 1)
  print("solid", tostring(tilemap.collision(m, 2, 1)), tostring(tilemap.collision(m, -1, 0)))
  tilemap.set_camera(m, vec2(16, 12), 1)
  video.present()  -- an empty queue for the count below
  -- tileset 5 is not loaded: its cells are skipped
  tilemap.set_tile(m, 0, 0, 0, 5, 1)
  tilemap.set_tile(m, 2, 0, 0, 63, 1023)
  tilemap.render(m, rect(0, 0, 32, 32))
  video.present()
  print("drawn", video.stats().quads)
  local c, z, r = tilemap.camera(m)
  print("camera", c.x, c.y, z, r)
  try(tilemap.new, 0, 8, 4, 4, 1)
  try(tilemap.new, 8, 8, 4, 4, 16)
  try(tilemap.new, 8, 8, 70000, 70000, 1)
  try(tilemap.new, 6, 9, 1, 4294967297, 14)
  try(tilemap.new, 8, 8, 8192, 8193, 0)
  tilemap.free(m)
  try(tilemap.render, m, rect(0, 0, 1, 1))
  try(tilemap.free, m)

  try(particles.init, "fx/", 16)
  particles.init("fx/", 0)
  try(particles.spawn, "puff")
  try(particles.spawn, "puff", 5)
  try(particles.update, 1, 2)
  particles.close()
  anim.close()
  sprsheet.close()
  video.close()
end
"""

ERROR_LINES = [
    "bad arguments to sprsheet.draw: got 2, expected 3 or 4",
    "bad arguments to sprsheet.draw: argument 2 must be a layer from 0 to 15, got 16",
    "bad arguments to sprsheet.draw: argument 4 must be a colour, got 5",
    "bad arguments to sprsheet.draw_anim: argument 4 must be a vec2 or rect, got 7",
    "bad arguments to sprsheet.draw_centered: argument 4 must be a number or colour, got string",
    "bad arguments to sprsheet.draw_anim_centered: got 8, expected 4 to 7",
    "ok",
    "bad handle provided to sprsheet.get: argument 1 must be a sprite, got table",
    "bad handle provided to anim.frame: argument 1 must be an anim, got nil",
    "bad handle provided to anim.frame: argument 1 must be an anim, got 5",
    "bad handle provided to anim.frame: anim 0 was freed",
    "bad handle provided to anim.play: anim 0 was freed",
    "bad arguments to sprsheet.draw_anim_centered: argument 3 must be a layer from 0 to 15, got 16",
    "wrong number of arguments provided to tilemap.render: got 4, expected 2 or 3",
    "bad viewport: argument 2 must be a rect, got vec2",
    "wrong number of arguments provided to tilemap.set_camera: got 1, expected 2 to 4",
    "bad pos: argument 2 must be a vec2, got 5",
    "bad point/rect: argument 2 must be a vec2 or rect, got 5",
    "bad start/end: argument 3 must be a vec2, got 5",
    "bad rect/offset: argument 2 must be a rect, got vec2",
    "bad viewport: argument 2 must be a rect, got 5",
    "bad rect/point: argument 3 must be a vec2 or rect, got 5",
    "cell (4, 0) outside the map provided to tilemap.tile",
    "layer 2 does not exist in the map provided to tilemap.tile",
    "cell (-1, 0) outside the map provided to tilemap.set_tile",
    "cell (0, 3) outside the map provided to tilemap.set_collision",
    "bad argument provided to tilemap.set_tile: argument 5 must be a tileset index from 0 to 63, got 70",
    "bad argument provided to tilemap.set_tile: argument 6 must be a tile index from 0 to 1023, got 1024",
    "bad argument provided to tilemap.set_tile: argument 5 must be a tileset index from 0 to 63, got -1",
    "kept\t0\t0",
    "cell (2147483647, 0) outside the map provided to tilemap.set_tile",
    "layer 2147483647 does not exist in the map provided to tilemap.tile",
    "far\ttrue\ttrue",
    "tileset index 1 above the tileset count 0 provided to tilemap.set_tileset",
    "tile\t0\t3",
    "solid\ttrue\ttrue",
    "drawn\t1",
    "camera\t16\t12\t1\t0",
    "bad tile size provided to tilemap.new",
    "bad layer count provided to tilemap.new (at most 15)",
    "bad map size provided to tilemap.new",
    "bad map size provided to tilemap.new: 1 x 2147483647 cells in 14 layers, more than 67108864 in all",
    "bad map size provided to tilemap.new: 8192 x 8193 cells in 0 layers, more than 67108864 in all",
    "bad handle provided to tilemap.render: tilemap 0 was freed",
    "bad handle provided to tilemap.free: tilemap 0 was freed",
    "bad layer: argument 2 must be a layer from 0 to 15, got 16",
    "wrong number of arguments provided to particles.spawn: got 1, expected 2 or 3",
    "bad pos: argument 2 must be a vec2, got 5",
    "wrong number of arguments provided to particles.update: got 2, expected 0 or 1",
]


def block(img, x, y):
    return img.at(2 * x + 1, 2 * y + 1)


class ContentTest(harness.unittest.TestCase):
    def assertColor(self, got, want, tol=3, what=""):
        self.assertTrue(all(abs(a - b) <= tol for a, b in zip(got, want)), f"{what}: got {got}, want {want}")

    def setup_game(self, g):
        for d in ("gfx", "fx"):
            os.makedirs(g.path(d), exist_ok=True)
        pngio.write_png(g.path("gfx/spr.png"), 8, 8, halves(8, 8, RED, GREEN))
        pngio.write_png(g.path("gfx/blink.png"), 8, 4, halves(8, 4, RED, BLUE))
        pngio.write_png(g.path("tiles.png"), 16, 16, tiles_texture())
        pngio.write_png(g.path("fx/dot.png"), 4, 4, pngio.solid(4, 4, WHITE))
        g.write("sheet.mml", SHEET)
        g.write("anims.mml", ANIMS)
        g.write("fx/particles.mml", PARTICLES)
        g.write("map.txt", MAP_TXT)
        subprocess.run([make_btm(), g.path("map.txt"), g.path("map.btm")], check=True)

    def test_frames(self):
        with harness.Game(SCENES) as g:
            self.setup_game(g)
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            shots = {n: pngio.read_png(os.path.join(g.user, n + ".png"))
                     for n in ("sprites", "tilemap", "tilemap_t1", "particles", "particles_gone")}
        self.assertNotIn("still unfreed", r.log)

        img = shots["sprites"]
        for (x, y), want, what in [
            ((21, 20), RED, "pivot at the left middle: the sprite starts at pos"),
            ((26, 20), GREEN, "right half"), ((19, 20), BLACK, "nothing left of the pivot"),
            ((50, 21), RED, "turned a quarter about the pivot: left half on top"),
            ((50, 27), GREEN, "turned: right half below"), ((50, 18), BLACK, "nothing above the pivot"),
            ((61, 41), RED, "vec2 destination at its own size"), ((66, 46), GREEN, "own size"),
            ((68, 41), BLACK, "own size ends at 8"),
            ((2, 42), RED, "rect destination stretches"), ((14, 54), GREEN, "stretched"),
            ((31, 41), BLUE, "animation frame 1"), ((41, 53), BLUE, "anim.draw shows its frame"),
        ]:
            self.assertColor(block(img, x, y), want, what=what)
        self.assertIn("frame rect\t4\t0\t8\t4\tframes\t2\tanim\t1", r.out)
        self.assertIn("stale\tbad handle provided to video.draw_rect: texture 1 was freed\t0", r.out)

        img, later = shots["tilemap"], shots["tilemap_t1"]
        cells = [line.split("\t")[1:] for line in r.out.splitlines() if line.startswith("cell\t")]
        self.assertEqual(len(cells), 12)
        animated = {1: 2, 2: 1}
        for x, y, tile, sx, sy in cells:
            tile, sx, sy = int(tile), int(sx), int(sy)
            want = TILE_COLOURS.get(tile, BLACK)
            self.assertColor(block(img, sx, sy), want, what=f"cell {x},{y} tile {tile} at {sx},{sy}")
            self.assertColor(block(later, sx, sy), TILE_COLOURS.get(animated.get(tile, tile), BLACK),
                             what=f"animated cell {x},{y}")
        # Turned a quarter and zoomed 2: map row 0 is a screen column right of
        # the centre, running downwards with x; 8-texel cells are 16 apart.
        pos = {(int(c[0]), int(c[1])): (int(c[3]), int(c[4])) for c in cells}
        self.assertEqual(pos[(0, 0)], (56, 6))
        self.assertEqual(pos[(3, 0)], (56, 54))
        self.assertEqual(pos[(0, 2)], (24, 6))

        self.assertIn("objects\t1\t5\t16\t8", r.out)
        self.assertIn("collide\ttrue\tfalse\ttrue\ttrue", r.out)
        self.assertIn("ray\t30\t12\tswept\t0\t9", r.out)

        self.assertColor(block(shots["particles"], 40, 30), RED, what="particles alive")
        self.assertColor(block(shots["particles"], 45, 30), BLACK, what="particles stay where born")
        gone = shots["particles_gone"]
        self.assertTrue(all(p == BLACK for row in gone.rows for p in row), "particles gone after their lifetime")

    def test_script_errors(self):
        with harness.Game(ERRORS) as g:
            self.setup_game(g)
            r = g.run()
        self.assertEqual(r.rc, 0, r.err + r.log)
        lines = [ln for ln in r.out.splitlines() if ln]
        self.assertEqual(len(lines), len(ERROR_LINES), r.out)
        for got, want in zip(lines, ERROR_LINES):
            # the interpreter's own type errors carry a prefix naming the argument
            self.assertTrue(got == want or (want.startswith("_") and want in got), f"{got!r} != {want!r}")

    def test_damaged_map_is_fatal(self):
        main = 'function game_init() video.init(32, 32, "bad") tilemap.load("bad.btm") end'
        with harness.Game(main) as g:
            g.write("bad.btm", b"BTM0\x00\x00\x08\x00" + b"\x00" * 40)
            r = g.run()
        self.assertEqual(r.rc, 1)
        self.assertIn("ERROR: Invalid btm file bad.btm: tile size 0x8", r.log)


LEVEL_MAIN = r"""
local level = require("demo_level")

function game_init()
  video.init_exr(400, 300, 400, 300, "level", false)
  level.load()
  local start = level.hero()
  local ctl = {right = true}
  for i = 1, 150 do
    ctl.jump = i == 40
    level.update(ctl)
    level.draw()
    if i == 150 then video.screenshot("level.png") end
    video.present()
  end
  local box, ground = level.hero()
  local taken, total = level.score()
  print("hero", start.l, box.l, box.b, tostring(ground), taken, total)
  level.unload()
  video.close()
end
"""


TILED_MAIN = r"""
function game_init()
  video.init(32, 32, "tiled")
  local m = tilemap.load("tiled.btm")
  local rows = {}
  for y = 0, 1 do
    for x = 0, 2 do
      for l = 0, 1 do
        local s, t = tilemap.tile(m, x, y, l)
        rows[#rows + 1] = s .. ":" .. t
      end
      rows[#rows + 1] = tostring(tilemap.collision(m, x, y))
    end
  end
  print("cells", table.concat(rows, " "))
  local o = tilemap.objects(m)
  print("objects", #o, o[1].id, o[1].pos.x, o[1].pos.y, o[2].id, o[2].pos.x, o[2].pos.y)
  tilemap.free(m)
  video.close()
end
"""


def tiled_map():
    """A 3 x 2 Tiled map: two tilesets, a ground layer marked solid, a
    decoration layer in base64, a collision layer and an object layer."""
    import base64
    import struct
    deco = [0, 0, 2 | 0x80000000, 0, 0, 0]
    return {
        "orientation": "orthogonal", "infinite": False, "width": 3, "height": 2, "tilewidth": 8, "tileheight": 8,
        "tilesets": [
            {"firstgid": 1, "name": "a", "image": "tiles.png", "tilewidth": 8, "tileheight": 8, "columns": 2,
             "tiles": [{"id": 1, "animation": [{"tileid": 1, "duration": 1000}, {"tileid": 2, "duration": 1000}]}]},
            {"firstgid": 5, "name": "b", "image": "tiles.png", "tilewidth": 8, "tileheight": 8, "columns": 2},
        ],
        "layers": [
            {"type": "tilelayer", "name": "ground", "data": [2, 3, 0, 4, 6, 7],
             "properties": [{"name": "solid", "type": "bool", "value": True}]},
            {"type": "tilelayer", "name": "deco", "encoding": "base64",
             "data": base64.b64encode(struct.pack("<6I", *deco)).decode()},
            {"type": "tilelayer", "name": "collision", "data": [0, 0, 1, 0, 0, 0]},
            {"type": "objectgroup", "name": "things", "objects": [
                {"id": 3, "x": 12, "y": 9, "properties": [{"name": "id", "type": "int", "value": 42}]},
                {"id": 9, "x": 0, "y": 0}]},
        ],
    }


class TiledTest(harness.unittest.TestCase):
    def test_tiled_json_map_converts(self):
        import json
        with harness.Game(TILED_MAIN) as g:
            pngio.write_png(g.path("tiles.png"), 16, 16, tiles_texture())
            with open(g.path("map.json"), "w") as f:
                json.dump(tiled_map(), f)
            conv = subprocess.run([sys.executable, os.path.join(harness.SRC, "tools", "tiled2btm.py"), g.path("map.json"),
                                   g.path("tiled.btm"), "--make-btm", make_btm(), "--text", g.path("tiled.txt")],
                                  capture_output=True, text=True)
            self.assertEqual(conv.returncode, 0, conv.stderr)
            with open(g.path("tiled.txt")) as f:
                self.assertIn("anim 1 2 1", f.read())
            r = g.run()
        self.assertEqual(r.rc, 0, r.err + r.log)
        # gid 2 is tile 1 of tileset 0; gids 6 and 7 tiles 1 and 2 of tileset 1.
        self.assertIn("cells\t0:1 0:0 true 0:2 0:0 true 0:0 0:1 true "
                      "0:3 0:0 true 1:1 0:0 true 1:2 0:0 true", r.out)
        self.assertIn("objects\t2\t42\t8\t8\t9\t0\t0", r.out)


class DemoLevelTest(harness.unittest.TestCase):
    RES = os.path.join(harness.SRC, "Resources")

    def test_assets_come_from_our_tools(self):
        build = os.path.dirname(make_btm())
        with harness.Game() as g:
            out = g.path("out.btm")
            subprocess.run([make_btm(), os.path.join(self.RES, "level/level1.txt"), out], check=True)
            with open(out, "rb") as f, open(os.path.join(self.RES, "level/level1.btm"), "rb") as want:
                self.assertEqual(f.read(), want.read(), "level1.btm is make_btm's output for level1.txt")
            art = os.path.join(g.root, "art")
            subprocess.run([os.path.join(build, "make_level_art"), art], check=True, capture_output=True)
            for name in ("level_tiles.png", "level_hero.png", "level_spark.png"):
                with open(os.path.join(art, name), "rb") as f, open(os.path.join(self.RES, "level", name), "rb") as want:
                    self.assertEqual(f.read(), want.read(), name)

    def test_level_plays(self):
        with harness.Game(LEVEL_MAIN) as g:
            for name in os.listdir(os.path.join(self.RES, "level")):
                with open(os.path.join(self.RES, "level", name), "rb") as f:
                    g.write("level/" + name, f.read())
            with open(os.path.join(self.RES, "kelpo_scripts/demo_level.lua")) as f:
                g.write("kelpo_scripts/demo_level.lua", f.read())
            r = g.run()
            self.assertEqual(r.rc, 0, r.err + r.log)
            img = pngio.read_png(os.path.join(g.user, "level.png"))
            if os.environ.get("ZORVEK_KEEP_SHOTS"):
                subprocess.run(["cp", os.path.join(g.user, "level.png"), os.environ["ZORVEK_KEEP_SHOTS"]])
        line = next(ln for ln in r.out.splitlines() if ln.startswith("hero\t")).split("\t")
        start, end, bottom, ground, taken, total = float(line[1]), float(line[2]), float(line[3]), line[4], int(line[5]), int(line[6])
        self.assertGreater(end, start + 40, "the hero ran right")
        self.assertEqual(ground, "true", "and stands on the map")
        self.assertLess(bottom, 19 * 16 + 0.01)
        self.assertEqual(total, 8)
        self.assertGreaterEqual(taken, 0)
        self.assertNotIn("still unfreed", r.log)
        lit = sum(1 for row in img.rows for p in row if p[0] + p[1] + p[2] > 60)
        self.assertGreater(lit, img.width * img.height // 2, "the map fills the screen")


if __name__ == "__main__":
    harness.main()
