# An independent reader of the export's model file, written from its table
# (big-endian; q(x) positions; target ranges of signed bytes; strips), and
# the checks of one export against the object it came from.
#   zeb_reader.py MODEL OBJECT  ->  one line of findings
# OBJECT lines: "V x y z" base vertex, "T name dx dy dz ..." target offsets
# (exported ones, in order), "M name first count textured" material,
# "F a b c" face, "X hastexture".
import struct
import sys

import numpy as np

data = open(sys.argv[1], 'rb').read()
pos = 0


def take(fmt):
    global pos
    v = struct.unpack_from('>' + fmt, data, pos)
    pos += struct.calcsize('>' + fmt)
    return v if len(v) > 1 else v[0]


def many(c, n):
    global pos
    v = list(struct.unpack_from('>%d%s' % (n, c), data, pos))
    pos += struct.calcsize('>%d%s' % (n, c))
    return v


def name():
    n = take('H')
    global pos
    s = data[pos:pos + n].decode()
    pos += n
    return s


base, targets, mats, faces, hastex = [], [], [], [], 0
for line in open(sys.argv[2]):
    w = line.split()
    if w[0] == 'V':
        base.append([float(x) for x in w[1:]])
    elif w[0] == 'T':
        targets.append((w[1], np.array([float(x) for x in w[2:]], dtype=np.float64)))
    elif w[0] == 'M':
        mats.append((w[1], int(w[2]), int(w[3]), int(w[4])))
    elif w[0] == 'F':
        faces.append(tuple(int(x) for x in w[1:]))
    elif w[0] == 'X':
        hastex = int(w[1])
base = np.array(base, dtype=np.float64).reshape(-1)
mx = np.abs(base).max() if len(base) else 0.0
for _, off in targets:
    mx = max(mx, np.abs(base + off).max())
mx *= 1.01
maxd = max([np.abs(off).max() for _, off in targets] + [0.0])


def q(x):
    v = np.floor(x * 32767.0 / mx + 0.5) if mx > 0 else np.zeros_like(x)
    return np.clip(v, -32767, 32767).astype(int)


def canon(t):
    i = t.index(min(t))
    return t[i:] + t[:i]


def expand(verts, lengths):
    tris, at = [], 0
    for n in lengths:
        s = verts[at:at + n]
        for i in range(n - 2):
            t = (s[i], s[i + 1], s[i + 2]) if i % 2 == 0 else (s[i + 1], s[i], s[i + 2])
            if len(set(t)) == 3:
                tris.append(canon(t))
        at += n
    return sorted(tris)


found = []
assert data[:3] == b'ZEB', 'magic'
version = (data[3] + 1) & 0xFF
assert data[4] == 0
pos = 5
nv = take('H')
nm = take('H') if version in (1, 3, 4) else len(mats)
nt = take('H')
ntex = take('H') if version == 1 else None
scale, unit = take('H'), take('H')
found.append('v%d vertices %d materials %d targets %d unit %d' % (version, nv, nm, nt, unit))
assert nv * 3 == len(base) and nt == len(targets) and unit == 4096
assert scale == (int(np.floor(maxd * 4096 / mx + 0.5)) if mx > 0 else 0), 'offset scale'
if version <= 3:
    p = np.array(many('h', 3 * nv), dtype=np.float64)
    assert np.all(np.abs(p * mx / 32767 - base) <= mx / 32767 * 0.5 + 1e-9), 'positions'
    names = []
    for tname, off in targets:
        n = name()
        names.append(n)
        rec = np.zeros(3 * nv)
        nr = take('H')
        for _ in range(nr):
            s, e = take('HH')
            rec[s:e] = np.array(many('b', e - s), dtype=np.float64)
        if maxd > 0:
            assert np.all(np.abs(rec * maxd / 127 - off) <= maxd / 127 * 0.5 + 1e-6), 'offsets of ' + n
        found.append('%s:%d' % (n, nr))
else:
    names = [name() for _ in targets]
    found.append('names ' + ' '.join(names))
groups = 1 if version == 2 else nm
for g in range(groups):
    sv, sc = take('HH')
    mname = None
    textured = hastex
    if version <= 1:
        texbyte = take('B')
        many('B', 14)
        textured = texbyte != 255
    elif version >= 3:
        mname = name()
    verts = []
    for _ in range(sv):
        if version == 4:
            verts.append(tuple(many('h', 3)))
        else:
            verts.append(take('H'))
        if version >= 3 or textured:
            many('B', 2)
    lengths = many('H', sc)
    assert sum(lengths) == sv, 'strip lengths'
    if version == 4:
        for _ in targets:
            nr = take('H')
            runs = [take('HH') for _ in range(nr)]
            for s, e in runs:
                many('b', e - s)
    first, count = (0, len(faces)) if version == 2 else (mats[g][1], mats[g][2])
    want = [tuple(f) for f in faces[first:first + count]]
    if version == 4:
        qb = q(base).reshape(-1, 3)
        want = [tuple(tuple(qb[v]) for v in f) for f in want]
    want = sorted(canon(t) for t in want if len(set(t)) == 3)
    got = expand(verts, lengths)
    found.append('%s %s strips %d' % (mname or g, 'same' if got == want else 'DIFFERENT', sc))
assert pos == len(data), 'trailing bytes: %d of %d read' % (pos, len(data))
print('; '.join(found))
