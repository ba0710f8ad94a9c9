-- Lights: a cellar lit by two torches and the lantern you carry. Arrows
-- move; crates cast shadows. Escape quits.
--
-- How it is drawn: the floor and the crates go to the screen's layers 0
-- and 1. The light goes to a canvas of the screen's size: one rectangle
-- over the whole canvas whose shader adds, for every pixel, each light's
-- glow unless a crate stands between the pixel and the light (the crates
-- and lights reach the shader as arrays of numbers). Layer 2 multiplies the
-- screen by that canvas, so the unlit cellar keeps only the dim ambient
-- light.

local W, H = 320, 240
local CRATES = {
  rect(70, 60, 100, 90), rect(200, 50, 230, 70), rect(150, 140, 190, 160), rect(250, 160, 270, 200),
}
local TORCHES = {vec2(40, 40), vec2(280, 120)}
local AMBIENT = rgba(0.08, 0.08, 0.14, 1)

local LIGHT = [[
#version 120
// Up to 8 crates as left, top, right, bottom; 3 lights as x, y, radius,
// each with a colour as r, g, b. In a canvas gl_FragCoord is the pixel's
// position from the top-left corner.
uniform float crates[32];
uniform float lights[9];
uniform float colours[9];
uniform float time;
uniform vec4 ambient;

// Whether the segment from p to l passes through the crate (x0, y0, x1, y1).
bool blocks(vec2 p, vec2 l, vec4 box) {
    if (p.x > box.x && p.x < box.z && p.y > box.y && p.y < box.w) return false;  // on the crate itself
    vec2 d = l - p;
    vec2 inv = 1.0 / (d + vec2(1e-6));
    vec2 t0 = (box.xy - p) * inv, t1 = (box.zw - p) * inv;
    vec2 lo = min(t0, t1), hi = max(t0, t1);
    float enter = max(lo.x, lo.y), leave = min(hi.x, hi.y);
    return enter < leave && leave > 0.0 && enter < 1.0;
}

void main() {
    vec2 p = gl_FragCoord.xy;
    vec3 sum = ambient.rgb;
    for (int i = 0; i < 3; i++) {
        vec2 l = vec2(lights[i * 3], lights[i * 3 + 1]);
        float radius = lights[i * 3 + 2] * (1.0 + 0.04 * sin(time * 9.0 + float(i) * 2.0));
        float fall = clamp(1.0 - distance(p, l) / radius, 0.0, 1.0);
        if (fall <= 0.0) continue;
        bool lit = true;
        for (int c = 0; c < 8; c++) {
            vec4 box = vec4(crates[c * 4], crates[c * 4 + 1], crates[c * 4 + 2], crates[c * 4 + 3]);
            if (box.z > box.x && blocks(p, l, box)) lit = false;
        }
        if (lit) sum += vec3(colours[i * 3], colours[i * 3 + 1], colours[i * 3 + 2]) * fall * (2.0 - fall);
    }
    gl_FragColor = vec4(min(sum, vec3(1.0)), 1.0);
}
]]

local light, shade
local you

local play = {}

function play.preenter()
  you = vec2(160, 200)
end

function play.update(dt)
  if key.down(key.quit) then return false end
  local speed = 90 * dt
  if key.pressed(key._left) then you.x = you.x - speed end
  if key.pressed(key._right) then you.x = you.x + speed end
  if key.pressed(key._up) then you.y = you.y - speed end
  if key.pressed(key._down) then you.y = you.y + speed end
  you.x, you.y = clamp(8, W - 8, you.x), clamp(8, H - 8, you.y)
  return true
end

function play.render()
  -- The floor: flagstones in two greys; the crates; you.
  for y = 0, H - 1, 20 do
    for x = 0, W - 1, 20 do
      local g = ((x + y) / 20) % 2 == 0 and 0.55 or 0.5
      video.fill_rect(0, rect(x, y, x + 20, y + 20), rgba(g, g * 0.95, g * 0.85, 1))
    end
  end
  for _, c in ipairs(CRATES) do video.fill_rect(1, c, rgba(0.6, 0.4, 0.2, 1)) end
  video.fill_circle(1, you, 5, rgba(0.3, 0.8, 1, 1))
  for _, t in ipairs(TORCHES) do video.fill_circle(1, t, 3, rgba(1, 0.8, 0.3, 1)) end

  shader.send(shade, "lights", {TORCHES[1].x, TORCHES[1].y, 110, TORCHES[2].x, TORCHES[2].y, 110, you.x, you.y, 80})
  video.set_target(light, function() video.fill_rect(0, rect(0, 0, W, H)) end)
  video.draw_rect(light, 2, rect(0, 0, W, H))
  return true
end

states.register("play", play)

function game_init()
  video.init_ex(640, 480, W, H, "Lights", false)
  video.set_blendmode(2, "multiply")
  light = canvas.new(W, H)
  shade = shader.new(LIGHT, "light.frag")
  local boxes = {}
  for _, c in ipairs(CRATES) do
    for _, v in ipairs({c.l, c.t, c.r, c.b}) do boxes[#boxes + 1] = v end
  end
  shader.send(shade, "crates", boxes)
  shader.send(shade, "colours", {1, 0.6, 0.25, 1, 0.55, 0.2, 0.5, 0.7, 1})
  shader.send(shade, "ambient", AMBIENT)
  video.set_target(light, function() video.set_layer_shader(0, shade) end)
  states.push("play")
end

function game_close()
  shader.free(shade)
  canvas.free(light)
  video.close()
end
