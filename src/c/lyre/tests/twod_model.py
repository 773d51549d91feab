#!/usr/bin/python3
"""An independent model of the 2-D view's arithmetic, for the tests.

Written from the view's description, not from our code: scipy and numpy give
the image operations, plain Python the peaks, the colour map and the label
files. Arrays are little-endian float32 files of columns x rows (element j of
column i at i * rows + j); outputs go to files or standard output.
"""
import math
import sys

import numpy as np
from scipy import ndimage

KERNELS = [
    [[-1, 0, 1], [-2, 0, 2], [-1, 0, 1]],
    [[0, 1, 2], [-1, 0, 1], [-2, -1, 0]],
    [[1, 2, 1], [0, 0, 0], [-1, -2, -1]],
    [[2, 1, 0], [1, 0, -1], [0, -1, -2]],
    [[1, 0, -1], [2, 0, -2], [1, 0, -1]],
    [[0, -1, -2], [1, 0, -1], [2, 1, 0]],
    [[-1, -2, -1], [0, 0, 0], [1, 2, 1]],
    [[-2, -1, 0], [-1, 0, 1], [0, 1, 2]],
]


def load(path, cols, rows):
    return np.fromfile(path, dtype="<f4").astype(np.float64).reshape(cols, rows)


def padded(d, shape, extra):
    """The data in a zero array large enough for an output of shape and a kernel margin."""
    out = np.zeros((max(d.shape[0], shape[0]) + extra, max(d.shape[1], shape[1]) + extra))
    out[: d.shape[0], : d.shape[1]] = d
    return out


def level(v, lo, hi, n):
    if not hi > lo or math.isnan(v):
        return 0
    x = (v - lo) / (hi - lo) * n
    if not x > 0:
        return 0
    return int(min(x, n - 1))


def data_range(d):
    flat = d[~np.isnan(d)]
    lo = flat[flat >= -1e10]
    return (float(lo.min()) if lo.size else 0.0), (float(flat.max()) if flat.size else 0.0)


def cmd_filter(a):
    d = load(a[0], int(a[1]), int(a[2]))
    n, orows, ocols = int(a[3]), int(a[4]), int(a[5])
    p = padded(d, (orows, ocols), n)
    out = ndimage.uniform_filter(p, size=n, mode="constant", cval=0.0)[:orows, :ocols]
    out.astype("<f4").tofile(a[6])


def cmd_edge(a):
    d = load(a[0], int(a[1]), int(a[2]))
    orows, ocols = int(a[3]), int(a[4])
    p = padded(d, (orows, ocols), 3)
    resp = np.stack([ndimage.correlate(p, np.array(k, dtype=np.float64), mode="constant", cval=0.0) for k in KERNELS])
    resp = resp[:, :orows, :ocols]
    # argmax takes the first of equal responses: a later kernel wins only when strictly larger.
    resp.max(axis=0).astype("<f4").tofile(a[5])
    resp.argmax(axis=0).astype("<f4").tofile(a[6])


def cmd_histogram(a):
    d = load(a[0], int(a[1]), int(a[2]))
    mrows, mcols = int(a[3]), int(a[4])
    mag = np.fromfile(a[5], dtype="<f4").astype(np.float64).reshape(mrows, mcols)
    hrows, hcols = int(a[6]), int(a[7])
    hist = np.zeros((hrows, hcols))
    dmin, dmax = data_range(d)
    ma, mb = float(np.nanmin(mag)), float(np.nanmax(mag))
    for i in range(d.shape[0]):
        for j in range(d.shape[1]):
            m = mag[i, j] if i < mrows and j < mcols else 0.0
            hist[level(d[i, j], dmin, dmax, hrows), level(m, ma, mb, hcols)] += 1
    hist.astype("<f4").tofile(a[8])


def cmd_texture(a):
    d = load(a[0], int(a[1]), int(a[2]))
    sx, ex, sy, ey, tx, ty, n, m = (int(x) for x in a[3:11])
    dmin, dmax = data_range(d)
    cols, rows = d.shape
    sx, ex, sy, ey = min(max(sx, 0), cols), min(max(ex, 0), cols), min(max(sy, 0), rows), min(max(ey, 0), rows)
    inten, red, green, blue = (np.zeros((n, m)) for _ in range(4))
    pairs = []
    for i in range(sx, ex):
        t = (i - sx + 1) / ((ex - sx + 1) * 2)
        f = 3 * (i - sx) / (ex - sx)
        r = 1 - f if 0 <= f < 1 else (f - 2 if 2 < f <= 3 else 0)
        g = f if 0 < f <= 1 else (2 - f if 1 < f < 2 else 0)
        b = f - 1 if 1 < f <= 2 else (3 - f if 2 < f < 3 else 0)
        for j in range(sy, ey):
            la = level(d[i, j], dmin, dmax, n)
            i2, j2 = i + tx, j + ty
            v2 = d[i2, j2] if 0 <= i2 < cols and 0 <= j2 < rows else dmin
            lb = level(v2, dmin, dmax, m)
            inten[la, lb] = t
            red[la, lb] += r
            green[la, lb] += g
            blue[la, lb] += b
            pairs.append((la, lb))
    if inten.max() != 0:
        inten /= inten.max()
    top = max(red.max(), green.max(), blue.max())
    if top != 0:
        red, green, blue = red / top, green / top, blue / top
    p = np.array(pairs, dtype=np.float64)
    mean = p.mean(axis=0)
    cov = np.cov(p.T, bias=True)
    det = np.linalg.det(cov)
    xs, ys = np.meshgrid(np.arange(n), np.arange(m), indexing="ij")
    gauss = np.zeros((n, m))
    if det > 1e-12:
        inv = np.linalg.inv(cov)
        dx, dy = xs - mean[0], ys - mean[1]
        q = inv[0, 0] * dx * dx + 2 * inv[0, 1] * dx * dy + inv[1, 1] * dy * dy
        gauss = np.exp(-0.5 * q) / (2 * math.pi * math.sqrt(det))
    cluster = ((np.abs(xs - int(mean[0])) <= 1) & (np.abs(ys - int(mean[1])) <= 1)).astype(np.float64)
    np.concatenate([x.ravel() for x in (inten, red, green, blue, gauss, cluster)]).astype("<f4").tofile(a[11])


def peaks_of(v):
    """Hills between valleys as (first, last, top start, top end, value), then energy orders."""
    out = []
    prev, rising, start, top = -1e6, True, 0, (0, 0, 0.0)
    for i, x in enumerate(v):
        if rising and prev > x:
            s = max(i - 1, start)
            while s > start and v[s - 1] == prev:
                s -= 1
            top, rising = (s, i, prev), False
        elif not rising and prev <= x:
            out.append([start, i - 1, *top])
            start, rising = i, True
        prev = x
    if len(v):
        if rising:
            s = len(v) - 1
            while s > start and v[s - 1] == prev:
                s -= 1
            top = (s, len(v), prev)
        out.append([start, len(v) - 1, *top])
    energy = [0.1 * sum(float(x) ** 10 for x in v[p[0] : p[1] + 1]) for p in out]
    ranked = sorted(range(len(out)), key=lambda k: -energy[k])
    for r, k in enumerate(ranked):
        out[k].append(r)
    return out


def cmd_peaks(a):
    d = load(a[0], int(a[1]), int(a[2]))
    if len(a) > 3 and a[3] == "rows":
        d = d.T
    for line in d:
        for p in peaks_of([float(np.float32(x)) for x in line]):
            print("%d %d %d %d %.9g %d" % tuple(p))
        print("-")


# ---- label files ----


class Refused(Exception):
    """A label file the reader refuses, with its message."""

FOLDERS = ["approximants", "diphthongs", "fricatives", "introcons", "introduction", "introsound", "introspeech",
           "introvowel", "monophthongs", "nasals", "othercorpora", "otherphones", "phrases", "plosives",
           "syllables", "words"]


def normalise(name):
    for f in FOLDERS:
        p = name.find(f)
        if p >= 0:
            return "SPECDATA/" + name[p:]
    return name


def runs(first, ranges, single, run):
    lines, a = [], 0
    while a < len(ranges):
        b = a
        while b + 1 < len(ranges) and ranges[b + 1] == ranges[a]:
            b += 1
        lo, hi = ranges[a]
        if b > a:
            lines.append("%s %d-%d %d-%d" % (run, first + a, first + b, lo, hi))
        else:
            lines.append("%s %d %d-%d" % (single, first + a, lo, hi))
        a = b + 1
    return lines


def parse_spec(path):
    """Labels as lines "number class c0 c1 r0 r1 | lo-hi ... | lo-hi ..."."""
    labels = []
    for line in open(path):
        head, cols, rows = (line.strip().split("|") + ["", ""])[:3]
        w = head.split()
        rng = lambda s: [tuple(int(x) for x in t.split(":")) for t in s.split()]
        labels.append(dict(number=int(w[0]), cls=w[1], c0=int(w[2]), c1=int(w[3]), r0=int(w[4]), r1=int(w[5]),
                           cols=rng(cols), rows=rng(rows)))
    return labels


def cmd_labelwrite(a):
    labels, ltype, wave, cps = parse_spec(a[0]), int(a[1]), a[2], float(a[3])
    out = ["2DLABELV1.0", normalise(wave), "%f" % cps]
    use_cols = bool(ltype & 1)
    use_rows = not use_cols or bool(ltype & 2)
    for l in labels:
        c = (l["c0"], l["c1"]) if use_cols else (-1, -1)
        r = (l["r0"], l["r1"]) if use_rows else (-1, -1)
        out.append("LABEL %d %s %d-%d %d-%d" % (l["number"], l["cls"], c[0], c[1], r[0], r[1]))
        if ltype & 1 and l["c0"] >= 0:
            out += runs(l["c0"], l["cols"], "LC", "LCS")
        if ltype & 2 and l["r0"] >= 0:
            out += runs(l["r0"], l["rows"], "LR", "LRS")
    open(a[4], "w").write("".join(x + "\n" for x in out))


def cmd_labelread(a):
    """Prints the labels read (as parse_spec lines, then the label type), or the error."""
    try:
        labelread(a)
    except Refused as e:
        print("ERROR " + str(e))


def labelread(a):
    d = load(a[0], int(a[1]), int(a[2]))
    cps, wave, path, classfile, ltype = float(a[3]), a[4], a[5], a[6], int(a[7])
    classes = [l.split()[0] for l in open(classfile, newline="") if len(l.split()) == 4]
    cols, rows = d.shape
    colpeaks = [len(peaks_of([float(np.float32(x)) for x in line])) for line in d]
    rowpeaks = [len(peaks_of([float(np.float32(x)) for x in line])) for line in d.T]
    lines = open(path, newline="").read().replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    pre = "LABEL read - "

    def fail(m):
        raise Refused(m)

    def word(k):
        return lines[k].split() if k < len(lines) else []

    w = word(0)
    if not w:
        fail(pre + "Invalid 2D Label ID Line")
    if w[0] != "2DLABELV1.0":
        fail(pre + "Invalid 2D Label ID " + w[0])
    w = word(1)
    if not w:
        fail(pre + "Invalid wavefilename line")
    if w[0] != normalise(wave):
        fail(pre + "Current wave " + normalise(wave) + " does not match original wave " + w[0])
    w = word(2)
    try:
        rate = float(w[0])
    except (IndexError, ValueError):
        fail(pre + "Invalid framerate line")
    if "%f" % cps != "%f" % rate:
        fail(pre + "Framerate %f does not match original framerate %f" % (cps, rate))

    def pair(s):
        m = s.split("-")
        # "a-b" with either number negative: "-1--1" splits into ["", "1", "", "1"].
        vals, k = [], 0
        while k < len(m):
            if m[k] == "" and k + 1 < len(m):
                vals.append(-int(m[k + 1]))
                k += 2
            else:
                vals.append(int(m[k]))
                k += 1
        if len(vals) != 2:
            raise ValueError(s)
        return vals

    def ranges(k, first, end, single, run, counts, missing, invalid):
        got, nxt = [], first
        while nxt < end:
            w = word(k)
            try:
                if len(w) >= 3 and w[0] == run:
                    (x, y), (lo, hi) = pair(w[1]), pair(w[2])
                elif len(w) >= 3 and w[0] == single:
                    x = y = int(w[1])
                    lo, hi = pair(w[2])
                else:
                    fail(pre + missing)
            except ValueError:
                fail(pre + invalid)
            if x != nxt or y < x or y >= end or lo < 1 or hi < lo or any(hi > counts[c] for c in range(x, y + 1)):
                fail(pre + invalid)
            got += [(lo, hi)] * (y - x + 1)
            nxt, k = y + 1, k + 1
        return k, got

    k, out = 3, []
    while k < len(lines):
        w = lines[k].split()
        try:
            if len(w) < 4 or w[0] != "LABEL":
                break
            num = int(w[1])
            c0, c1 = pair(w[3])
        except ValueError:
            break
        try:
            r0, r1 = pair(w[4]) if len(w) >= 5 else (-1, -1)
        except ValueError:
            r0, r1 = -1, -1
        k += 1
        ok = lambda x, y, n: (x == -1 and y == -1) if x < 0 else (x < y <= n)
        if not ok(c0, c1, cols) or not ok(r0, r1, rows):
            fail(pre + "Invalid LABEL line")
        ltype = (ltype | 1) if c0 >= 0 else (ltype & ~1)
        ltype = (ltype | 2) if r0 >= 0 else (ltype & ~2)
        cr, rr = [], []
        if c0 >= 0:
            k, cr = ranges(k, c0, c1, "LC", "LCS", colpeaks, "Missing LABELCOLUMN line", "Invalid LABELCOLUMN line")
        if r0 >= 0:
            k, rr = ranges(k, r0, r1, "LR", "LRS", rowpeaks, "Missing LABELROW line", "Invalid LABELROW line")
        if w[2] not in classes:
            fail(w[2] + " - Invalid labelclass name")
        fmt = lambda rs: " ".join("%d:%d" % r for r in rs)
        out.append("%d %s %d %d %d %d | %s | %s" % (num, w[2], c0, c1, r0, r1, fmt(cr), fmt(rr)))
    for l in out:
        print(l)
    print("type %d" % ltype)


def cmd_flat(a):
    """The window a flat drawing gives: rows of "rrggbb" as X shows 16-bit colours on an
    8-bit-a-channel TrueColor screen; columns past the image keep the background."""
    d = np.fromfile(a[0], dtype="<f4").reshape(int(a[1]), int(a[2]))
    cols, rows = d.shape
    w, h, cps, mspp, shown = int(a[3]), int(a[4]), float(a[5]), float(a[6]), int(a[7])
    ncolors, gamma = int(a[8]), float(a[9])
    lowc, highc = [int(a[10][k : k + 4], 16) for k in (0, 4, 8)], [int(a[11][k : k + 4], 16) for k in (0, 4, 8)]
    fmin, fmax, spec, labels, classfile, bg = float(a[12]), float(a[13]), a[14], a[15], a[16], a[17]
    if spec != "-":
        ramp = []
        for tok in spec.replace("#", " ").split():
            n = len(tok) // 3
            ramp.append([int(tok[k * n : (k + 1) * n], 16) << ((4 - n) * 4) for k in range(3)])
    else:
        n = max(ncolors, 2)
        ramp = [[lo + math.trunc(((i / (n - 1)) ** gamma) * (hi - lo)) for lo, hi in zip(lowc, highc)] for i in range(n)]
    classes = []
    for line in open(classfile, newline=""):
        w4 = line.split()
        if len(w4) == 4:
            classes.append((w4[0], [int(np.float32(x) * np.float32(65535)) for x in w4[1:]]))
    names = [c[0] for c in classes]
    table = ramp + [c[1] for c in classes]
    flat = d.astype(np.float64)
    dmin, dmax = data_range(flat)
    low, high = dmin + (dmax - dmin) * fmin, dmin + (dmax - dmin) * fmax
    span = high - low if high != low else 1.0
    lab = parse_spec(labels) if labels != "-" else []
    peaks = [peaks_of([float(x) for x in line]) for line in d]

    def label_class(c, r):
        k = next((n for n, p in enumerate(peaks[c]) if p[0] <= r <= p[1]), None)
        for l in lab:
            if l["c0"] <= c < l["c1"] and k is not None:
                lo, hi = l["cols"][c - l["c0"]]
                if lo <= k + 1 <= hi:
                    return names.index(l["cls"])
        return None

    total = math.trunc(cols * 1000 / cps / mspp - 0.001)
    out = []
    for y in range(h):
        line = []
        for x in range(w):
            c = math.floor(cps * mspp * 0.001 * (shown + x))
            if x < -shown or x >= total - shown or not 0 <= c < cols:
                line.append(bg)
                continue
            r = (h - y - 1) * rows // h
            k = label_class(c, r)
            if k is not None:
                idx = len(ramp) + k
            else:
                v = flat[c, r]
                hv = (v - low) / span
                idx = 0 if math.isnan(hv) or not hv > 0 else min(int(len(ramp) * min(hv, 1.0)), len(ramp) - 1)
            line.append("%02x%02x%02x" % tuple(x16 >> 8 for x16 in table[idx]))
        out.append(" ".join(line))
    print("\n".join(out))


def cmd_batch(a):
    """Runs the commands of a file, one a line, each output followed by "=====": one
    interpreter start for a table of cases."""
    for line in open(a[0]):
        w = line.split()
        globals()["cmd_" + w[0]](w[1:])
        print("=====", flush=True)


if __name__ == "__main__":
    globals()["cmd_" + sys.argv[1]](sys.argv[2:])
