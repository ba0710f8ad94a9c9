"""Cost of a script call that takes a sound handle: 1,000,000 calls of
sound.length and of sound.volume, run by the real executable of each build
folder (one per script interpreter) with OpenAL Soft's null backend.

    python3 bench/sound_calls.py [BUILD_DIR ...] [--runs N]

Each build runs RUNS times (3 by default), the builds alternating; the
table shows the median of the runs in nanoseconds per call.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts"))
import mixwav  # noqa: E402
import sprites  # noqa: E402


def run(exe, env, cwd):
    p = subprocess.run([exe], env=env, cwd=cwd, capture_output=True, text=True, timeout=600)
    for line in p.stdout.splitlines():
        f = line.split()
        if f[:1] == ["RESULT"]:
            return float(f[2]), float(f[4])
    sys.stderr.write(f"{exe} failed:\n{p.stdout[-2000:]}{p.stderr[-2000:]}\n")
    return None


def main():
    builds = sprites.build_dirs()
    runs = sprites.option("--runs", 3)
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    results = {b: [] for b in builds}
    try:
        res = os.path.join(root, "Resources")
        os.makedirs(os.path.join(res, "kelpo_scripts"))
        shutil.copy(os.path.join(HERE, "sound_calls_workload.lua"), os.path.join(res, "kelpo_scripts", "main.lua"))
        mixwav.write_tone(os.path.join(res, "tone.wav"), 0.1)
        env = dict(os.environ, ZORVEK_RESOURCES=res, ZORVEK_USER_DIR=os.path.join(root, "user"),
                   ZORVEK_LOG_DIR=os.path.join(root, "logs"), ALSOFT_DRIVERS="null")
        for _ in range(runs):
            for b in builds:
                r = run(os.path.abspath(os.path.join(b, "zorvek")), env, root)
                if r:
                    results[b].append(r)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"sound handle calls: median of {runs} runs, ns per call over 1,000,000 calls, {os.cpu_count()} cores")
    for b in builds:
        rs = results[b]
        length = sprites.median([r[0] for r in rs])
        volume = sprites.median([r[1] for r in rs])
        label = f"{sprites.interpreter(b)} ({b})"
        if length is None:
            print(f"{label:>30}: failed")
        else:
            print(f"{label:>30}: sound.length {length:7.1f} ns  sound.volume {volume:7.1f} ns")


if __name__ == "__main__":
    main()
