-- Sprite benchmark workload for the engine (run by bench/sprites.py).
--
--   zorvek quads N      N textured quads from one 256x256 atlas
--   zorvek quads8 N     the same with 8 textures interleaved in submission order
--   zorvek lines N      N coloured line segments
--   zorvek text N       N strings of bitmap text (fonts/demo.bft), each its
--                       own words, position and tint
--   zorvek shapes N     N filled shapes: turned rectangles and circles
--   zorvek tiny N       the quads of one atlas at 1.6 units: the engine's
--                       cost per sprite with next to no pixels to fill
--   zorvek empty 0      a frame with nothing drawn: the fixed cost per frame
--   zorvek blur N       the quads drawn into a canvas of the window's size,
--                       then the canvas over the screen through a 9-tap blur
--   zorvek canvas 0     an empty canvas pass: a canvas targeted (cleared)
--                       and drawn over the screen, nothing else
--
-- Every sprite (a 32x32 cell drawn at 8 to 24 units) has its own position,
-- rotation, scale and tint and moves each frame; sprites and lines are
-- spread over the 16 layers. After the warm-up frames it measures FRAMES frames and prints one RESULT line with
-- the median frame time (from the frame's first script call until
-- video.present returns, less any frame pacing wait; when paced, the
-- drawing thread's time for the frame instead where that is longer, as it
-- draws during the wait), the median script work alone (script_ms: the
-- script calls that queue the frame) and the video statistics.

local W, H = 1024, 768
local WARMUP, FRAMES = 30, tonumber(os.getenv("BENCH_FRAMES") or "300")

-- Nine taps, one texel apart, weighted 1-2-1 on each axis.
local BLUR = [[
#version 120
uniform sampler2D tex;
uniform vec2 texel;
varying vec2 uv;
varying vec4 col;
void main() {
    vec4 sum = vec4(0.0);
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++)
            sum += texture2D(tex, uv + vec2(float(x), float(y)) * texel) * ((2.0 - abs(float(x))) * (2.0 - abs(float(y))));
    gl_FragColor = sum / 16.0 * col;
}
]]

local function lcg(seed)
  local s = seed
  return function()
    s = (s * 1103515245 + 12345) % 2147483648
    return s / 2147483648
  end
end

function game_init()
  local kind, n = argv[2] or "quads", tonumber(argv[3] or "1000")
  local tiny = kind == "tiny"
  if kind == "empty" or kind == "canvas" then n = 0 end
  video.init(W, H, "bench")
  video.clear_color(rgba(0.1, 0.1, 0.1, 1))
  local cv, blur
  if kind == "blur" or kind == "canvas" then
    cv = canvas.new(W, H)
    canvas.clear_color(cv, rgba(0.1, 0.1, 0.1, 1))
  end
  if kind == "blur" then
    blur = shader.new(BLUR, "blur.frag")
    shader.send(blur, "texel", vec2(1 / W, 1 / H))
    video.set_layer_shader(0, blur)
  end
  local texes = {tex.load("atlas0.png")}
  local face = kind == "text" and font.load("fonts/demo.bft") or nil
  if kind == "quads8" then
    for i = 1, 7 do texes[#texes + 1] = tex.load("atlas" .. i .. ".png") end
  end
  local rnd = lcg(42)
  local cells = {}
  for c = 0, 63 do
    local x, y = (c % 8) * 32, math.floor(c / 8) * 32
    cells[c + 1] = rect(x, y, x + 32, y + 32)
  end
  local items = {}
  for i = 1, n do
    local s = {
      x = rnd() * W, y = rnd() * H, vx = rnd() * 2 - 1, vy = rnd() * 2 - 1,
      a = rnd() * 6.28, w = rnd() * 0.1 - 0.05, scale = 0.25 + rnd() * 0.5,
      layer = (i - 1) % 16, tex = texes[math.floor((i - 1) / 16) % #texes + 1], src = cells[(i - 1) % 64 + 1],
      tint = rgba(0.5 + rnd() * 0.5, 0.5 + rnd() * 0.5, 0.5 + rnd() * 0.5, 0.6 + rnd() * 0.4),
      len = 10 + rnd() * 40,
      text = string.format("item %d score %d", i, (i * 7919) % 100000),
    }
    s.pos, s.pos2, s.box = vec2(s.x, s.y), vec2(s.x, s.y), rect(0, 0, 0, 0)
    if tiny then s.scale = 0.05 end
    s.half = 16 * s.scale
    items[i] = s
  end

  local draw = video.draw_rect_centered
  local seg = video.draw_seg
  local text = video.draw_text
  local fill_rect, fill_circle, shapes = video.fill_rect, video.fill_circle, kind == "shapes"
  local cos, sin = math.cos, math.sin
  local times, scripts, presents, draws, swaps, stats = {}, {}, {}, {}, {}, nil
  -- Frames run back to back, as LOVE's do without vsync; BENCH_PACED=1
  -- keeps the engine's 16 ms pacing (its wait is not counted).
  local paced = os.getenv("BENCH_PACED") == "1"
  if not paced then time.set_frame_ms(0) end
  for f = 1, WARMUP + FRAMES do
    local t0 = time.us_current()
    if cv then video.set_target(cv) end
    if kind == "lines" then
      for i = 1, n do
        local s = items[i]
        local x, y = s.x + s.vx, s.y + s.vy
        if x < 0 then x = x + W elseif x > W then x = x - W end
        if y < 0 then y = y + H elseif y > H then y = y - H end
        s.x, s.y, s.a = x, y, s.a + s.w
        local p, q = s.pos, s.pos2
        p[1], p[2] = x, y
        q[1], q[2] = x + cos(s.a) * s.len, y + sin(s.a) * s.len
        seg(s.layer, p, q, s.tint)
      end
    elseif kind == "text" then
      for i = 1, n do
        local s = items[i]
        local x, y = s.x + s.vx, s.y + s.vy
        if x < 0 then x = x + W elseif x > W then x = x - W end
        if y < 0 then y = y + H elseif y > H then y = y - H end
        s.x, s.y = x, y
        local p = s.pos
        p[1], p[2] = x, y
        text(face, s.layer, s.text, p, s.tint)
      end
    else
      for i = 1, n do
        local s = items[i]
        local x, y = s.x + s.vx, s.y + s.vy
        if x < 0 then x = x + W elseif x > W then x = x - W end
        if y < 0 then y = y + H elseif y > H then y = y - H end
        s.x, s.y, s.a = x, y, s.a + s.w
        local p = s.pos
        p[1], p[2] = x, y
        if not shapes then
          draw(s.tex, s.layer, s.src, p, s.a, s.scale, s.tint)
        elseif i % 2 == 0 then
          fill_circle(s.layer, p, s.half, s.tint)
        else
          local b, h = s.box, s.half
          b[1], b[2], b[3], b[4] = x - h, y - h, x + h, y + h
          fill_rect(s.layer, b, s.tint, s.a)
        end
      end
    end
    if cv then
      video.set_target(nil)
      video.draw_rect(cv, 0, rect(0, 0, W, H))
    end
    local queued = (time.us_current() - t0) / 1000
    video.present()
    local frame = (time.us_current() - t0) / 1000
    local st = video.stats()
    if f > WARMUP then
      times[#times + 1] = paced and math.max(frame - st.wait_ms, st.draw_ms) or frame - st.wait_ms
      scripts[#scripts + 1] = queued
      presents[#presents + 1] = st.present_ms
      swaps[#swaps + 1] = st.swap_ms
      draws[#draws + 1] = st.draw_ms
    end
    stats = st
  end
  local function median(t)
    table.sort(t)
    return (t[FRAMES / 2] + t[FRAMES / 2 + 1]) / 2
  end
  print(string.format("RESULT %s %d %.3f script_ms=%.3f present_ms=%.3f draw_ms=%.3f swap_ms=%.3f draw_calls=%d texture_switches=%d sorted_layers=%d quads=%d point_quads=%d lines=%d",
    kind, n, median(times), median(scripts), median(presents), median(draws), median(swaps), stats.draw_calls, stats.texture_switches, stats.sorted_layers, stats.quads, stats.point_quads, stats.lines))
  if face then font.free(face) end
  for _, t in ipairs(texes) do tex.free(t) end
  if blur then shader.free(blur) end
  if cv then canvas.free(cv) end
  video.close()
end
