#!/usr/bin/python3
"""Models of the prefilters for the tests, on scipy's lfilter.

  prep_model.py dc A IN.raw OUT.raw       DC removal with coefficient A
  prep_model.py fir G TAPS IN.raw OUT.raw FIR with group delay G, flushed

Outputs are 16-bit little-endian; the DC model writes float64 values of
x - round(m) unsaturated, so that the test can see saturation.
"""
import sys

import numpy as np
from scipy.signal import lfilter

mode = sys.argv[1]
if mode == "dc":
    a = float(sys.argv[2])
    x = np.fromfile(sys.argv[3], dtype="<i2").astype(np.float64)
    m = lfilter([1 - a], [1, -a], x)
    prev = np.concatenate(([0.0], m[:-1]))
    (x - np.floor(prev + 0.5)).astype("<f8").tofile(sys.argv[4])
else:
    g = int(sys.argv[2])
    h = np.array([float(t) for t in sys.argv[3].split()], dtype=np.float32).astype(np.float64)
    x = np.fromfile(sys.argv[4], dtype="<i2").astype(np.float64)
    n = len(h)
    # The first sample stands for those before the start, the last for those after
    # the end; the oldest sample meets the first tap.
    padded = np.concatenate((np.full(n - 1 - g, x[0]), x, np.full(g, x[-1])))
    y = lfilter(h[::-1], [1.0], padded)[n - 1:]
    np.clip(np.floor(y + 0.5), -32768, 32767).astype("<i2").tofile(sys.argv[5])
