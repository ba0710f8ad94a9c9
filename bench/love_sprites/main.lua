-- The sprite benchmark workloads written for LOVE (run by bench/sprites.py):
--   love love_sprites ATLAS_DIR quads|quads8|lines|text|shapes|tiny|empty|blur|canvas N
-- blur draws the quads into a Canvas and that over the screen through a
-- 9-tap blur Shader; canvas is an empty Canvas pass.
-- The text workload uses ATLAS_DIR/fonts/demo.fnt, the engine's demo font
-- written out by sprites.py as a BMFont file over the same glyph page.
-- The sprites, their motion and the measurement match sprites_workload.lua;
-- the 16 layers are drawn in order, each from its own list, as a LOVE game
-- would do it.
local W, H = 1024, 768
local WARMUP, FRAMES = 30, tonumber(os.getenv("BENCH_FRAMES") or "300")
local paced = os.getenv("BENCH_PACED") == "1"

-- The engine's blur shader in LOVE's shader language.
local BLUR = [[
uniform vec2 texel;
vec4 effect(vec4 col, Image tex, vec2 uv, vec2 px) {
    vec4 sum = vec4(0.0);
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++)
            sum += Texel(tex, uv + vec2(float(x), float(y)) * texel) * ((2.0 - abs(float(x))) * (2.0 - abs(float(y))));
    return sum / 16.0 * col;
}
]]

local function lcg(seed)
  local s = seed
  return function()
    s = (s * 1103515245 + 12345) % 2147483648
    return s / 2147483648
  end
end

function love.run()
  local dir, kind, n = arg[2], arg[3] or "quads", tonumber(arg[4] or "1000")
  if kind == "empty" or kind == "canvas" then n = 0 end
  local cv, blur
  if kind == "blur" or kind == "canvas" then cv = love.graphics.newCanvas(W, H) end
  if kind == "blur" then
    blur = love.graphics.newShader(BLUR)
    blur:send("texel", {1 / W, 1 / H})
  end
  local function image(name)
    local f = assert(io.open(dir .. "/" .. name, "rb"))
    local data = love.filesystem.newFileData(f:read("*a"), name)
    f:close()
    return love.graphics.newImage(data)
  end
  local texes = {image("atlas0.png")}
  if kind == "quads8" then
    for i = 1, 7 do texes[#texes + 1] = image("atlas" .. i .. ".png") end
  end
  local face
  if kind == "text" then
    local f = assert(io.open(dir .. "/fonts/demo.fnt", "rb"))
    local fnt = love.filesystem.newFileData(f:read("*a"), "demo.fnt")
    f:close()
    f = assert(io.open(dir .. "/fonts/demo.png", "rb"))
    local page = love.image.newImageData(love.filesystem.newFileData(f:read("*a"), "demo.png"))
    f:close()
    face = love.graphics.newFont(love.font.newBMFontRasterizer(fnt, {page}))
    love.graphics.setFont(face)
  end
  local quads = {}
  for c = 0, 63 do
    quads[c + 1] = love.graphics.newQuad((c % 8) * 32, math.floor(c / 8) * 32, 32, 32, 256, 256)
  end
  local rnd = lcg(42)
  local layers = {}
  for l = 1, 16 do layers[l] = {} end
  for i = 1, n do
    local s = {
      x = rnd() * W, y = rnd() * H, vx = rnd() * 2 - 1, vy = rnd() * 2 - 1,
      a = rnd() * 6.28, w = rnd() * 0.1 - 0.05, scale = 0.25 + rnd() * 0.5,
      tex = texes[math.floor((i - 1) / 16) % #texes + 1], quad = quads[(i - 1) % 64 + 1],
      r = 0.5 + rnd() * 0.5, g = 0.5 + rnd() * 0.5, b = 0.5 + rnd() * 0.5, al = 0.6 + rnd() * 0.4,
      len = 10 + rnd() * 40,
      text = string.format("item %d score %d", i, (i * 7919) % 100000),
      i = i,
    }
    if kind == "tiny" then s.scale = 0.05 end
    local l = layers[(i - 1) % 16 + 1]
    l[#l + 1] = s
  end
  love.graphics.setLineStyle("rough")
  love.graphics.setLineWidth(1)
  local lg = love.graphics
  local cos, sin = math.cos, math.sin
  local times = {}
  for f = 1, WARMUP + FRAMES do
    love.event.pump()
    for e in love.event.poll() do
      if e == "quit" then return function() return 0 end end
    end
    local t0 = love.timer.getTime()
    lg.origin()
    lg.clear(0.1, 0.1, 0.1, 1)
    if cv then
      lg.setCanvas(cv)
      lg.clear(0.1, 0.1, 0.1, 1)
    end
    for l = 1, 16 do
      local list = layers[l]
      for i = 1, #list do
        local s = list[i]
        local x, y = s.x + s.vx, s.y + s.vy
        if x < 0 then x = x + W elseif x > W then x = x - W end
        if y < 0 then y = y + H elseif y > H then y = y - H end
        s.x, s.y, s.a = x, y, s.a + s.w
        lg.setColor(s.r, s.g, s.b, s.al)
        if kind == "text" then
          lg.print(s.text, x, y)
        elseif kind == "lines" then
          lg.line(x, y, x + cos(s.a) * s.len, y + sin(s.a) * s.len)
        elseif kind == "shapes" then
          local h = 16 * s.scale
          if s.i % 2 == 0 then
            lg.circle("fill", x, y, h)
          else
            lg.push()
            lg.translate(x, y)
            lg.rotate(s.a)
            lg.rectangle("fill", -h, -h, 2 * h, 2 * h)
            lg.pop()
          end
        else
          lg.draw(s.tex, s.quad, x, y, s.a, s.scale, s.scale, 16, 16)
        end
      end
    end
    if cv then
      lg.setCanvas()
      lg.setColor(1, 1, 1, 1)
      lg.setShader(blur)
      lg.draw(cv)
      lg.setShader()
    end
    local st = lg.getStats()
    lg.present()
    local ms = (love.timer.getTime() - t0) * 1000
    if f > WARMUP then times[#times + 1] = ms end
    -- BENCH_PACED=1: frames of at least 16 ms, as the engine's pacing
    -- makes them (the wait is not counted).
    if paced and ms < 16 then love.timer.sleep((16 - ms) / 1000) end
    if f == WARMUP + FRAMES then
      table.sort(times)
      local median = (times[FRAMES / 2] + times[FRAMES / 2 + 1]) / 2
      print(string.format("RESULT %s %d %.3f draw_calls=%d", kind, n, median, st.drawcalls))
      io.stdout:flush()
    end
  end
  return function() return 0 end
end
