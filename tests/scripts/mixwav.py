"""Sound fixtures and analysis of what OpenAL Soft's wave backend wrote.

`wave_config(dir)` writes an ALSOFT_CONF file that sends the mix, 16-bit
stereo at 44.1 kHz, to dir/mix.wav and returns the environment to run the
game with. `Mix(path)` reads that file (its format chunk is the extensible
kind, so the chunks are walked here rather than with the wave module) and
offers an RMS envelope over short windows and the runs of sound in it.
Fixtures are synthesised tones: `write_tone` writes a WAV with Python's wave
module, `write_ogg` encodes one with oggenc (vorbis-tools); `fixture_files`
makes them in a scratch folder and hands them back as bytes. `marks(out)`
reads the "name<TAB>milliseconds" lines a test game prints.
"""
import array
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100
WINDOW = 441  # 10 ms


def wave_config(folder):
    out = os.path.join(folder, "mix.wav")
    conf = os.path.join(folder, "alsoft.conf")
    with open(conf, "w") as f:
        f.write("[general]\nchannels = stereo\nsample-type = int16\nfrequency = %d\n"
                "output-limiter = false\ndither = false\nhrtf = false\n"
                "[wave]\nfile = %s\n" % (RATE, out))
    return {"ALSOFT_DRIVERS": "wave", "ALSOFT_CONF": conf}, out


def tone_frames(seconds, freq=441.0, amp=0.5, channels=1, rate=RATE, bits=16):
    n = int(round(seconds * rate))
    out = bytearray()
    for i in range(n):
        v = amp * math.sin(2 * math.pi * freq * i / rate)
        for _ in range(channels):
            if bits == 16:
                out += struct.pack("<h", int(round(v * 32767)))
            else:
                out.append(int(round(128 + v * 127)))
    return bytes(out)


def write_tone(path, seconds, freq=441.0, amp=0.5, channels=1, rate=RATE, bits=16):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    w = wave.open(path, "wb")
    w.setnchannels(channels)
    w.setsampwidth(bits // 8)
    w.setframerate(rate)
    w.writeframes(tone_frames(seconds, freq, amp, channels, rate, bits))
    w.close()


def write_ogg(path, seconds, freq=441.0, amp=0.5, channels=1):
    src = path + ".src.wav"
    write_tone(src, seconds, freq, amp, channels)
    subprocess.run(["oggenc", "-Q", "-q", "6", "-o", path, src], check=True)
    os.remove(src)


def fixture_files(make):
    """Runs make(folder) on a scratch folder and returns the files it wrote
    there, name -> bytes."""
    d = tempfile.mkdtemp(prefix="zorvek-snd-")
    try:
        make(d)
        out = {}
        for n in os.listdir(d):
            with open(os.path.join(d, n), "rb") as f:
                out[n] = f.read()
        return out
    finally:
        shutil.rmtree(d, ignore_errors=True)


def marks(out):
    """name -> seconds for every "name<TAB>milliseconds" line of out."""
    found = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 2:
            try:
                found[parts[0]] = float(parts[1]) / 1000.0
            except ValueError:
                pass
    return found


class Mix:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
            raise ValueError("not a WAV file: %s" % path)
        pos, fmt, pcm = 12, None, None
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
            body = data[pos + 8:pos + 8 + size]
            if cid == b"fmt ":
                fmt = struct.unpack("<HHIIHH", body[:16])
            elif cid == b"data":
                pcm = body
                break
            pos += 8 + size + (size & 1)
        if fmt is None or pcm is None:
            raise ValueError("no format or data chunk in %s" % path)
        self.channels, self.rate, bits = fmt[1], fmt[2], fmt[5]
        if bits != 16:
            raise ValueError("expected 16-bit output, got %d" % bits)
        samples = array.array("h")
        samples.frombytes(pcm[:len(pcm) // 2 * 2])
        if sys.byteorder == "big":
            samples.byteswap()
        self.samples = samples
        self.frames = len(samples) // self.channels
        self.duration = self.frames / self.rate
        self._env = {}

    def envelope(self, window=WINDOW):
        """RMS of all channels over consecutive windows."""
        if window in self._env:
            return self._env[window]
        ch, s, out = self.channels, self.samples, []
        n = window * ch
        for start in range(0, len(s) - n + 1, n):
            acc = 0
            for v in s[start:start + n]:
                acc += v * v
            out.append(math.sqrt(acc / n))
        self._env[window] = out
        return out

    def runs(self, threshold=300.0, window=WINDOW, min_gap=3):
        """(start, end) in seconds of the stretches whose RMS is above the
        threshold; gaps shorter than min_gap windows are bridged."""
        env = self.envelope(window)
        spans, start, quiet = [], None, 0
        for i, v in enumerate(env):
            if v > threshold:
                if start is None:
                    start = i
                quiet = 0
            elif start is not None:
                quiet += 1
                if quiet >= min_gap:
                    spans.append((start, i - quiet + 1))
                    start, quiet = None, 0
        if start is not None:
            spans.append((start, len(env) - quiet))
        w = window / self.rate
        return [(a * w, b * w) for a, b in spans]

    def level(self, t0, t1, window=WINDOW):
        """Mean RMS between two times in seconds."""
        env = self.envelope(window)
        w = window / self.rate
        part = env[int(t0 / w):int(t1 / w)]
        return sum(part) / len(part) if part else 0.0
