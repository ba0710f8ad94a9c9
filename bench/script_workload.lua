-- Script-heavy benchmark on the engine (run by bench/script.py): the logic
-- of script_logic.lua with the engine's clock; prints one RESULT line.
function game_init()
  local logic = require("script_logic")
  local ms, check = logic.run(function() return time.us_current() / 1000 end)
  print(string.format("RESULT script 0 %.3f check=%d", ms, check))
end
