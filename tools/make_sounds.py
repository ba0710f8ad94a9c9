#!/usr/bin/env python3
"""Synthesises the demo game's music and sound effects.

    python3 tools/make_sounds.py Resources/sounds

writes music.ogg (a 19.2-second loop, stereo 44.1 kHz, encoded with oggenc
from vorbis-tools) and the short mono WAV effects orb1.wav, orb2.wav,
sting.wav, dive.wav, over.wav and the ambient loop bubbles.wav. Everything
is made here from sines and noise with a fixed seed, so the output is the
same on every run.
"""
import math
import os
import random
import struct
import subprocess
import sys
import wave

RATE = 44100
FX_RATE = 22050
TAU = 2 * math.pi


def note(n):
    """Frequency of MIDI note n."""
    return 440.0 * 2 ** ((n - 69) / 12.0)


def write_wav(path, samples, rate, channels=1):
    frames = bytearray()
    for v in samples:
        frames += struct.pack("<h", max(-32767, min(32767, int(round(v * 32767)))))
    w = wave.open(path, "wb")
    w.setnchannels(channels)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(bytes(frames))
    w.close()


# --- music -------------------------------------------------------------------

BPM = 100
BEAT = 60.0 / BPM
BARS = 8
LENGTH = int(round(BARS * 4 * BEAT * RATE))
# A minor, F, C, G: two bars each (root note, chord tones).
CHORDS = [(57, (57, 60, 64)), (53, (53, 57, 60)), (48, (48, 52, 55)), (55, (55, 59, 62))]


def add_voice(left, right, start, freq, dur, amp, pan, shape):
    """Adds one note, wrapping its tail around to the start so the piece loops."""
    n = int(dur * RATE)
    gl, gr = amp * math.cos(pan * math.pi / 2), amp * math.sin(pan * math.pi / 2)
    w = TAU * freq / RATE
    for i in range(n):
        v = shape(i / RATE, dur, w * i)
        j = (start + i) % LENGTH
        left[j] += v * gl
        right[j] += v * gr


def pluck(t, dur, ph):
    env = math.exp(-t * 5.0) * min(1.0, t * 400)
    return env * (math.sin(ph) + 0.3 * math.sin(2 * ph) + 0.1 * math.sin(3 * ph))


def pad(t, dur, ph):
    attack, release = 0.8, 1.2
    env = min(1.0, t / attack) * min(1.0, max(0.0, (dur - t) / release))
    return env * (math.sin(ph) + 0.5 * math.sin(ph * 1.003) + 0.25 * math.sin(2 * ph))


def bass(t, dur, ph):
    env = min(1.0, t * 60) * math.exp(-t * 1.5) * min(1.0, max(0.0, (dur - t) * 20))
    return env * math.tanh(1.8 * math.sin(ph))


def make_music(path):
    left = [0.0] * LENGTH
    right = [0.0] * LENGTH
    bar = 4 * BEAT
    rnd = random.Random(7)
    for b in range(BARS):
        root, tones = CHORDS[(b // 2) % len(CHORDS)]
        start = int(b * bar * RATE)
        if b % 2 == 0:
            for k, t in enumerate(tones):
                add_voice(left, right, start, note(t), 2 * bar + 1.0, 0.07, 0.3 + 0.2 * k, pad)
        for half in range(2):
            add_voice(left, right, start + int(half * 2 * BEAT * RATE), note(root - 12), 2 * BEAT, 0.22, 0.5, bass)
        pattern = [tones[0] + 12, tones[1] + 12, tones[2] + 12, tones[1] + 12,
                   tones[0] + 24, tones[2] + 12, tones[1] + 12, tones[2] + 12]
        for k, n in enumerate(pattern):
            if rnd.random() < 0.12:
                continue
            at = start + int(k * BEAT / 2 * RATE)
            add_voice(left, right, at, note(n), 1.2, 0.10, 0.25 + 0.5 * (k % 2), pluck)
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    g = 0.8 / peak
    inter = []
    for a, b in zip(left, right):
        inter.append(a * g)
        inter.append(b * g)
    src = path + ".tmp.wav"
    write_wav(src, inter, RATE, channels=2)
    subprocess.run(["oggenc", "-Q", "-q", "0", "-o", path, src], check=True)
    os.remove(src)


# --- effects -----------------------------------------------------------------

def tone_fx(seconds, fn):
    n = int(seconds * FX_RATE)
    return [fn(i / FX_RATE, seconds) for i in range(n)]


def chime(f1, f2):
    def fn(t, d):
        env = math.exp(-t * 9) * min(1.0, t * 800)
        return 0.45 * env * (math.sin(TAU * f1 * t) + 0.6 * math.sin(TAU * f2 * t))
    return fn


def make_effects(folder):
    rnd = random.Random(11)
    write_wav(os.path.join(folder, "orb1.wav"), tone_fx(0.4, chime(1318.5, 1975.5)), FX_RATE)
    write_wav(os.path.join(folder, "orb2.wav"), tone_fx(0.4, chime(1568.0, 2349.3)), FX_RATE)

    def sting(t, d):
        f = 420 * (1 - t / d) + 140 * (t / d)
        ph = TAU * f * t
        env = min(1.0, t * 300) * (1 - t / d) ** 2
        return 0.5 * env * (math.tanh(4 * math.sin(ph)) * 0.7 + 0.3 * (rnd.random() * 2 - 1))
    write_wav(os.path.join(folder, "sting.wav"), tone_fx(0.3, sting), FX_RATE)

    state = [0.0]

    def whoosh(t, d):
        x = rnd.random() * 2 - 1
        k = 0.02 + 0.25 * math.sin(math.pi * t / d)  # a one-pole filter opening and closing
        state[0] += k * (x - state[0])
        return 1.6 * state[0] * math.sin(math.pi * t / d)
    write_wav(os.path.join(folder, "dive.wav"), tone_fx(0.5, whoosh), FX_RATE)

    def over(t, d):
        notes = [note(64), note(60), note(57)]
        k = min(2, int(t / 0.25))
        lt = t - k * 0.25
        env = math.exp(-lt * (6 if k < 2 else 3)) * min(1.0, lt * 500)
        return 0.4 * env * (math.sin(TAU * notes[k] * t) + 0.3 * math.sin(TAU * 2 * notes[k] * t))
    write_wav(os.path.join(folder, "over.wav"), tone_fx(0.9, over), FX_RATE)

    # Ambient loop: faint filtered noise with bubbles rising through it;
    # no bubble crosses the end, so the loop joins cleanly.
    n = 2 * FX_RATE
    amb = [0.0] * n
    lp = 0.0
    for i in range(n):
        lp += 0.05 * ((rnd.random() * 2 - 1) - lp)
        amb[i] = 0.25 * lp
    for _ in range(14):
        dur = rnd.uniform(0.04, 0.09)
        start = rnd.randint(0, n - int(dur * FX_RATE) - 1)
        f0 = rnd.uniform(500, 900)
        ph = 0.0
        for i in range(int(dur * FX_RATE)):
            t = i / FX_RATE
            ph += TAU * f0 * (1 + 2.5 * t / dur) / FX_RATE
            amb[start + i] += 0.3 * math.sin(ph) * math.sin(math.pi * t / dur)
    write_wav(os.path.join(folder, "bubbles.wav"), amb, FX_RATE)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "Resources/sounds"
    os.makedirs(folder, exist_ok=True)
    make_effects(folder)
    make_music(os.path.join(folder, "music.ogg"))


if __name__ == "__main__":
    main()
