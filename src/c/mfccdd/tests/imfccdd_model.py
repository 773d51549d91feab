#!/usr/bin/python3
"""Model of the integer mel-cepstrum front end, for the tests.

Python integers with explicit shifts: "kept to 16 bits" wraps, saturation
clamps to -32767..32767, 32-bit sums wrap, divisions truncate toward zero.

  imfccdd_model.py RATE NFILTS FRAMESIZE WINDOWSIZE NOUTPUT HISTDIM IN.raw CHUNKS OUT.txt

CHUNKS is a comma-separated list of chunk sizes fed one update each (the last
one repeats until the input ends), then a flush; "reset" or "keepmean" after
the sizes runs the input a second time after a reset. OUT.txt gets the
constant's tables and the rows, one line each.
"""
import math
import sys

import numpy as np


def wrap16(v):
    return ((int(v) + 32768) & 0xFFFF) - 32768


def wrap32(v):
    return ((int(v) + 2**31) & 0xFFFFFFFF) - 2**31


def sat(v):
    return max(-32767, min(32767, int(v)))


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def rnd(x):
    return math.floor(x + 0.5)


class Constant:
    def __init__(self, rate, nfilts, framesize, windowsize, noutput, histdim):
        framesize = float(np.float32(framesize))
        windowsize = float(np.float32(windowsize))
        self.rate, self.nfilts, self.noutput, self.histdim = rate, nfilts, noutput, histdim
        self.frameShift = rnd(rate * framesize * 0.001)
        self.windowLength = rnd(rate * windowsize * 0.001)
        n = 1
        while n < self.windowLength:
            n *= 2
        self.fftSize = n
        step = 2595 * math.log10(1 + rate * 0.5 / 700) / nfilts

        def hz(i):
            return 700 * (10 ** (i * step / 2595) - 1)

        self.firstFilter = next((i for i in range(nfilts) if math.floor(hz(i)) > 0), 0)
        self.lastFilter = next((i for i in range(nfilts - 1, -1, -1) if math.floor(hz(i)) <= rate / 2), 0)
        ff, lf = self.firstFilter, self.lastFilter
        e = [0] * (nfilts + 1)
        for i in range(ff - 1, lf + 1):
            e[i] = min(math.ceil(hz(i) * n / rate), n // 2)
        cbrange = [0] * (2 * nfilts)
        t = 0
        for f in range(ff, lf + 1):
            cbrange[2 * (f - ff)] = t
            cbrange[2 * (f - ff) + 1] = t + (e[f + 1] - e[f - 1]) - 1
            t += e[f + 1] - e[f - 1]
        size = cbrange[2 * (lf - 1 - ff) + 1] + 1
        weights = []
        for f in range(ff, lf):
            A, B, C = e[f - 1], e[f], e[f + 1]
            w = [0 if B == A else rnd((b - A) * 32768 / (B - A)) for b in range(A, B + 1)]
            w += [rnd((C - b) * 32768 / (C - B)) for b in range(B + 1, C)]
            weights += w[: C - A]
        assert len(weights) == size
        frange = list(e)
        for f in range(ff, lf):
            frange[f] = e[f - 1]
        self.frange, self.cbrange, self.cbweights = frange, cbrange, weights
        wl = self.windowLength
        self.window = [rnd((0.54 - 0.46 * math.cos(b * 2 * math.pi / (wl - 1))) * 65536) >> 1 for b in range(wl)]
        M = lf - ff
        self.M = M
        self.lifter = [rnd(256 / M)] + [rnd(j ** 0.6 / M * 256) for j in range(1, noutput)]
        self.cos = [rnd(math.cos(math.pi / M * j * (q + 0.5)) * 256) for j in range(noutput) for q in range(M)]
        k = math.sin(2 * math.pi / n)
        s1 = math.sin(math.pi / n)
        g = -2 * (s1 * s1)
        c, s = 1.0, 0.0
        self.rwr = []
        for h in range(n // 4 + 1):
            self.rwr.append(rnd(256 * c))
            c, s = c + (c * g - s * k), s * (1 + g) + c * k
        self.logpt, self.log = [1], [0]
        p = 1.0
        for i in range(1, 180):
            p = p * 1.126098090464291
            self.logpt.append(rnd(p))
            self.log.append(sat(math.trunc(1024 * math.log(p))))
        self.dlogs = [(i * 22713 + 16) >> 5 for i in range(24)]
        self.meanFrames = rnd(500 / framesize) - 1

    def tables(self):
        return [("window", self.window), ("cos", self.cos), ("log", self.log), ("logpt", self.logpt),
                ("lifter", self.lifter), ("rwr", self.rwr), ("frange", self.frange), ("cbrange", self.cbrange),
                ("cbweights", self.cbweights), ("dlogs", self.dlogs),
                ("sizes", [self.firstFilter, self.lastFilter, self.frameShift, self.windowLength, self.fftSize,
                           len(self.cos), len(self.cbweights), len(self.rwr), self.meanFrames])]

    def rom(self):
        return 2 * (3 * 180 + 2 * len(self.cbweights) + 4 * len(self.rwr) + 2 * self.nfilts + self.nfilts + 1 +
                    len(self.cos) + self.noutput + self.windowLength + 2)

    def ram(self):
        return 2 * (self.noutput + self.windowLength + self.histdim * (self.noutput + 2) + self.fftSize +
                    self.lastFilter) + 4


def fft(k, buf):
    n = k.fftSize
    rwr = k.rwr
    j = 0
    for i in range(0, n, 2):
        if j > i:
            buf[i], buf[i + 1], buf[j], buf[j + 1] = buf[j], buf[j + 1], buf[i], buf[i + 1]
        h = n // 2
        while h >= 2 and j >= h:
            j -= h
            h //= 2
        j += h
    span, T, mx, b = 2, n // 4, 0, 0
    while span < n:
        s = 1 if mx > 10922 else 0
        b += s
        mx = 0
        for j in range(0, span - 1, 2):
            e = T * j // 2
            if e < n // 8:
                cw, sw = rwr[2 * e], rwr[2 * (n // 8 - e)]
            else:
                cw, sw = -rwr[2 * (n // 4 - e)], rwr[2 * (e - n // 8)]
            for p in range(j, n, 2 * span):
                q = p + span
                tr = wrap16((buf[q] * cw - buf[q + 1] * sw) >> 8)
                ti = wrap16((buf[q] * sw + buf[q + 1] * cw) >> 8)
                rp, ip = buf[p], buf[p + 1]
                buf[q] = wrap16((rp - tr) >> s)
                buf[p] = wrap16((rp + tr) >> s)
                buf[q + 1] = wrap16((ip - ti) >> s)
                buf[p + 1] = wrap16((ip + ti) >> s)
                mx = max(mx, abs(buf[q]), abs(buf[p]), abs(buf[q + 1]), abs(buf[p + 1]))
        span *= 2
        T //= 2
    s2 = 1 if mx > 8192 else 0
    b += s2
    for kk in range(1, n // 4):
        ar, ai, br, bi = buf[2 * kk], buf[2 * kk + 1], buf[n - 2 * kk], buf[n - 2 * kk + 1]
        cw, sw = rwr[kk], rwr[n // 4 - kk]
        P, R = wrap16((ar + br) >> s2), wrap16((br - ar) >> s2)
        I, D = wrap16((ai + bi) >> s2), wrap16((ai - bi) >> s2)
        tr, ti = wrap16((sw * R - cw * I) >> 8), wrap16((cw * R + sw * I) >> 8)
        buf[2 * kk] = wrap16((P - tr) >> s2)
        buf[2 * kk + 1] = wrap16((D + ti) >> s2)
        buf[n - 2 * kk] = wrap16((P + tr) >> s2)
        buf[n - 2 * kk + 1] = wrap16((ti - D) >> s2)
    re0, im0 = buf[0], buf[1]
    buf[0], buf[1] = wrap16((re0 + im0) >> s2), wrap16((re0 - im0) >> s2)
    return b


def log_energy(k, a, x, E):
    pt = k.logpt
    while a >= pt[179] and a > 2:
        a >>= 1
        x += 1
    if a <= 1:
        return 0
    lo, hi = 0, 180
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if a >= pt[mid]:
            lo = mid
        else:
            hi = mid
    fr, sp = a - pt[lo], pt[hi] - pt[lo]
    while fr > 1048576:
        fr >>= 1
        sp >>= 1
    if sp == 0:
        return 0
    v = k.log[lo] + ((k.log[hi] - k.log[lo]) * fr) // sp
    z = wrap16(E - x)
    if z >= 0:
        v -= k.dlogs[min(z, 23)]
    else:
        v += k.dlogs[min(-z, 23)]
    return sat(v)


class Runtime:
    def __init__(self, k):
        self.k = k
        self.mean = [0] * k.noutput
        self.reset(True)

    def reset(self, clear_mean):
        k = self.k
        self.frameCount, self.pending, self.mem = 0, 0, 0
        self.samples = [0] * k.windowLength
        self.ring = [[0] * k.noutput for _ in range(k.histdim)]
        if clear_mean:
            self.mean = [0] * k.noutput

    def pre_window(self):
        k = self.k
        wl, x = k.windowLength, self.samples
        y = [0] * k.fftSize
        prev = self.mem
        for i in range(wl):
            d = wrap16(x[i] - ((prev * 31785) >> 15))
            w = k.window[i] if i < wl // 2 else k.window[wl - 1 - i]
            y[i] = sat((d * w) >> 16)
            prev = x[i]
        self.mem = x[k.frameShift - 1]
        m = max(abs(v) for v in y[:wl])
        n = -1
        if m > 0:
            if m < 10922:
                while m < 10922 and n < 10:
                    m *= 2
                    n += 1
            while m >= 10922:
                m >>= 1
                n -= 1
            for i in range(wl):
                y[i] = wrap16(y[i] << n) if n > 0 else (y[i] >> -n if n < 0 else y[i])
        b = fft(k, y)
        N = k.fftSize
        power = [y[0] * y[0]] + [y[2 * i] ** 2 + y[2 * i + 1] ** 2 for i in range(1, (N - 1) // 2 + 1)]
        nyq = y[1] * y[1]
        E = 2 * (n - b)
        logE = [0] * k.lastFilter
        for f in range(k.firstFilter, k.lastFilter):
            a, xx = 0, 0
            lo, hi = k.cbrange[2 * (f - k.firstFilter)], k.cbrange[2 * (f - k.firstFilter) + 1]
            binno = k.frange[f]
            for wi in range(lo, hi + 1):
                value = power[binno] if binno < N // 2 else nyq
                w = k.cbweights[wi]
                if w == 0x8000:
                    a += value >> xx
                else:
                    a += (((value & 0xFFFF) * w) >> (xx + 15)) + (((value >> 16) * 2 * w) >> xx)
                if a & 0x80000000:
                    xx += 1
                    a >>= 1
                binno += 1
            logE[f] = log_energy(k, a, xx, E)
        row = self.ring[self.frameCount % k.histdim]
        for j in range(k.noutput):
            s = 0
            for q in range(k.M):
                s = wrap32(s + k.cos[j * k.M + q] * logE[k.firstFilter + q])
            row[j] = sat(wrap32((s >> 8) * k.lifter[j]) >> 8)

    def emit(self):
        k = self.k
        c = k.histdim // 2
        kk = self.frameCount - c
        energy = self.ring[kk % k.histdim][0]
        D = k.meanFrames + 1 if kk > k.meanFrames else kk + 1
        centre = self.ring[kk % k.histdim]
        self.mean = [sat(tdiv(centre[j] + self.mean[j] * (D - 1), D)) for j in range(k.noutput)]
        rows = [self.ring[(self.frameCount + 1 + t) % k.histdim] for t in range(k.histdim)]
        st, de, dd = [], [], []
        for j in range(k.noutput):
            x = [r[j] for r in rows]
            m = self.mean[j]
            if k.histdim == 3:
                st.append(sat(x[1] - m))
                de.append(sat(x[2] - x[0]))
                dd.append(sat(x[0] + x[2] - 2 * x[1]))
            else:
                st.append(sat(((x[4] - m) >> 5) << 7))
                de.append(sat(tdiv(((x[5] >> 5) + (x[6] >> 4) - (x[2] >> 4) - (x[3] >> 5)) << 7, 10)))
                s = ((x[0] >> 3) + (x[1] >> 3) + (x[2] >> 5) - (x[3] >> 3) - 5 * (x[4] >> 4) - (x[5] >> 3) +
                     (x[6] >> 5) + (x[7] >> 3) + (x[8] >> 3))
                dd.append(sat(tdiv(s << 7, 100)))
        return energy, st + de + dd

    def update(self, data, flush):
        k = self.k
        wl, fs, c = k.windowLength, k.frameShift, k.histdim // 2
        n = len(data)
        new = max(0, math.trunc((self.pending + n + fs - wl) / fs))
        take = min(n, wl - self.pending)
        self.samples[self.pending:self.pending + take] = data[:take]
        self.pending += take
        used = take
        out = []
        for _ in range(new):
            self.pre_window()
            if self.frameCount == 0:
                for r in range(c + 1, k.histdim):
                    self.ring[r] = list(self.ring[0])
            if self.frameCount >= c:
                out.append(self.emit())
            more = max(0, min(fs, n - used))
            self.samples = self.samples[fs:] + list(data[used:used + more]) + [0] * (fs - more)
            used += more
            self.frameCount += 1
            self.pending = wl - fs + more
        if flush and self.frameCount > 0:
            for _ in range(min(self.frameCount, c)):
                self.ring[self.frameCount % k.histdim] = list(self.ring[(self.frameCount - 1) % k.histdim])
                if self.frameCount >= c:
                    out.append(self.emit())
                self.frameCount += 1
        return out


def run(rt, data, sizes):
    rows = []
    pos, i = 0, 0
    while pos < len(data):
        size = sizes[min(i, len(sizes) - 1)]
        rows += rt.update(data[pos:pos + size], False)
        pos += size
        i += 1
    rows += rt.update([], True)
    return rows


def main():
    rate, nfilts = int(sys.argv[1]), int(sys.argv[2])
    framesize, windowsize = float(sys.argv[3]), float(sys.argv[4])
    noutput, histdim = int(sys.argv[5]), int(sys.argv[6])
    data = [int(v) for v in np.fromfile(sys.argv[7], dtype="<i2")]
    spec = sys.argv[8].split(",")
    again = spec[-1] if spec[-1] in ("reset", "keepmean") else None
    sizes = [int(s) for s in spec if s not in ("reset", "keepmean")]
    k = Constant(rate, nfilts, framesize, windowsize, noutput, histdim)
    rt = Runtime(k)
    with open(sys.argv[9], "w") as out:
        for name, values in k.tables():
            out.write(name + " " + " ".join(str(v) for v in values) + "\n")
        out.write("info %d %d\n" % (k.ram(), k.rom()))
        passes = [run(rt, data, sizes)]
        if again:
            rt.reset(again == "reset")
            passes.append(run(rt, data, sizes))
        for rows in passes:
            out.write("rows %d\n" % len(rows))
            for energy, values in rows:
                out.write("%d %s\n" % (energy, " ".join(str(v) for v in values)))


main()
