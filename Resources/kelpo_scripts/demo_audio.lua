-- Sound for the demo game: looping music, effects on game events and the
-- bubbling ambience, through the sound and mfx modules.
--
--   local audio = require("demo_audio")
--   audio.init()                 -- from game_init
--   audio.event("orb")           -- "orb", "sting", "dive" or "over"
--   audio.ambient(level)         -- each frame while the ambience should play (0 to 1)
--   audio.update()               -- once per frame
--   audio.close()                -- from game_close
local M = {}

local music, music_src
local open = false

function M.init()
  if open then return end
  sound.init()
  mfx.init("sounds/effects.mml")
  music = sound.load_stream("sounds/music.ogg")
  sound.set_volume(music, 0.6)
  music_src = sound.play(music, true)
  open = true
end

function M.event(name, pos)
  if not open then return end
  if pos then mfx.trigger(name, pos) else mfx.trigger(name) end
end

function M.ambient(level)
  if open then mfx.snd_ambient("bubbles.wav", level) end
end

-- Music volume, 0 to 1 (the music's own level is 0.6 of full scale).
function M.set_music_volume(v)
  if open then sound.set_volume(music, 0.6 * v) end
end

function M.set_effects_volume(v)
  if open then mfx.snd_set_volume(v) end
end

function M.update()
  if not open then return end
  sound.update()
  mfx.update()
end

function M.close()
  if not open then return end
  mfx.close()
  if music_src then sound.stop(music_src) end
  sound.free(music)
  sound.close()
  music, music_src, open = nil, nil, false
end

return M
