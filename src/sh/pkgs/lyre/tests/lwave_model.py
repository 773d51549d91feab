#!/usr/bin/env python3
"""The waveform view's drawing, computed from its definition with numpy:
the polyline of the min/max envelope of a WAV as the window shows it.

usage: lwave_model.py file.wav width height (fit|ms-per-pixel) view-start
prints the points as "x y x y ..." and, on a second line, the scale in use.
"""
import sys
import wave

import numpy as np

f32 = np.float32


def main():
    path, width, height, mode, start = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
    with wave.open(path) as w:
        rate, n = w.getframerate(), w.getnframes()
        samples = np.frombuffer(w.readframes(n), dtype="<i2")
    stored = np.invert(samples).astype(np.int64)  # each kept as its complement
    low, high = -32768, 32767
    mspp = n * 1000.0 / (width * rate) if mode == "fit" else float(mode)
    scale = f32(height) / f32(high - low)

    def column(c):
        first = int(np.floor(f32(c) * f32(rate) * f32(mspp) * f32(0.001)))
        last = int(np.floor(f32(c + 1) * f32(rate) * f32(mspp) * f32(0.001) - f32(0.001)))
        lo, hi = max(first, 0), min(last, n - 1)
        if lo > hi:
            return first, last, None
        rows = np.trunc((stored[lo:hi + 1] - low).astype(f32) * scale).astype(np.int64)
        return first, last, (int(rows.min()), int(rows.max()))

    points = []
    _, _, left = column(start - 1)
    previous = (left[0] + left[1]) // 2 if left else 0
    for x in range(0, width + 1):
        first, last, rows = column(x + start)
        if last < 0:
            continue
        if first >= n:
            break
        if rows is None:
            continue
        top, bottom = rows
        middle = (top + bottom) // 2
        pair = [(x, bottom), (x, top)] if middle < previous else [(x, top), (x, bottom)]
        points.extend(pair)
        previous = middle
    print(" ".join(f"{x} {y}" for x, y in points))
    print(repr(mspp))


main()
