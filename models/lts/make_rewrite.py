#!/usr/bin/python3
"""The rewrite rules of the letter-to-sound model, from the lexicon's syllable onsets.

    make_rewrite.py <onsets.txt> <lts_rewrite.tcl>

First a doubled consonant becomes one; then "." goes between the vowels of
every vowel-consonant-vowel stretch, before the longest onset the lexicon
uses (at least MIN_COUNT times), else after the consonants.
"""
import sys

VOWELS = ("3r 3r1 3r2 > >1 >2 >I >I1 >I2 @ @1 @2 A A1 A2 E E1 E2 I I1 I2 U U1 U2 ^ ^1 ^2 "
          "aI aI1 aI2 aU aU1 aU2 eI eI1 eI2 i i1 i2 ix oU oU1 oU2 u u1 u2 &").split()
CONSONANTS = "9 D S T Z b d dZ f g h j k l m n ng p s t tS v w z".split()
MIN_COUNT = 20
MAX_BEFORE = 3


def main():
    onsets_file, out = sys.argv[1:3]
    onsets = {}
    for line in open(onsets_file, encoding="utf-8"):
        count, onset = line.rstrip("\n").split("\t")
        phones = tuple(onset.split())
        if int(count) >= MIN_COUNT and all(p in CONSONANTS for p in phones):
            onsets[phones] = int(count)
    v = "{" + " ".join(VOWELS) + "}"
    c = "{" + " ".join(CONSONANTS) + "}"
    rules = ["{double {%s {$0}} {$0} rewrite}" % c]

    def refs(a, b):
        return ["$%d" % i for i in range(a, b)]

    longest = max(len(o) for o in onsets)
    for k in range(longest, 0, -1):
        for onset in sorted((o for o in onsets if len(o) == k), key=lambda o: (-onsets[o], o)):
            for before in range(MAX_BEFORE + 1):
                pattern = [v] + [c] * before + ["{%s}" % p for p in onset] + [v]
                n = len(pattern)
                replace = refs(0, before + 1) + ["."] + refs(before + 1, n)
                rules.append("{onset {%s} {%s} rewrite}" % (" ".join(pattern), " ".join(replace)))
    for before in range(1, MAX_BEFORE + longest + 1):
        pattern = [v] + [c] * before + [v]
        replace = refs(0, before + 1) + ["."] + ["$%d" % (before + 1)]
        rules.append("{coda {%s} {%s} rewrite}" % (" ".join(pattern), " ".join(replace)))
    rules.append("{hiatus {%s %s} {$0 . $1} rewrite}" % (v, v))
    with open(out, "w", encoding="utf-8") as f:
        f.write("# Made by make_rewrite.py from the lexicon's syllable onsets; do not edit.\n")
        f.write("set lts_rewrite {\n")
        for r in rules:
            f.write(r + "\n")
        f.write("}\n")


if __name__ == "__main__":
    main()
