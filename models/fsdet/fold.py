#!/usr/bin/python3
"""The detector nets see their features as the front ends give them; they learn
better on standardised ones. This scales the frames before training and folds
the scaling into the first layer after it, so the net takes raw features.
Non-speech frames are repeated in training until they are about as many as the
speech frames.

    fold.py scale WIDTH TRAIN.bin VALID.bin TRAIN.z.bin VALID.z.bin STATS.npy
    fold.py fold WIDTH HIDDEN STATS.npy IN.f32 OUT.f32

Frames: WIDTH int16 values (Q12) and a uint16 label, as train.py reads them.
"""
import sys

import numpy as np


def read(path, width):
    return np.fromfile(path, dtype="<u2").reshape(-1, width + 1)


def main():
    if sys.argv[1] == "scale":
        width = int(sys.argv[2])
        train, valid = read(sys.argv[3], width), read(sys.argv[4], width)
        x = train[:, :width].astype(np.int16).astype(np.float64) / 4096.0
        mu = x.mean(axis=0)
        # a floor on the spread keeps the folded weights inside what 16 bits hold
        sigma = np.maximum(x.std(axis=0), 0.05)
        np.save(sys.argv[7], np.vstack([mu, sigma]))
        # as many non-speech frames as speech ones in training: repeat the rarer class
        speech, quiet = train[train[:, width] == 1], train[train[:, width] == 0]
        if len(quiet) and len(speech) > len(quiet):
            quiet = np.vstack([quiet] * (len(speech) // len(quiet)))
        train = np.vstack([speech, quiet])
        for frames, out in ((train, sys.argv[5]), (valid, sys.argv[6])):
            z = (frames[:, :width].astype(np.int16).astype(np.float64) / 4096.0 - mu) / sigma
            q = np.clip(np.round(np.clip(z, -7.9, 7.9) * 4096), -32768, 32767).astype(np.int16)
            np.hstack([q.view("<u2"), frames[:, width:]]).astype("<u2").tofile(out)
    elif sys.argv[1] == "fold":
        width, hidden = int(sys.argv[2]), int(sys.argv[3])
        mu, sigma = np.load(sys.argv[4])
        w = np.fromfile(sys.argv[5], dtype="<f4").astype(np.float64)
        rows = w[:hidden * (width + 1)].reshape(hidden, width + 1)
        folded = rows.copy()
        folded[:, :width] = rows[:, :width] / sigma
        folded[:, width] = rows[:, width] - (rows[:, :width] * mu / sigma).sum(axis=1)
        np.concatenate([folded.ravel(), w[hidden * (width + 1):]]).astype("<f4").tofile(sys.argv[6])
    else:
        sys.exit("fold.py scale|fold ...")


main()
