-- The menu of the title and pause screens, made of GUI widgets: a first
-- button (start or resume), the crystal cave on the title, the sound
-- volume, music on or off, and quit. Both screens put their widgets at the
-- same places, so the volume slider and the music switch are one widget
-- each and keep their state between the screens.
--
--   local menu = require("demo_menu")
--   menu.init(audio)              -- from game_init, after audio.init()
--   local choice = menu.draw(W, "Start", true)  -- each frame: "first", "cave", "quit" or nil
--   menu.close()                  -- from game_close
local M = {}

local audio, style
local volume, music = 0.8, true
local X = 136  -- buttons and the switch are 128 wide, the slider 196
local POS = {first = vec2(X, 88), cave = vec2(X, 116), volume = vec2(102, 164), music = vec2(X, 186),
             quit = vec2(X, 214)}

local function apply()
  audio.set_effects_volume(volume)
  audio.set_music_volume(music and volume or 0)
end

function M.init(sound)
  audio = sound
  style = gui.default_style()
  -- Above the scenery and the demo's own text (layers 0 to 10).
  style.first_layer, style.second_layer, style.text_layer = 11, 12, 13
  gui.init(style)
  gui.slider_set_state(POS.volume, volume)
  gui.switch_set_state(POS.music, music)
  apply()
end

function M.draw(width, first, with_cave)
  local choice
  if gui.button(POS.first, first) then choice = "first" end
  if with_cave and gui.button(POS.cave, "Crystal cave") then choice = "cave" end
  local label = string.format("Sound volume %d%%", math.floor(volume * 100 + 0.5))
  local w = font.size(style.font, label)
  gui.label(vec2(math.floor((width - w) / 2), 146), label)
  local v = gui.slider(POS.volume)
  local m = gui.switch(POS.music, gui.switch_state(POS.music) and "Music on" or "Music off")
  if gui.button(POS.quit, "Quit") then choice = "quit" end
  if v ~= volume or m ~= music then
    volume, music = v, m
    apply()
  end
  return choice
end

function M.close()
  gui.close()
end

return M
