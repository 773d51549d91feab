#!/usr/bin/env python3
"""Smoothing passes over one track, apart from the application's code: each
inner key becomes the mean of itself and its two neighbours, each neighbour
first drawn towards it by how far it lies (200 ms or more: not at all).
stdin: passes on the first line, then "time value" lines; stdout: the keys."""
import sys

lines = sys.stdin.read().split("\n")
passes = int(lines[0])
keys = [tuple(float(x) for x in line.split()) for line in lines[1:] if line.strip()]
for _ in range(passes):
    out = keys[:1]
    for (t1, p1), (t2, p2), (t3, p3) in zip(keys, keys[1:], keys[2:]):
        a = p1 + (p2 - p1) * min(1.0, (t2 - t1) / 200.0)
        b = p3 + (p2 - p3) * min(1.0, (t3 - t2) / 200.0)
        out.append((t2, (a + p2 + b) / 3.0))
    keys = out + keys[-1:] if len(keys) > 1 else keys
for t, p in keys:
    print("%d %.9f" % (t, p))
