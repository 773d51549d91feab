#!/usr/bin/env python3
"""A model of the default coarticulation engine's one-call path (add every
phone, flush), kept apart from the C++ code so that the two check each other.

Input (stdin), one utterance per block:
    utt <name> <frames per second> <checkdeform 0|1>
    <phone> <duration in seconds>      (one line per phone)
    end
Output (stdout), per utterance and channel that produced keys:
    track <name> <channel>
    <time ms> <value>                   (one line per key)
"""
import math
import sys

import numpy as np

F32 = np.float32

# key, exact, amplitude, split, onset tau, offset tau, deformability, channel
GROUPS = [
    ("@ A o", "@ A o", 0.95, 0.5, 0.013, 0.013, 65, 0),
    ("I_", "", 0.93, 0.5, 0.013, 0.013, 20, 0),
    ("E e", "E e", 0.85, 0.5, 0.013, 0.013, 65, 0),
    (">", ">", 0.78, 0.5, 0.013, 0.013, 40, 0),
    ("^ a", "^ a", 0.76, 0.5, 0.013, 0.013, 20, 0),
    ("&", "&", 0.75, 0.5, 0.013, 0.013, 90, 0),
    ("ng N", "N", 0.74, 0.1, 0.013, 0.013, 90, 0),
    ("h h_", "h", 0.74, 0.3, 0.013, 0.013, 90, 0),
    ("g_ g", "g", 0.73, 0.0, 0.021, 0.022, 90, 0),
    ("k_c k_h k kh", "k", 0.72, 0.0, 0.021, 0.021, 90, 0),
    ("gc kc", "", 0.72, 0.5, 0.013, 0.013, 90, 0),
    ("l l_0 l_2", "l", 0.66, 0.5, 0.013, 0.013, 60, 0),
    ("i_ I ix i", "I i", 0.60, 0.5, 0.013, 0.013, 20, 0),
    ("i:", "", 0.58, 0.5, 0.013, 0.013, 20, 0),
    ("U", "", 0.53, 0.5, 0.013, 0.013, 15, 0),
    ("T", "", 0.52, 0.0, 0.013, 0.014, 20, 0),
    ("dZ", "dZ", 0.52, 0.0, 0.013, 0.013, 20, 0),
    ("S", "", 0.52, 0.1, 0.014, 0.013, 20, 0),
    ("D", "", 0.51, 0.0, 0.013, 0.013, 20, 0),
    ("Z", "", 0.51, 0.1, 0.013, 0.013, 20, 0),
    ("dZc", "", 0.49, 0.5, 0.013, 0.013, 20, 0),
    ("w_ w", "w", 0.48, 0.0, 0.013, 0.013, 15, 0),
    ("9_ 9r 9", "9", 0.42, 0.2, 0.015, 0.015, 15, 0),
    ("3", "", 0.42, 0.2, 0.013, 0.013, 15, 0),
    ("ux u", "u", 0.42, 0.5, 0.014, 0.013, 15, 0),
    ("j_ j", "j", 0.41, 0.0, 0.013, 0.013, 90, 0),
    ("tS", "tS", 0.41, 0.0, 0.013, 0.013, 20, 0),
    ("tSc", "", 0.40, 0.5, 0.013, 0.013, 20, 0),
    ("n_", "", 0.40, 0.5, 0.013, 0.013, 60, 0),
    ("n", "n", 0.39, 0.1, 0.015, 0.015, 60, 0),
    ("d_( dc t_( tc th_", "", 0.27, 0.5, 0.013, 0.013, 60, 0),
    ("t_c t_h t th", "t th", 0.26, 0.0, 0.021, 0.021, 60, 0),
    ("d_c d", "d", 0.25, 0.0, 0.021, 0.023, 60, 0),
    ("s z", "", 0.24, 0.1, 0.014, 0.013, 50, 0),
    ("f v", "", 0.21, 0.0, 0.013, 0.013, 5, 0),
    ("ph p_c p_h p", "p", 0.00, 0.0, 0.021, 0.021, 5, 0),
    ("b", "b", 0.00, 0.0, 0.021, 0.022, 5, 0),
    ("pc bc m b_", "m", 0.00, 0.5, 0.013, 0.013, 5, 0),
    (".p pa .g ?", "", 0.89, 0.5, 0.013, 0.013, 75, 1),
    ("u_", "", 0.93, 0.5, 0.014, 0.013, 15, 2),
]
SPLITS = {
    "oU": ("A", "U", 0.129), "iU": ("i:", "U", 0.114), "ei": ("E", "i:", 0.151),
    "iu": ("i:", "u", 0.114), "eI": ("E", "i:", 0.151), "aU": ("^", "U", 0.177),
    "aI": ("^", "I", 0.129), ">i": (">", "i:", 0.169), ">I": (">", "i:", 0.169),
    "&r": ("&", "9r", 0.173), "l=": ("&", "l", 0.164), "9=": ("&", "9", 0.173),
    "m=": ("&", "m", 0.243), "N=": ("&", "N", 0.14), "n=": ("&", "n", 0.159),
}
ROWS = []
for keys, exact, *values in GROUPS:
    for k in keys.split():
        ROWS.append((k, k in exact.split(), *values))


def lookup(name):
    hits = [r for r in ROWS if (name == r[0] if r[1] else name.startswith(r[0]))]
    assert len(hits) <= 1, name
    return hits[0] if hits else None


class Settings:
    def __init__(self, rate, checkdeform):
        self.h = float(F32(1.0 / rate))
        self.p = float(F32(1.05))
        self.glob = 1.0
        self.prune = 2.0
        self.m = 1.0
        self.deformlimit = 20.0
        self.check = checkdeform


def E(a, tau, t, p):
    return a * min(10.0, math.exp(-tau * math.pow(1000.0 * max(t, 0.0), max(p, 0.001))))


def half(tau, p):
    return math.pow(math.log(2.0) / tau, 1.0 / p) / 1000.0


def reach(a, tau, m, p):
    return math.pow(math.log(a / m) / tau, 1.0 / p) / 1000.0


class Target:
    pass


def add(targets, S, T, row, d):
    _, _, amp, split, ontau, offtau, deform, channel = row
    t = Target()
    t.c, t.A, t.on_tau, t.off_tau = channel, S.glob * 100.0 * amp, ontau, offtau
    t.tol = S.deformlimit + (1.0 - S.deformlimit / 100.0) * deform * t.A / 100.0
    t.onset = T + (d * split if E(1, ontau, d * split, S.p) > 0.5 else half(ontau, S.p))
    t.offset = T + (d * split if E(1, offtau, (1 - split) * d, S.p) > 0.5 else d - half(offtau, S.p))
    t.start, t.end = t.onset, t.offset
    if t.A > S.m:
        t.start -= reach(t.A, ontau, S.m, S.p)
        t.end += reach(t.A, offtau, S.m, S.p)
    targets.append(t)
    return T + d


def hand_over(ts, S):
    for c in range(3):
        for i, P in enumerate(ts[:-1]):
            if P.c != c:
                continue
            for Q in ts[i + 1:]:
                if Q.c != c or not Q.start < P.end:
                    continue
                x, y = S.h, Q.onset - P.offset - S.h
                while y > 0:
                    if E(Q.A, Q.on_tau, y, S.p) > E(P.A, P.off_tau, x, S.p):
                        P.end = P.offset + x - S.h
                        Q.start = Q.onset - y
                        break
                    x += S.h
                    y -= S.h


def deformations(ts, S):
    for i, N in enumerate(ts):
        before = after = 0.0
        j = i - 1
        while j >= 0 and N.onset < ts[j].end:
            P = ts[j]
            if P.c != 1 and P.c != N.c:
                before = max(before, E(P.A, P.off_tau, N.onset - P.offset, S.p))
            j -= 1
        j = i + 1
        while j < len(ts) and ts[j].start < N.offset:
            Q = ts[j]
            if Q.c != 1 and Q.c != N.c:
                after = max(after, E(Q.A, Q.on_tau, Q.onset - N.offset, S.p))
            j += 1
        N.before, N.after = before, after
        N.excess = max(0.0, max(before, after) - N.tol)


def check(ts, S):
    for _ in range(5):
        deformations(ts, S)
        changed = False
        for i, N in enumerate(ts):
            d = N.offset - N.onset
            if not d > 0:
                continue
            sin = sout = 0.0
            j = i - 1
            while j >= 0 and N.start < ts[j].offset:
                P = ts[j]
                if P.after != 0 and P.excess > 0:
                    v = E(1, N.on_tau, N.onset - P.offset, S.p) * (1 - E(1, N.on_tau, d, S.p)) * N.A
                    sin = d * P.excess / v if v > P.excess else d
                    break
                j -= 1
            j = i + 1
            while j < len(ts) and N.end > ts[j].onset:
                Q = ts[j]
                if Q.before != 0 and Q.excess > 0:
                    v = E(1, N.off_tau, Q.onset - N.offset, S.p) * (1 - E(1, N.off_tau, d, S.p)) * N.A
                    sout = d * Q.excess / v if v > Q.excess else d
                    break
                j += 1
            if sin + sout > d:
                sin = sin * d / (sin + sout)
                sout = d - sin
            if sin != 0 or sout != 0:
                changed = True
                N.onset += sin
                N.start += sin
                N.offset -= sout
                N.end -= sout
        if not changed:
            break


def frame(x, h):
    return int(math.floor(x / h + 0.5))


def keys_of(t, S):
    """(time ms, value) of one target's frames."""
    h = S.h
    fs, fo, ff, fe = frame(t.start, h), frame(t.onset, h), frame(t.offset, h), frame(t.end, h)
    ff = max(ff, fo)
    frames = []
    last = 0.0
    for i in range(fs, fo + 1):
        last = E(t.A, t.on_tau, (fo - i) * h, S.p)
        frames.append((i, last))
    frames += [(i, last) for i in range(fo + 1, ff)]
    first_fall = ff + 1 if fo == ff else ff
    frames += [(i, E(t.A, t.off_tau, (i - ff) * h, S.p)) for i in range(first_fall, fe + 1)]
    return [(int(math.floor(i * h * 1000.0 + 0.5)), 0.0 if v < S.m else v) for i, v in frames if i * h >= 0]


def prune(times, values, S):
    g = int(math.floor(S.h * 1000.0 + 0.5))
    t, v = list(times), [float(x) for x in values]
    i = 0
    while i + 2 < len(t):
        a, b, c = v[i], v[i + 1], v[i + 2]
        close = t[i + 1] - t[i] <= g and t[i + 2] - t[i + 1] <= g
        if close and ((a > b > c and a - c < S.prune) or (a < b < c and c - a < S.prune) or a == b == c):
            del t[i + 1], v[i + 1]
        else:
            i += 1
    return t, v


def run(phones, S):
    ts, T = [], 0.0
    for name, d in phones:
        if name in SPLITS or any(name.startswith(k) for k in SPLITS):
            first, second, frac = next(v for k, v in SPLITS.items() if name.startswith(k))
            T = add(ts, S, T, lookup(first), d * frac)
            T = add(ts, S, T, lookup(second), (1 - frac) * d)
        else:
            T = add(ts, S, T, lookup(name), d)
    hand_over(ts, S)
    if S.check:
        check(ts, S)  # the add step's check
        check(ts, S)  # the flush's
    tracks = {}
    for c in range(3):
        keys = [k for t in ts if t.c == c for k in keys_of(t, S)]
        if not keys:
            continue
        arr = np.array(keys, dtype=[("t", np.int64), ("v", np.float64)])
        arr["v"] = arr["v"].astype(F32)
        times = np.unique(arr["t"])
        # Equal times merge to the largest value.
        values = np.full(len(times), -np.inf, dtype=np.float64)
        np.maximum.at(values, np.searchsorted(times, arr["t"]), arr["v"])
        values = np.minimum(values.astype(F32), F32(100.0))
        tracks[c] = prune(times.tolist(), values.tolist(), S)
    return tracks


def main():
    lines = sys.stdin.read().split("\n")
    out = []
    i = 0
    while i < len(lines):
        words = lines[i].split()
        i += 1
        if not words or words[0] != "utt":
            continue
        name, rate, checkdeform = words[1], float(words[2]), words[3] == "1"
        phones = []
        while lines[i] != "end":
            ph, d = lines[i].split()
            phones.append((ph, float(F32(d))))
            i += 1
        for c, (t, v) in run(phones, Settings(rate, checkdeform)).items():
            out.append("track %s %d" % (name, c))
            out += ["%d %.9g" % kv for kv in zip(t, v)]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
