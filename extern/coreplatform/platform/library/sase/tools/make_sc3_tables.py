#!/usr/bin/env python3
"""Writes ScSc3Tables.cpp: the SC3 quantiser tables that the frame format leaves
open, designed as structured grids (no training material).

  python3 make_sc3_tables.py > ../ScSc3Tables.cpp

Gain levels: the five fixed levels, and between index 2 and 62 the cubic
Hermite curve through levels 2 and 62 whose end slopes are the steps 1->2 and
62->63, so the steps shrink smoothly towards the middle and grow again.

Coefficients: every two-dimensional book is a sunflower (Vogel spiral) grid,
point j of n at radius R sqrt((j + 0.5) / n) and angle j times the golden
angle, which covers a disc evenly. First-stage books lie around the mean,
scaled per coefficient by a typical spread; their outermost points go to the
pair's special first-stage indices. A rotation turns a first-stage cell's
residual so that its outward direction is +x and scales it to the cell's
radius; the plain second-stage book covers the unit cell, the special one
(for the outer cells, whose residuals reach outwards) a wider disc shifted
outwards. The predictors take a small share of the same coefficient of the
pair before. Values are worked out in double and rounded to float.
"""
import math
import struct

GOLDEN = math.pi * (3.0 - math.sqrt(5.0))


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def sunflower(n, radius, cx=0.0, cy=0.0):
    pts = []
    for j in range(n):
        r = radius * math.sqrt((j + 0.5) / n)
        a = j * GOLDEN
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


GAIN_FIXED = {0: -2.67846489, 1: -1.82271397, 2: -1.38368595, 62: 11.2283192, 63: 11.725975}


def gain_levels():
    g = [0.0] * 64
    for i, v in GAIN_FIXED.items():
        g[i] = v
    p0, p1 = GAIN_FIXED[2], GAIN_FIXED[62]
    h = 60.0
    m0 = GAIN_FIXED[2] - GAIN_FIXED[1]
    m1 = GAIN_FIXED[63] - GAIN_FIXED[62]
    for i in range(3, 62):
        s = (i - 2) / h
        h00 = 2 * s**3 - 3 * s**2 + 1
        h10 = s**3 - 2 * s**2 + s
        h01 = -2 * s**3 + 3 * s**2
        h11 = s**3 - s**2
        g[i] = h00 * p0 + h10 * h * m0 + h01 * p1 + h11 * h * m1
    for i in range(63):
        assert g[i + 1] > g[i]
    return g


VOICED_MEAN = [1.0303, -0.7667, 0.2321, -0.3457, 0.15, -0.18, 0.09, -0.11, 0.06, -0.07, 0.04, -0.04]
UNVOICED_MEAN = [0.8053, -0.3096, 0.1103, -0.2070, 0.08, -0.12, 0.05, -0.08, 0.03, -0.05, 0.02, -0.03]

# Typical spread of each coefficient around its mean (radians).
SPREAD_VOICED = [0.22, 0.30, 0.28, 0.25, 0.22, 0.20, 0.18, 0.16, 0.15, 0.14, 0.12, 0.11]
SPREAD_UNVOICED = [0.32, 0.32, 0.28, 0.25, 0.22, 0.20, 0.18, 0.16, 0.15, 0.14, 0.12, 0.11]
REACH = 2.2   # first-stage grids cover REACH spreads

SPECIAL = {
    'p1v': [5, 7, 10, 12, 14, 15, 21, 23, 26, 30, 31],
    'p1u': [3, 5, 6, 7, 8, 13, 15, 23, 24, 25, 29],
    2: [0, 1, 2, 3, 8, 10, 14, 17, 21, 26, 28, 29, 30, 31],
    3: [0, 2, 3, 4, 10, 11, 20, 21, 25, 27, 28, 29, 31],
    4: [1, 6, 8, 12, 13, 14, 17, 18, 19, 22, 25, 30],
}
SECOND_SIZES = {1: 32, 2: 16, 3: 8, 4: 4}
LIMIT = 1.55   # a mean plus an entry stays inside the arcsine's range


def first_stage(pair, mean, spread, special):
    """32 entries (residuals around the mean) and the unit points they came from."""
    i0 = 2 * (pair - 1)
    grid = sunflower(32, REACH)
    order = list(range(32))
    if special:
        plain = [i for i in range(32) if i not in special]
        order = [0] * 32
        for j, idx in enumerate(plain + sorted(special)):
            order[idx] = j   # entry idx takes grid point j (outer points last)
    entries, units = [], []
    for idx in range(32):
        ux, uy = grid[order[idx]]
        x = ux * spread[i0]
        y = uy * spread[i0 + 1]
        x = max(-LIMIT - mean[i0], min(LIMIT - mean[i0], x))
        y = max(-LIMIT - mean[i0 + 1], min(LIMIT - mean[i0 + 1], y))
        entries.append((x, y))
        units.append((ux, uy))
    return entries, units


def rotations(pair, spread, units):
    i0 = 2 * (pair - 1)
    cell = REACH * math.sqrt(spread[i0] * spread[i0 + 1]) / math.sqrt(32.0)
    out = []
    for ux, uy in units:
        a = math.atan2(uy, ux) if (ux or uy) else 0.0
        out.append((math.cos(a) / cell, math.sin(a) / cell))
    return out


def predictors(share):
    """[pair 2..6][row][coefficient]: row d of pair k reads coefficient 2(k-2)+d."""
    m = []
    for k in range(2, 7):
        rows = [[0.0] * 10, [0.0] * 10]
        for d in range(2):
            rows[d][2 * (k - 2) + d] = share
        m.append(rows)
    return m


def fmt(v):
    s = '%.9g' % f32(v)
    if 'e' not in s and '.' not in s:
        s += '.0'
    return s + 'f'


def emit_list(values, indent='    ', per_line=6):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ', '.join(fmt(v) for v in values[i:i + per_line]) + ',')
    return '\n'.join(lines)


def emit_pairs(pts, indent='    '):
    return '\n'.join('%s{%s, %s},' % (indent, fmt(x), fmt(y)) for x, y in pts)


def main():
    out = []
    w = out.append
    w('// Generated by tools/make_sc3_tables.py, which says how the grids are designed.')
    w('// Encoder and decoder (and the SC6 base layer) share these copies.')
    w('#include "vorrak/sase/ScSc3.h"')
    w('')
    w('namespace sc3 {')
    w('')
    w('const float kGainLevels[64] = {')
    w(emit_list(gain_levels()))
    w('};')
    w('')
    w('const float kVoicingLevels[8] = {0.0f, 0.143f, 0.286f, 0.429f, 0.571f, 0.714f, 0.857f, 1.0f};')
    w('')
    w('const float kMeans[2][12] = {')
    w('    {')
    w(emit_list(VOICED_MEAN, '        '))
    w('    },')
    w('    {')
    w(emit_list(UNVOICED_MEAN, '        '))
    w('    },')
    w('};')
    w('')
    w('const float kPredictors[2][5][2][10] = {')
    for share in (0.1, 0.05):
        w('    {')
        for rows in predictors(share):
            w('        {')
            for row in rows:
                w('            {' + ', '.join(fmt(v) for v in row) + '},')
            w('        },')
        w('    },')
    w('};')
    w('')
    books, rots = [], []
    for name, pair, mean, spread in (('p1v', 1, VOICED_MEAN, SPREAD_VOICED),
                                     ('p1u', 1, UNVOICED_MEAN, SPREAD_UNVOICED),
                                     (2, 2, VOICED_MEAN, SPREAD_VOICED),
                                     (3, 3, VOICED_MEAN, SPREAD_VOICED),
                                     (4, 4, VOICED_MEAN, SPREAD_VOICED),
                                     (5, 5, VOICED_MEAN, SPREAD_VOICED),
                                     (6, 6, VOICED_MEAN, SPREAD_VOICED)):
        e, u = first_stage(pair, mean, spread, SPECIAL.get(name))
        books.append(e)
        if pair <= 4:
            rots.append(rotations(pair, spread, u))
    w('const float kFirstStage[7][32][2] = {')
    for b in books:
        w('    {')
        w(emit_pairs(b, '        '))
        w('    },')
    w('};')
    w('')
    w('const float kRotations[5][32][2] = {')
    for r in rots:
        w('    {')
        w(emit_pairs(r, '        '))
        w('    },')
    w('};')
    w('')
    for pair, n in SECOND_SIZES.items():
        w('const float kSecondPlain%d[%d][2] = {' % (pair, n))
        w(emit_pairs(sunflower(n, 1.0)))
        w('};')
        w('const float kSecondSpecial%d[%d][2] = {' % (pair, n))
        w(emit_pairs(sunflower(n, 1.5, 0.5, 0.0)))
        w('};')
    w('')
    w('}   // namespace sc3')
    print('\n'.join(out))


if __name__ == '__main__':
    main()
