"""Multimedia effects through the real executable: the main loop drives
game time, OpenAL Soft's wave backend records what the effects play. Also
the demo game's audio module with the sounds committed in Resources/sounds."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Game, SRC  # noqa: E402
import mixwav  # noqa: E402

# A state that runs `timeline(t)` every frame for `seconds` of game time.
LOOP = """
local t0
local function mark(what) print(what, time.ms_current() - t0) end
local done = {}
local function once(key, t, at, f) if t >= at and not done[key] then done[key] = true; f() end end
local function run(seconds, timeline)
  states.register("run", {
    update = function()
      local t = time.s()
      timeline(t)
      UPDATE()
      return t < seconds
    end,
    render = function() return true end,
  })
  states.push("run")
end
"""


def game_run(test, main, files):
    with Game(LOOP + main, files) as g:
        env, out = mixwav.wave_config(g.root)
        r = g.run(extra_env=env)
        test.assertEqual(r.rc, 0, r.out + r.err + r.log)
        return r, mixwav.Mix(out)


FX = """(mfx _
  (prefix sfx/)
  (sounds _
    (s beep.wav)
    (s hum.wav (type ambient) (decay 2)))
  (effects _
    (e beep (sound beep.wav))
    (e late (sound beep.wav (delay 0.3)))))
"""


class Effects(unittest.TestCase):
    def test_triggers_delays_and_ambient_fade(self):
        def make(d):
            mixwav.write_tone(os.path.join(d, "beep.wav"), 0.1)
            mixwav.write_tone(os.path.join(d, "hum.wav"), 1.0)
        files = {"sfx/" + k: v for k, v in mixwav.fixture_files(make).items()}
        files["fx.mml"] = FX
        r, mix = game_run(self, """
UPDATE = function() mfx.update(); sound.update() end
function game_init()
  sound.init()
  t0 = time.ms_current()
  mfx.init("fx.mml")
  print(pcall(mfx.trigger, "beep", 5))
  mfx.trigger("nope")
  run(3.0, function(t)
    once("beep", t, 0.2, function() mark("beep"); mfx.trigger("beep") end)
    once("four", t, 0.6, function() mfx.trigger("beep", vec2(1, 2), 0, 1) end)
    once("late", t, 1.0, function() mark("late"); mfx.trigger("late", vec2(1, 2), 3.14) end)
    if t >= 1.8 and t < 2.3 then mfx.snd_ambient("hum.wav", 0.5) end
    once("hold", t, 2.3, function() mark("hold_end") end)
  end)
end
function game_close()
  mfx.close()
  sound.close()
end
""", files)
        m = mixwav.marks(r.out)
        lines = r.out.splitlines()
        self.assertEqual(lines[0], "false\tbad arguments to mfx.trigger: argument 2 must be a vec2, got 5")
        self.assertIn("WARNING: mfx: no effect named nope", r.log)
        runs = mix.runs()
        self.assertEqual(len(runs), 3, runs)
        beep, late, hum = runs
        self.assertAlmostEqual(beep[0], m["beep"], delta=0.1)
        self.assertAlmostEqual(beep[1] - beep[0], 0.1, delta=0.03)
        # Four arguments trigger nothing: the next sound is the delayed one.
        self.assertAlmostEqual(late[0], m["late"] + 0.3, delta=0.1)
        # The held ambient plays at about 0.5 of the beep's level and, once
        # the requests stop, fades by 2 per second (about 0.24 s to silence).
        full = mix.level(beep[0] + 0.02, beep[1] - 0.02)
        held = mix.level(hum[0] + 0.05, m["hold_end"] - 0.02)
        self.assertAlmostEqual(held / full, 0.484, delta=0.05)
        self.assertAlmostEqual(hum[1], m["hold_end"] + 0.24, delta=0.1)
        fading = mix.level(m["hold_end"] + 0.08, m["hold_end"] + 0.14)
        self.assertLess(fading, 0.8 * held)
        self.assertGreater(fading, 0.2 * held)


class DemoAudio(unittest.TestCase):
    def test_demo_plays_music_effects_and_ambience(self):
        files = {}
        sounds = os.path.join(SRC, "Resources", "sounds")
        for n in os.listdir(sounds):
            with open(os.path.join(sounds, n), "rb") as f:
                files["sounds/" + n] = f.read()
        with open(os.path.join(SRC, "Resources", "kelpo_scripts", "demo_audio.lua")) as f:
            files["kelpo_scripts/demo_audio.lua"] = f.read()
        r, mix = game_run(self, """
local audio = require("demo_audio")
UPDATE = audio.update
function game_init()
  audio.init()
  t0 = time.ms_current()
  run(2.0, function(t)
    once("dive", t, 0.2, function() audio.event("dive") end)
    once("orb", t, 0.8, function() audio.event("orb", vec2(10, 20)) end)
    once("sting", t, 1.1, function() audio.event("sting") end)
    once("over", t, 1.4, function() audio.event("over") end)
    if t > 0.5 then audio.ambient(0.8) end
  end)
end
function game_close() audio.close() end
""", files)
        # (the loop ends with its state still pushed, which the host notes)
        self.assertEqual([l for l in r.log.splitlines() if l.startswith(("WARNING", "ERROR"))
                          and "non-empty stack" not in l], [])
        self.assertNotIn("Bytes still allocted", r.log)
        # The music plays from the start to the close without a gap.
        runs = mix.runs(threshold=200)
        self.assertEqual(len(runs), 1, runs)
        self.assertGreater(runs[0][1] - runs[0][0], 1.8)


if __name__ == "__main__":
    unittest.main()
