#!/usr/bin/env python3
"""Writes data/ui_frontend_art.dds, the art of the bundled front end: a
32 x 32 A8R8G8B8 image of sixteen opaque 8 x 8 cells of one colour each,
which data/Morvane_UI_EXPORT.xml cuts into texture definitions (the frame's
pieces, the background, a progress filler and a two-cell tile). Run from the
tree's root; the output is the same on every run."""
import struct
import sys

SIZE = 32
CELL = 8

# Rows of cells, top first, as 0xRRGGBB.
CELLS = [
    [0xFF4040, 0x40FF40, 0x4040FF, 0x101830],  # top left, top, top right, background
    [0xFFFF40, 0xC8A040, 0x40FFFF, 0x60C860],  # left, centre, right, progress filler
    [0xFF40FF, 0x8080FF, 0xFF8000, 0x000000],  # bottom left, bottom, bottom right, unused
    [0xFFFFFF, 0x202020, 0x000000, 0x000000],  # the tile's two cells, unused
]


def pixels():
    out = bytearray()
    for y in range(SIZE):
        for x in range(SIZE):
            out += struct.pack("<I", 0xFF000000 | CELLS[y // CELL][x // CELL])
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
    path = sys.argv[1] if len(sys.argv) > 1 else "data/ui_frontend_art.dds"
    with open(path, "wb") as f:
        f.write(header() + pixels())


if __name__ == "__main__":
    main()
