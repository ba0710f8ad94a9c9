-- Breakout: knock out five rows of bricks with a ball and a paddle.
--
-- Shows: states with transitions (title, play, over), sprites from a
-- sprite sheet, text, sounds, and a high score kept with keyval.
-- Arrows, the mouse or a gamepad (d-pad or left stick) move the paddle;
-- Z, space, a click or the pad's A button launches the ball; Escape or the
-- pad's Back button goes back (and quits from the title).

local W, H = 320, 240
local PADDLE_Y, BALL_R = 220, 4
local face, sounds = nil, {}
local best, score = 0, 0

local function text(s, y, scale, colour)
  video.draw_text_centered(face, 9, s, vec2(W / 2, y), scale, colour)
end

-- Any pad may play: the first one connected is pad 1, and a pad number
-- with no pad reads as nothing pressed, so no check is needed.
local function go()
  return key.down(key.a) or char.down(" ") or mouse.down(mouse.primary) or pad.down(1, "a")
end

local function back()
  return key.down(key.quit) or pad.down(1, "back")
end

-- Title ---------------------------------------------------------------------

local title = {}

function title.update()
  if back() then return false end
  if go() then states.replace("play") end
  return true
end

function title.render(t)
  local a = 1 - math.abs(t)   -- fades in and out during transitions
  text("BREAKOUT", 80, 2, rgba(1, 0.8, 0.3, a))
  text("Z or space to play", 140, 1, rgba(1, 1, 1, a))
  text("arrows or mouse move the paddle", 165, 0.7, rgba(0.7, 0.8, 1, a))
  if best > 0 then text("best " .. best, 200, 1, rgba(1, 1, 0.5, a)) end
  return true
end

-- Play ----------------------------------------------------------------------

local play = {}
local bricks, sparks, paddle_x, ball, lives, speed, stuck, last_mouse

local function new_wave()
  bricks = {}
  for row = 1, 5 do
    for col = 0, 8 do
      local x, y = 7 + col * 34, 24 + row * 14
      bricks[#bricks + 1] = {r = rect(x, y, x + 32, y + 12), sprite = "brick" .. ((row - 1) % 4 + 1),
                             points = (6 - row) * 10}
    end
  end
end

function play.preenter()
  new_wave()
  sparks, score, lives, speed, stuck = {}, 0, 3, 170, true
  paddle_x, ball = W / 2, {x = W / 2, y = PADDLE_Y - 10, vx = 0, vy = 0}
  last_mouse = mouse.pos().x
end

local function hit_brick()
  for i, b in ipairs(bricks) do
    if rect_circle_collision(b.r, vec2(ball.x, ball.y), BALL_R) then
      table.remove(bricks, i)
      score = score + b.points
      -- Bounce off the side that was hit: the one the ball is furthest past.
      local cx, cy = (b.r.l + b.r.r) / 2, (b.r.t + b.r.b) / 2
      if math.abs(ball.x - cx) / 16 > math.abs(ball.y - cy) / 6 then ball.vx = -ball.vx else ball.vy = -ball.vy end
      for _ = 1, 6 do
        sparks[#sparks + 1] = {x = ball.x, y = ball.y, vx = rand.float(-60, 60), vy = rand.float(-60, 60), life = 0.4}
      end
      sound.play(sounds.brick)
      return
    end
  end
end

-- dt: the seconds the last frame took.
function play.update(dt)
  if back() then states.replace("title") end
  dt = math.min(dt, 1 / 30)   -- after a long stall the ball must not jump through bricks

  -- The paddle follows the arrows, or the mouse when it moves.
  -- The pad's stick steers in proportion; its d-pad like the arrows.
  local steer = pad.axis(1, "leftx")
  if key.pressed(key._left) or pad.pressed(1, "dpleft") then steer = -1 end
  if key.pressed(key._right) or pad.pressed(1, "dpright") then steer = 1 end
  paddle_x = paddle_x + 240 * steer * dt
  local m = mouse.pos().x
  if m ~= last_mouse then paddle_x, last_mouse = m, m end
  paddle_x = clamp(24, W - 24, paddle_x)

  if stuck then
    ball.x, ball.y = paddle_x, PADDLE_Y - BALL_R - 1
    if go() then
      stuck = false
      ball.vx, ball.vy = speed * 0.5, -speed
    end
  else
    ball.x, ball.y = ball.x + ball.vx * dt, ball.y + ball.vy * dt
    if ball.x < BALL_R or ball.x > W - BALL_R then
      ball.vx = -ball.vx
      ball.x = clamp(BALL_R, W - BALL_R, ball.x)
      sound.play(sounds.bounce)
    end
    if ball.y < BALL_R then
      ball.vy, ball.y = math.abs(ball.vy), BALL_R
      sound.play(sounds.bounce)
    end
    local paddle = rect(paddle_x - 24, PADDLE_Y, paddle_x + 24, PADDLE_Y + 12)
    if ball.vy > 0 and rect_circle_collision(paddle, vec2(ball.x, ball.y), BALL_R) then
      -- Where the ball lands on the paddle steers it.
      ball.vx, ball.vy = (ball.x - paddle_x) * 7, -math.abs(ball.vy)
      sound.play(sounds.bounce)
    end
    hit_brick()
    if ball.y > H + 8 then
      lives, stuck = lives - 1, true
      sound.play(sounds.lose)
      if lives == 0 then states.replace("over") end
    end
    if #bricks == 0 then
      new_wave()
      speed, stuck = speed * 1.15, true
    end
  end

  for i = #sparks, 1, -1 do
    local s = sparks[i]
    s.x, s.y, s.life = s.x + s.vx * dt, s.y + s.vy * dt, s.life - dt
    if s.life <= 0 then table.remove(sparks, i) end
  end
  return true
end

function play.render(t)
  local a = 1 - math.abs(t)
  local tint = rgba(1, 1, 1, a)
  for _, b in ipairs(bricks) do sprsheet.draw(b.sprite, 1, b.r, tint) end
  sprsheet.draw_centered("paddle", 2, vec2(paddle_x, PADDLE_Y + 6), 0, 1, tint)
  sprsheet.draw_centered("ball", 3, vec2(ball.x, ball.y), 0, 1, tint)
  for _, s in ipairs(sparks) do
    sprsheet.draw_centered("spark", 4, vec2(s.x, s.y), 0, s.life * 2, rgba(1, 1, 1, s.life * 2.5 * a))
  end
  video.draw_text(face, 9, "score " .. score, vec2(6, 4), rgba(1, 1, 1, a))
  local lives_text = "lives " .. lives
  video.draw_text(face, 9, lives_text, vec2(W - 6 - font.size(face, lives_text), 4), rgba(1, 1, 1, a))
  return true
end

-- Game over -----------------------------------------------------------------

local over = {}

function over.preenter()
  if score > best then
    best = score
    keyval.set("best", best)
    keyval.flush()   -- written now, not only when the game ends
  end
end

function over.update()
  if back() then return false end
  -- A moment to read the score before a key press can skip it.
  if states.time() > 0.5 and go() then states.replace("title") end
  return true
end

function over.render(t)
  local a = 1 - math.abs(t)
  text("GAME OVER", 80, 2, rgba(1, 0.3, 0.3, a))
  text("score " .. score, 130, 1, rgba(1, 1, 1, a))
  text("best " .. best, 155, 1, rgba(1, 1, 0.5, a))
  text("Z to continue", 200, 0.8, rgba(0.7, 0.8, 1, a))
  return true
end

-- Start and end -------------------------------------------------------------

function game_init()
  video.init_exr(640, 480, W, H, "Breakout", false)   -- crisp pixels, twice the size
  video.clear_color(rgba(0.06, 0.06, 0.12))
  -- Samples only: no sound.update needed (it keeps streams such as music
  -- fed; a play releases finished samples by itself).
  sound.init()
  for _, name in ipairs({"bounce", "brick", "lose"}) do
    sounds[name] = sound.load_sample("sounds/" .. name .. ".wav")
  end
  sprsheet.init("art/sheet.mml")
  face = font.load("fonts/demo.bft")
  keyval.init("breakout.db")
  best = keyval.get("best", 0)

  states.transition_len = 0.25
  states.register("title", title)
  states.register("play", play)
  states.register("over", over)
  states.push("title")
end

function game_close()
  keyval.close()
  font.free(face)
  sprsheet.close()
  for _, s in pairs(sounds) do sound.free(s) end
  sound.close()
  video.close()
end
