#!/usr/bin/python3
"""The reference of bench_lyre's spectrogram row: numpy copies the array, finds its
minimum and maximum and marks the local maxima of every column (the peaks' tops),
as ltwod does when it takes data. Prints the best time of N runs in seconds."""
import sys
import time

import numpy as np

path, rows, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
a = np.fromfile(path, dtype="<f4").reshape(-1, rows)
best = None
for _ in range(runs):
    t = time.perf_counter()
    c = a.copy()
    lo, hi = c.min(), c.max()
    tops = (c[:, 1:-1] > c[:, :-2]) & (c[:, 1:-1] >= c[:, 2:])
    n = int(np.count_nonzero(tops))
    e = time.perf_counter() - t
    best = e if best is None else min(best, e)
print("%.6f %d %g %g" % (best, n, lo, hi))
