"""The sound system and the `sound` script module through the real
executable and OpenAL Soft. Runs that check what is heard use the wave
backend and look at the mix it wrote; the others use the null backend."""
import math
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

    def test_plays_without_update_are_all_heard(self):
        # A game that never calls sound.update: every play still finds a
        # source, since the finished ones are released when they are needed.
        files = with_fixtures(lambda f: f.tone("blip.wav", 0.08))
        r, mix = play(self, """
local s = sound.load_sample("blip.wav")
for i = 1, 20 do
  print("play", sound.play(s) and 1 or 0)
  wait(150, false)
end
sound.free(s)
""", files)
        self.assertEqual(r.out.count("play\t1"), 20, r.out)
        self.assertEqual(len(mix.runs()), 20, mix.runs())
        self.assertNotIn("Skipping sound", r.log)
        warnings = [ln for ln in r.log.splitlines() if "sound.update" in ln]
        self.assertEqual(len(warnings), 1, r.log)
        self.assertTrue(warnings[0].startswith("WARNING: "), warnings[0])
        self.assertIn("keeps streams fed", warnings[0])

    def test_master_volume_scales_what_plays_and_later_plays(self):
        files = with_fixtures(lambda f: (f.tone("tone.wav", 0.2), f.ogg("long.ogg", 3.0)))
        r, mix = play(self, """
local s = sound.load_sample("tone.wav")
local m = sound.load_stream("long.ogg")
local loop = sound.play(s, true)
wait(400)
sound.set_master_volume(0.5)
mark("halved")
print("master", sound.master_volume())
wait(400)
sound.stop(loop)
wait(300)
local ms = sound.play(m)
wait(400)
sound.stop(ms)
sound.set_master_volume(1)
wait(300)
ms = sound.play(m)
wait(400)
sound.stop(ms)
sound.free(m)
sound.free(s)
""", files)
        m = mixwav.marks(r.out)
        self.assertEqual(m["master"], 0.0005)
        runs = mix.runs(threshold=150)
        self.assertEqual(len(runs), 3, runs)
        a, b = runs[0]
        before, after = mix.level(a + 0.04, m["halved"] - 0.05), mix.level(m["halved"] + 0.1, b - 0.04)
        self.assertGreater(before, 2000)
        self.assertAlmostEqual(after / before, 0.5, delta=0.03)
        # A later play (a stream here) starts at the master volume too.
        later, full = (mix.level(x + 0.05, y - 0.05) for x, y in runs[1:])
        self.assertAlmostEqual(later / full, 0.5, delta=0.03)

    def test_pan_moves_the_sound_between_channels_and_pitch_changes_speed(self):
        def make(f):
            f.tone("mono.wav", 0.2)
            f.tone("stereo.wav", 0.2, channels=2)
            f.tone("half.wav", 0.5)
        files = with_fixtures(make)
        r, mix = play(self, """
for _, name in ipairs({"mono.wav", "stereo.wav"}) do
  local s = sound.load_sample(name)
  local src = sound.play(s, true)
  for _, x in ipairs({-1, 0, 1, 0.5}) do
    sound.set_pan(src, x)
    wait(50)
    mark("pan" .. x .. name)
    wait(300)
  end
  sound.stop(src)
  sound.free(s)
  wait(200)
end
local s = sound.load_sample("half.wav")
sound.set_pitch(sound.play(s), 2)   -- an octave up: over in half the time
wait(500)
local src = sound.play(s)           -- each play starts at pitch 1 and the centre
wait(700)
sound.free(s)
""", files)
        m = mixwav.marks(r.out)
        for name in ("mono.wav", "stereo.wav"):
            levels = {}
            for x in ("-1", "0", "1", "0.5"):
                t = m["pan" + x + name]
                levels[x] = [channel_level(mix, t, t + 0.25, c) for c in (0, 1)]
            with self.subTest(name=name):
                left, right = levels["-1"]
                self.assertGreater(left, 2000)
                self.assertLess(right, 0.05 * left)
                left, right = levels["1"]
                self.assertLess(left, 0.05 * right)
                left, right = levels["0"]
                self.assertAlmostEqual(left / right, 1.0, delta=0.05)
                left, right = levels["0.5"]
                self.assertGreater(right, 1.5 * left)
                self.assertGreater(left, 0.05 * right)  # half way: not yet on one side alone
        runs = mix.runs()
        self.assertEqual(len(runs), 4, runs)
        self.assertAlmostEqual(runs[2][1] - runs[2][0], 0.25, delta=0.03)
        self.assertAlmostEqual(runs[3][1] - runs[3][0], 0.5, delta=0.03)
        a, b = runs[3]
        self.assertAlmostEqual(channel_level(mix, a + 0.05, b - 0.05, 0) /
                               channel_level(mix, a + 0.05, b - 0.05, 1), 1.0, delta=0.05)


def channel_level(mix, t0, t1, channel):
    """RMS of one channel of the mix between two times in seconds."""
    ch = mix.channels
    part = mix.samples[int(t0 * mix.rate) * ch + channel:int(t1 * mix.rate) * ch:ch]
    return math.sqrt(sum(v * v for v in part) / len(part)) if part else 0.0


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
        self.assertEqual(lines[4], "false\tbad handle provided to sound.volume: argument 1 must be a sound, got source")
        self.assertEqual(lines[5], "false\tbad handle provided to sound.stop: argument 1 must be a source, got sound")
        self.assertTrue(lines[6].startswith("false\tbad argument #1"), lines[6])
        self.assertEqual(lines[7], "stream\tfalse\t0")
        self.assertEqual(lines[8], "stream\ttrue")
        self.assertEqual(lines[9], "ninth\tnil")
        self.assertEqual(lines[10], "after stop\tuserdata")
        self.assertEqual(lines[11], "false\tsound not initialized")
        self.assertEqual(lines[12], "done")
        self.assertIn("WARNING: Skipping sound", r.log)

    def test_stale_handles(self):
        # A freed sound is an error naming it, even once another sound took
        # its slot; a source that finished or was stopped is quietly nothing.
        files = with_fixtures(lambda f: (f.tone("short.wav", 0.1), f.tone("long.wav", 0.5)))
        r = self.run_game("""
sound.init()
local a = sound.load_sample("short.wav")
sound.free(a)
local b = sound.load_sample("long.wav")
print(pcall(sound.length, a))
print(pcall(sound.free, a))
print(pcall(sound.play, a))
print("b", sound.length(b))
local src = sound.play(b)
sound.stop(src)
sound.stop(src) sound.pause(src) sound.resume(src) sound.set_src_volume(src, 1)
sound.set_pitch(src, 2) sound.set_pan(src, 1) sound.set_pos(src, 0)
print("stopped", sound.src_volume(src), sound.pos(src))
print(pcall(sound.set_pitch, src, 0))
print(pcall(sound.set_master_volume, -1))
sound.close()
sound.init()
local c = sound.load_sample("short.wav")
print(pcall(sound.volume, b))
sound.stop(src)
print("c", sound.length(c))
sound.close()
""", files)
        self.assertEqual(r.rc, 0, r.err + r.log)
        self.assertEqual(r.out.splitlines(), [
            "false\tbad handle provided to sound.length: sound 0 was freed",
            "false\tbad handle provided to sound.free: sound 0 was freed",
            "false\tbad handle provided to sound.play: sound 0 was freed",
            "b\t0.5",
            "stopped\t0\t0",
            "false\tbad argument provided to sound.set_pitch: argument 2 must be a pitch above 0, got 0",
            "false\tbad argument provided to sound.set_master_volume: argument 1 must be a volume of 0 or more, got -1",
            "false\tbad handle provided to sound.volume: sound 0 was freed by sound.close",
            "c\t0.10000000149012",
        ])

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
