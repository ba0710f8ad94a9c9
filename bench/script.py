"""Script-heavy benchmark: game logic without drawing on the engine (one
build folder per script interpreter) and on LOVE 11.4, same code.

    python3 bench/script.py [BUILD_DIR ...] [--runs N] [--cores N]

The logic is script_logic.lua (entities, table churn, string building, a
grid path search). The engines alternate, RUNS times each (3 by default);
the table shows the median of the runs of each run's median ms per frame
and each build's ratio to LOVE. --cores N pins every process to the first
N cores (taskset). Every engine must print the same checksum.
"""
import os
import shutil
import sys
import tempfile

import sprites

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    builds = sprites.build_dirs(("--runs", "--cores"))
    runs, cores = sprites.option("--runs", 3), sprites.option("--cores", 0)
    engines = [("zorvek " + sprites.interpreter(b), [os.path.abspath(os.path.join(b, "zorvek"))]) for b in builds]
    if sprites.ensure_love():
        engines.append(("LOVE", ["love", os.path.join(HERE, "love_script"), HERE]))
    pin = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    results = {}
    try:
        scripts = os.path.join(root, "Resources", "kelpo_scripts")
        os.makedirs(scripts)
        shutil.copy(os.path.join(HERE, "script_workload.lua"), os.path.join(scripts, "main.lua"))
        shutil.copy(os.path.join(HERE, "script_logic.lua"), scripts)
        env = dict(os.environ, ZORVEK_RESOURCES=os.path.join(root, "Resources"),
                   ZORVEK_USER_DIR=os.path.join(root, "user"), ZORVEK_LOG_DIR=os.path.join(root, "logs"),
                   ALSOFT_DRIVERS="null")
        for _ in range(runs):
            for label, cmd in engines:
                results.setdefault(label, []).append(sprites.run(pin + cmd + ["script", "0"], env, root, label))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    meds = {lb: sprites.median([r[0] for r in rs]) for lb, rs in results.items()}
    checks = {lb: {r[1].get("check") for r in rs if r[0] is not None} for lb, rs in results.items()}
    love = meds.get("LOVE")
    print(f"script benchmark: median of {runs} runs of the median ms per frame over 200 frames, "
          f"{'pinned to ' + str(cores) if cores else 'all ' + str(os.cpu_count())} cores")
    for lb, _ in engines:
        ratio = f"  ratio to LOVE {meds[lb] / love:.2f}" if love and meds[lb] and lb != "LOVE" else ""
        ms = f"{meds[lb]:8.2f}" if meds[lb] is not None else "       -"
        print(f"{lb:>14}: {ms} ms{ratio}  check={','.join(sorted(c for c in checks[lb] if c))}")


if __name__ == "__main__":
    main()
