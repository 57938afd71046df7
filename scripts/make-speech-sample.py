#!/usr/bin/env python3
"""Writes the voice chat's end-to-end speech sample: a short English sentence
spoken by espeak-ng, low-passed and resampled to the voice codecs' 8000 Hz,
its peak at half scale, as a 16-bit mono WAVE file. The file is committed
(tests/data/voice/speech.wav); run this again only to change it.

Usage: make-speech-sample.py <output file>"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

TEXT = 'Well met at the crossing. The lantern is lit, and the road is clear.'
RATE = 8000
# The low-pass before resampling: below the new rate's half, a
# Blackman-windowed sinc of this many input samples each side.
CUTOFF = 3600.0
HALF_WIDTH = 48
PEAK = 16384


def speak(path):
    subprocess.run(['espeak-ng', '-v', 'en', '-s', '150', '-w', path, TEXT], check=True)
    with wave.open(path, 'rb') as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise SystemExit('espeak-ng wrote an unexpected format')
        rate = w.getframerate()
        raw = w.readframes(w.getnframes())
    return rate, [s[0] for s in struct.iter_unpack('<h', raw)]


def resample(samples, rate):
    step = rate / RATE
    fc = CUTOFF / rate
    out = []
    n = 0
    while True:
        t = n * step
        if t >= len(samples):
            break
        centre = int(math.floor(t))
        acc = 0.0
        for k in range(centre - HALF_WIDTH, centre + HALF_WIDTH + 1):
            if 0 <= k < len(samples):
                x = t - k
                sinc = 2 * fc if x == 0 else math.sin(2 * math.pi * fc * x) / (math.pi * x)
                u = (x + HALF_WIDTH) / (2 * HALF_WIDTH)
                window = 0.42 - 0.5 * math.cos(2 * math.pi * u) + 0.08 * math.cos(4 * math.pi * u)
                acc += samples[k] * sinc * window
        out.append(acc)
        n += 1
    return out


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        rate, samples = speak(os.path.join(folder, 'speech.wav'))
    low = resample(samples, rate)
    peak = max(abs(v) for v in low) or 1.0
    data = b''.join(struct.pack('<h', int(round(v * PEAK / peak))) for v in low)
    with wave.open(sys.argv[1], 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


if __name__ == '__main__':
    main()
