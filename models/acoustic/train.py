#!/usr/bin/python3
"""Trains the acoustic net on nnfeats frames: 39 features (Q12, divided by 4096 as
nn x divides an arrayS2D) and the bias, 250 logistic hidden units, one logistic
output per unit, cross-entropy against the frame's unit, mini-batch SGD with
momentum, a seeded shuffle, the rate halved when the validation frames' error
stops falling. A fixed number of BLAS threads (four, or --threads): the same
frames give the same weights.

    train.py UNITS OUT.f32 TRAIN.bin VALID.bin [--epochs N] [--seed S] [--hidden H] [--width W]
             [--rate R] [--threads T] [--standardise] [--noise SD] [--init NET.f32]

--standardise trains each feature at zero mean and unit variance over the
training frames and folds the shift and scale into the hidden rows at the end,
so the net still reads the front end's rows as they are. --init goes on from a
net this script wrote (read back into these frames' standardised features when
--standardise is given) at rate R instead of from seeded weights.

--noise adds seeded Gaussian noise of that deviation to each (standardised)
training frame (0 by default), so that a voice that differs a little from every
training voice still falls near what was learnt.

OUT.f32: the float weights in the net's storage order (the hidden rows, one
weight per input with the bias last, then the output rows), little-endian.
Prints a line per epoch (frame accuracy on both sets) and the training time.
"""
import argparse
import re
import sys
import time

import numpy as np
from threadpoolctl import threadpool_limits

WIDTH = 39  # features per frame; --width for other front ends


def frames(path):
    raw = np.fromfile(path, dtype="<u2").reshape(-1, WIDTH + 1)
    x = raw[:, :WIDTH].astype(np.int16).astype(np.float32) / 4096.0
    return np.hstack([x, np.ones((len(x), 1), np.float32)]), raw[:, WIDTH].astype(np.int64)


def sigmoid(a):
    with np.errstate(over="ignore"):  # exp overflows to inf: the unit is 0, as it should be
        return 1.0 / (1.0 + np.exp(-np.clip(a, -100, 100)))


def accuracy(w1, w2, x, y):
    if len(x) == 0:
        return 0.0
    right = 0
    for b in range(0, len(x), 65536):
        out = sigmoid(sigmoid(x[b:b + 65536] @ w1) @ w2)
        right += int(np.sum(np.argmax(out, axis=1) == y[b:b + 65536]))
    return right / len(x)


def standardise(x, mean, scale):
    x[:, :WIDTH] -= mean
    x[:, :WIDTH] /= scale


def fold(w1, mean, scale):
    """Hidden weights that read raw features as w1 reads standardised ones."""
    w = w1.astype(np.float64)
    w[:WIDTH] /= scale[:, None]
    w[WIDTH] -= mean @ w[:WIDTH]
    return w.astype(np.float32)


def unfold(w1, mean, scale):
    """fold's inverse: the hidden weights over standardised features."""
    w = w1.astype(np.float64)
    w[WIDTH] += mean @ w[:WIDTH]
    w[:WIDTH] *= scale[:, None]
    return w.astype(np.float32)


def main():
    global WIDTH
    ap = argparse.ArgumentParser()
    ap.add_argument("units")
    ap.add_argument("out")
    ap.add_argument("train")
    ap.add_argument("valid")
    ap.add_argument("--epochs", type=int, default=20)
    ap.add_argument("--seed", type=int, default=35)
    ap.add_argument("--hidden", type=int, default=250)
    ap.add_argument("--width", type=int, default=WIDTH)
    ap.add_argument("--rate", type=float, default=0.5)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--standardise", action="store_true")
    ap.add_argument("--noise", type=float, default=0.0)
    ap.add_argument("--init", default="")
    a = ap.parse_args()
    WIDTH = a.width
    with open(a.units) as f:
        m = re.match(r"# (\d+) units", f.readline())
    if not m:
        sys.exit("train: %s has no unit count" % a.units)
    nout = int(m.group(1))
    x, y = frames(a.train)
    vx, vy = frames(a.valid)
    if len(x) == 0 or y.max() >= nout:
        sys.exit("train: no frames, or a unit past %d" % nout)
    mean = scale = None
    if a.standardise:
        mean = x[:, :WIDTH].astype(np.float64).mean(axis=0)
        scale = np.maximum(x[:, :WIDTH].astype(np.float64).std(axis=0), 1e-3)
        standardise(x, mean.astype(np.float32), scale.astype(np.float32))
        standardise(vx, mean.astype(np.float32), scale.astype(np.float32))
    # Training accuracy on a fixed sample keeps each epoch's report cheap.
    sample = slice(0, min(len(x), 200000))
    rng = np.random.default_rng(a.seed)
    w1 = (rng.standard_normal((WIDTH + 1, a.hidden)) * 0.3).astype(np.float32)
    w2 = (rng.standard_normal((a.hidden, nout)) * 0.1).astype(np.float32)
    if a.init:
        w = np.fromfile(a.init, dtype="<f4")
        if len(w) != w1.size + w2.size:
            sys.exit("train: %s is not a net of %d hidden units and %d outputs" % (a.init, a.hidden, nout))
        w1 = w[:w1.size].reshape(a.hidden, WIDTH + 1).T.copy()
        if a.standardise:
            w1 = unfold(w1, mean, scale)
        w2 = w[w1.size:].reshape(nout, a.hidden).T.copy()
    v1, v2 = np.zeros_like(w1), np.zeros_like(w2)
    rate, momentum, batch, best = a.rate, 0.9, 256, None
    start = time.time()
    with threadpool_limits(limits=a.threads):
        for epoch in range(a.epochs):
            order = rng.permutation(len(x))
            for b in range(0, len(x), batch):
                idx = order[b:b + batch]
                xb = x[idx]
                if a.noise > 0:
                    xb[:, :WIDTH] += (rng.standard_normal((len(idx), WIDTH)) * a.noise).astype(np.float32)
                h = sigmoid(xb @ w1)
                o = sigmoid(h @ w2)
                o[np.arange(len(idx)), y[idx]] -= 1.0  # d(cross-entropy)/d(pre-activation)
                g2 = h.T @ o / len(idx)
                dh = (o @ w2.T) * h * (1.0 - h)
                g1 = xb.T @ dh / len(idx)
                v2 = momentum * v2 - rate * g2
                v1 = momentum * v1 - rate * g1
                w2 += v2
                w1 += v1
            err = 1.0 - accuracy(w1, w2, vx, vy)
            print("epoch %d rate %.4f train %.4f valid %.4f" % (epoch, rate, accuracy(w1, w2, x[sample], y[sample]), 1.0 - err))
            if best is not None and err >= best:
                rate /= 2
            best = err if best is None else min(best, err)
    # Storage order: hidden rows (inputs, bias last), then output rows.
    if a.standardise:
        w1 = fold(w1, mean, scale)
    np.concatenate([w1.T.ravel(), w2.T.ravel()]).astype("<f4").tofile(a.out)
    print("training time %.1f s, %d frames, %d units" % (time.time() - start, len(x), nout))


main()
