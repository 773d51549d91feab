# Reference for the face's tracks and blend, written from the rules a user
# reads: keys scaled by the multipliers, sorted with the first of equal
# times kept, weights ramped from 0 at time 0 (none before a first key at or
# before 0), interpolated between keys, held after the last; the blend adds
# every target whose weight exceeds 0.001 in magnitude.
#   blend_model.py INPUT  ->  per query time: "W w1 w2 ..." and "P x y z ..."
import sys
import numpy as np

base = None
targets = []  # [mult, offsets, keys]
gmult = 1.0
queries = []
for line in open(sys.argv[1]):
    w = line.split()
    if not w:
        continue
    if w[0] == 'B':
        base = np.array([float(x) for x in w[1:]], dtype=np.float32)
    elif w[0] == 'G':
        gmult = np.float32(float(w[1]))
    elif w[0] == 'T':
        targets.append([np.float32(float(w[1])), np.array([float(x) for x in w[2:]], dtype=np.float32), []])
    elif w[0] == 'K':
        t = targets[int(w[1])]
        weight = np.float32(float(t[0]) * float(gmult) * float(w[3]) * 0.01)
        t[2].append((int(w[2]), weight))
    elif w[0] == 'Q':
        queries.append(int(w[1]))

for t in targets:
    keys = sorted(t[2], key=lambda k: k[0])  # stable
    kept = []
    for k in keys:
        if not kept or kept[-1][0] != k[0]:
            kept.append(k)
    t[2] = kept


def weight(keys, now):
    if not keys:
        return 0.0
    t0, w0 = keys[0]
    if now < t0:
        return 0.0 if t0 <= 0 else now * float(w0) / t0
    i = max(i for i, k in enumerate(keys) if k[0] <= now)
    if i + 1 == len(keys):
        return float(keys[i][1])
    (ta, wa), (tb, wb) = keys[i], keys[i + 1]
    return float(wa) + (float(wb) - float(wa)) * (now - ta) / (tb - ta)


for q in queries:
    ws = [weight(t[2], q) for t in targets]
    pos = base.astype(np.float64).copy()
    for t, wt in zip(targets, ws):
        if abs(wt) > 0.001:
            pos += wt * t[1].astype(np.float64)
    print('W ' + ' '.join('%.9g' % x for x in ws))
    print('P ' + ' '.join('%.9g' % x for x in pos))
