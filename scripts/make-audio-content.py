#!/usr/bin/env python3
"""Writes the client's bundled sounds: a short WAVE click and an Ogg Vorbis
music loop of a few seconds, both synthesised tones, and the start map's
placed loops as WAVE files made from seeded noise: water lapping at a shore
and a crackling fire. The WAVE files are the same on every run.

Usage: make-audio-content.py <output folder>
The loop is encoded through libsndfile (the library the client's sound
layer reads with)."""
import ctypes
import ctypes.util
import math
import os
import random
import struct
import sys
import wave

RATE = 22050


def click(path):
    # 0.25 s of 880 Hz at half scale, faded over its last 50 ms.
    frames = RATE // 4
    fade = RATE // 20
    data = bytearray()
    for i in range(frames):
        gain = min(1.0, (frames - i) / fade)
        data += struct.pack('<h', int(16384 * gain * math.sin(2 * math.pi * 880 * i / RATE)))
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(data))


class SfInfo(ctypes.Structure):
    _fields_ = [('frames', ctypes.c_int64), ('samplerate', ctypes.c_int), ('channels', ctypes.c_int),
                ('format', ctypes.c_int), ('sections', ctypes.c_int), ('seekable', ctypes.c_int)]


def music(path):
    # 3 s of a steady 220 Hz tone at quarter scale: a whole number of cycles,
    # so the loop joins without a click.
    name = ctypes.util.find_library('sndfile')
    if not name:
        sys.exit('libsndfile is needed to encode the music loop')
    lib = ctypes.CDLL(name)
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
    lib.sf_writef_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_int64]
    lib.sf_writef_float.restype = ctypes.c_int64
    lib.sf_close.argtypes = [ctypes.c_void_p]
    info = SfInfo(0, RATE, 1, 0x200000 | 0x0060, 0, 0)  # Ogg container, Vorbis
    handle = lib.sf_open(path.encode(), 0x20, ctypes.byref(info))
    if not handle:
        sys.exit('cannot write ' + path)
    frames = RATE * 3
    samples = (ctypes.c_float * frames)(*[0.25 * math.sin(2 * math.pi * 220 * i / RATE) for i in range(frames)])
    if lib.sf_writef_float(handle, samples, frames) != frames:
        sys.exit('short write to ' + path)
    lib.sf_close(handle)


def write_wave(path, samples):
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b''.join(struct.pack('<h', max(-32767, min(32767, round(32767 * v)))) for v in samples))


def one_pole(samples, cutoff):
    # A low-pass of one pole at `cutoff` Hz.
    a = math.exp(-2 * math.pi * cutoff / RATE)
    out, y = [], 0.0
    for x in samples:
        y = (1 - a) * x + a * y
        out.append(y)
    return out


def looped(samples, frames, fade):
    # `frames` samples that loop without a seam: the `fade` samples made
    # past the end are faded into the start.
    out = samples[:frames]
    for i in range(fade):
        t = i / fade
        out[i] = out[i] * t + samples[frames + i] * (1 - t)
    return out


def normalised(samples, peak):
    top = max(abs(v) for v in samples)
    return [v * peak / top for v in samples]


def burst(out, start, length, envelope, source):
    # Adds source(i) shaped by envelope(i / length) from `start`, wrapping
    # round the loop.
    for i in range(length):
        out[(start + i) % len(out)] += envelope(i / length) * source(i)


WATER_SECONDS = 3
FIRE_SECONDS = 2
PLACED_PEAK = 0.5


def water(path):
    # The wash: low-passed noise (300 Hz) swelling twice and three times a
    # loop; the laps: four bursts of brighter noise (band 400-1800 Hz), a
    # fast rise and a slow fall; bubbles: short rising whistles, quiet.
    rng = random.Random(202)
    frames, fade = RATE * WATER_SECONDS, RATE // 4
    noise = [rng.uniform(-1, 1) for _ in range(frames + fade)]
    wash = looped(one_pole(noise, 300), frames, fade)
    out = []
    for i, v in enumerate(wash):
        t = i / frames
        swell = 0.6 + 0.25 * math.sin(2 * math.pi * 2 * t) + 0.15 * math.sin(2 * math.pi * 3 * t + 1.0)
        out.append(4.0 * v * swell)
    bright_low = one_pole(noise, 1800)
    bright = [h - l for h, l in zip(bright_low, one_pole(noise, 400))]
    for n in range(4):
        start = int((n + rng.uniform(0.1, 0.6)) * frames / 4)
        length = int(RATE * rng.uniform(0.45, 0.7))
        offset = rng.randrange(frames - length)
        burst(out, start, length, lambda u: min(1.0, u / 0.12) * (1 - u) ** 2,
              lambda i, o=offset: 3.0 * bright[o + i])
    for _ in range(10):
        start = rng.randrange(frames)
        length = int(RATE * rng.uniform(0.02, 0.05))
        f0 = rng.uniform(500, 900)
        burst(out, start, length, lambda u: math.sin(math.pi * u) * (1 - u),
              lambda i, f0=f0, length=length: 0.25 * math.sin(2 * math.pi * f0 * (i / RATE) * (1 + 0.5 * i / length)))
    write_wave(path, normalised(out, PLACED_PEAK))


def fire(path):
    # The roar: low-passed noise (120 Hz) flickering; a hiss of high noise;
    # crackles: about forty short decaying snaps a second of bright noise,
    # of random strength, a few of them loud pops.
    rng = random.Random(203)
    frames, fade = RATE * FIRE_SECONDS, RATE // 8
    noise = [rng.uniform(-1, 1) for _ in range(frames + fade)]
    roar = looped(one_pole(one_pole(noise, 120), 120), frames, fade)
    hiss_low = one_pole(noise, 3000)
    hiss = looped([x - l for x, l in zip(noise, hiss_low)], frames, fade)
    out = []
    for i in range(frames):
        t = i / frames
        flicker = 0.8 + 0.12 * math.sin(2 * math.pi * 5 * t) + 0.08 * math.sin(2 * math.pi * 7 * t + 2.0)
        out.append(14.0 * roar[i] * flicker + 0.05 * hiss[i])
    for _ in range(40 * FIRE_SECONDS):
        start = rng.randrange(frames)
        length = int(RATE * rng.uniform(0.002, 0.012))
        strength = rng.uniform(0.1, 0.5) if rng.random() > 0.1 else rng.uniform(0.8, 1.0)
        offset = rng.randrange(frames - length)
        burst(out, start, length, lambda u: math.exp(-6 * u), lambda i, o=offset, s=strength: s * hiss[o + i] * 6)
    write_wave(path, normalised(out, PLACED_PEAK))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'data/audio'
    os.makedirs(out, exist_ok=True)
    click(os.path.join(out, 'click.wav'))
    music(os.path.join(out, 'music_loop.ogg'))
    water(os.path.join(out, 'water_lapping.wav'))
    fire(os.path.join(out, 'fire_crackle.wav'))


if __name__ == '__main__':
    main()
