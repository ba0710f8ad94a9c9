"""Physics benchmark: the engine's physics module against LOVE 11.4's
love.physics, the same scenes on both (bench/physics_logic.lua).

    python3 bench/physics.py [BUILD_DIR ...] [--runs N] [--cores N]

Scenes: a pyramid of 1000 boxes settling (300 steps of 1/60 s), a chain of
200 links swinging (300 steps), and the cost of begin and end contact
callbacks: 3000 balls landing on a floor, stepped with and without them,
the difference per 1000 begin contacts. The engines alternate, RUNS times
each (3 by default); the table shows the median of the runs of each
scene's mean ms per step (and of the callbacks' ms per 1000 contacts), and
each build's ratio to LOVE. --cores N pins every process to the first N
cores (taskset). No window: both run headless.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import sprites

HERE = os.path.dirname(os.path.abspath(__file__))
SCENES = [("pyramid", "ms per step"), ("chain", "ms per step"), ("callbacks", "ms per 1000 begins")]


def results(cmd, env, cwd):
    """{scene: figure} of one run's RESULT lines."""
    try:
        p = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        return {}
    found = {}
    for line in p.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[:2] == ["RESULT", "physics"]:
            found[parts[2]] = float(parts[3])
    if not found:
        sys.stderr.write(f"{' '.join(cmd)} failed:\n{p.stdout[-2000:]}{p.stderr[-2000:]}\n")
    return found


def main():
    builds = sprites.build_dirs(("--runs", "--cores"))
    runs, cores = sprites.option("--runs", 3), sprites.option("--cores", 0)
    engines = [("zorvek " + sprites.interpreter(b), [os.path.abspath(os.path.join(b, "zorvek"))]) for b in builds]
    if sprites.ensure_love():
        engines.append(("LOVE", ["love", os.path.join(HERE, "love_physics"), HERE]))
    pin = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    got = {}
    try:
        scripts = os.path.join(root, "Resources", "kelpo_scripts")
        os.makedirs(scripts)
        shutil.copy(os.path.join(HERE, "physics_workload.lua"), os.path.join(scripts, "main.lua"))
        shutil.copy(os.path.join(HERE, "physics_logic.lua"), scripts)
        env = dict(os.environ, ZORVEK_RESOURCES=os.path.join(root, "Resources"),
                   ZORVEK_USER_DIR=os.path.join(root, "user"), ZORVEK_LOG_DIR=os.path.join(root, "logs"),
                   ALSOFT_DRIVERS="null", XDG_RUNTIME_DIR=root)
        for _ in range(runs):
            for label, cmd in engines:
                for scene, figure in results(pin + cmd, env, root).items():
                    got.setdefault(label, {}).setdefault(scene, []).append(figure)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"physics benchmark: median of {runs} runs, "
          f"{'pinned to ' + str(cores) if cores else 'all ' + str(os.cpu_count())} cores")
    for scene, unit in SCENES:
        love = sprites.median(got.get("LOVE", {}).get(scene, []))
        for label, _ in engines:
            med = sprites.median(got.get(label, {}).get(scene, []))
            ratio = f"  ratio to LOVE {med / love:.2f}" if love and med and label != "LOVE" and scene != "callbacks" else ""
            fig = f"{med:9.3f}" if med is not None else "        -"
            print(f"{scene:>10} {label:>14}: {fig} {unit}{ratio}")


if __name__ == "__main__":
    main()
