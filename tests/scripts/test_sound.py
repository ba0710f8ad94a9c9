"""The sound system and the `sound` script module through the real
executable and OpenAL Soft. Runs that check what is heard use the wave
backend and look at the mix it wrote; the others use the null backend."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Game  # noqa: E402
import mixwav  # noqa: E402

# wait(ms [, false]): spins for ms real milliseconds, calling sound.update
# once per millisecond unless the second argument is false.
PRELUDE = """
local function wait(ms, update)
  local t = time.ms_current() + ms
  local last = -1
  while time.ms_current() < t do
    local now = time.ms_current()
    if update ~= false and now ~= last then sound.update(); last = now end
  end
end
sound.init()
local t0 = time.ms_current()
local function mark(what) print(what, time.ms_current() - t0) end
"""


def play(test, body, files=None):
    """Runs PRELUDE + body with the wave backend; returns (run, mix)."""
    with Game(PRELUDE + body + "\nsound.close()\n", files) as g:
        env, out = mixwav.wave_config(g.root)
        r = g.run(extra_env=env)
        test.assertEqual(r.rc, 0, r.err + r.log)
        mix = mixwav.Mix(out)
        return r, mix


class Fixtures:
    def __init__(self, game_dir):
        self.dir = game_dir

    def tone(self, name, seconds, **kw):
        mixwav.write_tone(os.path.join(self.dir, name), seconds, **kw)

    def ogg(self, name, seconds, **kw):
        mixwav.write_ogg(os.path.join(self.dir, name), seconds, **kw)


def ogg_with_rate(data, rate):
    """The Ogg file with the sample rate of its identification header
    replaced, and its first page's checksum made right again."""
    d = bytearray(data)
    at = d.find(b"\x01vorbis") + 12
    d[at:at + 4] = rate.to_bytes(4, "little")
    page = 27 + d[26] + sum(d[27:27 + d[26]])
    d[22:26] = bytes(4)
    crc = 0
    for b in d[:page]:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    d[22:26] = crc.to_bytes(4, "little")
    return bytes(d)


def with_fixtures(make):
    """Builds fixture files in a scratch folder and returns them as bytes."""
    return mixwav.fixture_files(lambda d: make(Fixtures(d)))


class WhatIsHeard(unittest.TestCase):
    def test_sample_starts_and_ends_where_it_should(self):
        files = with_fixtures(lambda f: f.tone("tone.wav", 0.5))
        r, mix = play(self, """
local s = sound.load_sample("tone.wav")
print("length", sound.length(s) * 1000)
wait(300)
local src = sound.play(s)
mark("start")
wait(900)
print("released", sound.src_volume(src) == 0 and sound.pos(src) == 0 and 1 or 0)
sound.stop(src)
sound.free(s)
""", files)
        m = mixwav.marks(r.out)
        self.assertAlmostEqual(m["length"], 0.5, places=3)
        self.assertEqual(m["released"], 0.001)
        runs = mix.runs()
        self.assertEqual(len(runs), 1, runs)
        start, end = runs[0]
        self.assertAlmostEqual(end - start, 0.5, delta=0.03)
        self.assertAlmostEqual(start, m["start"], delta=0.1)

    def test_volumes_scale_the_signal(self):
        files = with_fixtures(lambda f: (f.tone("tone.wav", 0.3), f.ogg("long.ogg", 3.0)))
        r, mix = play(self, """
local s = sound.load_sample("tone.wav")
sound.play(s)
wait(500)
sound.set_volume(s, 0.25)
sound.play(s)
wait(500)
local src = sound.play(s, true)   -- takes the sound's volume, 0.25
wait(400)
sound.set_src_volume(src, 0.5)
wait(400)
sound.stop(src)
wait(300)
local m = sound.load_stream("long.ogg")
local ms = sound.play(m)
wait(400)
sound.set_volume(m, 0.5)           -- a stream's sources follow its volume
mark("halved")
wait(400)
sound.stop(ms)
sound.free(m)
sound.free(s)
""", files)
        runs = mix.runs(threshold=150)
        self.assertEqual(len(runs), 4, runs)

        def inner(a, b):
            return mix.level(a + 0.04, b - 0.04)

        full = inner(*runs[0])
        self.assertGreater(full, 2000)
        self.assertAlmostEqual(inner(*runs[1]) / full, 0.25, delta=0.02)
        a, b = runs[2]
        mid = (a + b) / 2
        self.assertAlmostEqual(inner(a, mid) / full, 0.25, delta=0.02)
        self.assertAlmostEqual(inner(mid, b) / full, 0.5, delta=0.03)
        a, b = runs[3]
        halved = mixwav.marks(r.out)["halved"]
        before, after = inner(a, halved - 0.05), inner(halved + 0.1, b)
        self.assertAlmostEqual(after / before, 0.5, delta=0.04)

    def test_stopped_source_falls_silent_and_paused_one_resumes(self):
        files = with_fixtures(lambda f: f.tone("tone.wav", 0.2))
        r, mix = play(self, """
local s = sound.load_sample("tone.wav")
local src = sound.play(s, true)
wait(500)
sound.pause(src)
wait(300)
sound.resume(src)
wait(300)
sound.stop(src)
mark("stopped")
wait(600)
sound.resume(src)   -- names no source any more
sound.free(s)
""", files)
        runs = mix.runs()
        self.assertEqual(len(runs), 2, runs)
        self.assertAlmostEqual(runs[0][1] - runs[0][0], 0.5, delta=0.05)
        self.assertAlmostEqual(runs[1][0] - runs[0][1], 0.3, delta=0.05)
        self.assertAlmostEqual(runs[1][1] - runs[1][0], 0.3, delta=0.05)
        # Nothing after the stop: the mix is silent to its end.
        self.assertLess(mix.level(runs[1][1] + 0.03, mix.duration), 50)
        self.assertGreater(mix.duration - runs[1][1], 0.4)

    def test_looping_stream_continues_across_its_end(self):
        # 1 s at 441 Hz is a whole number of periods, so the loop is seamless;
        # 44100 frames is not a multiple of a buffer, so the end falls inside one.
        files = with_fixtures(lambda f: f.ogg("loop.ogg", 1.0))
        r, mix = play(self, """
local s = sound.load_stream("loop.ogg")
local src = sound.play(s, true)
wait(2700)
sound.stop(src)
sound.free(s)
""", files)
        self.assertGreaterEqual(r.log.count("INFO: End of stream"), 2, r.log)
        # 5 ms windows, no gap bridged: any silence at the loop points splits the run.
        runs = mix.runs(threshold=1000, window=220, min_gap=1)
        self.assertEqual(len(runs), 1, runs)
        self.assertGreater(runs[0][1] - runs[0][0], 2.5)
        env = mix.envelope(220)
        body = env[int(runs[0][0] / 0.005) + 4:int(runs[0][1] / 0.005) - 4]
        self.assertGreater(min(body), 0.7 * max(body))

    def test_stream_plays_its_whole_tail_and_then_nothing(self):
        files = with_fixtures(lambda f: f.ogg("short.ogg", 0.6))
        r, mix = play(self, """
local s = sound.load_stream("short.ogg")
local src = sound.play(s)
wait(1200)
print("released", sound.src_volume(src) == 0 and 1 or 0)
src = sound.play(s)    -- the decoder is at the end: nothing to play
wait(600)
print("again", sound.src_volume(src) == 0 and 1 or 0)
sound.free(s)
""", files)
        m = mixwav.marks(r.out)
        self.assertEqual(m["released"], 0.001)
        self.assertEqual(m["again"], 0.001)
        runs = mix.runs()
        self.assertEqual(len(runs), 1, runs)
        self.assertAlmostEqual(runs[0][1] - runs[0][0], 0.6, delta=0.03)

    def test_stream_that_ran_dry_restarts_after_the_gap(self):
        files = with_fixtures(lambda f: f.ogg("music.ogg", 4.0, channels=2))
        r, mix = play(self, """
local s = sound.load_stream("music.ogg")
local src = sound.play(s, true)
wait(300)
wait(800, false)   -- no updates: the two queued buffers (0.37 s) run out
mark("resumed")
wait(700)
sound.stop(src)
sound.free(s)
""", files)
        runs = mix.runs()
        self.assertEqual(len(runs), 2, runs)
        resumed = mixwav.marks(r.out)["resumed"]
        self.assertAlmostEqual(runs[1][0], resumed, delta=0.1)
        self.assertAlmostEqual(runs[1][1] - runs[1][0], 0.7, delta=0.1)


class ScriptModule(unittest.TestCase):
    def run_game(self, body, files=None):
        with Game(body, files) as g:
            return g.run()

    def test_guards_arguments_and_loop_rules(self):
        files = with_fixtures(lambda f: (f.tone("blip.wav", 0.1), f.ogg("short.ogg", 0.2)))
        r = self.run_game(PRELUDE + """
print(pcall(sound.init))
local s = sound.load_sample("blip.wav")
print(pcall(sound.play))
print(pcall(sound.play, s, true, 1))
local function loops(...)
  local src = sound.play(...)
  wait(500)
  local alive = sound.src_volume(src) ~= 0
  sound.stop(src)
  return alive
end
print("loops", loops(s), loops(s, true), loops(s, 0), loops(s, nil), loops(s, false))
local src = sound.play(s, true)
print(pcall(sound.volume, src))
print(pcall(sound.stop, s))
print(pcall(sound.load_sample, {}))
sound.stop(src)
local st = sound.load_stream("short.ogg")
print("stream", loops(st), sound.length(st))
print("stream", loops(st, true))
local srcs = {}
for i = 1, 8 do srcs[i] = sound.play(s, true) end
print("ninth", sound.play(s, true))
sound.stop(srcs[1])
print("after stop", type(sound.play(s)))
sound.free(s)
sound.free(st)
sound.close()
print(pcall(sound.close))
sound.init()
sound.close()
print("done")
""", files)
        self.assertEqual(r.rc, 0, r.err + r.log)
        lines = r.out.splitlines()
        self.assertEqual(lines[0], "false\tsound already initialized")
        self.assertEqual(lines[1], "false\twrong number of arguments provided to sound.play: got 0, expected 1 or 2")
        self.assertEqual(lines[2], "false\twrong number of arguments provided to sound.play: got 3, expected 1 or 2")
        self.assertEqual(lines[3], "loops\tfalse\ttrue\ttrue\tfalse\tfalse")
        for line in lines[4:7]:
            self.assertTrue(line.startswith("false\tbad argument #1"), line)
        self.assertIn("_SoundHandle.mt expected", lines[4])
        self.assertIn("_SourceHandle.mt expected", lines[5])
        self.assertEqual(lines[7], "stream\tfalse\t0")
        self.assertEqual(lines[8], "stream\ttrue")
        self.assertEqual(lines[9], "ninth\tnil")
        self.assertEqual(lines[10], "after stop\tuserdata")
        self.assertEqual(lines[11], "false\tsound not initialized")
        self.assertEqual(lines[12], "done")
        self.assertIn("WARNING: Skipping sound", r.log)

    def test_fatal_errors(self):
        def make(f):
            f.tone("deep.wav", 0.1, bits=8)
            f.ogg("music.ogg", 0.2)
        files = with_fixtures(make)
        deep = bytearray(files["deep.wav"])
        deep[34:36] = (24).to_bytes(2, "little")   # bits per sample
        three = bytearray(files["deep.wav"])
        three[22:24] = (3).to_bytes(2, "little")   # channels
        huge = bytearray(files["deep.wav"])
        huge[40:44] = (0x7FFFFFF0).to_bytes(4, "little")
        cases = [
            ("deep.wav", bytes(deep), 'sound.load_sample("deep.wav")', "ERROR: Bad sound format: deep.wav"),
            ("three.wav", bytes(three), 'sound.load_sample("three.wav")', "ERROR: Bad sound format: three.wav"),
            ("huge.wav", bytes(huge), 'sound.load_sample("huge.wav")',
             "ERROR: Data chunk larger than the rest of the file: huge.wav"),
            ("x.txt", b"RIFF\0\0\0\0WAVx", 'sound.load_sample("x.txt")', "ERROR: Bad wave id: x.txt"),
            ("none", b"", 'sound.load_stream("missing.ogg")', "ERROR: Unable to open ogg vorbis file missing.ogg"),
            # 4 GHz: a rate the sound device cannot take, refused at load and not first when it plays.
            ("fast.ogg", ogg_with_rate(files["music.ogg"], 4000000000), 'sound.play(sound.load_stream("fast.ogg"))',
             "ERROR: Unable to open ogg vorbis file fast.ogg"),
            ("none", b"", 'for i = 1, 65 do sound.load_sample("ok.wav") end', "ERROR: Sound pool overflow"),
        ]
        for name, data, call, msg in cases:
            with self.subTest(call=call):
                ok = with_fixtures(lambda f: f.tone("ok.wav", 0.01))
                ok[name] = data
                r = self.run_game("sound.init()\n" + call + "\nprint('survived')\n", ok)
                self.assertEqual(r.rc, 1, r.log)
                self.assertIn(msg, r.log)
                self.assertNotIn("survived", r.out)
        # A sample loaded before sound.init: the message says so.
        r = self.run_game('sound.load_sample("ok.wav")\n', with_fixtures(lambda f: f.tone("ok.wav", 0.01)))
        self.assertEqual(r.rc, 1, r.log)
        self.assertIn("ERROR: Unable to create sound buffer: ok.wav (sound.init has not been called)", r.log)


if __name__ == "__main__":
    unittest.main()
