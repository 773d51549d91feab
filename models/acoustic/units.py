#!/usr/bin/python3
"""The net's output units from models/phoneset/phones.tsv, in order: three for a
phone of three units (its first third, middle, last third: "p-", "p", "p+"), one
for a phone of one unit; flaps and syllabic consonants reuse the units of the
phones they are made from.

    units.py OUT.tsv

writes a line per labelled phone: "<phone>\\t<first>\\t<middle>\\t<last>" unit
indices (nnfeats' UNITS), after a comment line giving the unit count and names.
"""
import os
import sys

PHONES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "phoneset", "phones.tsv")

# What the phonology makes, from which phones' units: (first, middle, last).
REUSE = {"d_(": ("d", "d", "d"), "th_(": ("d", "d", "d"), "n_(": ("n", "n", "n"),
         "m=": ("&-", "m", "m+"), "n=": ("&-", "n", "n+"), "N=": ("&-", "N", "N+"), "l=": ("&-", "l", "l+")}


def units():
    names, parts = [], {}
    with open(PHONES) as f:
        header = next(f).rstrip("\n").split("\t")
        col = {h: i for i, h in enumerate(header)}
        for line in f:
            r = line.rstrip("\n").split("\t")
            n = int(r[col["units"]])
            p = r[col["phone"]]
            if n == 3:
                parts[p] = (len(names), len(names) + 1, len(names) + 2)
                names += [p + "-", p, p + "+"]
            elif n == 1:
                parts[p] = (len(names),) * 3
                names.append(p)
    index = {n: i for i, n in enumerate(names)}
    for p, (a, b, c) in REUSE.items():
        parts[p] = (index[a], index[b], index[c])
    return names, parts


def main():
    names, parts = units()
    with open(sys.argv[1], "w") as f:
        f.write("# %d units: %s\n" % (len(names), " ".join(names)))
        for p, (a, b, c) in parts.items():
            f.write("%s\t%d\t%d\t%d\n" % (p, a, b, c))


if __name__ == "__main__":
    main()
