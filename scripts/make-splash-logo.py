#!/usr/bin/env python3
"""Writes data/mvlogo.jpg, the image the splash screen shows while the client
starts: the game's name in block letters over a dark gradient, with the
bottom band left plain for the splash's status text and progress bar.

Draws the picture itself and hands it to cjpeg (Debian's libjpeg-turbo-progs)
as a PPM; the JPEG is committed, so neither the client nor its tests need
this script.

Usage: scripts/make-splash-logo.py [output path]
"""
import subprocess
import sys

WIDTH, HEIGHT = 480, 300
SCALE = 8  # pixels a letter cell
LETTERS = {
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
}
WORD = "MORVANE"
TOP, BOTTOM = (18, 28, 56), (22, 70, 84)
INK, SHADOW, RULE = (232, 196, 104), (8, 12, 24), (232, 196, 104)


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def picture():
    rows = [[lerp(TOP, BOTTOM, y / (HEIGHT - 1))] * WIDTH for y in range(HEIGHT)]
    rows = [list(r) for r in rows]
    word_w = (len(WORD) * 6 - 1) * SCALE
    x0, y0 = (WIDTH - word_w) // 2, 84

    def cell(cx, cy, colour):
        for y in range(cy, cy + SCALE):
            for x in range(cx, cx + SCALE):
                rows[y][x] = colour

    for offset, colour in ((3, SHADOW), (0, INK)):
        for i, ch in enumerate(WORD):
            for r, line in enumerate(LETTERS[ch]):
                for c, bit in enumerate(line):
                    if bit == "1":
                        cell(x0 + (i * 6 + c) * SCALE + offset, y0 + r * SCALE + offset, colour)
    # A rule under the name; the band below it stays plain for the status line.
    for y in (y0 + 7 * SCALE + 14, y0 + 7 * SCALE + 15):
        for x in range(x0, x0 + word_w):
            rows[y][x] = RULE
    return rows


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "data/mvlogo.jpg"
    ppm = b"P6 %d %d 255\n" % (WIDTH, HEIGHT) + bytes(v for row in picture() for px in row for v in px)
    jpeg = subprocess.run(["cjpeg", "-quality", "92"], input=ppm, capture_output=True, check=True).stdout
    with open(path, "wb") as out:
        out.write(jpeg)


if __name__ == "__main__":
    main()
