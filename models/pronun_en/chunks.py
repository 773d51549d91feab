#!/usr/bin/python3
"""The letter chunks of the chunk table, from the lexicon's alignment.
    chunks.py <aligned.tcl> <chunks.tsv> [least count]
Every run of one to four letters of every aligned word (one item per letter,
"_" for none) counts with the phonemes aligned to it; a chunk seen at least
the least count of times (default 30) is kept with its most frequent
pronunciation (ties: the first seen). Single letters are always kept, so
that every word can be covered. Written sorted, chunk<TAB>pronunciation.
"""
import collections
import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, __file__.rsplit("/", 1)[0])
from phonemes import FROM_LTS  # noqa: E402

PSEUDO = {"ks": ["k", "s"], "j&": ["j", "&"], "ju": ["j", "u"], "jU": ["j", "U"], "&m": ["&", "m"]}
LINE = re.compile(r"^(\S+) \{(.*)\}$")


def phonemes(item):
    if item == "_":
        return []
    return [FROM_LTS[s] for s in PSEUDO.get(item, [item])]


def main():
    aligned, out = sys.argv[1:3]
    least = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    counts = collections.defaultdict(collections.Counter)
    order = {}
    for line in open(aligned, encoding="utf-8"):
        m = LINE.match(line.strip())
        if not m:
            continue
        word, items = m.group(1), m.group(2).split()
        if len(items) != len(word):
            continue
        prons = [phonemes(i) for i in items]
        for n in range(1, 5):
            for at in range(len(word) - n + 1):
                chunk = word[at:at + n]
                pron = " ".join(p for ps in prons[at:at + n] for p in ps)
                counts[chunk][pron] += 1
                order.setdefault((chunk, pron), len(order))
    kept = {}
    for chunk, c in counts.items():
        if sum(c.values()) >= least or len(chunk) == 1:
            best = max(c.items(), key=lambda kv: (kv[1], -order[(chunk, kv[0])]))
            kept[chunk] = best[0]
    for letter in "abcdefghijklmnopqrstuvwxyz'":
        kept.setdefault(letter, "")
    with open(out, "w", encoding="utf-8") as f:
        for chunk in sorted(kept):
            f.write("%s\t%s\n" % (chunk, kept[chunk]))


main()
