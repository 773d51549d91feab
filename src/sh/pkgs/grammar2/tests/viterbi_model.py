#!/usr/bin/python3
"""A Viterbi decoder written from the flat network's description, to check the fast decoder.

Reads a usearch/searchfC3 object in its serial form and a score matrix (one row of 16-bit
log-probabilities x 1024 per frame), decodes with one token per state, every state reading the
previous frame's tokens, and prints the best path as the decoder's result lists:

    score <total>
    W <name> <start> <end> <score>     (words)
    P <name> <start> <end> <score>     (phones)

Usage: viterbi_model.py network.bin phones(0/1) scores.txt shortpen longpen [scores.txt shortpen longpen ...]
Penalties are in search units (natural log x 32); 0 is neutral. Each run's result ends with "---".
"""
import struct
import sys

import numpy as np


def read_network(path):
    data = open(path, "rb").read()
    (length,) = struct.unpack(">I", data[:4])
    head_end = data.index(b"\0\n", 4)
    assert data[4:head_end] == b"usearch/searchfC3", data[4:head_end]
    body = data[head_end + 2:4 + length]
    pos = 0

    def take(fmt, n=1):
        nonlocal pos
        size = struct.calcsize(">" + fmt) * n
        values = struct.unpack(">" + fmt * n, body[pos:pos + size])
        pos += size
        return list(values)

    nmodels, nstarts, nends, nsymbols, nwords, ninput = take("H", 6)
    nstates, nback, narcs, poollen = take("I", 4)
    (framesize,) = take("f")
    (crc,) = take("I")
    models = [take("BBHh") for _ in range(nmodels)]
    offsets = take("I", nsymbols)
    pool = body[pos:pos + poollen]
    pos += poollen
    names = [pool[o:pool.index(b"\0", o)].decode("latin-1") for o in offsets]
    model_of = take("H", nstates)
    nsucc = take("h", nstates)
    npred = take("h", nstates)
    arc_start = take("I", nstates)
    arcs = take("I", narcs)
    starts = take("I", nstarts)
    ends = take("I", nends)
    return dict(models=models, names=names, nwords=nwords, ninput=ninput, S=nstates, model_of=model_of,
                nsucc=nsucc, npred=npred, arc_start=arc_start, arcs=arcs, starts=starts, ends=ends)


def decode(net, scores, shortpen, longpen, phones):
    S, W = net["S"], net["nwords"]
    preds, markers = [], []
    for j in range(S):
        a, np_, ns = net["arc_start"][j], net["npred"][j], net["nsucc"][j]
        if np_ == -1:
            preds.append([j + 1])
            np_ = 0
        else:
            preds.append(net["arcs"][a:a + np_])
        stored = [] if ns == -1 else net["arcs"][a + np_:a + np_ + ns]
        markers.append([x - S for x in stored if x >= S])
    mins = [net["models"][net["model_of"][j]][0] for j in range(S)]
    maxs = [net["models"][net["model_of"][j]][1] for j in range(S)]
    units = [net["models"][net["model_of"][j]][2] for j in range(S)]
    exits = [net["models"][net["model_of"][j]][3] for j in range(S)]
    emit = np.asarray(scores, dtype=np.int64) >> 5

    NONE = None
    score = [NONE] * S  # absolute path score, or no token
    entry = [0] * S
    path = [()] * S  # records (kind, symbol, frame, score of the state left), oldest first
    for j in net["starts"]:
        score[j] = 0
    bestsum = []
    total = 0
    for t in range(len(scores)):
        new_score, new_entry, new_path = [NONE] * S, list(entry), list(path)
        for j in range(S):
            m, src = NONE, j
            if score[j] is not NONE:
                m = score[j] + (longpen if t - entry[j] + 1 > maxs[j] else 0)
            for i in preds[j]:
                if score[i] is NONE:
                    continue
                w = score[i]
                dwell = t - entry[i] + 1
                if mins[i] > dwell:
                    w += (mins[i] - dwell) * shortpen
                w += exits[i]
                if m is NONE or m < w:
                    m, src = w, i
            if m is NONE:
                continue
            m += int(emit[t, units[j]])
            if src != j:
                new_entry[j] = t + 1
                recs = []
                for sym in markers[src]:
                    if sym < W:
                        recs.append((0, sym, t, score[src]))
                    elif phones:
                        recs.append((1, sym, t, score[src]))
                new_path[j] = path[src] + tuple(recs)
            new_score[j] = m
        score, entry, path = new_score, new_entry, new_path
        total += max(v for v in score if v is not NONE)
        bestsum.append(total)

    best = NONE
    for d in net["ends"]:
        if score[d] is NONE:
            continue
        words = [s for s in markers[d] if s < W]
        if words and (best is NONE or score[d] >= score[best]):
            best = d
    if best is NONE:
        print("none")
        return
    T = len(scores)
    first = next((f for f in range(T) if bestsum[f] != 0), 0)
    print("score", score[best])
    finals = {0: [s for s in markers[best] if s < W][-1]}
    ph = [s for s in markers[best] if s >= W]
    if phones and ph:
        finals[1] = ph[-1]
    for kind, tag in ((0, "W"), (1, "P")):
        if kind not in finals:
            continue
        recs = [r for r in path[best] if r[0] == kind]
        entries = []
        start = first
        for _, sym, frame, sc in recs:
            entries.append([sym, start, frame, sc])
            start = frame
        entries.append([finals[kind], start, T, score[best]])
        prev = 0
        for e in entries:
            e[3], prev = e[3] - prev, e[3]
        for sym, s, e, sc in entries:
            print(tag, net["names"][sym] or "-", s, e, sc)


def main():
    net = read_network(sys.argv[1])
    phones = sys.argv[2] == "1"
    jobs = sys.argv[3:]
    for k in range(0, len(jobs), 3):
        scores = [[int(v) for v in line.split()] for line in open(jobs[k]) if line.strip()]
        decode(net, scores, int(jobs[k + 1]), int(jobs[k + 2]), phones)
        print("---")


if __name__ == "__main__":
    main()
