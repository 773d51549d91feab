#!/usr/bin/python3
"""An int64 model of the nets' conversions and passes, written from their
description, for the tests of src/c/nn.

    nn_model.py DIR I H O

reads DIR/w.f32 (the float weights), DIR/x.s16 (Q12 rows of I-1 values),
DIR/f.f32 (float rows of I-1 values), DIR/mask.u8 (one byte per output) and
writes DIR/model.txt: tables, both conversions, the 16-to-8-bit conversion,
the fixed-point passes (plain, masked, float input), the float pass, and the
8-bit requantisation with its diagnostics.
"""
import math
import sys

import numpy as np

FLOOR = -11789


def wrap32(v):
    v = np.asarray(v, dtype=np.int64)
    return ((v + (1 << 31)) & 0xFFFFFFFF) - (1 << 31)


def sigma(v):
    return 1.0 / (math.exp(-v) + 1.0)


def tables():
    t = [min(math.floor(sigma((i - 32) * 0.13793103) * 29694.18761061947 + 0.5), 32767) for i in range(64)]
    l = []
    for i in range(64):
        v = min(math.floor(math.log(sigma((i - 32) * 0.08695652)) * 2945.438202247191 + 0.5), 32767)
        l.append(max(v, FLOOR))
    return np.array(t, dtype=np.int64), np.array(l, dtype=np.int64)


def convert(rows, eight):
    scales, out = [], []
    for w in rows:
        w = w.astype(np.float64)
        c = math.ceil(float(np.max(np.abs(w))) * 512.0) if w.size else 0
        scales.append(c)
        if c == 0:
            out.append(np.zeros(w.size, dtype=np.int64))
            continue
        unit = c / 512.0
        if eight:
            q = np.clip(np.floor(w * 128.0 / unit + 0.5), -128, 127)
        else:
            q = np.minimum(np.floor(w * 4096.0 / unit + 0.5), 32767)
        out.append(q.astype(np.int64))
    return np.array(scales, dtype=np.int64), out


def interpolate(t, x, mult, step, shift, below, above):
    k = (x * mult) >> 16
    r = x - k * step
    i = k + 32
    inside = (i >= 0) & (i + 1 < 64)
    ic = np.clip(i, 0, 62)
    y = (t[ic] * (step - r) + t[ic + 1] * r) >> shift
    return np.where(i < 0, below, np.where(inside, y, above))


def hidden_act(t, x):
    return interpolate(t, x, 116, 565, 12, 0, 4096)


def output_act(l, x):
    return interpolate(l, x, 184, 356, 10, np.maximum(x >> 2, FLOOR), 0)


def layer(w, x, scales, shift):
    s = wrap32(w @ x)
    return wrap32((s >> shift) * scales) >> 9


def fixed_pass(hw, ow, hs, os_, t, l, rows, shift, mask):
    out = []
    for x in rows:
        x = np.append(x.astype(np.int64), 4096)
        h = hidden_act(t, layer(hw, x, hs, shift))
        o = output_act(l, layer(ow, h, os_, shift))
        if mask is not None:
            o = np.where(mask == 0, FLOOR, o)
        out.append(o)
    return out


def quantize(scales, rows, bits, base, lines):
    m = (1 << (bits - 1)) - 1
    new_s, new_w = [], []
    for u, (s, w) in enumerate(zip(scales, rows)):
        s, w = int(s), [int(v) for v in w]
        prods = [s * v for v in w]
        hi, lo = max([0] + prods), min([0] + prods)
        big = max(hi, -lo)
        if big == 0:
            new_s.append(s)
            new_w.append(w)
            continue
        f = m / big
        g = int(1.0 / f + 0.5) >> (16 - bits)
        if g < -32768 or g > 32767:
            lines.append("innScaleLayer invsc %d %f %d %d %d" % (g, f, m, hi, lo))
        q_row = []
        for j, v in enumerate(w):
            q = int(f * s * v + 0.5)
            if q > m or q < -m - 1:
                lines.append("innScaleLayer %d %d %d %d %d %d" % (u, j, s, v, q, m))
            q_row.append(((q << (16 - bits)) + 32768) % 65536 - 32768)
        new_s.append(((g + 32768) % 65536) - 32768)
        new_w.append(q_row)
    return new_s, new_w


def fmt(name, values):
    return name + "=" + " ".join(str(int(v)) for v in values)


def main():
    d, ni, nh, no = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    w = np.fromfile(d + "/w.f32", dtype="<f4")
    xs = np.fromfile(d + "/x.s16", dtype="<i2").reshape(-1, ni - 1)
    fs = np.fromfile(d + "/f.f32", dtype="<f4").reshape(-1, ni - 1)
    mask = np.fromfile(d + "/mask.u8", dtype=np.uint8)
    hrows = [w[u * ni:(u + 1) * ni] for u in range(nh)]
    orows = [w[ni * nh + u * nh:ni * nh + (u + 1) * nh] for u in range(no)]
    t, l = tables()
    lines = [fmt("T", t), fmt("L", l)]
    nets = {}
    for name, eight in (("short", False), ("char", True)):
        hs, hq = convert(hrows, eight)
        os_, oq = convert(orows, eight)
        lines.append(fmt(name + " scales", np.concatenate([hs, os_])))
        lines.append(fmt(name + " weights", np.concatenate(hq + oq)))
        nets[name] = (np.array(hq), np.array(oq), hs, os_)
    hq, oq, hs, os_ = nets["short"]
    c8 = [np.where(q >= 4080, 127, np.maximum((q + 16) >> 5, -128)) for q in (hq, oq)]
    lines.append(fmt("short to char", np.concatenate([c8[0].ravel(), c8[1].ravel()])))
    for name, shift in (("short", 12), ("char", 7)):
        hq, oq, hs, os_ = nets[name]
        for tag, m in (("", None), (" masked", mask)):
            for r, o in enumerate(fixed_pass(hq, oq, hs, os_, t, l, xs, shift, m)):
                lines.append(fmt("%s pass%s %d" % (name, tag, r), o))
        q12 = np.clip(np.floor(fs.astype(np.float64) * 4096.0 + 0.5), -32768, 32767).astype(np.int64)
        for r, o in enumerate(fixed_pass(hq, oq, hs, os_, t, l, q12, shift, None)):
            lines.append(fmt("%s float %d" % (name, r), o))
    # The float pass: double sums, clamped logistic.
    hw = np.array(hrows, dtype=np.float64)
    ow = np.array(orows, dtype=np.float64)
    for r, x in enumerate(fs):
        x = np.append(x.astype(np.float32).astype(np.float64), 1.0)
        h = (1.0 / (np.exp(-np.clip(hw @ x, -100, 100)) + 1.0)).astype(np.float32).astype(np.float64)
        o = 1.0 / (np.exp(-np.clip(ow @ h, -100, 100)) + 1.0)
        lines.append("float plain %d=" % r + " ".join("%.9g" % v for v in o))
        o = np.where(mask == 0, 0.5, o)
        lines.append("float %d=" % r + " ".join("%.9g" % v for v in o))
    hq, oq, hs, os_ = nets["short"]
    diag = []
    s1, w1 = quantize(hs, hq, 8, 0, diag)
    s2, w2 = quantize(os_, oq, 8, nh, diag)
    lines.append(fmt("quantized scales", list(s1) + list(s2)))
    lines.append(fmt("quantized weights", [v for row in w1 + w2 for v in row]))
    lines.extend(diag)
    with open(d + "/model.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


main()
