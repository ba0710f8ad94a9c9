"""TrueType text benchmark: the engine's text cache against LOVE 11.4.

    python3 bench/vfont.py [BUILD_DIR] [--cores N]

500 strings in DejaVu Sans at 16 per frame, static and changing every
frame, on the engine (vfont.draw) and on LOVE (love.graphics.print and Text
objects), under one private Xvfb with llvmpipe in one sitting. Prints the
median milliseconds per frame over 300 frames after a warm-up (the median
of three interleaved rounds), the ratios
engine / LOVE, and how many texts the engine rasterised while measuring
(0 for static text: a cached text is never rasterised again). --cores N
pins the run to the first N cores and gives llvmpipe N threads.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sprites  # noqa: E402  (the Xvfb, LOVE install and run helpers)

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
N = 500
ROUNDS = 3


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else os.path.join(HERE, "..", "build")
    binary = os.path.abspath(os.path.join(build, "zorvek"))
    have_love = sprites.ensure_love()
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    results = {}
    try:
        res = sprites.engine_game(root, "vfont_workload.lua")
        shutil.copy(FONT, os.path.join(res, "DejaVuSans.ttf"))
        with sprites.XServer() as x:
            env = sprites.engine_env(x.display, root, res)
            cores = sprites.option("--cores", 0)
            pin = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
            if cores:
                env["LP_NUM_THREADS"] = str(cores)
            # Rounds interleave the programs so load from elsewhere on the
            # machine falls on all of them alike; each figure is the median
            # of its rounds.
            for _ in range(ROUNDS):
                for kind in ("static", "changing"):
                    runs = [("zorvek", [binary, kind, str(N)])]
                    if have_love:
                        runs += [(mode, ["love", os.path.join(HERE, "love_vfont"), FONT, kind, mode, str(N)])
                                 for mode in ("print", "text")]
                    for name, cmd in runs:
                        results.setdefault((name, kind), []).append(sprites.run(pin + cmd, env, root, name))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def ms(key):
        got = sorted(r[0] for r in results.get(key, []) if r[0] is not None)
        return got[len(got) // 2] if got else None

    def cell(v, fmt="{:9.2f}"):
        return fmt.format(v) if v is not None else "        -"

    print(f"TrueType text benchmark: {N} strings per frame, median ms per frame over 300 frames "
          f"(median of {ROUNDS} rounds), llvmpipe under Xvfb, "
          f"{'pinned to ' + str(sprites.option('--cores', 0)) if sprites.option('--cores', 0) else 'all ' + str(os.cpu_count())} cores")
    print(f"{'workload':>10} | {'zorvek':>9} {'LOVE print':>10} {'LOVE Text':>10} | "
          f"{'/print':>7} {'/Text':>7} | zorvek rasterised while measuring")
    for kind in ("static", "changing"):
        z, p, t = ms(("zorvek", kind)), ms(("print", kind)), ms(("text", kind))
        stats = (results.get(("zorvek", kind)) or [(None, {})])[-1][1]
        ratio = lambda a, b: cell(a / b if a is not None and b else None, "{:7.2f}")  # noqa: E731
        print(f"{kind:>10} | {cell(z)} {cell(p, '{:10.2f}')} {cell(t, '{:10.2f}')} | {ratio(z, p)} {ratio(z, t)} | "
              + " ".join(f"{k}={v}" for k, v in stats.items()))
    if not have_love:
        print("LOVE 11.4 is not installed and could not be installed; its columns are empty")


if __name__ == "__main__":
    main()
