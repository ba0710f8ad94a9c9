-- Catch: move the basket and catch the falling stars. Three missed stars
-- end the game. The game that docs/first-game.md builds step by step.

local W, H = 320, 240
local BASKET = rect(0, 0, 48, 12)     -- where the pictures are on art/catch.png
local STAR = rect(48, 0, 64, 16)
local art, face, ding, miss
local best = 0

-- Title ---------------------------------------------------------------------

local title = {}

function title.update()
  if key.down(key.quit) then return false end     -- Escape on the title quits
  if key.down(key.a) then states.replace("play") end
  return true
end

function title.render()
  video.draw_text_centered(face, 5, "CATCH", vec2(W / 2, 80), 2, rgba(1, 0.8, 0.3))
  video.draw_text_centered(face, 5, "Z to start, arrows move", vec2(W / 2, 140), 1, rgba(1, 1, 1))
  if best > 0 then
    video.draw_text_centered(face, 5, "best " .. best, vec2(W / 2, 180), 1, rgba(1, 1, 0.5))
  end
  return true
end

-- Play ----------------------------------------------------------------------

local play = {}
local x, stars, score, lives, next_star

function play.preenter()
  x, stars, score, lives = W / 2, {}, 0, 3
  next_star = time.s() + 1
end

function play.update(dt)   -- dt: the seconds the last frame took
  if key.down(key.quit) then states.replace("title") end
  local now = time.s()

  if key.pressed(key._left) then x = x - 200 * dt end
  if key.pressed(key._right) then x = x + 200 * dt end
  x = clamp(24, W - 24, x)

  -- A new star now and then, a little faster as the score grows.
  if now >= next_star then
    stars[#stars + 1] = vec2(rand.float(8, W - 8), -8)
    next_star = now + rand.float(0.4, 1.2)
  end

  local basket = rect(x - 24, H - 20, x + 24, H - 8)
  local speed = 60 + score * 4
  for i = #stars, 1, -1 do
    local s = stars[i]
    s.y = s.y + speed * dt
    if rect_circle_collision(basket, s, 6) then
      table.remove(stars, i)
      score = score + 1
      sound.play(ding)
    elseif s.y > H + 8 then
      table.remove(stars, i)
      lives = lives - 1
      sound.play(miss)
      if lives == 0 then states.replace("over") end
    end
  end
  return true
end

function play.render()
  video.draw_rect(art, 1, BASKET, rect(x - 24, H - 20, x + 24, H - 8))
  for _, s in ipairs(stars) do
    video.draw_rect_centered(art, 2, STAR, s, time.s() * 3)
  end
  video.draw_text(face, 5, "score " .. score .. "   lives " .. lives, vec2(6, 4), rgba(1, 1, 1))
  return true
end

-- Game over -----------------------------------------------------------------

local over = {}

function over.preenter()
  if score > best then
    best = score
    keyval.set("best", best)
    keyval.flush()
  end
end

function over.update()
  if key.down(key.a) or key.down(key.quit) then states.replace("title") end
  return true
end

function over.render()
  video.draw_text_centered(face, 5, "GAME OVER", vec2(W / 2, 90), 2, rgba(1, 0.3, 0.3))
  video.draw_text_centered(face, 5, "score " .. score, vec2(W / 2, 150), 1, rgba(1, 1, 1))
  return true
end

-- Start and end -------------------------------------------------------------

function game_init()
  video.init_exr(640, 480, W, H, "Catch", false)
  video.clear_color(rgba(0.1, 0.1, 0.25))
  art = tex.load("art/catch.png")
  face = font.load("fonts/demo.bft")
  -- Samples only: no sound.update needed (it keeps streams such as music
  -- fed; a play releases finished samples by itself).
  sound.init()
  ding = sound.load_sample("sounds/brick.wav")
  miss = sound.load_sample("sounds/lose.wav")
  keyval.init("catch.db")
  best = keyval.get("best", 0)

  states.register("title", title)
  states.register("play", play)
  states.register("over", over)
  states.push("title")
end

function game_close()
  keyval.close()
  sound.free(ding)
  sound.free(miss)
  sound.close()
  font.free(face)
  tex.free(art)
  video.close()
end
