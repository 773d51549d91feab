"""Seeded patterns of the model's pattern language, translated into Python re
with atomic groups and possessive quantifiers, which give back nothing either.

Prints one line per pattern, text and character position:
hex(pattern) hex(text) byte-offset matched-bytes
"""
import random
import re
import sys

ATOMS = ["a", "b", "c", "é", "[ab]", "[^a]", "[a-c]", "[^é.]", ".", "\\."]
QUANTS = ["", "", "", "*", "+", "?"]


def atom(rng):
    a = rng.choice(ATOMS)
    q = rng.choice(QUANTS)
    if a == ".":
        py = "." if q else "(?:.|\\Z)"  # an unquantified "." matches at the end too
    else:
        py = a
    return a + q, py + (q + "+" if q else "")


def sequence(rng, depth):
    ours, py = "", ""
    for _ in range(1 + rng.randrange(3)):
        if depth < 2 and rng.randrange(4) == 0:
            o, p = group(rng, depth + 1)
        else:
            o, p = atom(rng)
        ours += o
        py += p
    return ours, py


def alternatives(rng, depth):
    alts = [sequence(rng, depth) for _ in range(1 + rng.randrange(3))]
    return "|".join(a[0] for a in alts), "|".join(a[1] for a in alts)


def group(rng, depth):
    o, p = alternatives(rng, depth)
    q = rng.choice(QUANTS)
    return "(" + o + ")" + q, "(?>" + p + ")" + (q + "+" if q else "")


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 20261219)
    texts = ["".join(rng.choice("abcé.x") for _ in range(rng.randrange(11))) for _ in range(40)]
    out = []
    for _ in range(300):
        ours, py = alternatives(rng, 0)
        if rng.randrange(6) == 0:
            ours += "$"
            py += "\\Z"  # binds to the last alternative, as in ours
        rx = re.compile("(?>" + py + ")", re.S)
        for t in texts:
            for pos in range(len(t) + 1):
                m = rx.match(t, pos)
                n = len(t[pos:m.end()].encode()) if m else 0
                out.append("%s %s %d %d" % (ours.encode().hex(), t.encode().hex() or "-", len(t[:pos].encode()), n))
    sys.stdout.write("\n".join(out) + "\n")


main()
