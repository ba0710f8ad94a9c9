"""Sprite benchmark: the engine against LOVE 11.4 on the same workloads.

    python3 bench/sprites.py [BUILD_DIR ...] [--quick] [--only KIND[:N],...] [--runs N] [--cores N] [--frames N]
                             [--paced]

Runs the real executable of each build folder (one per script interpreter,
for example build and build-lua5.1), LOVE (installed from Debian's
`love` package when missing) and the floor (bench/floor.c, built as
BUILD/bench/floor: the workload's frame drawn from a prebuilt vertex
buffer in one draw call, no script, no engine; "floor parts" the same
buffer in the engine's parts with a flush after each) under a private Xvfb
with Mesa's llvmpipe.
Each workload runs on every engine in turn, RUNS times (3 by default), so
the engines alternate in one sitting; each run prints the median
milliseconds per frame over 300 frames after a warm-up, and the table shows
the median of the runs, each build's ratio to LOVE, and each build's and
LOVE's ratio to the floor (the engine's own cost over the fastest frame of
the renderer). The blur workload draws 10,000 sprites into a canvas (LOVE:
a Canvas) and that canvas to the screen through a 9-tap blur shader; the
canvas workload one empty canvas pass (targeted, cleared and drawn over
the screen), to set beside empty. --cores N pins the
whole process tree to the first N cores (taskset) and gives llvmpipe N
threads. --frames N measures N frames instead of 300 (an even number).
--quick runs one N of each workload; --only runs the workloads named
(every N of a KIND without :N), for example --only empty,quads8:1000.
Frame time runs from the frame's first script call until the present
returns. Both engines run frames back to back (the engine with
time.set_frame_ms(0), LOVE without vsync or sleep); --paced runs both at
16 ms per frame instead (the engine's own pacing, a sleep in LOVE) and
leaves the wait out of the figure (the engine's drawing thread draws
during the wait, so its figure is the longer of the frame and the
drawing thread's time for it).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts"))
import harness  # noqa: E402
import pngio  # noqa: E402

WORKLOADS = [("empty", 0)] + [("quads", n) for n in (1000, 10000, 50000, 100000)] + \
            [("quads8", n) for n in (1000, 10000, 50000, 100000)] + \
            [("lines", n) for n in (10000, 50000)] + [("text", 500)] + [("shapes", n) for n in (10000, 50000)] + \
            [("tiny", n) for n in (10000, 100000)] + [("blur", 10000), ("canvas", 0)]
# The workloads the floor draws (text has no floor).
FLOOR_KINDS = {"empty", "quads", "quads8", "lines", "shapes", "tiny"}
QUICK = [("empty", 0), ("quads", 1000), ("quads", 10000), ("quads", 100000), ("quads8", 1000), ("quads8", 10000),
         ("lines", 50000), ("text", 500), ("shapes", 10000), ("tiny", 100000), ("blur", 10000), ("canvas", 0)]


def atlas(variant):
    """256x256: 64 cells of 32x32, each a soft disc of its own colour."""
    rows = []
    for y in range(256):
        row = []
        for x in range(256):
            c = (y // 32) * 8 + x // 32
            dx, dy = x % 32 - 15.5, y % 32 - 15.5
            d = (dx * dx + dy * dy) ** 0.5
            a = max(0, min(255, int((15 - d) * 128)))
            h = (c * 37 + variant * 91) % 256
            row.append(((h * 3) % 256, (255 - h), (h * 7 + 80) % 256, a))
        rows.append(row)
    return rows


def write_fnt(bft_path, fnt_path):
    """The engine's bitmap font as a BMFont text file over the same page, for LOVE."""
    with open(bft_path, "rb") as f:
        d = f.read()
    line, name_len = struct.unpack_from("<HH", d, 4)
    page = os.path.basename(d[8:8 + name_len].decode())
    (count,) = struct.unpack_from("<H", d, 8 + name_len)
    # unicode=1: LOVE reads ids above 127 only from a font that says so.
    lines = [f'info face="demo" size={line} unicode=1', f"common lineHeight={line} base={line} scaleW=256 scaleH=256 pages=1",
             f'page id=0 file="{page}"', f"chars count={count}"]
    for i in range(count):
        c, x, y, w, h, xo, yo, adv = struct.unpack_from("<8h", d, 10 + name_len + 16 * i)
        lines.append(f"char id={c} x={x} y={y} width={w} height={h} xoffset={xo} yoffset={yo} "
                     f"xadvance={adv} page=0 chnl=15")
    with open(fnt_path, "w") as f:
        f.write("\n".join(lines) + "\n")


XServer = harness.XServer


def ensure_love():
    if shutil.which("love"):
        return True
    cmd = ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "love"]
    if os.geteuid() != 0:
        cmd = ["sudo", "-n"] + cmd
    try:
        subprocess.run(cmd, check=True, capture_output=True, timeout=600,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    except (subprocess.SubprocessError, OSError):
        return False
    return shutil.which("love") is not None


def parse(out):
    for line in out.splitlines():
        if line.startswith("RESULT "):
            parts = line.split()
            stats = dict(p.split("=") for p in parts[4:])
            return float(parts[3]), stats
    return None, {}


def run(cmd, env, cwd, label=None):
    label = label or os.path.basename(cmd[0])
    try:
        p = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        return None, {}
    ms, stats = parse(p.stdout)
    sys.stderr.write(f"  {label} {' '.join(cmd[-2:])}: {'failed' if ms is None else f'{ms:.2f} ms'}\n")
    sys.stderr.flush()
    if ms is None:
        sys.stderr.write(f"{' '.join(cmd)} failed:\n{p.stdout[-2000:]}{p.stderr[-2000:]}\n")
    return ms, stats


def build_dirs(valued=("--runs",)):
    """The build folders named on the command line (every argument that is
    no option nor an option's value), else the repository's build/."""
    argv = sys.argv[1:]
    builds = [a for i, a in enumerate(argv) if not a.startswith("--") and (i == 0 or argv[i - 1] not in valued)]
    return builds or [os.path.join(HERE, "..", "build")]


def option(name, default):
    if name in sys.argv:
        return int(sys.argv[sys.argv.index(name) + 1])
    return default


def interpreter(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("ZORVEK_LUA:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return os.path.basename(os.path.normpath(build))


def engine_game(root, workload):
    """A Resources folder under root whose main script is bench/<workload>."""
    res = os.path.join(root, "Resources")
    os.makedirs(os.path.join(res, "kelpo_scripts"))
    shutil.copy(os.path.join(HERE, workload), os.path.join(res, "kelpo_scripts", "main.lua"))
    return res


def engine_env(display, root, res):
    """The environment of a headless engine run on llvmpipe with its own folders."""
    env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe",
               ZORVEK_RESOURCES=res, ZORVEK_USER_DIR=os.path.join(root, "user"),
               ZORVEK_LOG_DIR=os.path.join(root, "logs"), ALSOFT_DRIVERS="null")
    env.pop("LP_NUM_THREADS", None)
    return env


def median(values):
    v = sorted(x for x in values if x is not None)
    if not v:
        return None
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def main():
    argv = sys.argv[1:]
    valued = ("--runs", "--cores", "--frames", "--only")
    builds = [a for i, a in enumerate(argv) if not a.startswith("--") and (i == 0 or argv[i - 1] not in valued)]
    builds = builds or [os.path.join(HERE, "..", "build")]
    engines = [("zorvek " + interpreter(b), [os.path.abspath(os.path.join(b, "zorvek"))]) for b in builds]
    runs, cores, frames = option("--runs", 3), option("--cores", 0), option("--frames", 300)
    workloads = QUICK if "--quick" in sys.argv else WORKLOADS
    if "--only" in sys.argv:
        names = sys.argv[sys.argv.index("--only") + 1].split(",")
        workloads = [(k, n) for k, n in WORKLOADS if k in names or f"{k}:{n}" in names]
        if not workloads:
            sys.exit(f"--only: no workload among {', '.join(f'{k}:{n}' for k, n in WORKLOADS)} is named")
    if ensure_love():
        engines.append(("LOVE", ["love", os.path.join(HERE, "love_sprites")]))
    floor = os.path.abspath(os.path.join(builds[0], "bench", "floor"))
    if os.path.exists(floor):
        engines += [("floor", [floor]), ("floor parts", [floor, "--parts"])]
    pin = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    results = {}
    try:
        res = engine_game(root, "sprites_workload.lua")
        shutil.copytree(os.path.join(HERE, "..", "Resources", "fonts"), os.path.join(res, "fonts"))
        write_fnt(os.path.join(res, "fonts", "demo.bft"), os.path.join(res, "fonts", "demo.fnt"))
        for v in range(8):
            pngio.write_png(os.path.join(res, f"atlas{v}.png"), 256, 256, atlas(v))
        with XServer() as x:
            env = engine_env(x.display, root, res)
            env["BENCH_FRAMES"] = str(frames)
            if "--paced" in sys.argv:
                env["BENCH_PACED"] = "1"
            if cores:
                env["LP_NUM_THREADS"] = str(cores)
            for kind, n in workloads:
                for _ in range(runs):
                    for label, cmd in engines:
                        if label.startswith("floor") and kind not in FLOOR_KINDS:
                            continue
                        extra = [] if label.startswith("zorvek") else [res]
                        r = run(pin + cmd + extra + [kind, str(n)], env, root, label)
                        results.setdefault((label, kind, n), []).append(r)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def ms(label, kind, n):
        return median([r[0] for r in results.get((label, kind, n), [])])

    def fmt(v, layout="9.2f"):
        return format(v, layout) if v is not None else "        -"

    labels = [label for label, _ in engines]
    print(f"sprite benchmark: median of {runs} runs of the median ms per frame over {frames} frames, llvmpipe under "
          f"Xvfb, {'pinned to ' + str(cores) if cores else 'all ' + str(os.cpu_count())} cores"
          f"{', 16 ms pacing' if '--paced' in sys.argv else ''}")
    zlabels = [lb for lb in labels if lb.startswith("zorvek")]
    head = " ".join(f"{lb:>14}" for lb in labels)
    ratios = " ".join(f"{'/LOVE ' + lb.split()[-1]:>13}" for lb in zlabels) if "LOVE" in labels else ""
    over = [lb for lb in labels if not lb.startswith("floor")] if "floor" in labels else []
    floor_labels = [lb for lb in labels if lb.startswith("floor")]
    floors = " ".join(f"{lb.split()[-1] + '/' + fl.split()[-1]:>13}" for fl in floor_labels for lb in over)
    print(f"{'workload':>14} | {head} | {ratios} | {floors} | {zlabels[0]} video_stats")

    def ratio(a, b):
        return f"{fmt(a / b if a and b else None, '13.2f'):>13}"
    for kind, n in workloads:
        vals = {lb: ms(lb, kind, n) for lb in labels}
        rs = " ".join(ratio(vals[lb], vals.get("LOVE")) for lb in zlabels) if "LOVE" in labels else ""
        fs = " ".join(ratio(vals[lb], vals.get(fl)) for fl in floor_labels for lb in over)
        last = [r for r in results.get((zlabels[0], kind, n), []) if r[0] is not None]
        stats = " ".join(f"{k}={v}" for k, v in (last[-1][1] if last else {}).items())
        row = " ".join(f"{fmt(vals[lb]):>14}" for lb in labels)
        print(f"{kind + ' ' + str(n):>14} | {row} | {rs} | {fs} | {stats}")
    if "LOVE" not in labels:
        print("LOVE 11.4 is not installed and could not be installed; its columns are empty")


if __name__ == "__main__":
    main()
