#!/usr/bin/python3
"""Models of feature pipelines for the tests, in float64 numpy and scipy.

  feature_model.py KIND RATE IN.raw OUT.txt

KIND is "spec" ({preemphasis hamming powerspec}, 1 ms frames, 5.5 ms
windows, no pre-emphasis), "mel" ("mel" -filters 28 -output 13, 10 ms) or
"lpc" ("lpc" -order 10 -output 12, 10 ms, 20 ms windows). OUT.txt gets one
row per frame.
"""
import math
import sys

import numpy as np
from scipy.linalg import solve_toeplitz

kind, rate = sys.argv[1], int(sys.argv[2])
x = np.fromfile(sys.argv[3], dtype="<i2").astype(np.float64)
framesize, windowsize = {"spec": (1.0, 5.5), "mel": (10.0, 10.0), "lpc": (10.0, 20.0)}[kind]
fs = math.floor(rate * framesize * 0.001 + 0.5)
wl = math.floor(rate * windowsize * 0.001 + 0.5)
n = 1
while n < wl:
    n *= 2
a = 0.0 if kind == "spec" else 0.97
ham = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(wl) / (wl - 1))
frames = max(0, (len(x) - (wl - fs)) // fs)
rows = []
for k in range(frames):
    v = x[k * fs:k * fs + wl].copy()
    prev = x[(k - 1) * fs + wl - 1] if k > 0 else 0.0
    v[1:] = v[1:] - a * v[:-1]
    v[0] -= a * prev
    v *= ham
    if kind == "spec":
        rows.append(np.abs(np.fft.rfft(v, n)[: n // 2]) ** 2)
    elif kind == "mel":
        nf, out = 28, 13
        dm = 2595 * math.log10(1 + rate / 1400) / nf
        c = [700 * (10 ** (i * dm / 2595) - 1) for i in range(nf)]
        ff = next(i for i in range(nf) if math.floor(c[i]) > 0)
        lf = next(i for i in range(nf - 1, 0, -1) if math.floor(c[i]) <= 4000)
        e = {i: min(math.ceil(c[i] * n / rate), n // 2) for i in range(ff - 1, lf + 1)}
        p = np.abs(np.fft.rfft(v, n)) ** 2
        bank = []
        for f in range(ff, lf):
            A, B, C = e[f - 1], e[f], e[f + 1]
            s = sum((0 if B == A else (b - A) / (B - A)) * p[b] for b in range(A, B + 1))
            s += sum((C - b) / (C - B) * p[b] for b in range(B + 1, C))
            bank.append(math.log(s) if s >= 1 else 0.0)
        M = lf - ff
        cep = [sum(math.cos(math.pi / M * j * (q + 0.5)) * bank[q] for q in range(M)) / M for j in range(out)]
        rows.append(np.array([cep[0]] + [cep[j] * j ** 0.6 for j in range(1, out)]))
    else:
        order, out = 10, 12
        r = np.array([np.dot(v[: wl - i], v[i:]) for i in range(order + 1)])
        r = r / (r[0] if r[0] > 1e-12 else 1.0)
        if r[0] < 1e-12:  # a silent frame: no predictor
            av = np.concatenate(([1.0], np.zeros(order + out)))
        else:
            lp = solve_toeplitz(r[:order], -r[1:order + 1])
            E = r[0] + np.dot(lp, r[1:order + 1])
            av = np.concatenate(([1 / E], lp, np.zeros(out)))
        cep = [0.0] * out
        cep[0] = -math.log(av[0])
        cep[1] = -av[1]
        for m in range(2, out):
            cep[m] = -(m * av[m] + sum(kk * cep[kk] * av[m - kk] for kk in range(1, m))) / m
        rows.append(np.array([cep[0]] + [cep[j] * j ** 0.6 for j in range(1, out)]))
with open(sys.argv[4], "w") as f:
    for row in rows:
        f.write(" ".join(repr(float(v)) for v in row) + "\n")
