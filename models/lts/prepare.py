#!/usr/bin/python3
"""The lexicon in our symbols, from festlex-cmu and wamerican.

    prepare.py <cmudict.out> <cmu_symbols.tsv> <wamerican words> <out dir>

Writes, in the lexicon's file order:
  train.tcl     pairs of word and flat phonemes (first entry of each word, held-out words left out)
  heldout.txt   word<TAB>entry|entry... of every 50th distinct word
  entries.txt   word<TAB>tag<TAB>syllabified pronunciation, one line per entry, of the words
                that may become exceptions (in wamerican or one letter, not held out)
  onsets.txt    syllable onsets with their counts, the most frequent first
"""
import collections
import re
import sys

GRAPHEMES = re.compile(r"[a-z'\-]+")
ENTRY = re.compile(r'^\("((?:[^"\\]|\\.)*)" (\S+) \((.*)\)\)\s*$')
SYLLABLE = re.compile(r"\(\(([^()]*)\) (\d)\)")
VOWELS = {"aa", "ae", "ah", "ao", "aw", "ax", "ay", "eh", "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw"}


def read_symbols(table):
    """The lexicon phone to symbol table (cmu_symbols.tsv)."""
    symbol = {}
    for line in open(table, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        cmu, ours = line.split()
        symbol[cmu] = ours
    return symbol


def main():
    lexicon, table, wordlist, out = sys.argv[1:5]
    symbol = read_symbols(table)
    wamerican = {w.strip().lower() for w in open(wordlist, encoding="utf-8")}

    entries = collections.OrderedDict()  # word -> [(tag, [syllable phonemes])]
    onsets = collections.Counter()
    for line in open(lexicon, encoding="latin-1"):
        m = ENTRY.match(line)
        if not m:
            continue
        word, tag, body = m.groups()
        if not GRAPHEMES.fullmatch(word):
            continue
        syllables = []
        for s in SYLLABLE.finditer(body):
            phones, stress = s.group(1).split(), s.group(2)
            mapped = []
            for p in phones:
                if p not in symbol:
                    sys.exit("prepare.py: unknown phone %r in %r" % (p, word))
                mapped.append(symbol[p] + ("1" if p in VOWELS and stress == "1" else ""))
            syllables.append(mapped)
            onset = []
            for p in phones:
                if p in VOWELS:
                    break
                onset.append(symbol[p])
            if onset:
                onsets[" ".join(onset)] += 1
        entries.setdefault(word, []).append((tag, syllables))

    with open(out + "/train.tcl", "w", encoding="utf-8") as train, \
            open(out + "/heldout.txt", "w", encoding="utf-8") as held, \
            open(out + "/entries.txt", "w", encoding="utf-8") as cand:
        for number, (word, es) in enumerate(entries.items(), 1):
            texts = [". " + " . ".join(" ".join(s) for s in syl) + " ." for _, syl in es]
            if number % 50 == 0:
                held.write("%s\t%s\n" % (word, "|".join(texts)))
                continue
            flat = [p for s in es[0][1] for p in s]
            train.write("%s {%s}\n" % (word, " ".join(flat)))
            if word in wamerican or len(word) == 1:
                for (tag, _), text in zip(es, texts):
                    cand.write("%s\t%s\t%s\n" % (word, tag, text))
    with open(out + "/onsets.txt", "w", encoding="utf-8") as f:
        for onset, n in sorted(onsets.items(), key=lambda x: (-x[1], x[0])):
            f.write("%d\t%s\n" % (n, onset))


if __name__ == "__main__":
    main()
