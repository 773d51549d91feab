#!/usr/bin/python3
"""Frame accuracy of the float net and of its 8-bit form on nnfeats frames.

    evaluate.py WEIGHTS.f32 OUTPUTS FRAMES.bin...

The float pass as nn x runs it on Q12 rows (divided by 4096, double sums,
logistic clamped at +-100); the 8-bit pass as nn cx runs it after nn tochar (the
conversion, 32-bit wrapping sums, the interpolated tables), in int64 numpy. A
frame is right when the unit of the largest output is its unit. Prints a line per
file: name, frames, float accuracy, 8-bit accuracy (percent)."""
import math
import sys

import numpy as np

NI, NH, WIDTH, FLOOR = 40, 250, 39, -11789


def wrap32(v):
    return ((v + (1 << 31)) & 0xFFFFFFFF) - (1 << 31)


def sigma(v):
    return 1.0 / (math.exp(-v) + 1.0)


def tables():
    t = np.array([min(math.floor(sigma((i - 32) * 0.13793103) * 29694.18761061947 + 0.5), 32767) for i in range(64)])
    l = np.array([max(min(math.floor(math.log(sigma((i - 32) * 0.08695652)) * 2945.438202247191 + 0.5), 32767),
                      FLOOR) for i in range(64)])
    return t.astype(np.int64), l.astype(np.int64)


def to_char(rows):
    big = np.max(np.abs(rows.astype(np.float64)), axis=1)
    c = np.ceil(big * 512.0)
    unit = np.where(c > 0, c / 512.0, 1.0)
    q = np.clip(np.floor(rows.astype(np.float64) * 128.0 / unit[:, None] + 0.5), -128, 127)
    return c.astype(np.int64), np.where(c[:, None] > 0, q, 0).astype(np.int64)


def interpolate(t, x, mult, step, shift, below, above):
    k = (x * mult) >> 16
    r = x - k * step
    i = k + 32
    ic = np.clip(i, 0, 62)
    y = (t[ic] * (step - r) + t[ic + 1] * r) >> shift
    return np.where(i < 0, below, np.where(i + 1 >= 64, above, y))


def main():
    w = np.fromfile(sys.argv[1], dtype="<f4")
    no = int(sys.argv[2])
    w1 = w[:NI * NH].reshape(NH, NI)
    w2 = w[NI * NH:].reshape(no, NH)
    t, l = tables()
    s1, q1 = to_char(w1)
    s2, q2 = to_char(w2)
    for path in sys.argv[3:]:
        raw = np.fromfile(path, dtype="<u2").reshape(-1, WIDTH + 1)
        x16 = raw[:, :WIDTH].astype(np.int16).astype(np.int64)
        y = raw[:, WIDTH].astype(np.int64)
        xf = np.hstack([x16 / 4096.0, np.ones((len(x16), 1))])
        h = 1.0 / (np.exp(-np.clip(xf @ w1.T.astype(np.float64), -100, 100)) + 1.0)
        h = h.astype(np.float32).astype(np.float64)
        of = 1.0 / (np.exp(-np.clip(h @ w2.T.astype(np.float64), -100, 100)) + 1.0)
        xq = np.hstack([x16, np.full((len(x16), 1), 4096, np.int64)])
        a = wrap32(wrap32(xq @ q1.T) >> 7)
        hq = interpolate(t, wrap32(a * s1) >> 9, 116, 565, 12, 0, 4096)
        b = wrap32(wrap32(hq @ q2.T) >> 7)
        bx = wrap32(b * s2) >> 9
        oq = interpolate(l, bx, 184, 356, 10, np.maximum(bx >> 2, FLOOR), 0)
        fa = 100.0 * np.mean(np.argmax(of, axis=1) == y)
        qa = 100.0 * np.mean(np.argmax(oq, axis=1) == y)
        print("%s\t%d\t%.2f\t%.2f" % (path, len(y), fa, qa))


main()
