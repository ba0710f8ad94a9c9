-- Cost of a call that reads a sound handle (run by bench/sound_calls.py):
-- 1,000,000 calls of sound.length and of sound.volume on one loaded
-- sample, five rounds each; prints the median round of each as one RESULT
-- line in nanoseconds per call.
local N = 1000000

local function median_ns(f, s)
  local rounds = {}
  for r = 1, 5 do
    local t0 = time.us_current()
    for i = 1, N do f(s) end
    rounds[r] = (time.us_current() - t0) * 1000 / N
  end
  table.sort(rounds)
  return rounds[3]
end

function game_init()
  sound.init()
  local s = sound.load_sample("tone.wav")
  local length, volume = sound.length, sound.volume
  print(string.format("RESULT length %.1f volume %.1f", median_ns(length, s), median_ns(volume, s)))
  sound.free(s)
  sound.close()
end
