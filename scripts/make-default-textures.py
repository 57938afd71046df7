#!/usr/bin/env python3
"""Writes the two bundled default images, the same on every run (run from
the tree's root):
- data/DefaultNoTexture.dds, the image of a UI texture definition whose own
  file is missing: a 16 x 16 A8R8G8B8 checkerboard of opaque magenta and
  black in 4 x 4 cells;
- data/DefaultTexture.dds, the layers' default of the transporter effect: a
  4 x 4 A8R8G8B8 image of opaque white, which leaves the other layers as
  they are when the three are multiplied."""
import struct
import sys

CELL = 4


def checkerboard(size):
    out = bytearray()
    for y in range(size):
        for x in range(size):
            magenta = (x // CELL + y // CELL) % 2 == 0
            out += struct.pack("<I", 0xFFFF00FF if magenta else 0xFF000000)
    return bytes(out)


def white(size):
    return struct.pack("<I", 0xFFFFFFFF) * (size * size)


def header(size):
    caps, height, width, pitch, pixelformat = 0x1, 0x2, 0x4, 0x8, 0x1000
    flags = caps | height | width | pitch | pixelformat
    pf = struct.pack("<8I", 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    head = struct.pack("<7I", 124, flags, size, size, size * 4, 0, 0) + b"\0" * 44 + pf
    head += struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    assert len(head) == 124
    return b"DDS " + head


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "data"
    for name, size, pixels in (("DefaultNoTexture.dds", 16, checkerboard), ("DefaultTexture.dds", 4, white)):
        with open(f"{folder}/{name}", "wb") as f:
            f.write(header(size) + pixels(size))


if __name__ == "__main__":
    main()
