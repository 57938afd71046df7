#!/usr/bin/env python3
"""Writes data/ui_mouse_mask.dds: a 64 x 64 A8R8G8B8 texture, white, whose
alpha falls off linearly from 255 at the centre to 0 at a radius of 32
texels. Run from the tree's root; the output is the same on every run."""
import struct
import sys

SIZE = 64


def pixels():
    out = bytearray()
    centre = SIZE / 2.0
    for y in range(SIZE):
        for x in range(SIZE):
            dx, dy = x + 0.5 - centre, y + 0.5 - centre
            r = (dx * dx + dy * dy) ** 0.5
            alpha = max(0, min(255, int(255 * (1.0 - r / centre) + 0.5)))
            out += struct.pack("<I", (alpha << 24) | 0xFFFFFF)
    return bytes(out)


def header():
    caps, height, width, pitch, pixelformat = 0x1, 0x2, 0x4, 0x8, 0x1000
    flags = caps | height | width | pitch | pixelformat
    pf = struct.pack("<8I", 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    head = struct.pack("<7I", 124, flags, SIZE, SIZE, SIZE * 4, 0, 0) + b"\0" * 44 + pf
    head += struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    assert len(head) == 124
    return b"DDS " + head


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "data/ui_mouse_mask.dds"
    with open(path, "wb") as f:
        f.write(header() + pixels())


if __name__ == "__main__":
    main()
