#!/usr/bin/env python3
"""A second QZL decoder, written apart from lintrel's, in Python's own integers
with every 16- and 32-bit wrap made explicit: reads a .vqt table and a .mca
source and writes the decoded samples as 16-bit little-endian raw.

    qzl_reference.py TABLE.vqt SOURCE.mca OUT.raw [postfilter 0|1]
"""
import math
import re
import struct
import sys


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def table(path):
    nums = []
    for line in open(path):
        for tok in re.split(r"[ ,\t\r\n]+", line):
            if tok.startswith("//"):
                break
            if tok[:1] == "-" or tok[:1].isdigit():
                m = re.match(r"-?\d*", tok).group(0)
                nums.append(int(m) if m not in ("", "-") else 0)
    stages, width = nums[0], nums[1]
    assert (stages, width) == (4, 10)
    bits, scales, mean = nums[2:6], nums[6:10], nums[10:20]
    pos, books = 20, []
    for s in range(4):
        book = []
        for _ in range(1 << bits[s]):
            vec = [nums[pos + i] * scales[s] + (mean[i] if s == 0 else 0) for i in range(10)]
            book.append(vec)
            pos += 10
        books.append(book)
    return mean, books, bits


def source_bytes(path):
    out = []
    for line in open(path):
        toks = [t for t in re.split(r"[ ,\t\r\n]+", line) if t]
        if toks and toks[0].lower() == ".db1":
            out += [int(re.match(r"\d+", t).group(0)) & 255 for t in toks[1:] if t[:1].isdigit()]
    return out


def frames(data):
    pos = [0]

    def get(n):
        v = 0
        for _ in range(n):
            byte = pos[0] // 8
            b = data[byte] if byte < len(data) else 255
            v = v << 1 | (b >> (7 - pos[0] % 8)) & 1
            pos[0] += 1
        return v

    get(8)  # version id
    lo, hi = get(8), get(8)
    scale = hi * 256 + lo
    get(8)
    recs = []
    while True:
        head = get(8)
        if head >= 192:
            break
        g, v = head % 32, head // 32
        p, idx = 0, [0, 0, 0, 0]
        if g:
            if v:
                p = get(7)
            idx[0], idx[1] = get(7), get(7)
            if v:
                idx[2], idx[3] = get(6), get(6)
        recs.append((g, v, p, idx))
    return scale, recs


POWER = [int(math.floor(2048 * 10 ** (i / 256))) for i in range(257)]
COS = [int(round(32768 * math.cos(i * math.pi / 64))) for i in range(65)]
COS[0] = 32767
HALF = [2, 6, 10, 14, 18, 22, 25, 28, 30, 31, 30, 29, 26, 21, 14, 5, -5, -17, -30, -44, -58, -72, -84, -94,
        -101, -104, -103, -97, -85, -68, -45, -16, 17, 54, 93, 134, 174, 210, 242, 268, 284, 289, 283, 262, 228,
        179, 117, 42, -44, -139, -239, -340, -439, -531, -611, -674, -716, -732, -718, -670, -587, -467, -308,
        -112, 120, 385, 679, 997, 1332, 1678, 2028, 2373, 2706, 3018, 3302, 3552, 3760, 3921, 4031, 4088]
PULSE = HALF + HALF[::-1]
HP_HALF = [[0] * 11,
           [-8, -24, 0, 168, 528, 1104, 1848, 2656, 3392, 3912, 4096],
           [24, 64, 0, -296, -736, -832, 0, 2032, 4800, 7224, 8192],
           [0, 88, 0, -424, 0, 1192, 0, -2872, 0, 10216, 16384],
           [-16, 64, 0, -296, 744, -832, 0, 2032, -4792, 7224, 24576],
           [0] * 10 + [32760]]
HP = [h + h[9::-1] for h in HP_HALF]
HN = [[(32760 if j == 10 else 0) - h[j] for j in range(21)] for h in HP]
HO = [-168, 4, 564, -48, 296, 996, 148, -1156, -980, 280, -460, 4, 424, -116, 440, 576, 76, 1192, -440, 204,
      -1264, 12, 304, -200, 488, 352, -56, 1380, -184, 120, -6372, 192, 200, -320, 480, 212, -80, 1204, -56, 4,
      13576, 236, 100, -544, 452, 100, -48, 960, 0, -284, 3984, 232, -16, -1036, 420, -12, -12, 744, 0, 32,
      1860, 200, -228, -2832]


def pow10(a, n):
    if a < 0:
        return 0
    if a > 20479:
        return 32767
    i = (a >> 4) & 255
    x = POWER[i] + (((POWER[i + 1] - POWER[i]) * (a & 15)) >> 4)
    x *= [2, 20, 200, 2000, 20000][a >> 12]
    if n > 12:
        for _ in range(n - 12):
            x *= 2
            if x > 32767:
                return 32767
        return x
    if (x << (n + 4)) & 0xFFFFFFFF != x << (n + 4) or (x << (n + 4)) & 0x80000000:
        return 32767
    return x >> (12 - n)


def rebuild(mean, books, idx, k):
    if k == 0:
        f = [m & 0xFFFF for m in mean]
    else:
        f = [sum(books[s][idx[s]][i] & 0xFFFF for s in range(k)) & 0xFFFF for i in range(10)]
    prev = 0
    for i in range(10):
        if s16(f[i] - prev) < 205:
            f[i] = (prev + 205) & 0xFFFF
        prev = f[i]
    return f


def interp(a, b, w):
    return (a + (((b - a) * 2 * w + 32768) >> 16)) & 0xFFFF


def trunc_div(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


def product(cs):
    r = [1 << 23] + [0] * 10
    n = 0
    for c in cs:
        n += 2
        for j in range(n, 0, -1):
            v = r[j] - 2 * trunc_div(r[j - 1] * c, 32768) + (r[j - 2] if j >= 2 else 0)
            r[j] = s32(v)
    return r


def decode(mean, books, scale, recs, post):
    out = []
    prev = None
    cur = (0, 6959, 0, [m & 0xFFFF for m in mean])
    p_hist, q_hist = [0] * 20, [0] * 20
    y_hist, pin, pout, o_hist = [0] * 10, [0] * 10, [0] * 10, [0] * 63
    phase, value, seed, mix = 0, 0, 0, 0
    for g, v, p, idx in recs:
        prev = cur
        start_mix = mix
        if g == 0:
            cur = (0, 6959, 0, rebuild(mean, books, idx, 0))
        else:
            lp = 6959 if v == 0 else max(4096, 4095 + 38 * p)
            cur = ((g - 1) * 473, lp, v, rebuild(mean, books, idx, 4 if v else 2))
        for w in (0, 8192, 16384, 24576):
            lg = interp(prev[0], cur[0], w)
            lpi = interp(prev[1], cur[1], w)
            period = (pow10(s16(lpi), 7) + 4) >> 3
            gain = pow10(s16(lg), 1)
            root = (2 * pow10(s16((lpi >> 1) & 32767), 11)) & 0xFFFF
            ap = ((((root * gain * 4) & 0xFFFFFFFF) + 32768 >> 16) * 4) & 0xFFFF
            an = (gain * 56754 + 32768) >> 16
            pn, qn = [], []
            for _ in range(32):
                pn.append(s16((((ap * value) >> 16) + 1) >> 1))
                wrap = phase < 16
                phase -= 16
                if wrap:
                    phase += period
                value = 8 * PULSE[phase] if 0 <= phase < 160 else 0
                seed = (seed * 521 + 259) & 0xFFFF
                qn.append(s16((an * s16(seed)) >> 16))
            pp, qq = p_hist + pn, q_hist + qn
            p_hist, q_hist = pp[-20:], qq[-20:]
            m = start_mix if w == 0 else (64 * (cur[2] * w + prev[2] * (32767 - w)) + 1900544) >> 21
            mix = m
            exc = []
            for i in range(32):
                acc = 0
                for j in range(21):
                    acc += HP[m][j] * (pp[20 + i - j] + 32768) + HN[m][j] * (qq[20 + i - j] + 32768)
                exc.append(s16(((acc & 0xFFFFFFFF) >> 16) - 16380))
            c = []
            for k in range(10):
                f = interp(prev[3][k], cur[3][k], w)
                i = (f >> 8) & 63
                c.append(COS[i] + (((f & 255) * (COS[i + 1] - COS[i])) >> 8))
            P, Q = product(c[0::2]), product(c[1::2])
            a = [0] * 11
            for i in range(1, 6):
                pi, qi = s32(P[i] + P[i - 1]), s32(Q[i] - Q[i - 1])
                a[i] = max(-32768, min(32767, s32(pi + qi) >> 12)) >> 1
                a[11 - i] = max(-32768, min(32767, s32(pi - qi) >> 12)) >> 1
            ys = []
            for i in range(32):
                hist = (y_hist + ys)[-10:][::-1]
                acc = s32(sum(a[k] * hist[k - 1] for k in range(1, 11)))
                ys.append(s16(exc[i] - (acc >> 11)))
            y_hist = (y_hist + ys)[-10:]
            stage = ys
            if post:
                b = [0] + [int(math.floor(a[k] * 0.5 ** k + 0.5)) for k in range(1, 11)]
                d = [0] + [int(math.floor(a[k] * 0.7 * 0.7071068 ** (k - 1) + 0.5)) for k in range(1, 11)]
                zs = []
                for i in range(32):
                    xin = pin + ys[: i + 1]
                    u = ys[i] + (s32(sum(b[k] * xin[-1 - k] for k in range(1, 11))) >> 11)
                    zin = pout + zs
                    zs.append(s16(u - (s32(sum(d[k] * zin[-k] for k in range(1, 11))) >> 11)))
                pin, pout = (pin + ys)[-10:], (pout + zs)[-10:]
                stage = zs
            full = o_hist + stage
            for i in range(32):
                acc = s32(sum(HO[j] * full[63 + i - j] for j in range(64)))
                v = ((acc >> 16) * scale) >> 8
                out.append(max(-32768, min(32767, v)))
            o_hist = full[-63:]
    return out


def main():
    mean, books, _ = table(sys.argv[1])
    scale, recs = frames(source_bytes(sys.argv[2]))
    post = len(sys.argv) > 4 and sys.argv[4] == "1"
    samples = decode(mean, books, scale, recs, post)
    with open(sys.argv[3], "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *samples))


if __name__ == "__main__":
    main()
