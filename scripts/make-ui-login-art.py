#!/usr/bin/env python3
"""Writes data/ui_login_art.dds, the art of the login screen's controls, in
the front end's dusk colours (scripts/make-ui-frontend-art.py): a 128 x 128
A8R8G8B8 image holding

  - four push-button looks, 56 x 16 each: up (slate, lit from the top),
    highlighted (brighter, a lantern-gold outline), down (sunk: shaded top,
    lit foot) and disabled (grey);
  - seven check-box looks, 16 x 16 each: up, up disabled, up highlighted,
    down, down disabled, down highlighted and pressed; the down looks carry
    a gold check mark;
  - the edit box's caret (lantern gold) and selection highlight (lake blue),
    4 x 4 each.

Each block is painted with a margin of MARGIN texels that repeats its own
edge, so the linear filter at a region's edge never reaches another block.
data/Morvane_UI_EXPORT.xml cuts the regions at the places below. Run from
the tree's root; the output is the same on every run."""
import math
import struct
import sys

SIZE = 128
MARGIN = 2

OUTLINE = (10, 16, 20)
ACCENT = (178, 150, 88)
GROOVE = (18, 28, 32)
LIT = (120, 150, 128)
SHADED = (30, 44, 44)

BUTTON_W, BUTTON_H = 56, 16
BUTTON_RADIUS = 4
# Per look: outline, top and bottom of the body's gradient, the inner top
# row and the inner bottom row.
BUTTONS = {
    'up': (OUTLINE, (74, 104, 94), (40, 62, 60), LIT, SHADED),
    'highlighted': (ACCENT, (96, 132, 116), (54, 82, 76), (150, 180, 150), SHADED),
    'down': (OUTLINE, (30, 46, 46), (52, 76, 72), SHADED, LIT),
    'disabled': ((32, 34, 36), (64, 68, 70), (48, 52, 54), (84, 88, 90), (40, 42, 44)),
}

BOX = 16
CHECK = (232, 200, 120)
CHECK_OFF = (120, 124, 126)
# Per look: outline, inner fill, whether it is checked, the check's colour.
BOXES = {
    'up': (OUTLINE, GROOVE, False, CHECK),
    'updisabled': ((32, 34, 36), (44, 48, 50), False, CHECK_OFF),
    'uphighlighted': (ACCENT, (26, 40, 44), False, CHECK),
    'down': (OUTLINE, GROOVE, True, CHECK),
    'downdisabled': ((32, 34, 36), (44, 48, 50), True, CHECK_OFF),
    'downhighlighted': (ACCENT, (26, 40, 44), True, CHECK),
    'pressed': (ACCENT, (40, 60, 62), False, CHECK),
}
# The check mark: two strokes through these points (texel units).
CHECK_STROKES = [((4.0, 8.5), (7.0, 11.5)), ((7.0, 11.5), (12.0, 4.5))]
CHECK_HALF_WIDTH = 1.1

CARET = (240, 210, 130)
SELECTION = (52, 100, 128)

# Where each block's art starts in the image (its margin lies around it).
BUTTON_AT = {'up': (2, 2), 'highlighted': (2, 22), 'down': (2, 42), 'disabled': (2, 62)}
BOX_AT = {
    'up': (66, 2), 'updisabled': (86, 2), 'uphighlighted': (106, 2),
    'down': (66, 22), 'downdisabled': (86, 22), 'downhighlighted': (106, 22),
    'pressed': (66, 42),
}
CARET_AT = (86, 42)
SELECTION_AT = (96, 42)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def rounded_inside(x, y, w, h, r):
    # Distance in from the rounded rectangle's edge, in whole texels (the
    # corners follow the arc), or -1 outside it.
    across, down = min(x, w - 1 - x), min(y, h - 1 - y)
    if across < r and down < r:
        a, b = r - 0.5 - across, r - 0.5 - down
        d = r - math.sqrt(a * a + b * b)
        return -1 if d < 0 else math.floor(d)
    return min(across, down)


def button(look):
    outline, top, bottom, inner_top, inner_bottom = BUTTONS[look]

    def art(x, y):
        d = rounded_inside(x, y, BUTTON_W, BUTTON_H, BUTTON_RADIUS)
        if d < 0:
            return outline + (0,)
        if d == 0:
            return outline + (255,)
        if y == 1:
            return inner_top + (255,)
        if y == BUTTON_H - 2:
            return inner_bottom + (255,)
        return mix(top, bottom, (y - 2) / (BUTTON_H - 5)) + (255,)
    return art


def segment_distance(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def box(look):
    outline, fill, checked, check = BOXES[look]

    def art(x, y):
        if x in (0, BOX - 1) or y in (0, BOX - 1):
            return outline + (255,)
        # A lit rim on the inner foot and right side: the box is sunk.
        colour = mix(fill, LIT, 0.25) if x == BOX - 2 or y == BOX - 2 else fill
        if checked:
            d = min(segment_distance(x + 0.5, y + 0.5, a, b) for a, b in CHECK_STROKES)
            cover = max(0.0, min(1.0, CHECK_HALF_WIDTH + 0.5 - d))
            colour = mix(colour, check, cover)
        return colour + (255,)
    return art


def solid(colour):
    return lambda x, y: colour + (255,)


# (art, place, width, height)
BLOCKS = ([(button(k), BUTTON_AT[k], BUTTON_W, BUTTON_H) for k in BUTTONS] +
          [(box(k), BOX_AT[k], BOX, BOX) for k in BOXES] +
          [(solid(CARET), CARET_AT, 4, 4), (solid(SELECTION), SELECTION_AT, 4, 4)])


def image():
    texels = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for art, (ax, ay), w, h in BLOCKS:
        for y in range(-MARGIN, h + MARGIN):
            for x in range(-MARGIN, w + MARGIN):
                sx, sy = min(max(x, 0), w - 1), min(max(y, 0), h - 1)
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
    path = sys.argv[1] if len(sys.argv) > 1 else "data/ui_login_art.dds"
    with open(path, "wb") as f:
        f.write(header() + pixels())


if __name__ == "__main__":
    main()
