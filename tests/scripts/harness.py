"""Runs the real zorvek executable on small Resources folders.

Each test builds a temporary game: a folder named Resources holding
kelpo_scripts/main.lua and any fixtures, plus private user and log folders.
The run's standard output, standard error, exit status, log and user files
are returned for checking.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

BIN = os.path.abspath(os.environ.get("ZORVEK_BIN", os.path.join(os.path.dirname(__file__), "../../build/zorvek")))
SRC = os.environ.get("ZORVEK_SRC", os.path.join(os.path.dirname(__file__), "../.."))


_interpreter = []


def interpreter():
    """The script interpreter of the executable under test: "LuaJIT" or "Lua 5.1"."""
    if not _interpreter:
        with Game('print(jit and "LuaJIT" or "Lua 5.1")') as g:
            _interpreter.append(g.run().out.strip())
    return _interpreter[0]


class Run:
    def __init__(self, proc, game):
        self.rc = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr
        self.game = game
        path = os.path.join(game.logs, "zorvek.log")
        # read now: the game folder is gone once its `with` block ends
        self.log = open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""

    def user_file(self, name, mode="r"):
        with open(os.path.join(self.game.user, name), mode) as f:
            return f.read()


class Game:
    """A temporary game folder; use as a context manager."""

    def __init__(self, main_lua=None, files=None):
        self.root = tempfile.mkdtemp(prefix="zorvek-test-")
        self.res = os.path.join(self.root, "Resources")
        self.user = os.path.join(self.root, "user")
        self.logs = os.path.join(self.root, "logs")
        os.makedirs(os.path.join(self.res, "kelpo_scripts"))
        if main_lua is not None:
            self.write("kelpo_scripts/main.lua", main_lua)
        for name, data in (files or {}).items():
            self.write(name, data)

    def path(self, name):
        return os.path.join(self.res, name)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return p

    def run(self, args=(), env=None, timeout=120, cwd=None, extra_env=None):
        e = dict(os.environ)
        e.update({"ZORVEK_RESOURCES": self.res, "ZORVEK_USER_DIR": self.user, "ZORVEK_LOG_DIR": self.logs})
        e.setdefault("ALSOFT_DRIVERS", "null")
        e.setdefault("ZORVEK_NO_ERROR_SCREEN", "1")  # a fatal error never waits for a person
        if extra_env:
            e.update(extra_env)
        proc = subprocess.run([BIN, *args], capture_output=True, text=True, env=e, timeout=timeout,
                              cwd=cwd or self.root)
        return Run(proc, self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class XServer:
    """A private Xvfb on a free display number; `display` names it."""

    def __init__(self, screen="1280x800x24"):
        self.screen = screen

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp"],
                                     pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(10)


def play_in_x(env, title, drive, cwd=None, screen="800x600x24", timeout=30, args=()):
    """Runs the real executable with env on a private X server, the pointer
    parked in the screen's far corner, and once its window (named title)
    has the keyboard focus calls drive(xdo, win, game): xdo(*args) runs
    xdotool there (xdo.display names the server), win is the window id,
    game the process. Then waits for
    the game to end (killing it after timeout seconds) and returns its exit
    status, standard output and standard error. args go to the executable."""
    with XServer(screen) as x:
        xenv = dict(os.environ, DISPLAY=x.display)

        def xdo(*args):
            subprocess.run(["xdotool", *args], env=xenv, check=True, capture_output=True, timeout=20)

        xdo.display = x.display

        w, h = (int(v) for v in screen.split("x")[:2])
        xdo("mousemove", str(w - 10), str(h - 10))
        env = dict({"ZORVEK_NO_ERROR_SCREEN": "1"}, **env)
        game = subprocess.Popen([BIN, *args], env=dict(env, DISPLAY=x.display), cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            win = subprocess.run(["xdotool", "search", "--sync", "--name", "^" + title + "$"], env=xenv,
                                 capture_output=True, text=True, timeout=30).stdout.split()[0]
            xdo("windowfocus", "--sync", win)
            time.sleep(0.3)
            drive(xdo, win, game)
            out, err = game.communicate(timeout=timeout)
        finally:
            if game.poll() is None:
                game.kill()
                game.wait()
    return game.returncode, out, err


def run_steps(xdo, steps, pause=0.15):
    """Sends xdotool steps one by one, pause seconds apart; ("sleep", s)
    waits s seconds, ("sleep",) 0.2 seconds."""
    for s in steps:
        if s[0] == "sleep":
            time.sleep(s[1] if len(s) > 1 else 0.2)
        else:
            xdo(*s)
            time.sleep(pause)


def lua_script(body):
    """A main script whose body runs at load time."""
    return body


main = unittest.main
