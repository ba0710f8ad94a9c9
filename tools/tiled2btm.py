"""Converts a map saved in Tiled's JSON format into a btm file.

    python3 tools/tiled2btm.py MAP.json OUT.btm [--make-btm PATH] [--text OUT.txt]

Tiled maps are drawn by game developers in the Tiled editor; this writes
the same map as make_btm's text description and runs make_btm on it
(found beside this script's build, on PATH, or given with --make-btm).

What is converted:
  - orthogonal maps with tile layers ("tilelayer", data as an array or as
    uncompressed base64), drawn in the order Tiled lists them (at most 16);
  - tilesets embedded in the map (image, tile size as the map's); a tile's
    global id becomes tileset index * 1024 + local id, so a tileset may hold
    at most 1024 tiles and the first tile of the first tileset cannot be
    placed (id 0 is the empty cell);
  - tile animations whose frames are consecutive tile ids, with the frame
    duration rounded to whole seconds (at least 1);
  - collision: every cell with a tile in a layer whose boolean property
    "solid" is true, or in a layer named "collision" (which is then not
    drawn);
  - objects of object layers: the property "id" (an integer, else the
    object's own id) placed at the cell holding the object's position.
Flipped or rotated tiles lose their flip flags (btm has none).
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

FLIP_BITS = 0xE0000000


def fail(msg):
    sys.stderr.write(f"tiled2btm: {msg}\n")
    sys.exit(1)


def layer_data(layer, width, height):
    data = layer.get("data")
    if isinstance(data, str):
        if layer.get("compression"):
            fail(f"layer {layer.get('name')}: compressed layer data is not supported; save it uncompressed")
        raw = base64.b64decode(data)
        data = list(struct.unpack(f"<{len(raw) // 4}I", raw))
    if not isinstance(data, list) or len(data) != width * height:
        fail(f"layer {layer.get('name')}: expected {width * height} cells")
    return data


def prop(obj, name):
    for p in obj.get("properties", []) or []:
        if p.get("name") == name:
            return p.get("value")
    return None


def convert(tiled):
    if tiled.get("orientation", "orthogonal") != "orthogonal":
        fail("only orthogonal maps are supported")
    if tiled.get("infinite"):
        fail("infinite maps are not supported; resize the map to a fixed size")
    w, h, tw, th = tiled["width"], tiled["height"], tiled["tilewidth"], tiled["tileheight"]
    tilesets = sorted(tiled.get("tilesets", []), key=lambda t: t["firstgid"])
    for ts in tilesets:
        if "source" in ts:
            fail(f"tileset {ts['source']} is external; embed it in the map")
        if "image" not in ts:
            fail(f"tileset {ts.get('name')} is not a single image")
    if len(tilesets) > 64:
        fail("more than 64 tilesets")

    def tile_id(gid):
        gid &= ~FLIP_BITS
        if gid == 0:
            return 0
        for index in range(len(tilesets) - 1, -1, -1):
            if gid >= tilesets[index]["firstgid"]:
                local = gid - tilesets[index]["firstgid"]
                if local >= 1024:
                    fail(f"tile {local} of tileset {tilesets[index].get('name')} is beyond 1024")
                tid = index * 1024 + local
                if tid == 0:
                    fail("the first tile of the first tileset cannot be placed (id 0 is an empty cell)")
                return tid
        fail(f"global tile id {gid} belongs to no tileset")

    out = [f"# converted from a Tiled map by tiled2btm", f"tile {tw} {th}"]
    for ts in tilesets:
        out.append(f"tileset {ts['image']}")
        for t in ts.get("tiles", []) or []:
            frames = [f["tileid"] for f in t.get("animation", []) or []]
            if not frames:
                continue
            if frames != list(range(frames[0], frames[0] + len(frames))):
                sys.stderr.write(f"tiled2btm: animation of tile {t['id']} skipped: its frames are not consecutive\n")
                continue
            ms = t["animation"][0].get("duration", 1000)
            out.append(f"anim {frames[0]} {frames[-1]} {max(1, round(ms / 1000))}")

    solid = [[False] * w for _ in range(h)]
    drawn = 0
    objects = []
    for layer in tiled.get("layers", []):
        kind = layer.get("type")
        if kind == "tilelayer":
            data = layer_data(layer, w, h)
            is_collision = layer.get("name") == "collision"
            if is_collision or prop(layer, "solid") is True:
                for i, gid in enumerate(data):
                    if gid & ~FLIP_BITS:
                        solid[i // w][i % w] = True
            if is_collision:
                continue
            drawn += 1
            name = (layer.get("name") or f"layer{drawn}").replace(" ", "_").replace("#", "_")
            out.append(f"layer {name}")
            for y in range(h):
                out.append(" ".join(str(tile_id(g)) if tile_id(g) else "." for g in data[y * w:(y + 1) * w]))
            out.append("end")
        elif kind == "objectgroup":
            for o in layer.get("objects", []):
                oid = prop(o, "id")
                oid = oid if isinstance(oid, int) else o.get("id", 0)
                objects.append((oid, int(o.get("x", 0) // tw), int(o.get("y", 0) // th)))
    if drawn == 0:
        fail("no tile layer to draw")
    if drawn > 16:
        fail("more than 16 tile layers")
    out.append("collision")
    for row in solid:
        out.append("".join("#" if s else "." for s in row))
    out.append("end")
    for oid, x, y in objects:
        out.append(f"object {oid} {max(0, x)} {max(0, y)}")
    return "\n".join(out) + "\n"


def find_make_btm(given):
    if given:
        return given
    here = os.path.dirname(os.path.abspath(__file__))
    for build in ("build", "build-content"):
        cand = os.path.join(here, "..", build, "make_btm")
        if os.path.exists(cand):
            return cand
    return shutil.which("make_btm") or fail("make_btm not found; build it or pass --make-btm")


def main(argv):
    args, make_btm, text_out = [], None, None
    i = 0
    while i < len(argv):
        if argv[i] == "--make-btm" and i + 1 < len(argv):
            make_btm, i = argv[i + 1], i + 2
        elif argv[i] == "--text" and i + 1 < len(argv):
            text_out, i = argv[i + 1], i + 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) != 2:
        fail("usage: tiled2btm.py MAP.json OUT.btm [--make-btm PATH] [--text OUT.txt]")
    with open(args[0], encoding="utf-8") as f:
        text = convert(json.load(f))
    if text_out:
        with open(text_out, "w") as f:
            f.write(text)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
        tmp = f.name
    try:
        subprocess.run([find_make_btm(make_btm), tmp, args[1]], check=True)
    finally:
        os.unlink(tmp)


if __name__ == "__main__":
    main(sys.argv[1:])
