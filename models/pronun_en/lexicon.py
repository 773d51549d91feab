#!/usr/bin/python3
"""The English model's words from festlex-cmu and wamerican.
    lexicon.py <cmudict.out> <cmu_symbols.tsv> <wamerican words> <out dir>
Writes, in the lexicon's file order, the first entry of every word spelt
with a-z and the apostrophe:
  all.tcl    word {letter-to-sound symbols}, for the lexicon alignment
  words.tsv  word<TAB>pronunciation in the model's phonemes, of the words
             that wamerican holds in lower case
"""
import re
import sys

HERE = __file__.rsplit("/", 1)[0]
sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path[:0] = [HERE, HERE + "/../lts"]
from phonemes import FROM_LTS  # noqa: E402
from prepare import ENTRY, SYLLABLE, VOWELS, read_symbols  # noqa: E402

SPELLING = re.compile(r"[a-z']+")


def main():
    lexicon, table, wordlist, out = sys.argv[1:5]
    symbol = read_symbols(table)
    wamerican = {w.strip() for w in open(wordlist, encoding="utf-8") if w.strip() == w.strip().lower()}
    seen = set()
    with open(out + "/all.tcl", "w", encoding="utf-8") as al, open(out + "/words.tsv", "w", encoding="utf-8") as wo:
        for line in open(lexicon, encoding="latin-1"):
            m = ENTRY.match(line)
            if not m:
                continue
            word, _, body = m.groups()
            if word in seen or not SPELLING.fullmatch(word):
                continue
            seen.add(word)
            flat = []
            for s in SYLLABLE.finditer(body):
                phones, stress = s.group(1).split(), s.group(2)
                for p in phones:
                    if p not in symbol:
                        sys.exit("lexicon.py: unknown phone %r in %r" % (p, word))
                    flat.append(symbol[p] + ("1" if p in VOWELS and stress == "1" else ""))
            al.write("%s {%s}\n" % (word, " ".join(flat)))
            if word in wamerican:
                wo.write("%s\t%s\n" % (word, " ".join(FROM_LTS[p] for p in flat)))


main()
