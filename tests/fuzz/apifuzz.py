#!/usr/bin/env python3
"""The script-API fuzzer: runs apifuzz.lua in the real engine, many times.

Each run is a game made of the demo's files (Resources/ without its
scripts) and the fuzzer's script, started with its own seed on a private
X server, with OpenAL's null output. The functions called are those the
script reference (docs/api/*.md) documents, with the parameter names it
gives them. Every call is written to the run's trace before it is made.

A run passes when the engine ends with status 0, or with status 1 and its
message (a fatal error or a PANIC, which the reference documents for a
script's mistakes). Anything else fails and names the trace: a sanitizer
report, a signal, another status, or a run still going after its time.

    apifuzz.py                         # the short pass of the tests
    apifuzz.py --minutes 20 -j2 --seconds 20 --seed 1000   # a campaign
    apifuzz.py --runs 1 --seconds 20 --seed 1234           # seed 1234 again

A run is repeated by its seed, with the same options and the same engine.

The engine is ZORVEK_BIN (as the tests set it), else the sanitized
engine of --build (build-asan) through its run_sanitized.sh.
"""
import argparse
import concurrent.futures
import glob
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.abspath(os.environ.get("ZORVEK_SRC", os.path.join(HERE, "../..")))
sys.path.insert(0, os.path.join(SRC, "tests/scripts"))
import harness  # noqa: E402

MEMORY_MB = 3000
SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer")
# A documented function in a heading: "video.draw_rect(tex, layer, dest)".
SIGNATURE = re.compile(r"([A-Za-z_]\w*(?:\.\w+)*)\(([^()]*)\)")


# Documented to end the program whatever the arguments.
EXCLUDED = {"log.error"}


def documented_calls():
    """{name: (parameter names, how many are required, whether its entry documents a fatal error)}
    from the headings of docs/api/*.md and the text under them."""
    calls = {}
    for page in sorted(glob.glob(os.path.join(SRC, "docs/api/*.md"))):
        if page.endswith("README.md"):
            continue
        text = open(page, encoding="utf-8").read()
        for section in re.split(r"\n(?=#{2,3} )", text):
            heading, _, body = section.partition("\n")
            if not re.match(r"#{2,3} ", heading):
                continue
            fatal = re.search(r"[Ff]atal|ends with|ends the program", body) is not None
            for m in SIGNATURE.finditer(heading):
                params = m.group(2)
                required = len(re.findall(r"[A-Za-z_]\w*", params.split("[")[0]))
                if m.group(1) not in EXCLUDED:
                    calls.setdefault(m.group(1), (re.findall(r"[A-Za-z_]\w*", params), required, fatal))
    return calls


# Files beside the demo's, for the loaders the demo does not use.
FIXTURES = {
    "lang.mml": "(lang de\n  (Score Punkte)\n  (\"Press Z\" \"Z drücken\"))\n",
    "ui.mml": "( ui _\n  ( el frame ( rect 10,10,310,110 ) )\n  ( el panel ( get_rect frame )\n"
              "    ( def ok ( radd _ ( rect 0,0,80,24 ) ( br _ ( get_rect frame ) ) ( vec2 -90,-30 ) )\n"
              "      ( spr glow ) ) )\n"
              "  ( el centre ( middle _ ( get_rect screen ) ) ) )\n",
}
TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
# The TrueType font copied in, and the files the fuzzer's calls write.
OWN_FILES = ["sans.ttf", "fuzz.db", "fuzz.txt", "fuzz.png"]


def words():
    """Names the reference shows in backticks: state callbacks, fields, sprite and key names."""
    found = set()
    for page in glob.glob(os.path.join(SRC, "docs/api/*.md")):
        found.update(re.findall(r"`([a-z_][a-z0-9_]{0,20})`", open(page, encoding="utf-8").read()))
    return sorted(found)


def lua_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def api_module(calls, files):
    """apifuzz_api.lua: the functions, the game's files and the names a call may be given."""
    def strings(items):
        return "{%s}" % ", ".join(map(lua_string, items))

    rows = ["  {name = %s, params = %s, required = %d, fatal = %s}," % (lua_string(n), strings(p), r, str(f).lower())
            for n, (p, r, f) in sorted(calls.items())]
    lists = {"files": files, "words": words(), "names": sorted(mml_names()), "images": sprites("img"),
             "anims": sprites("anim")}
    return "return {\n calls = {\n%s\n },\n%s}\n" % (
        "\n".join(rows), "".join(" %s = %s,\n" % (k, strings(v)) for k, v in lists.items()))


def make_game(root, api):
    """The game folder of one run: the demo's files, the fuzzer and its function list."""
    res = os.path.join(root, "Resources")
    shutil.copytree(os.path.join(SRC, "Resources"), res, ignore=shutil.ignore_patterns("kelpo_scripts"))
    scripts = os.path.join(res, "kelpo_scripts")
    os.makedirs(scripts)
    shutil.copy(os.path.join(HERE, "apifuzz.lua"), os.path.join(scripts, "main.lua"))
    with open(os.path.join(scripts, "apifuzz_api.lua"), "w") as f:
        f.write(api)
    for name, text in FIXTURES.items():
        with open(os.path.join(res, name), "w") as f:
            f.write(text)
    if os.path.exists(TTF):
        shutil.copy(TTF, os.path.join(res, "sans.ttf"))
    for d in ("user", "logs"):
        os.makedirs(os.path.join(root, d))
    return res


def game_files():
    res = os.path.join(SRC, "Resources")
    return sorted([os.path.relpath(p, res) for p in glob.glob(os.path.join(res, "**/*"), recursive=True)
                   if os.path.isfile(p) and "kelpo_scripts" not in p] + list(FIXTURES) + OWN_FILES)


def sprites(kind):
    """The sprites of the demo's sheets that are images (kind "img") or animations ("anim")."""
    found = set()
    for p in glob.glob(os.path.join(SRC, "Resources/**/*sheet*.mml"), recursive=True):
        found.update(re.findall(r"\(%s ([A-Za-z_]\w*)" % kind, open(p, encoding="utf-8").read()))
    return sorted(found)


def mml_names():
    """The names the demo's description files give (sprites, effects, particle systems, sequences)."""
    found = set()
    for p in glob.glob(os.path.join(SRC, "Resources/**/*.mml"), recursive=True):
        found.update(re.findall(r"\(\s*\w+ ([A-Za-z_][\w]*)", open(p, encoding="utf-8").read()))
    return found


class Outcome:
    """How one run ended: its calls, the function of its last call, and
    either the fault (what, with the report naming the trace) or, for a run
    ended by a documented fatal error or PANIC, its message."""

    def __init__(self, calls, outer, fault=None, report="", stop=""):
        self.calls, self.fault, self.report, self.stop = calls, fault, report, stop
        self.function = outer.split("\t")[-1].split("(")[0].strip()


def run_one(seed, args, api, display):
    root = tempfile.mkdtemp(prefix="zorvek-apifuzz-")
    trace = os.path.join(args.traces, "apifuzz-%d.trace" % seed)
    try:
        res = make_game(root, api)
        # A fatal error ends the run at once: no error screen waits for a person.
        env = dict(os.environ, DISPLAY=display, ALSOFT_DRIVERS="null", ZORVEK_RESOURCES=res, ZORVEK_NO_ERROR_SCREEN="1",
                   ZORVEK_USER_DIR=os.path.join(root, "user"), ZORVEK_LOG_DIR=os.path.join(root, "logs"))
        # A run may not take the machine's memory (a call that allocates
        # without bound is a fault like any other): the sanitizer ends it past
        # MEMORY_MB with a report, and an engine without one is given no more
        # address space than that (see limit_memory).
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "detect_leaks=1") + ":hard_rss_limit_mb=%d" % MEMORY_MB
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
        env.setdefault("LSAN_OPTIONS", "suppressions=%s:print_suppressions=0" % os.path.join(SRC, "tests/lsan.supp"))
        limit = args.seconds + args.slack
        try:
            p = subprocess.run([args.bin, str(seed), str(args.seconds), str(args.calls), trace], env=env, cwd=root,
                               capture_output=True, text=True, errors="replace", timeout=limit,
                               preexec_fn=None if args.sanitized else limit_memory)
            rc, err = p.returncode, p.stderr
        except subprocess.TimeoutExpired as e:
            rc, err = None, e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or "")
        lines = open(trace, errors="replace").read().splitlines() if os.path.exists(trace) else []
        # The last call the script made itself: a call from a callback is
        # indented under the call that ran the callback.
        outer = next((line for line in reversed(lines) if "\t " not in line), "(no call)")
        if rc is None:
            fault = "hang: still running after %d s" % limit
        elif SANITIZER.search(err):
            fault = "sanitizer report"
        elif rc not in (0, 1):
            fault = "exit status %d" % rc
        else:
            if os.path.exists(trace):
                os.remove(trace)
            return Outcome(len(lines), outer, stop=stop_reason(err) if rc == 1 else "")
        report = "%s (seed %d)\n  trace: %s\n  last calls:\n%s%s" % (
            fault, seed, trace, "".join("    %s\n" % line[:200] for line in lines[-6:]), indent(err, 40))
        return Outcome(len(lines), outer, fault, report)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_MB << 20, MEMORY_MB << 20))


def stop_reason(err):
    """The message of a run that ended with status 1, without its numbers, so alike ones count together."""
    lines = err.splitlines()
    for line in [x for x in lines if re.search(r"ERROR|PANIC", x)] + lines:
        if line.strip():
            return re.sub(r"-?\b\d[\d.e+-]*", "N", line.strip())[:160]
    return "(no message)"


def indent(text, lines):
    return "".join("  | " + line + "\n" for line in text.splitlines()[-lines:])


def count(table, key):
    table[key] = table.get(key, 0) + 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=4)
    ap.add_argument("--minutes", type=float, help="run seeds until this many minutes have passed, not --runs")
    ap.add_argument("--seed", type=int, default=1, help="first seed; run i uses seed + i")
    ap.add_argument("--seconds", type=float, default=6, help="CPU seconds of calls per run")
    ap.add_argument("--calls", type=int, default=4000, help="most calls per run")
    ap.add_argument("--slack", type=float, default=60, help="seconds beyond --seconds before a run is a hang")
    ap.add_argument("-j", "--jobs", type=int, default=2)
    ap.add_argument("--skip", action="append", default=[], metavar="NAME",
                    help="leave out a function (a fault already known), may be repeated")
    ap.add_argument("--traces", help="folder of the traces of failed runs (the build's apifuzz/)")
    ap.add_argument("--build", default=os.path.join(SRC, "build-asan"),
                    help="the sanitizer build to run when ZORVEK_BIN is not set")
    args = ap.parse_args()
    args.bin = os.environ.get("ZORVEK_BIN")
    if not args.bin:
        build = os.path.abspath(args.build)
        args.bin = os.path.join(build, "run_sanitized.sh")
        os.environ["ZORVEK_SANITIZED"] = os.path.join(build, "zorvek")
        if not os.path.exists(args.bin):  # a build without sanitizers
            args.bin = os.environ["ZORVEK_SANITIZED"]
    args.sanitized = "ZORVEK_SANITIZED" in os.environ and args.bin != os.environ["ZORVEK_SANITIZED"]
    args.traces = os.path.abspath(args.traces or os.path.join(os.environ.get("ZORVEK_BUILD", args.build), "apifuzz"))
    os.makedirs(args.traces, exist_ok=True)
    calls = documented_calls()
    for name in args.skip:
        calls.pop(name, None)
    api = api_module(calls, game_files())

    # Interrupted or told to end, a campaign lets the runs under way end and prints its figures.
    stopping = []
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stopping.append(True))
    start = time.time()
    end = start + args.minutes * 60 if args.minutes else None
    seeds = iter(range(args.seed, 2**62 if end else args.seed + args.runs))
    runs, total, faults, stops, reports = 0, 0, {}, {}, []
    shown = start
    with x_servers(args.jobs) as displays, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {}
        while True:
            while displays and (end is None or time.time() < end):
                seed = next(seeds, None)
                if seed is None:
                    break
                d = displays.pop()
                jobs[pool.submit(run_one, seed, args, api, d)] = d
            if not jobs:
                break
            done, _ = concurrent.futures.wait(jobs, timeout=1, return_when=concurrent.futures.FIRST_COMPLETED)
            if stopping:
                end = time.time()
            for fut in done:
                displays.append(jobs.pop(fut))
                o = fut.result()
                runs, total = runs + 1, total + o.calls
                if o.fault:
                    reports.append(o.report)
                    count(faults, "%s in %s" % (o.fault, o.function))
                    print("FAIL " + o.report, flush=True)
                elif o.stop:
                    count(stops, "%s: %s" % (o.function, o.stop))
                if end and time.time() >= shown + 60:
                    shown = time.time()
                    print("apifuzz: %d runs, %d calls, %d failed so far" % (runs, total, len(reports)), flush=True)
    print("apifuzz: %d runs, %d calls, %d failed, %.0f s" % (runs, total, len(reports), time.time() - start))
    for what, table in (("FAULT", faults), ("ended by", stops)):
        for key, n in sorted(table.items(), key=lambda x: -x[1]):
            print("  %s (%d runs): %s" % (what, n, key))
    return 1 if reports else 0


class x_servers:
    """n private X servers; gives the list of their display names."""

    def __init__(self, n):
        self.servers = [harness.XServer("1280x800x24") for _ in range(n)]

    def __enter__(self):
        return [s.__enter__().display for s in self.servers]

    def __exit__(self, *exc):
        for s in self.servers:
            s.__exit__(*exc)


if __name__ == "__main__":
    sys.exit(main())
