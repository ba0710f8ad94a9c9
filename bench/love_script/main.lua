-- The script-heavy benchmark for LOVE (run by bench/script.py):
--   love love_script LOGIC_DIR script 0
-- loads LOGIC_DIR/script_logic.lua and runs it with LOVE's clock.
function love.run()
  local logic = dofile(arg[2] .. "/script_logic.lua")
  local ms, check = logic.run(function() return love.timer.getTime() * 1000 end)
  print(string.format("RESULT script 0 %.3f check=%d", ms, check))
  io.stdout:flush()
  return function() return 0 end
end
