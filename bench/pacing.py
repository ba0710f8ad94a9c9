"""Frame pacing benchmark: the engine against LOVE 11.4, paced at 60 Hz.

    python3 bench/pacing.py [BUILD_DIR] [--runs N] [--frames N] [--sprites N]

Both engines draw the same loaded scene (SPRITES moving sprites, 4000 by
default) for 60 warm-up frames and then FRAMES (600) measured ones under a
private Xvfb with Mesa's llvmpipe, which has no vsync: the engine on its
own pacing (vsync off, the display's refresh rate), LOVE with the usual
frame cap of a LOVE game (a sleep to the next 1/60 s on a fixed grid). A
frame interval runs from one frame's start of work to the next one's. The
engines take turns, RUNS times (3 by default) on all cores and as many
pinned to cores 0 and 1 (taskset, llvmpipe with 2 threads); the table shows
the median of the runs of each figure: the median interval, its standard
deviation, the 99th percentile and p99 less the median, in milliseconds.
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sprites  # noqa: E402
import pngio  # noqa: E402  (on the path sprites sets)


def result(out):
    """The median frame interval, its standard deviation and the 99th
    percentile of the GAPS line a workload prints."""
    for line in out.splitlines():
        if line.startswith("GAPS "):
            gaps = sorted(float(v) for v in line.split()[1:])
            mean = sum(gaps) / len(gaps)
            sd = (sum((g - mean) ** 2 for g in gaps) / len(gaps)) ** 0.5
            return [gaps[len(gaps) // 2], sd, gaps[math.ceil(len(gaps) * 0.99) - 1]]
    return None


def main():
    argv = sys.argv[1:]
    build = next((a for i, a in enumerate(argv) if not a.startswith("--") and (i == 0 or not argv[i - 1].startswith("--"))),
                 os.path.join(HERE, "..", "build"))
    runs, frames, n = sprites.option("--runs", 3), sprites.option("--frames", 600), sprites.option("--sprites", 4000)
    engines = [("zorvek", [os.path.abspath(os.path.join(build, "zorvek"))])]
    if sprites.ensure_love():
        engines.append(("LOVE", ["love", os.path.join(HERE, "love_pacing")]))
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    results = {}
    try:
        res = sprites.engine_game(root, "pacing_workload.lua")
        pngio.write_png(os.path.join(res, "atlas0.png"), 256, 256, sprites.atlas(0))
        with sprites.XServer() as x:
            for cores in ("all", "0,1"):
                env = sprites.engine_env(x.display, root, res)
                env["BENCH_FRAMES"] = str(frames)
                pin = []
                if cores != "all":
                    pin = ["taskset", "-c", cores]
                    env["LP_NUM_THREADS"] = "2"
                for _ in range(runs):
                    for label, cmd in engines:
                        extra = [res] if label == "LOVE" else []
                        p = subprocess.run(pin + cmd + extra + [str(n)], env=env, cwd=root, capture_output=True,
                                           text=True, timeout=300)
                        r = result(p.stdout)
                        sys.stderr.write(f"  {label} cores {cores}: {r if r else 'failed: ' + p.stderr[-500:]}\n")
                        results.setdefault((label, cores), []).append(r)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print(f"frame pacing at 60 Hz: {n} sprites, {frames} frames, median of {runs} runs, llvmpipe under Xvfb, "
          f"{os.cpu_count()} cores on the machine")
    print(f"{'engine':>8} {'cores':>6} | {'median':>7} {'stdev':>7} {'p99':>7} {'p99-med':>8}  (ms)")
    for cores in ("all", "0,1"):
        for label, _ in engines:
            rs = [r for r in results.get((label, cores), []) if r]
            if not rs:
                print(f"{label:>8} {cores:>6} |  failed")
                continue
            med, sd, p99 = (sprites.median([r[i] for r in rs]) for i in range(3))
            gap = sprites.median([r[2] - r[0] for r in rs])
            print(f"{label:>8} {cores:>6} | {med:7.3f} {sd:7.3f} {p99:7.3f} {gap:8.3f}")


if __name__ == "__main__":
    main()
