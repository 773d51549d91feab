#!/usr/bin/python3
"""Writes channels.inc, the channel filters as C++, from channels.txt.

    gen_channels.py channels.txt channels.inc

Each set becomes two functions running the eleven channels' filter states over
a run of samples, in int arithmetic, with the additions that feed a state or an
output saturated to 16 bits: a portable one keeping the expressions as written,
and one for AVX2 with the channels in vector lanes (0-7 and 8-10). For the
lanes every expression is brought to one shape,
    (((a*v + sum of b*(v >> s)) >> t1) + e*v) >> t2,
with per-lane constants; each is checked against the expression as written for
every 16-bit v, so both functions compute the same bits.
"""
import ast
import re
import sys

import numpy as np


def parse(path):
    """{(set, channel): [[u, m, A, B], [u, m, A, B], [u, m, A, B], [u, m, A]]}"""
    table = {}
    for line in open(path):
        if line.startswith('#') or not line.strip():
            continue
        head, *cells = [c.strip() for c in line.split('|')]
        cset, channel = (int(v) for v in head.split())
        sections = []
        for cell in cells:
            parts = [p.strip() for p in cell.split(';')]
            u, m = (p.strip() for p in parts[0].split(','))
            sections.append([u, m] + parts[1:])
        if len(sections) != 4 or any(len(s) != 4 for s in sections[:3]) or len(sections[3]) != 3:
            sys.exit('%s: bad line for set %d channel %d' % (path, cset, channel))
        table[(cset, channel)] = sections
    return table


def expression(text):
    """The text as an expression of x (the section's input) and y (its output)."""
    text = re.sub(r'(\d)y', r'\1*y', text)
    return re.sub(r'\b(s|y[123])\b', 'x', text)


class Shape:
    """(((a*v + sum b*(v >> s)) >> t1) + e*v) >> t2; lin maps a shift to its coefficient."""

    def __init__(self, lin, t1=None, e=0, t2=0):
        self.lin, self.t1, self.e, self.t2 = dict(lin), t1, e, t2

    def done(self):
        """(a, [(b, s)...], t1, e, t2); a lone v >> s is (1*v) >> s."""
        lin = {s: c for s, c in self.lin.items() if c}
        t1 = self.t1 or 0
        if self.t1 is None and len(lin) == 1 and list(lin.values())[0] == 1:
            (s, _), = lin.items()
            return 1, [], s, self.e, self.t2
        terms = sorted(((c, s) for s, c in lin.items() if s), key=lambda cs: (cs[0] < 0, cs[1]))
        return lin.get(0, 0), terms, t1, self.e, self.t2


def number(node):
    if isinstance(node, ast.Constant):
        return node.value
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub) and isinstance(node.operand, ast.Constant):
        return -node.operand.value
    return None


def shape(node):
    if isinstance(node, ast.Name):
        return Shape({0: 1})
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
        v = shape(node.operand)
        if v.t1 is not None:
            raise ValueError('negated shift group')
        return Shape({s: -c for s, c in v.lin.items()})
    if isinstance(node, ast.BinOp):
        if isinstance(node.op, ast.Mult):
            k, v = (node.left, node.right) if number(node.left) is not None else (node.right, node.left)
            k, v = number(k), shape(v)
            if k is None or v.t1 is not None:
                raise ValueError('scaled shift group')
            return Shape({s: k * c for s, c in v.lin.items()})
        if isinstance(node.op, ast.RShift):
            v, t = shape(node.left), node.right.value
            if v.t1 is None:
                lin = {s: c for s, c in v.lin.items() if c}
                if len(lin) == 1 and list(lin.values())[0] == 1:
                    (s, _), = lin.items()
                    return Shape({s + t: 1})
                return Shape(lin, t)
            if v.t2:
                raise ValueError('third shift')
            return Shape(v.lin, v.t1, v.e, t)
        if isinstance(node.op, (ast.Add, ast.Sub)):
            sign = 1 if isinstance(node.op, ast.Add) else -1
            p, q = shape(node.left), shape(node.right)
            if q.t1 is not None and p.t1 is None and sign == 1:
                p, q = q, p
            if q.t1 is not None:
                raise ValueError('two shift groups')
            if p.t1 is None:
                lin = dict(p.lin)
                for s, c in q.lin.items():
                    lin[s] = lin.get(s, 0) + sign * c
                return Shape(lin)
            if p.t2 or set(q.lin) - {0}:
                raise ValueError('shape')
            return Shape(p.lin, p.t1, p.e + sign * q.lin.get(0, 0))
    raise ValueError('unexpected ' + ast.dump(node))


V = np.arange(-32768, 32768, dtype=np.int64)


def canonical(text):
    a, terms, t1, e, t2 = got = Shape.done(shape(ast.parse(text, mode='eval').body))
    want = eval(text, {}, {'x': V, 'y': V})
    inner = a * V
    for b, s in terms:
        inner = inner + b * (V >> s)
    if not np.array_equal((((inner >> t1) + e * V) >> t2), want):
        sys.exit('gen_channels.py: %s does not keep its value in the lanes\' shape' % text)
    return got


def scalar(table, cset, out):
    # every channel in one pass over the samples: eleven independent chains a sample
    out.append('static void ChannelSet%d(int16_t (*st)[7], const int16_t *in, size_t n, uint32_t *acc) {' % cset)
    for ch in range(11):
        out.append('  int c%d_0 = st[%d][0], c%d_1 = st[%d][1], c%d_2 = st[%d][2], c%d_3 = st[%d][3], c%d_4 = st[%d][4], '
                   'c%d_5 = st[%d][5], c%d_6 = st[%d][6];' % tuple(v for _ in range(7) for v in (ch, ch)))
        out.append('  uint32_t sum%d = acc[%d];' % (ch, ch))
    out.append('  for (size_t k = 0; k < n; ++k) {')
    out.append('    const int s = in[k];')
    for ch in range(11):
        sec = table[(cset, ch + 1)]
        out.append('    {')
        out.append('      int x = s, y, m;')
        for k in range(3):
            u, m, a, b = (expression(t) for t in sec[k])
            out.append('      m = %s;' % m)
            out.append('      y = Sat((%s) + c%d_%d);' % (u, ch, 2 * k))
            out.append('      c%d_%d = Sat((%s) + c%d_%d);' % (ch, 2 * k, a, ch, 2 * k + 1))
            out.append('      c%d_%d = Sat((%s) + m);' % (ch, 2 * k + 1, b))
            out.append('      x = y;')
        u, m, a = (expression(t) for t in sec[3])
        out.append('      m = %s;' % m)
        out.append('      y = Sat((%s) + c%d_6);' % (u, ch))
        out.append('      c%d_6 = Sat((%s) + m);' % (ch, a))
        out.append('      sum%d += uint32_t(y < 0 ? -y : y);' % ch)
        out.append('    }')
    out.append('  }')
    for ch in range(11):
        out.append('  st[%d][0] = int16_t(c%d_0), st[%d][1] = int16_t(c%d_1), st[%d][2] = int16_t(c%d_2), '
                   'st[%d][3] = int16_t(c%d_3);' % tuple(v for _ in range(4) for v in (ch, ch)))
        out.append('  st[%d][4] = int16_t(c%d_4), st[%d][5] = int16_t(c%d_5), st[%d][6] = int16_t(c%d_6);'
                   % tuple(v for _ in range(3) for v in (ch, ch)))
        out.append('  acc[%d] = sum%d;' % (ch, ch))
    out.append('}')


class Lanes:
    """Code for one group of channels in one vector: 8 lanes (__m256i) or 4 (__m128i)."""

    def __init__(self, name, channels, width, out, consts):
        self.name, self.channels, self.width, self.out, self.consts = name, channels, width, out, consts
        self.p = '_mm256_' if width == 8 else '_mm_'
        self.si = 'si256' if width == 8 else 'si128'
        self.type = '__m256i' if width == 8 else '__m128i'
        self.temps = 0

    def const(self, values):
        values = list(values) + [values[0]] * (self.width - len(values))  # spare lanes copy the first
        name = '%s_k%d' % (self.name, len(self.consts))
        self.consts.append('  const %s %s = %ssetr_epi32(%s);' % (self.type, name, self.p, ', '.join(map(str, values))))
        return name

    def temp(self, code):
        name = '%s_t%d' % (self.name, self.temps)
        self.temps += 1
        self.out.append('      const %s %s = %s;' % (self.type, name, code))
        return name

    def scale(self, v, coefs):
        """coefs * v lane by lane, or None when every coefficient is 0."""
        if all(c == 0 for c in coefs):
            return None
        if all(c == 1 for c in coefs):
            return v
        if len(set(coefs)) == 1 and coefs[0] > 0 and coefs[0] & (coefs[0] - 1) == 0:
            return self.temp('%sslli_epi32(%s, %d)' % (self.p, v, coefs[0].bit_length() - 1))
        return self.temp('%smullo_epi32(%s, %s)' % (self.p, v, self.const(coefs)))

    def shift(self, v, shifts):
        if all(s == 0 for s in shifts):
            return v
        if len(set(shifts)) == 1:
            return self.temp('%ssrai_epi32(%s, %d)' % (self.p, v, shifts[0]))
        return self.temp('%ssrav_epi32(%s, %s)' % (self.p, v, self.const(shifts)))

    def add(self, acc, v, sign=1):
        if v is None:
            return acc
        if acc is None:
            return v if sign > 0 else self.temp('%ssub_epi32(%ssetzero_%s(), %s)' % (self.p, self.p, self.si, v))
        return self.temp('%s%s_epi32(%s, %s)' % (self.p, 'add' if sign > 0 else 'sub', acc, v))

    def shaped(self, v, texts):
        """The expressions (one a lane) of v, each in the lanes' shape."""
        forms = [canonical(t) for t in texts]
        acc = self.add(None, self.scale(v, [f[0] for f in forms]))
        for j in range(max(len(f[1]) for f in forms)):
            slot = [f[1][j] if j < len(f[1]) else (0, f[1][0][1] if f[1] else 0) for f in forms]
            coefs = [b for b, _ in slot]
            term = self.shift(v, [s for _, s in slot])
            if all(c == 1 for c in coefs):
                acc = self.add(acc, term)
            elif all(c == -1 for c in coefs):
                acc = self.add(acc, term, -1)
            elif set(coefs) <= {0, 1}:
                acc = self.add(acc, self.temp('%sand_%s(%s, %s)' % (self.p, self.si, term, self.const([-c for c in coefs]))))
            elif set(coefs) <= {0, -1}:
                acc = self.add(acc, self.temp('%sand_%s(%s, %s)' % (self.p, self.si, term, self.const(coefs))), -1)
            else:
                acc = self.add(acc, self.scale(term, coefs))
        if acc is None:
            acc = self.temp('%ssetzero_%s()' % (self.p, self.si))
        acc = self.shift(acc, [f[2] for f in forms])
        acc = self.add(acc, self.scale(v, [f[3] for f in forms]))
        return self.shift(acc, [f[4] for f in forms])

    def sat(self, v):
        return '%smin_epi32(%smax_epi32(%s, %s_lo), %s_hi)' % (self.p, self.p, v, self.name, self.name)


def vector(table, cset, out):
    out.append('__attribute__((target("avx2")))')
    out.append('static void ChannelSet%dAvx2(int16_t (*st)[7], const int16_t *in, size_t n, uint32_t *acc) {' % cset)
    consts, body = [], []
    groups = [Lanes('a', list(range(8)), 8, body, consts), Lanes('b', [8, 9, 10], 4, body, consts)]
    head = []
    for g in groups:
        pad = lambda vals: (lambda v: v + ["0"] * (g.width - len(v)))(list(vals))
        head.append('  const %s %s_lo = %sset1_epi32(-32768), %s_hi = %sset1_epi32(32767);' % (g.type, g.name, g.p, g.name, g.p))
        for j in range(7):
            head.append('  %s %s_c%d = %ssetr_epi32(%s);' % (g.type, g.name, j, g.p,
                                                          ', '.join(pad('st[%d][%d]' % (ch, j) for ch in g.channels))))
        head.append('  %s %s_sum = %ssetr_epi32(%s);' % (g.type, g.name, g.p,
                                                       ', '.join(pad('int(acc[%d])' % ch for ch in g.channels))))
    body.append('  for (size_t k = 0; k < n; ++k) {')
    for g in groups:
        body.append('    {')
        x = g.temp('%sset1_epi32(in[k])' % g.p)
        for k in range(4):
            secs = [table[(cset, ch + 1)][k] for ch in g.channels]
            m = g.shaped(x, [expression(s[1]) for s in secs])
            u = g.shaped(x, [expression(s[0]) for s in secs])
            y = g.temp(g.sat('%sadd_epi32(%s, %s_c%d)' % (g.p, u, g.name, 2 * k)))
            a = g.shaped(y, [expression(s[2]) for s in secs])
            if k < 3:
                b = g.shaped(y, [expression(s[3]) for s in secs])
                body.append('      %s_c%d = %s;' % (g.name, 2 * k, g.sat('%sadd_epi32(%s, %s_c%d)' % (g.p, a, g.name, 2 * k + 1))))
                body.append('      %s_c%d = %s;' % (g.name, 2 * k + 1, g.sat('%sadd_epi32(%s, %s)' % (g.p, b, m))))
            else:
                body.append('      %s_c6 = %s;' % (g.name, g.sat('%sadd_epi32(%s, %s)' % (g.p, a, m))))
                body.append('      %s_sum = %sadd_epi32(%s_sum, %sabs_epi32(%s));' % (g.name, g.p, g.name, g.p, y))
            x = y
        body.append('    }')
    body.append('  }')
    out.extend(head + consts + body)
    for g in groups:
        body = out
        body.append('  alignas(32) int32_t %s_v[8];' % g.name)
        for j in range(7):
            body.append('  %sstore_%s(reinterpret_cast<%s *>(%s_v), %s_c%d);' % (g.p, g.si, g.type, g.name, g.name, j))
            body.append('  ' + ' '.join('st[%d][%d] = int16_t(%s_v[%d]);' % (ch, j, g.name, i) for i, ch in enumerate(g.channels)))
        body.append('  %sstore_%s(reinterpret_cast<%s *>(%s_v), %s_sum);' % (g.p, g.si, g.type, g.name, g.name))
        body.append('  ' + ' '.join('acc[%d] = uint32_t(%s_v[%d]);' % (ch, g.name, i) for i, ch in enumerate(g.channels)))
    out.append('}')


def main():
    table = parse(sys.argv[1])
    out = ['// Generated by gen_channels.py from channels.txt; do not edit.']
    for cset in (0, 1):
        scalar(table, cset, out)
    out.append('#if VA12_HAVE_AVX2')
    for cset in (0, 1):
        vector(table, cset, out)
    out.append('#endif')
    open(sys.argv[2], 'w').write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
