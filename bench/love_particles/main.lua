-- The particle benchmark written for LOVE's particle system (run by
-- bench/content.py):  love love_particles TEXTURE_DIR N
-- One system holding N live particles with the same texture, lifetime,
-- speeds, sizes, spin and colours as the engine's "bench" description,
-- updated by 1/60 s and drawn each frame; the measurement matches
-- content_workload.lua (median of 200 frames after 20 warm-up frames).
local WARMUP, FRAMES = 20, 200

function love.run()
  local dir, n = arg[2], tonumber(arg[3] or "20000")
  local f = assert(io.open(dir .. "/spark.png", "rb"))
  local img = love.graphics.newImage(love.filesystem.newFileData(f:read("*a"), "spark.png"))
  f:close()
  local ps = love.graphics.newParticleSystem(img, n)
  ps:setEmissionRate(1000000)
  ps:setParticleLifetime(1000, 1000)
  ps:setDirection(0)
  ps:setSpread(math.pi * 2)
  ps:setSpeed(5, 40)
  -- Each particle's size starts anywhere in 0.5..1.5 and stays there for
  -- the bench's second of its 1000 s life, as with the engine's
  -- min/max_start_size 0.5/1.5 and an end size the same as at birth.
  -- Without the variation every particle would start at 0.5 and LOVE
  -- would fill about a quarter of the pixels.
  ps:setSizes(0.5, 1.5)
  ps:setSizeVariation(1)
  ps:setSpin(0, 1)
  ps:setColors(1, 0.8, 0.4, 1, 0.2, 0.4, 1, 0.5)
  ps:setPosition(512, 384)
  ps:start()
  for i = 1, 5 do ps:update(0.2) end
  local times = {}
  for frame = 1, WARMUP + FRAMES do
    love.event.pump()
    local t0 = love.timer.getTime()
    ps:update(1 / 60)
    love.graphics.clear(0.1, 0.1, 0.1, 1)
    love.graphics.draw(ps)
    love.graphics.present()
    if frame > WARMUP then times[#times + 1] = (love.timer.getTime() - t0) * 1000 end
  end
  table.sort(times)
  local median = (times[FRAMES / 2] + times[FRAMES / 2 + 1]) / 2
  print(string.format("RESULT particles %d %.3f draw_calls=%d count=%d", n, median,
    love.graphics.getStats().drawcalls, ps:getCount()))
  io.stdout:flush()
  return function() return 0 end
end
