#!/usr/bin/env python3
"""Writes renderer/src/lens_tables.cpp, the lens projection tables.

Run from anywhere: python3 renderer/tools/gen_lens_tables.py [OUT]
(OUT defaults to the file in the tree; the lens-table test writes elsewhere and compares.)
Python 3 standard library only.

Every table is rows of (height, angle in radians) as 32-bit floats, largest angle first,
ending in (0, 0). Lenses 1 and 3 are measured data used row by row. Lenses 2, 4 (shared
by 10), 14 and 15 are known at their reference rows only; between them the heights follow
a monotone cubic Hermite curve in angle (Fritsch-Carlson, with the weighted harmonic mean
slopes of Fritsch-Butland at inner knots), so each table passes exactly through every
reference row and rises strictly. Lenses 0, 5, 11, 12 and 13 have only their first row;
they get an equidistant profile through it, height = h0 * angle / a0.
"""

import math
import os
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def rad(deg):
    return deg * math.pi / 180.0


LENS1_H = [2.337, 2.3136, 2.2903, 2.2669, 2.2435, 2.2202, 2.1968, 2.1734, 2.15, 2.1267,
           2.1033, 1.9865, 1.8696, 1.7528, 1.6359, 1.4022, 1.1685, 0.9348, 0.7011, 0.4674,
           0.2337, 0.0]
LENS1_A = [1.574559, 1.522334, 1.477086, 1.436741, 1.400068, 1.366272, 1.334802, 1.305258,
           1.27734, 1.250813, 1.225495, 1.112626, 1.015569, 0.928786, 0.849232, 0.70494,
           0.57381, 0.451171, 0.334183, 0.220915, 0.109917, 0.0]
LENS3_A = [1.747768, 1.646324, 1.578322, 1.523786, 1.477126, 1.435793, 1.398366, 1.363959,
           1.331967, 1.301963, 1.27363, 1.150008, 1.046121, 0.954465, 0.871174, 0.721378,
           0.586233, 0.460423, 0.340772, 0.225156, 0.111996, 0.0]

# Reference rows as (angle in degrees, height), including the first row and (0, 0).
KNOTS = {
    2: [(90.0, 2.3002), (79.2, 1.9122), (70.2, 1.6478), (59.4, 1.3643), (50.4, 1.1436),
        (39.6, 0.8896), (30.6, 0.6835), (19.8, 0.4403), (10.8, 0.2397), (0.0, 0.0)],
    4: [(107.0, 2.3001), (100.0, 2.0876), (90.0, 1.8268), (80.0, 1.5931), (70.0, 1.3749),
        (60.0, 1.1666), (50.0, 0.9649), (40.0, 0.7676), (30.0, 0.5733), (20.0, 0.3812),
        (10.0, 0.1903), (0.0, 0.0)],
    14: [(90.0, 2610.0), (80.0, 2228.0), (70.0, 1892.0), (60.0, 1586.0), (50.0, 1298.0),
         (40.0, 1026.0), (30.0, 762.0), (20.0, 506.0), (10.0, 252.0), (0.0, 0.0)],
    15: [(110.0, 2.200022), (100.1, 1.94232), (90.2, 1.68373), (80.3, 1.4369),
         (70.4, 1.20876), (60.5, 1.00058), (49.5, 0.790143), (39.6, 0.615991),
         (29.7, 0.452834), (19.8, 0.297617), (9.9, 0.147544), (0.0, 0.0)],
}


def grid(lens):
    if lens == 0:
        return [89.0] + [1.8 * j for j in range(49, -1, -1)]
    if lens == 2:
        return [1.8 * j for j in range(50, -1, -1)]
    if lens in (4, 11):
        return [0.1 * j for j in range(1070, -1, -1)]
    if lens == 5:
        return [float(j) for j in range(107, -1, -1)]
    if lens in (12, 13):
        return [90.0 * j / 1070 for j in range(1070, -1, -1)]
    if lens == 14:
        return [2.0 * j for j in range(45, -1, -1)]
    if lens == 15:
        return [1.1 * j for j in range(100, -1, -1)]
    raise ValueError(lens)


def pchip(xs, ys):
    """Monotone cubic Hermite through increasing xs; returns an evaluator."""
    n = len(xs)
    hs = [xs[k + 1] - xs[k] for k in range(n - 1)]
    ds = [(ys[k + 1] - ys[k]) / hs[k] for k in range(n - 1)]
    ms = [0.0] * n
    for k in range(1, n - 1):
        if ds[k - 1] * ds[k] <= 0:
            ms[k] = 0.0
        else:
            w1 = 2 * hs[k] + hs[k - 1]
            w2 = hs[k] + 2 * hs[k - 1]
            ms[k] = (w1 + w2) / (w1 / ds[k - 1] + w2 / ds[k])

    def end_slope(h0, h1, d0, d1):
        m = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if m * d0 <= 0:
            return 0.0
        if d0 * d1 <= 0 and abs(m) > abs(3 * d0):
            return 3 * d0
        return m

    ms[0] = end_slope(hs[0], hs[1], ds[0], ds[1])
    ms[-1] = end_slope(hs[-1], hs[-2], ds[-1], ds[-2])

    def at(x):
        k = 0
        while k < n - 2 and x > xs[k + 1]:
            k += 1
        h = hs[k]
        t = (x - xs[k]) / h
        t2, t3 = t * t, t * t * t
        return ((2 * t3 - 3 * t2 + 1) * ys[k] + (t3 - 2 * t2 + t) * h * ms[k]
                + (-2 * t3 + 3 * t2) * ys[k + 1] + (t3 - t2) * h * ms[k + 1])

    return at


def table_rows(lens):
    if lens == 1:
        return list(zip(LENS1_H, LENS1_A))
    if lens == 3:
        return list(zip(LENS1_H, LENS3_A))
    degs = grid(lens)
    rows = []
    if lens in KNOTS:
        knots = sorted(KNOTS[lens])
        exact = {round(a, 6): h for a, h in knots}
        curve = pchip([a for a, _ in knots], [h for _, h in knots])
        for d in degs:
            h = exact.get(round(d, 6))
            rows.append((h if h is not None else curve(d), rad(d)))
    else:
        first = {0: 2.056628, 5: 2.165, 11: 2.3001, 12: 2.3001, 13: 2.3001}[lens]
        for d in degs:
            rows.append((first * d / degs[0] if d != degs[0] else first, rad(d)))
    rows[-1] = (0.0, 0.0)
    return rows


def fmt(x):
    v = f32(x)
    if v == 0.0:
        return "0.0f"
    s = "%.9g" % v
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


ORDER = [0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 15]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "lens_tables.cpp")
    lines = [
        "// Generated by renderer/tools/gen_lens_tables.py; edit the script, not this file.",
        "// Rows are (height, angle in radians), largest angle first, ending in (0, 0).",
        "// How the rows between reference points were made is described in the script.",
        '#include "lens.h"',
        "",
        "namespace dwrp {",
        "namespace {",
        "",
    ]
    for lens in ORDER:
        rows = table_rows(lens)
        for k in range(1, len(rows)):
            assert f32(rows[k][0]) < f32(rows[k - 1][0]), (lens, k)
            assert f32(rows[k][1]) < f32(rows[k - 1][1]), (lens, k)
        lines.append("const float kLens%d[%d * 2] = {" % (lens, len(rows)))
        for k in range(0, len(rows), 4):
            chunk = rows[k:k + 4]
            lines.append("    " + " ".join("%s, %s," % (fmt(h), fmt(a)) for h, a in chunk))
        lines.append("};")
        lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("const LensTable kLensTables[kLensTableCount] = {")
    for lens in ORDER:
        lines.append("    {%d, kLens%d, %d}," % (lens, lens, len(table_rows(lens))))
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace dwrp")
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
