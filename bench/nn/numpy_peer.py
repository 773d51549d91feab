#!/usr/bin/python3
"""The peer of bench_nn: float32 products of the net's shapes over the same frames
on one OpenBLAS thread (checked with threadpoolctl), the logistic between them.

    numpy_peer.py FRAMES INPUTS HIDDEN OUTPUTS RUNS

prints the BLAS in use and the best time in seconds."""
import sys
import time

import numpy as np
from threadpoolctl import threadpool_info, threadpool_limits

frames, ni, nh, no, runs = (int(v) for v in sys.argv[1:6])
rng = np.random.default_rng(35)
x = rng.standard_normal((frames, ni), dtype=np.float32)
w1 = rng.standard_normal((ni, nh), dtype=np.float32)
w2 = rng.standard_normal((nh, no), dtype=np.float32)
with threadpool_limits(limits=1):
    blas = [p for p in threadpool_info() if p["user_api"] == "blas"]
    if not blas or any(p["num_threads"] != 1 for p in blas):
        sys.exit("numpy_peer: no BLAS on one thread: %r" % blas)
    best = 1e30
    for _ in range(runs):
        t0 = time.process_time()
        h = 1.0 / (1.0 + np.exp(-(x @ w1)))
        y = 1.0 / (1.0 + np.exp(-(h @ w2)))
        best = min(best, time.process_time() - t0)
print("%s %s %d thread" % (blas[0]["internal_api"], blas[0].get("version"), blas[0]["num_threads"]))
print("%.6f" % best)
