"""Text cache stress benchmark: texts never seen before, every frame, for
a long run, to show the bounded cache's memory staying flat.

    python3 bench/vfont_stress.py [BUILD_DIR] [--frames N] [--per-frame N] [--pages N] [--cores N]

Defaults: 100,000 frames of 20 new strings each, frames back to back, a
budget of 8 pages of 512 x 512, under one private Xvfb with llvmpipe.
Prints the curve: per 5% of the frames the cache's pages, entries and
evictions, its page memory, the process's resident memory and the median
frame time since the line before. --cores N pins the run to the first N
cores and gives llvmpipe N threads.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sprites  # noqa: E402  (the Xvfb and run helpers)

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def main():
    args = [a for i, a in enumerate(sys.argv[1:]) if not a.startswith("--") and not sys.argv[i].startswith("--")]
    build = args[0] if args else os.path.join(HERE, "..", "build")
    binary = os.path.abspath(os.path.join(build, "zorvek"))
    frames, per, pages = (sprites.option(o, d) for o, d in (("--frames", 100000), ("--per-frame", 20), ("--pages", 8)))
    cores = sprites.option("--cores", 0)
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    try:
        res = sprites.engine_game(root, "vfont_stress_workload.lua")
        shutil.copy(FONT, os.path.join(res, "DejaVuSans.ttf"))
        with sprites.XServer() as x:
            env = sprites.engine_env(x.display, root, res)
            pin = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
            if cores:
                env["LP_NUM_THREADS"] = str(cores)
            p = subprocess.run(pin + [binary, str(frames), str(per), str(pages)], env=env, cwd=root,
                               capture_output=True, text=True, timeout=3600)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    rows = [line.split()[1:] for line in p.stdout.splitlines() if line.startswith("CURVE")]
    print(f"Text cache stress: {per} new strings per frame, {frames} frames back to back, budget {pages} pages "
          f"of 512x512, llvmpipe under Xvfb, {'pinned to ' + str(cores) if cores else 'all ' + str(os.cpu_count())} "
          "cores")
    print(f"{'frame':>8} {'pages':>6} {'entries':>8} {'evictions':>10} {'page MB':>8} {'RSS MB':>8} {'ms/frame':>9}")
    for f, pg, ent, ev, pb, rss, ms in rows:
        print(f"{int(f):>8} {int(pg):>6} {int(ent):>8} {int(ev):>10} {int(pb) / 2**20:>8.1f} "
              f"{int(rss) / 1024:>8.1f} {float(ms):>9.3f}")
    if not rows:
        print("the run failed:\n" + p.stdout[-2000:] + p.stderr[-2000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
