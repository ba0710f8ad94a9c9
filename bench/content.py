"""Content benchmarks: tilemap rendering, particles (beside LOVE 11.4's
particle system) and sprite-sheet draws, run by the real executable.

    python3 bench/content.py [BUILD_DIR] [--runs N] [--cores N]

Each workload runs under a private Xvfb with Mesa's llvmpipe and prints
the median milliseconds per frame over 200 frames after a warm-up, frames
run back to back: the script's work (queueing the quads) plus presenting
them. The particle workload runs on the engine and on LOVE in turn, 3 times
each (--runs N), and prints the medians and their ratio. --cores N pins the
run to the first N cores and gives llvmpipe N threads.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts"))
import pngio  # noqa: E402
import sprites  # noqa: E402  (Xvfb, LOVE install and result parsing are shared)

PARTICLES = """(particles _
  (psystem bench
    (texture spark.png) (tex_source 0,0,8,8) (max_particles %d) (duration 100000) (direction 0)
    (emission_rate 1000000) (min_lifetime 1000) (max_lifetime 1000)
    (min_start_dir 0) (max_start_dir 360) (min_start_speed 5) (max_start_speed 40)
    (min_end_dir -200) (max_end_dir -200) (min_end_speed -200) (max_end_speed -200)
    (min_start_size 0.5) (max_start_size 1.5) (min_end_size -200) (max_end_size -200)
    (min_start_angle 0) (max_start_angle 0) (min_end_angle 0) (max_end_angle 57)
    (min_start_color 255,200,100,255) (max_start_color 255,200,100,255)
    (min_end_color 50,100,255,128) (max_end_color 50,100,255,128)))
"""


def tiles():
    return [[((x // 16) * 16, (y // 16) * 16, (x ^ y) & 255, 255) for x in range(256)] for y in range(256)]


def spark():
    return [[(255, 255, 255, max(0, 255 - int(((x - 3.5) ** 2 + (y - 3.5) ** 2) * 20))) for x in range(8)] for y in range(8)]


def sheet():
    s = "(sprsheet _\n"
    for c in range(64):
        x, y = (c % 8) * 32, (c // 8) * 32
        s += f"  (img s{c} (tex atlas0.png) (src {x},{y},{x + 32},{y + 32}) (cntr {x + 8},{y + 16}))\n"
    return s + ")\n"


WORKLOADS = [("tilemap", 0), ("tilemap_rot", 0), ("particles", 20000), ("sprname", 50000), ("sprhandle", 50000)]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else os.path.join(HERE, "..", "build")
    binary = os.path.abspath(os.path.join(build, "zorvek"))
    have_love = sprites.ensure_love()
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    results = {}
    try:
        res = sprites.engine_game(root, "content_workload.lua")
        pngio.write_png(os.path.join(res, "tiles.png"), 256, 256, tiles())
        pngio.write_png(os.path.join(res, "spark.png"), 8, 8, spark())
        pngio.write_png(os.path.join(res, "atlas0.png"), 256, 256, sprites.atlas(0))
        with open(os.path.join(res, "particles.mml"), "w") as f:
            f.write(PARTICLES % 20000)
        with open(os.path.join(res, "bench_sheet.mml"), "w") as f:
            f.write(sheet())
        with sprites.XServer() as x:
            env = sprites.engine_env(x.display, root, res)
            runs, cores = sprites.option("--runs", 3), sprites.option("--cores", 0)
            pin = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
            if cores:
                env["LP_NUM_THREADS"] = str(cores)
            for kind, n in WORKLOADS:
                for _ in range(runs if kind == "particles" else 1):
                    results.setdefault(("zorvek", kind), []).append(sprites.run(pin + [binary, kind, str(n)], env, root, "zorvek"))
                    if have_love and kind == "particles":
                        results.setdefault(("love", kind), []).append(sprites.run(
                            pin + ["love", os.path.join(HERE, "love_particles"), res, str(n)], env, root, "LOVE"))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    cores = sprites.option("--cores", 0)
    print(f"content benchmark: median ms per frame over 200 frames, llvmpipe under Xvfb, "
          f"{'pinned to ' + str(cores) if cores else 'all ' + str(os.cpu_count())} cores")
    labels = {"tilemap": "tilemap 2048x2048x3, 1024x768, zoom 1", "tilemap_rot": "tilemap, rotating camera",
              "particles": "particles 20000 live", "sprname": "sprsheet.draw_centered x50000 by name",
              "sprhandle": "sprsheet.draw_centered x50000 by handle"}
    def summary(key):
        got = results.get(key, [])
        return sprites.median([r[0] for r in got]), (got[-1][1] if got else {})

    for kind, n in WORKLOADS:
        ms, stats = summary(("zorvek", kind))
        s = " ".join(f"{k}={v}" for k, v in stats.items())
        line = f"{labels[kind]:>42}: zorvek {ms:8.2f} ms" if ms is not None else f"{labels[kind]:>42}: zorvek failed"
        if kind == "particles":
            lms, lstats = summary(("love", kind))
            line += f" | LOVE 11.4 {lms:8.2f} ms ({lstats.get('count', '?')} particles)" if lms is not None else \
                " | LOVE 11.4 -"
            if ms is not None and lms:
                line += f" | ratio {ms / lms:.2f}"
        print(f"{line}   [{s}]")


if __name__ == "__main__":
    main()
