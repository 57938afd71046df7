#!/usr/bin/env python3
"""Writes data/DefaultNoTexture.dds, the image of a UI texture definition
whose own file is missing: a 16 x 16 A8R8G8B8 checkerboard of opaque magenta
and black in 4 x 4 cells. Run from the tree's root; the output is the same on
every run."""
import struct
import sys

SIZE = 16
CELL = 4


def pixels():
    out = bytearray()
    for y in range(SIZE):
        for x in range(SIZE):
            magenta = (x // CELL + y // CELL) % 2 == 0
            out += struct.pack("<I", 0xFFFF00FF if magenta else 0xFF000000)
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
    path = sys.argv[1] if len(sys.argv) > 1 else "data/DefaultNoTexture.dds"
    with open(path, "wb") as f:
        f.write(header() + pixels())


if __name__ == "__main__":
    main()
