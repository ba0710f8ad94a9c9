#!/usr/bin/env python3
"""Draws the pictures and synthesises the sounds of the example games.

    python3 tools/make_example_assets.py [examples]

writes, under the examples folder:
  breakout/art/breakout.png     128x64: paddle 48x12 at 0,0; ball 8x8 at 48,0;
                                spark 8x8 at 56,0; bricks 32x12 at 0,16 32,16
                                64,16 96,16 (red, orange, green, blue)
  breakout/sounds/              bounce.wav, brick.wav, lose.wav
  catch/art/catch.png           64x16: basket 48x12 at 0,0; star 16x16 at 48,0
  catch/sounds/                 the same sounds as breakout
  platformer/art/tiles.png      64x64, 16x16 tiles row by row: 0 empty, 1 grass,
                                2 earth, 3 stone, 4 and 5 water (two frames)
  platformer/art/hero.png       128x32: the hero in 16x16 frames, 0-3 walking,
                                4 standing, 5 jumping facing right, 8-13 the
                                same facing left; a coin 16x16 at 96,0; a
                                spark 8x8 at 112,0
  topdown/art/topdown.png       64x64: player 16x16 at 0,0; bug 16x16 at 16,0;
                                gem 12x12 at 32,0; wall 16x16 at 0,16; floor
                                16x16 at 16,16
Everything is drawn from circles and boxes, so the art is ours and the same
on every run. The flat colours in the middle of each shape are what the
example tests look for.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "scripts"))
import pngio  # noqa: E402
from make_sounds import FX_RATE, TAU, chime, tone_fx, write_wav  # noqa: E402


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = tuple(c) if len(c) == 4 else tuple(c) + (255,)

    def box(self, x0, y0, w, h, c, edge=None):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                on_edge = x in (x0, x0 + w - 1) or y in (y0, y0 + h - 1)
                self.put(x, y, edge if edge and on_edge else c)

    def disc(self, cx, cy, r, c, edge=None):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d <= r:
                    self.put(x, y, edge if edge and d > r - 1.2 else c)

    def save(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        pngio.write_png(path, self.w, self.h, self.px)


WHITE = (255, 255, 255)


def breakout(out):
    c = Canvas(128, 64)
    c.box(0, 0, 48, 12, (230, 230, 240), (150, 150, 170))
    c.disc(52, 4, 4, WHITE)
    c.disc(60, 4, 4, (255, 230, 150))
    for i, col in enumerate([(220, 60, 60), (230, 150, 40), (70, 190, 90), (70, 120, 230)]):
        c.box(32 * i, 16, 32, 12, col, tuple(v // 2 for v in col))
    c.save(os.path.join(out, "art", "breakout.png"))
    game_sounds(out)


def game_sounds(out):
    sounds = os.path.join(out, "sounds")
    os.makedirs(sounds, exist_ok=True)
    write_wav(os.path.join(sounds, "bounce.wav"), tone_fx(0.12, chime(660, 990)), FX_RATE)
    write_wav(os.path.join(sounds, "brick.wav"), tone_fx(0.25, chime(1320, 1980)), FX_RATE)

    def fall(t, d):
        f = 440 * (1 - 0.6 * t / d)
        return 0.4 * (1 - t / d) * math.sin(TAU * f * t)
    write_wav(os.path.join(sounds, "lose.wav"), tone_fx(0.6, fall), FX_RATE)


def catch(out):
    c = Canvas(64, 16)
    c.box(0, 0, 48, 12, (200, 140, 70), (130, 80, 30))
    for x in range(4, 48, 8):
        c.box(x, 2, 2, 8, (150, 100, 45))
    # a five-pointed star: inside when the point lies within the polygon's radius at its angle
    for y in range(16):
        for x in range(16):
            dx, dy = x + 0.5 - 8, y + 0.5 - 8
            a = math.atan2(dy, dx) + math.pi / 2
            k = (a % (2 * math.pi / 5)) / (2 * math.pi / 5)
            r = 7.5 * (1 - 0.55 * (1 - abs(2 * k - 1)))
            if math.hypot(dx, dy) <= r:
                c.put(48 + x, y, (255, 220, 80))
    c.save(os.path.join(out, "art", "catch.png"))
    game_sounds(out)


def hero_frame(c, x0, y0, frame, left):
    """A round orange hero with feet; frame 0-3 walking, 4 standing, 5 jumping."""
    c.disc(x0 + 8, y0 + 7, 6, (255, 140, 30), (170, 80, 10))
    eye = x0 + (5 if left else 11)
    c.box(eye - 1, y0 + 5, 2, 3, WHITE)
    step = [(-2, 2), (0, 0), (2, -2), (0, 0), (0, 0), (-1, -1)][frame]
    lift = 2 if frame == 5 else 0
    for dx, foot in zip(step, (x0 + 4, x0 + 10)):
        c.box(foot + dx, y0 + 13 - lift, 3, 3, (90, 50, 20))


def platformer(out):
    t = Canvas(64, 64)
    tiles = {
        1: ((120, 80, 45), (70, 190, 70)),    # earth under grass
        2: ((120, 80, 45), None),
        3: ((130, 130, 140), (90, 90, 100)),
        4: ((50, 110, 200), None),
        5: ((60, 130, 220), None),
    }
    for tid, (fill, top) in tiles.items():
        x0, y0 = (tid % 4) * 16, (tid // 4) * 16
        t.box(x0, y0, 16, 16, fill, (fill[0] - 20, fill[1] - 20, fill[2] - 20) if tid == 3 else None)
        if top:
            t.box(x0, y0, 16, 5 if tid == 1 else 1, top)
        if tid in (4, 5):
            for x in range(16):
                t.put(x0 + x, y0 + 2 + int(1.5 + 1.5 * math.sin((x + (tid - 4) * 4) * 0.8)), (150, 200, 255))
    t.save(os.path.join(out, "art", "tiles.png"))

    h = Canvas(128, 32)
    for f in range(6):
        hero_frame(h, 16 * f, 0, f, False)
        hero_frame(h, 16 * f, 16, f, True)
    h.disc(104, 8, 6, (250, 210, 40), (200, 150, 20))
    h.box(103, 4, 2, 8, (255, 240, 150))
    h.disc(116, 4, 4, (255, 255, 200))
    h.save(os.path.join(out, "art", "hero.png"))


def topdown(out):
    c = Canvas(64, 64)
    c.disc(8, 8, 7, (40, 220, 230), (20, 120, 130))
    c.box(7, 1, 2, 5, WHITE)
    c.disc(24, 8, 6, (220, 60, 200), (120, 30, 110))
    for dx in (-5, 5):
        c.box(24 + dx - (1 if dx < 0 else 0), 3, 1, 10, (120, 30, 110))
    for y in range(12):
        half = 6 - abs(y - 5.5)
        for x in range(12):
            if abs(x - 5.5) <= half:
                c.put(32 + x, y, (250, 220, 60) if abs(x - 5.5) < half - 1 else (200, 160, 20))
    c.box(0, 16, 16, 16, (110, 110, 120), (70, 70, 80))
    c.box(16, 16, 16, 16, (40, 60, 45))
    c.put(20, 20, (50, 75, 55))
    c.put(27, 26, (50, 75, 55))
    c.save(os.path.join(out, "art", "topdown.png"))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "examples"
    breakout(os.path.join(root, "breakout"))
    catch(os.path.join(root, "catch"))   # the game of docs/first-game.md
    platformer(os.path.join(root, "platformer"))
    topdown(os.path.join(root, "topdown"))


if __name__ == "__main__":
    main()
