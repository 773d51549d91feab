#!/usr/bin/python3
"""Float64 model of the float mel-cepstrum front end, for the tests.

  mfccdd_model.py RATE NFILTS IN.raw OUT.txt

10 ms frames, 16 ms windows; the whole input in one update with a flush.
OUT.txt gets one line per row: the energy, then the 39 values.
"""
import math
import sys

import numpy as np

rate, nfilts = int(sys.argv[1]), int(sys.argv[2])
x = np.fromfile(sys.argv[3], dtype="<i2").astype(np.float64)
fs, wl = math.floor(rate * 0.010 + 0.5), math.floor(rate * 0.016 + 0.5)
n = 1
while n < wl:
    n *= 2
step = 2595 * math.log10(1 + rate * 0.5 / 700) / nfilts


def hz(i):
    return 700 * (10 ** (i * step / 2595) - 1)


ff = next(i for i in range(nfilts) if math.floor(hz(i)) > 0)
lf = next(i for i in range(nfilts - 1, -1, -1) if math.floor(hz(i)) <= rate / 2)
e = {i: min(math.ceil(hz(i) * n / rate), n // 2) for i in range(ff - 1, lf + 1)}
M = lf - ff
window = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(wl) / (wl - 1))
lifter = np.array([1 / M] + [j ** 0.6 / M for j in range(1, 13)])
dct = np.array([[math.cos(math.pi / M * (q + 0.5) * j) for q in range(M)] for j in range(13)])
mean_frames = math.floor(500 / 10 + 0.5) - 1

frames = max(0, (len(x) - (wl - fs)) // fs)
ring = [None] * 9
mean = np.zeros(13)
rows = []


def emit(t):
    r = [ring[(t + 1 + k) % 9] for k in range(9)]
    X = np.array([row[:13] for row in r])
    st = X[4] - mean
    de = (2 * (X[6] - X[2]) + (X[5] - X[3])) * 0.1
    dd = (4 * X[0] + 4 * X[1] + X[2] - 4 * X[3] - 10 * X[4] - 4 * X[5] + X[6] + 4 * X[7] + 4 * X[8]) * 0.01
    rows.append((r[4][0], np.concatenate((st, de, dd))))


for t in range(frames):
    seg = x[t * fs:t * fs + wl]
    prev = x[t * fs - 1] if t > 0 else 0.0
    pre = seg - 0.97 * np.concatenate(([prev], seg[:-1]))
    p = np.abs(np.fft.rfft(pre * window, n)) ** 2
    logs = []
    for f in range(ff, lf):
        A, B, C = e[f - 1], e[f], e[f + 1]
        s = sum((0 if B == A else (b - A) / (B - A)) * p[b] for b in range(A, B + 1))
        s += sum((C - b) / (C - B) * p[b] for b in range(B + 1, C))
        logs.append(math.log(s) if s >= 1 else 0.0)
    c = lifter * (dct @ np.array(logs))
    d = mean_frames + 1 if t > mean_frames else t + 1
    mean = (c + (d - 1) * mean) / d
    ring[t % 9] = np.concatenate((c, [p[0]]))
    if t == 0:
        for k in range(5, 9):
            ring[k] = ring[0].copy()
    if t >= 4:
        emit(t)
t = frames
for _ in range(min(frames, 4)):
    ring[t % 9] = ring[(t - 1) % 9].copy()
    emit(t)
    t += 1
with open(sys.argv[4], "w") as out:
    for energy, values in rows:
        out.write(repr(float(energy)) + " " + " ".join(repr(float(v)) for v in values) + "\n")
