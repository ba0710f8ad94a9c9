"""Handle check benchmark: the cost of one handle read and check, as the
time of 1,000,000 `tex.size` calls on the engine (one build folder per
script interpreter).

    python3 bench/handles.py [BUILD_DIR ...] [--runs N]

Each run prints the best of 5 rounds of N calls; the table shows the
median over RUNS runs (3 by default) in ms and ns per call.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sprites  # noqa: E402  (the Xvfb and run helpers)

N = 1000000


def main():
    builds = sprites.build_dirs()
    runs = sprites.option("--runs", 3)
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    results = {}
    try:
        res = sprites.engine_game(root, "handles_workload.lua")
        sprites.pngio.write_png(os.path.join(res, "atlas0.png"), 256, 256, sprites.atlas(0))
        with sprites.XServer() as x:
            env = sprites.engine_env(x.display, root, res)
            for _ in range(runs):
                for b in builds:
                    cmd = [os.path.abspath(os.path.join(b, "zorvek")), "tex.size", str(N)]
                    results.setdefault(b, []).append(sprites.run(cmd, env, root, "zorvek " + sprites.interpreter(b))[0])
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"handle benchmark: {N} tex.size calls, median of {runs} runs of the best of 5 rounds")
    for b in builds:
        ms = sprites.median(results[b])
        figure = f"{ms:8.2f} ms  {ms * 1e6 / N:6.1f} ns per call" if ms is not None else "       -"
        print(f"{'zorvek ' + sprites.interpreter(b):>16} ({b}): {figure}")


if __name__ == "__main__":
    main()
