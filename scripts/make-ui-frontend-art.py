#!/usr/bin/env python3
"""Writes data/ui_frontend_art.dds, the art of the bundled front end, in the
start zone's dusk colours: a 128 x 128 A8R8G8B8 image holding

  - the background: a 64 x 48 sky from dusk blue at the top to lake green at
    the bottom under a soft noise, stretched over the whole screen;
  - the panel: 48 x 48 texels, cut into 16 x 16 corners, edges and centre,
    with rounded corners, a dark outline, a bevel lit from the top left, a
    lantern-gold line, a groove and a slate fill;
  - the progress filler: 16 x 16, a lit top, a body and a shaded foot;
  - a 16 x 8 ornament tile of two 8-texel bands, repeated across.

Each block is painted with a margin of MARGIN texels that repeats its own
edge (the tile's margin wraps), so the linear filter at a region's edge
never reaches another block. data/Morvane_UI_EXPORT.xml cuts the regions
at the places below. Run from the tree's root; the output is the same on
every run."""
import math
import struct
import sys

SIZE = 128
MARGIN = 2

# Colours as (red, green, blue).
SKY_TOP = (20, 30, 54)
SKY_BOTTOM = (26, 54, 50)
SKY_NOISE = 6  # the largest change the noise makes to a channel, in levels
SKY_W, SKY_H = 64, 48

PANEL = 48
PIECE = 16
CORNER_RADIUS = 6
OUTLINE = (10, 16, 20)
BEVEL_LIT = (120, 150, 128)
BEVEL_SHADED = (30, 44, 44)
ACCENT = (178, 150, 88)
GROOVE = (18, 28, 32)
FILL = (34, 52, 54)
# The bands across the border, by distance from the panel's outer edge:
# (first distance, colour); the fill runs from the last to the centre.
BANDS = [(0, 'outline'), (2, 'bevel'), (6, 'accent'), (8, 'groove'), (10, 'fill')]

FILLER = 16
FILLER_LIT = (168, 210, 150)
FILLER_BODY = (96, 160, 104)
FILLER_SHADED = (50, 100, 64)
FILLER_BANDS = [(0, FILLER_LIT), (4, FILLER_BODY), (12, FILLER_SHADED)]

TILE_W, TILE_H = 16, 8
TILE_LIGHT = BEVEL_LIT
TILE_DARK = (22, 34, 38)

# Where each block's art starts in the image (its margin lies around it).
SKY_AT = (2, 2)
PANEL_AT = (72, 2)
FILLER_AT = (2, 58)
TILE_AT = (26, 58)


def hash01(ix, iy, seed):
    # A 32-bit integer hash of a lattice point, in [0, 1].
    h = (ix * 374761393 + iy * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return h / 0xFFFFFFFF


def value_noise(x, y, cell, seed):
    # Smoothly interpolated lattice values every `cell` texels, in [-1, 1].
    fx, fy = x / cell, y / cell
    ix, iy = math.floor(fx), math.floor(fy)
    tx, ty = fx - ix, fy - iy
    sx, sy = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
    a = hash01(ix, iy, seed) + (hash01(ix + 1, iy, seed) - hash01(ix, iy, seed)) * sx
    b = hash01(ix, iy + 1, seed) + (hash01(ix + 1, iy + 1, seed) - hash01(ix, iy + 1, seed)) * sx
    return 2 * (a + (b - a) * sy) - 1


def sky(x, y):
    # The gradient is linear in the row's centre; the noise, two octaves
    # over the texel's centre, adds at most SKY_NOISE to every channel alike.
    t = (y + 0.5) / SKY_H
    n = (value_noise(x + 0.5, y + 0.5, 16, 7) + 0.5 * value_noise(x + 0.5, y + 0.5, 8, 8)) / 1.5
    return tuple(a + (b - a) * t + SKY_NOISE * n for a, b in zip(SKY_TOP, SKY_BOTTOM)) + (255,)


def panel(x, y):
    top, left, bottom, right = y, x, PANEL - 1 - y, PANEL - 1 - x
    across, down = min(left, right), min(top, bottom)
    d = min(across, down)
    if across < CORNER_RADIUS and down < CORNER_RADIUS:
        # Round the corner: distances follow the arc.
        a, b = CORNER_RADIUS - 0.5 - across, CORNER_RADIUS - 0.5 - down
        r = math.sqrt(a * a + b * b)
        if r > CORNER_RADIUS:
            return OUTLINE + (0,)
        d = math.floor(CORNER_RADIUS - r)
    band = [name for start, name in BANDS if d >= start][-1]
    if band == 'bevel':
        # Lit from the top left: the corners where a lit and a shaded side
        # meet split on their diagonal.
        colour = BEVEL_LIT if min(top, left) <= min(bottom, right) else BEVEL_SHADED
    else:
        colour = {'outline': OUTLINE, 'accent': ACCENT, 'groove': GROOVE, 'fill': FILL}[band]
    return colour + (255,)


def filler(x, y):
    return [c for start, c in FILLER_BANDS if y >= start][-1] + (255,)


def tile(x, y):
    return (TILE_LIGHT if x < TILE_W // 2 else TILE_DARK) + (255,)


# (art, place, width, height, whether the margin wraps across)
BLOCKS = [
    (sky, SKY_AT, SKY_W, SKY_H, False),
    (panel, PANEL_AT, PANEL, PANEL, False),
    (filler, FILLER_AT, FILLER, FILLER, False),
    (tile, TILE_AT, TILE_W, TILE_H, True),
]


def image():
    texels = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for art, (ax, ay), w, h, wraps in BLOCKS:
        for y in range(-MARGIN, h + MARGIN):
            for x in range(-MARGIN, w + MARGIN):
                sx = x % w if wraps else min(max(x, 0), w - 1)
                sy = min(max(y, 0), h - 1)
                texels[ay + y][ax + x] = art(sx, sy)
    return texels


def level(v):
    return min(255, max(0, math.floor(v + 0.5)))


def pixels():
    out = bytearray()
    for row in image():
        for r, g, b, a in row:
            out += struct.pack("<I", a << 24 | level(r) << 16 | level(g) << 8 | level(b))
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
