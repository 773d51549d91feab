#!/usr/bin/python3
"""Walks a packed pronunx/constant1 (object pack) field by field, big-endian,
in the record's field order, and prints each field: scalars as they are,
arrays as their length and byte sum. Fails unless every byte is used."""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt, n=1):
        size = struct.calcsize(">" + fmt) * n
        values = struct.unpack_from(">" + fmt * n, self.data, self.pos)
        self.pos += size
        return values

    def one(self, fmt):
        return self.take(fmt)[0]


def summary(values):
    return "%d %d" % (len(values), sum(values) & 0xFFFFFFFF)


def main():
    r = Reader(open(sys.argv[1], "rb").read())
    length = r.one("I")
    if length != len(r.data) - 4:
        sys.exit("length word %d, %d bytes follow" % (length, len(r.data) - 4))
    end = r.data.index(b"\0", 4)
    name = r.data[4:end].decode()
    r.pos = end + 2
    out = ["type " + name]
    res0, res1, G, nbuckets, nrewrites, nelements, K, P, pool_size = (
        r.one("i"), r.one("i"), r.one("B"), r.one("H"), r.one("H"), r.one("H"), r.one("B"), r.one("B"), r.one("i"))
    out += ["reserved %d %d" % (res0, res1), "graphemes %d" % G, "buckets %d" % nbuckets,
            "rewrites %d" % nrewrites, "elements %d" % nelements, "pseudo %d" % K, "symbols %d" % P,
            "pool %d" % pool_size]
    out.append("grapheme codes " + " ".join(str(c) for c in r.take("i", G)))
    names = r.take("i", P)
    pseudo = r.take("i", K)
    rules = []
    for g in range(G):
        n, m = r.one("i"), r.one("i")
        left, length, output = r.take("B", n), r.take("B", n), r.take("B", n)
        context, pool = r.take("i", n), r.take("B", m)
        rules.append("rules %d %d %d %s %s %s %s %s" % (g, n, m, summary(left), summary(length), summary(output),
                                                       summary(context), summary(pool)))
    entries = heads = 0
    for b in range(nbuckets):
        n = r.one("i")
        entries += n
        r.take("B", n)
        r.take("i", n)
        heads += sum(r.take("i", n))
    rewrites = []
    for i in range(nrewrites):
        L, R = r.one("H"), r.one("H")
        rewrites.append((L, R, sum(r.take("H", L)), sum(r.take("H", R))))
    members = 0
    for i in range(nelements):
        n = r.one("H")
        members += sum(r.take("B", n)) + n
    pool = r.data[r.pos:r.pos + pool_size]
    r.pos += pool_size
    if r.pos != len(r.data):
        sys.exit("%d bytes left over" % (len(r.data) - r.pos))
    out.append("symbol names " + " ".join(pool[o:pool.index(b"\0", o)].decode() for o in names))
    out.append("pseudo " + " ".join(
        ",".join(str(x) for x in pool[o:pool.index(b"\xff", o)]) for o in pseudo))
    out += rules
    out.append("exception entries %d heads %d" % (entries, heads & 0xFFFFFFFF))
    out.append("rewrite %d %d %d %d" % tuple(sum(x[i] for x in rewrites) for i in range(4)))
    out.append("element members %d" % members)
    out.append("pool bytes %s" % summary(pool))
    print("\n".join(out))


if __name__ == "__main__":
    main()
