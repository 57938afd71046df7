#!/usr/bin/env python3
"""Writes the client's bundled sounds: a short WAVE click and an Ogg Vorbis
music loop of a few seconds, both synthesised tones.

Usage: make-audio-content.py <output folder>
The loop is encoded through libsndfile (the library the client's sound
layer reads with)."""
import ctypes
import ctypes.util
import math
import os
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


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'data/audio'
    os.makedirs(out, exist_ok=True)
    click(os.path.join(out, 'click.wav'))
    music(os.path.join(out, 'music_loop.ogg'))


if __name__ == '__main__':
    main()
