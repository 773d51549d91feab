#!/usr/bin/python3
"""Pronunciations of festlex-cmu's lexicon in our phones, for tests.

usage: festlex.py [--lexicon FILE] WORD...

Prints one line a word, "{word {pronunciation}}", so that the lines joined
are the pronunciation list of usearch create: syllables between "." marks,
stops as closure and release, the reduced and stressed vowels told apart by
the syllable's stress, through the lexicon column of phones.tsv. The first
entry of a word is taken; a word the lexicon lacks ends the run with a
message and status 1.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LEXICON = '/usr/share/festival/dicts/cmu/cmudict-0.4.out'


def phone_map():
    """festlex phone (with 1 or 0 where stress decides) -> our phones."""
    out = {}
    with open(os.path.join(HERE, 'phones.tsv'), encoding='utf-8') as f:
        next(f)
        for line in f:
            phone, cls, _target, _lts, lexicon = line.rstrip('\n').split('\t')[:5]
            if lexicon != '-' and cls != 'mapped':
                out.setdefault(lexicon, []).append(phone)
    out.setdefault('ax', out['ah0'])
    return out


def entries(path, wanted):
    found = {}
    entry = re.compile(r'^\("((?:[^"\\]|\\.)*)" \S+ \((.*)\)\)$')
    with open(path, encoding='latin-1') as f:
        for line in f:
            m = entry.match(line.strip())
            if m and m.group(1) in wanted and m.group(1) not in found:
                found[m.group(1)] = m.group(2)
    return found


def syllables(text):
    """'((b ah) 1) ((t er) 0)' -> [(['b', 'ah'], 1), (['t', 'er'], 0)]"""
    return [(p.split(), int(s)) for p, s in re.findall(r'\(\(([^()]*)\) (\d)\)', text)]


def pronunciation(text, table):
    out = ['.']
    for phones, stress in syllables(text):
        for p in phones:
            key = p + ('1' if stress else '0') if p + '0' in table else p
            if key not in table:
                raise KeyError(p)
            out += table[key]
        out.append('.')
    return ' '.join(out)


def main(argv):
    path = LEXICON
    if argv[:1] == ['--lexicon']:
        path, argv = argv[1], argv[2:]
    table = phone_map()
    found = entries(path, set(argv))
    for word in argv:
        if word not in found:
            sys.stderr.write('festlex.py: "%s" is not in the lexicon\n' % word)
            return 1
        print('{%s {%s}}' % (word, pronunciation(found[word], table)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
