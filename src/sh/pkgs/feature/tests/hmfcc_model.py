#!/usr/bin/python3
"""Model of the hmfcc front end with its defaults (16 kHz: 400-sample windows,
160-sample shift, 24 channels, 12 cepstra, lifter 22, energy normalised), in
float64 numpy, for the tests.

  hmfcc_model.py IN.raw OUT.txt
"""
import math
import sys

import numpy as np

x = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
w, s, C, ceps, L, k = 400, 160, 24, 12, 22, 0.97
n = 512
rate = 1e7 / 625


def mel(f):
    return 1127 * np.log(1 + f / 700)


mlo, mhi = mel(0.0), mel(rate / 2)
centres = mlo + np.arange(C + 2) * (mhi - mlo) / (C + 1)
# Each bin between the two channel centres around it, shared by its place.
fb = np.zeros((C + 2, n // 2 + 1))
for b in range(n // 2 + 1):
    m = mel(b * rate / n)
    if m < mlo or m > mhi:
        continue
    hi = int(np.searchsorted(centres[1:C + 1], m, side="left")) + 1
    lo = hi - 1
    wt = (centres[hi] - m) / (centres[hi] - centres[lo])
    if lo > 0:
        fb[lo, b] += wt
    if lo < C:
        fb[lo + 1, b] += 1 - wt
ham = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(w) / (w - 1))
frames = (len(x) - w) // s + 1
rows = []
for f in range(frames):
    v = x[f * s:f * s + w].copy()
    energy = np.dot(v, v)
    v[1:] = v[1:] - k * v[:-1]
    v[0] *= 1 - k
    mag = np.abs(np.fft.rfft(v * ham, n))
    bank = np.log(np.maximum(fb[1:C + 1] @ mag, 1.0))
    c = [math.sqrt(2 / C) * sum(bank[ch] * math.cos(math.pi * j / C * (ch + 0.5)) for ch in range(C))
         * (1 + L / 2 * math.sin(math.pi * j / L)) for j in range(1, ceps + 1)]
    rows.append(c + [math.log(energy) if energy >= 2.45e-308 else -1e10])
rows = np.array(rows)
top = rows[:, -1].max()
floor = top - math.log(10) * 50.0 / 10
rows[:, -1] = 1 - (top - np.maximum(rows[:, -1], floor)) * 1.0
with open(sys.argv[2], "w") as out:
    for r in rows:
        out.write(" ".join(repr(float(v)) for v in r) + "\n")
