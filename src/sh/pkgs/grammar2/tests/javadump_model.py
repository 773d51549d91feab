#!/usr/bin/python3
"""An outside runtime's view of the binary search file that `usearch javadump` writes.

Reads the file as its layout is documented (little-endian, field by field, every block checked
against the bytes left) and either prints the counts `usearch info` gives for the constant, one
"key value" line each, or decodes a score matrix over the file's network with the file's own
duration penalties and prints the best path in `usearch getbest`'s terms:

    score <total x 32>
    W <word> <start ms> <end ms> <score x 32>
    P <phoneme> <start ms> <end ms> <score x 32>

Usage: javadump_model.py info search.bin
       javadump_model.py decode search.bin scores.txt   (one row of the input vector per frame)
"""
import contextlib
import io
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viterbi_model import decode  # noqa: E402


class Cut(Exception):
    pass


def read_javadump(data):
    pos = 0

    def take(fmt, n=1):
        nonlocal pos
        size = struct.calcsize("<" + fmt * n)
        if pos + size > len(data):
            raise Cut("file ends inside a block at byte %d" % pos)
        values = struct.unpack_from("<" + fmt * n, data, pos)
        pos += size
        return list(values)

    framesize, scale, nmodels, ninput = take("H", 4)
    # The 7-byte model records are packed: no alignment between the fields.
    models = [take("B") + take("H") + take("H") + take("h") for _ in range(nmodels)]
    nsymbols, nwords = take("H", 2)
    offsets = take("I", nsymbols)
    (poollen,) = take("I")
    if pos + poollen > len(data):
        raise Cut("name pool longer than the file")
    pool = data[pos:pos + poollen]
    pos += poollen
    names = []
    for o in offsets:
        end = pool.find(b"\0", o)
        if o >= poollen or end < 0:
            raise Cut("symbol name outside the pool")
        names.append(pool[o:end].decode("latin-1"))
    nstates, nback = take("I", 2)
    model_of = take("H", nstates)
    nsucc = take("h", nstates)
    npred = take("h", nstates)
    arc_start = take("I", nstates)
    (narcs,) = take("I")
    arcs = take("I", narcs)
    (nstarts,) = take("H")
    starts = take("I", nstarts)
    (nends,) = take("H")
    ends = take("I", nends)
    (lmlen,) = take("I")
    lm = take("h", lmlen)
    garbage, any_, nota, shortpen, longpen = take("h", 5)
    if pos != len(data):
        raise Cut("%d bytes after the long penalty" % (len(data) - pos))
    if nwords > nsymbols or scale != 1024:
        raise Cut("bad head")
    for j in range(nstates):
        if model_of[j] >= nmodels:
            raise Cut("state %d names model %d" % (j, model_of[j]))
        listed = max(npred[j], 0) + max(nsucc[j], 0)
        if arc_start[j] + listed > narcs:
            raise Cut("arcs of state %d beyond the arc table" % j)
    for s in starts + ends:
        if s >= nstates:
            raise Cut("start or end state out of range")
    return dict(framesize=framesize, scale=scale, models=models, names=names, nwords=nwords, ninput=ninput,
                poollen=poollen, S=nstates, nback=nback, model_of=model_of, nsucc=nsucc, npred=npred,
                arc_start=arc_start, arcs=arcs, starts=starts, ends=ends, lm=lm, garbage=garbage, any=any_,
                nota=nota, shortpen=shortpen, longpen=longpen)


def info(net):
    A, S, V = len(net["models"]), net["S"], len(net["lm"])
    nsym, W = len(net["names"]), net["nwords"]
    markup = net["poollen"] + 4 * nsym + 16
    rom = (net["poollen"] + 4 * nsym + 4 * len(net["ends"]) + 4 * len(net["starts"]) + 10 * S + 6 * A
           + 2 * V + 4)
    return [("#models", A), ("models", 6 * A + 6), ("#cyclical states", net["nback"]), ("language model", 2 * V),
            ("type", "fast"), ("#words", W), ("#phonemes", nsym - W), ("markup", markup), ("#states", S + nsym),
            ("#acousticstates", S), ("#markupstates", nsym), ("ROM", rom), ("ROM per word", -(-rom // W) if W else 0)]


def best_path(net, scores):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        decode(net, scores, net["shortpen"], net["longpen"], True)
    ms = lambda frame: int(frame * net["framesize"] / net["scale"] + 0.5)
    for line in out.getvalue().splitlines():
        f = line.split()
        if f[0] == "score":
            print("score", f[1])
        elif f[0] in ("W", "P") and f[1] != "-":
            # Empty labels (the silence words) are left out of the result lists.
            print(f[0], f[1], ms(int(f[2])), ms(int(f[3])), f[4])
        elif f[0] == "none":
            print("none")


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("info", "decode"):
        sys.exit(__doc__)
    try:
        net = read_javadump(open(sys.argv[2], "rb").read())
    except Cut as e:
        sys.exit("%s: %s" % (sys.argv[2], e))
    if sys.argv[1] == "info":
        for k, v in info(net):
            print(k, v)
        return
    scores = [[int(v) for v in line.split()] for line in open(sys.argv[3]) if line.strip()]
    if any(len(row) != net["ninput"] for row in scores):
        sys.exit("score rows must have %d columns" % net["ninput"])
    best_path(net, scores)


if __name__ == "__main__":
    main()
