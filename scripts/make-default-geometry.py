#!/usr/bin/env python3
"""Writes data/default.geo, the geometry a body falls back to when its own
cannot be bound (foliage among them): two upright unit quads crossing on the
y axis, x and z from -0.5 to 0.5, y from 0 to 1, one triangle-list piece drawn
with MVFoliage.fx. The file is the text form of the chunk format, a 'GBOD'
body chunk (version 3) holding one 'GPCE' piece (version 12). Run from the
tree's root; the output is the same on every run."""
import math
import struct
import sys

EFFECT = "MVFoliage.fx"
# Quad A in the plane z = 0, quad B in the plane x = 0; corners bottom left,
# top left, bottom right, top right as seen from -z and from -x.
VERTICES = [
    (-0.5, 0.0, 0.0), (-0.5, 1.0, 0.0), (0.5, 0.0, 0.0), (0.5, 1.0, 0.0),
    (0.0, 0.0, -0.5), (0.0, 1.0, -0.5), (0.0, 0.0, 0.5), (0.0, 1.0, 0.5),
]
INDICES = [0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7]
FACE_TRIANGLE_LIST = 4
DECLTYPE_FLOAT3, DECLUSAGE_POSITION = 2, 0
LINE_WIDTH = 120


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


class Writer:
    """The chunk format's text form: one value a line, arrays on one line
    (wrapped at 120 columns), four blanks of indent per open chunk."""

    def __init__(self):
        self.out = ["CHNKTLXX\r\n"]
        self.depth = 0
        self.column = 0

    def place(self, token):
        if self.column > 0 and self.column + 1 + len(token) > LINE_WIDTH:
            self.out.append("\r\n")
            self.column = 0
        if self.column == 0:
            self.out.append(" " * (4 * self.depth))
            self.column = 4 * self.depth
        else:
            self.out.append(" ")
            self.column += 1
        self.out.append(token)
        self.column += len(token)

    def end_line(self):
        self.out.append("\r\n")
        self.column = 0

    def begin(self, tag, version):
        self.place('CHUNK "%s" %d' % (tag, version))
        self.end_line()
        self.place("{")
        self.end_line()
        self.depth += 1

    def end(self):
        self.depth -= 1
        self.place("}")
        self.end_line()

    def integer(self, v):
        self.place("%d" % v)
        self.end_line()

    def floats(self, values):
        for v in values:
            self.place("%+#.8g" % f32(v))
        self.end_line()

    def integers(self, values):
        for v in values:
            self.place("%d" % v)
        self.end_line()

    def string(self, text):
        self.place('"%s"' % text)
        self.end_line()

    def text(self):
        return "".join(self.out)


def bounds(w, lo, hi):
    centre = [(a + b) * 0.5 for a, b in zip(lo, hi)]
    radius = math.sqrt(sum((b - c) ** 2 for b, c in zip(hi, centre)))
    w.begin("BBOX", 2)
    w.integer(0)  # not empty
    w.floats(lo)
    w.floats(hi)
    w.floats(centre)
    w.floats([radius])
    w.end()


def piece(w, lo, hi):
    w.begin("GPCE", 12)
    w.integer(0)  # pick tree kept
    w.begin("EFCT", 3)
    w.begin("ISTR", 1)
    w.string(EFFECT)
    w.end()
    w.end()
    w.begin("INDX", 1)
    w.integer(len(INDICES))
    w.integers(INDICES)
    w.end()
    w.begin("VERT", 2)
    w.begin("DECL", 2)
    w.integer(1)
    for v in (DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0):
        w.integer(v)
    w.end()
    w.integer(len(VERTICES))
    for v in VERTICES:
        w.floats(v)
    w.end()
    bounds(w, lo, hi)
    w.string("")  # bone
    w.integer(0)  # visibility mode
    w.integer(0)  # swappable id
    w.string("")  # labels
    w.string("")
    w.begin("USDA", 1)
    w.integer(0)
    w.end()
    w.integer(len(INDICES) // 3)
    w.integer(FACE_TRIANGLE_LIST)
    w.integer(0)  # weights per vertex
    w.integer(0)  # direction set
    w.integer(0)  # directional index lists
    w.end()


def body():
    lo = [min(v[i] for v in VERTICES) for i in range(3)]
    hi = [max(v[i] for v in VERTICES) for i in range(3)]
    w = Writer()
    w.begin("GBOD", 3)
    w.floats([50.0])  # shadow range
    bounds(w, lo, hi)
    w.begin("CPDG", 1)
    w.integer(0)
    w.end()
    w.integer(0)  # attribute records
    w.begin("PSKE", 1)
    w.integer(0)
    w.end()
    w.integer(0)  # morph weights
    w.integer(1)
    piece(w, lo, hi)
    w.integer(0)  # shadow pieces
    w.integer(0)  # no level-of-detail handler
    w.end()
    return w.text()


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "data/default.geo"
    with open(path, "wb") as f:
        f.write(body().encode("ascii"))


if __name__ == "__main__":
    main()
