"""Sprite benchmark: the engine against LOVE 11.4 on the same workloads.

    python3 bench/sprites.py [BUILD_DIR] [--quick]

Runs the real executable (and LOVE, installed from Debian's `love` package
when missing) under a private Xvfb with Mesa's llvmpipe, once with the
default llvmpipe thread count and once with LP_NUM_THREADS=2, and prints
the median milliseconds per frame over 300 frames after a warm-up for each
workload, side by side, with the engine's video_stats figures. Frame time
is the script's work plus presenting; the engine's 16 ms frame pacing wait
is not counted (LOVE runs without vsync or sleep).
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

WORKLOADS = [("quads", n) for n in (1000, 10000, 50000, 100000)] + \
            [("quads8", n) for n in (1000, 10000, 50000, 100000)] + \
            [("lines", n) for n in (10000, 50000)] + [("text", 500)] + [("shapes", n) for n in (10000, 50000)]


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
    lines = [f'info face="demo" size={line}', f"common lineHeight={line} base={line} scaleW=256 scaleH=256 pages=1",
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


def run(cmd, env, cwd):
    try:
        p = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        return None, {}
    ms, stats = parse(p.stdout)
    sys.stderr.write(f"  {os.path.basename(cmd[0])} {' '.join(cmd[-2:])} LP_NUM_THREADS={env.get('LP_NUM_THREADS', '-')}: "
                     f"{'failed' if ms is None else f'{ms:.2f} ms'}\n")
    sys.stderr.flush()
    if ms is None:
        sys.stderr.write(f"{' '.join(cmd)} failed:\n{p.stdout[-2000:]}{p.stderr[-2000:]}\n")
    return ms, stats


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else os.path.join(HERE, "..", "build")
    binary = os.path.abspath(os.path.join(build, "zorvek"))
    workloads = WORKLOADS[:1] + WORKLOADS[4:5] + WORKLOADS[8:9] + WORKLOADS[10:] if "--quick" in sys.argv else WORKLOADS
    have_love = ensure_love()
    root = tempfile.mkdtemp(prefix="zorvek-bench-")
    try:
        res = os.path.join(root, "Resources")
        os.makedirs(os.path.join(res, "kelpo_scripts"))
        shutil.copy(os.path.join(HERE, "sprites_workload.lua"), os.path.join(res, "kelpo_scripts", "main.lua"))
        shutil.copytree(os.path.join(HERE, "..", "Resources", "fonts"), os.path.join(res, "fonts"))
        write_fnt(os.path.join(res, "fonts", "demo.bft"), os.path.join(res, "fonts", "demo.fnt"))
        for v in range(8):
            pngio.write_png(os.path.join(res, f"atlas{v}.png"), 256, 256, atlas(v))
        results = {}
        with XServer() as x:
            base = dict(os.environ, DISPLAY=x.display, LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe",
                        ZORVEK_RESOURCES=res, ZORVEK_USER_DIR=os.path.join(root, "user"),
                        ZORVEK_LOG_DIR=os.path.join(root, "logs"), ALSOFT_DRIVERS="null")
            base.pop("LP_NUM_THREADS", None)
            for threads in (None, "2"):
                env = dict(base)
                if threads:
                    env["LP_NUM_THREADS"] = threads
                for kind, n in workloads:
                    results[("zorvek", threads, kind, n)] = run([binary, kind, str(n)], env, root)
                    # LOVE 11.4 rejects the converted font file ("Invalid BMFont
                    # character id"), so the text workload runs on the engine only.
                    if have_love and kind != "text":
                        results[("love", threads, kind, n)] = run(
                            ["love", os.path.join(HERE, "love_sprites"), res, kind, str(n)], env, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def fmt(key):
        ms = results.get(key, (None, {}))[0]
        return f"{ms:9.2f}" if ms is not None else "        -"

    print(f"sprite benchmark: median ms per frame over 300 frames, llvmpipe under Xvfb, {os.cpu_count()} cores")
    print(f"{'workload':>16} | {'zorvek':>9} {'LOVE':>9} | {'zorvek':>9} {'LOVE':>9} | zorvek video_stats")
    print(f"{'':>16} | {'default threads':>19} | {'LP_NUM_THREADS=2':>19} |")
    for kind, n in workloads:
        stats = results.get(("zorvek", None, kind, n), (None, {}))[1]
        love_calls = results.get(("love", None, kind, n), (None, {}))[1].get("draw_calls", "-")
        s = " ".join(f"{k}={v}" for k, v in stats.items())
        print(f"{kind + ' ' + str(n):>16} | {fmt(('zorvek', None, kind, n))} {fmt(('love', None, kind, n))} | "
              f"{fmt(('zorvek', '2', kind, n))} {fmt(('love', '2', kind, n))} | {s} (LOVE draw calls {love_calls})")
    if not have_love:
        print("LOVE 11.4 is not installed and could not be installed; its columns are empty")


if __name__ == "__main__":
    main()
