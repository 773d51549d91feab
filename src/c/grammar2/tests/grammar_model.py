#!/usr/bin/python3
"""The phone strings a grammar accepts, from the grammar language alone.

usage: grammar_model.py GRAMMAR WORD PRON [WORD PRON ...] [--rules SPEC]
       grammar_model.py --batch < JOBS

Statements, alternatives, round and square groups, references to earlier
rules and word pronunciations (themselves expressions over phones) become a
graph whose paths from "s" to "t" spell the accepted strings. With --rules
(a list of {name pattern replacement ?flag?}), every active rule is applied
to every string: an obligatory rule at each match, an optional one beside it.
With --labels, each word's phones are followed by its label as "<label>"
(rules never match a label). Prints the strings, one a line, phones
separated by blanks, sorted. With --batch, standard input holds one job a
line as a JSON list [grammar, {word: pronunciation}, spec, ?labels?]; each
job's strings are printed, then a line "--".
"""
import itertools
import json
import sys

import networkx as nx

_ids = itertools.count()


def tcl_list(text):
    """Splits a Tcl list (braces and blanks only, as the rule sets are written)."""
    out, i, n = [], 0, len(text)
    while i < n:
        while i < n and text[i].isspace():
            i += 1
        if i >= n:
            break
        if text[i] == '{':
            depth, j = 1, i + 1
            while depth:
                depth += {'{': 1, '}': -1}.get(text[j], 0)
                j += 1
            out.append(text[i + 1:j - 1])
            i = j
        else:
            j = i
            while j < n and not text[j].isspace():
                j += 1
            out.append(text[i:j])
            i = j
    return out


def closer(text, i, close):
    """Index of the bracket closing the group opened just before i."""
    opener = text[i - 1]
    depth, start = 1, True
    while i < len(text):
        c = text[i]
        if c == '\\':
            i += 2
            start = False
            continue
        if c == close:
            depth -= 1
            if depth == 0:
                return i
            start = True
        elif c == opener and start:
            depth += 1
        else:
            start = c.isspace() or c == '|'
            if c == opener:
                start = True
        i += 1
    raise ValueError('no closer')


def alternatives(text):
    """Top-level alternatives of an expression, each a list of (kind, text) tokens."""
    alts, cur, i = [], [], 0
    pairs = {'(': ')', '[': ']'}
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c == '|':
            alts.append(cur)
            cur = []
            i += 1
        elif c in pairs:
            j = closer(text, i + 1, pairs[c])
            cur.append((c, text[i + 1:j]))
            i = j + 1
        else:
            j = i
            while j < len(text) and not text[j].isspace() and text[j] not in '|;':
                j += 2 if text[j] == '\\' else 1
            cur.append(('w', text[i:j]))
            i = j
    alts.append(cur)
    return [a for a in alts if a]


def build(g, text, a, b, expand):
    """Adds the paths of expression text between states a and b."""
    for alt in alternatives(text):
        # A lone optional token is not skippable.
        single = len(alt) == 1
        prev = a
        for k, (kind, body) in enumerate(alt):
            nxt = b if k == len(alt) - 1 else next(_ids)
            if kind == 'w':
                expand(g, body, prev, nxt)
            else:
                build(g, body, prev, nxt, expand)
                if kind == '[' and not single:
                    g.add_edge(prev, nxt, label=None)
            prev = nxt


def add_phones(g, text, a, b):
    build(g, text, a, b, lambda g, tok, x, y: g.add_edge(x, y, label=tok.split(',')[0].replace('\\', '')))


def strings(g):
    out = set()
    for path in nx.all_simple_edge_paths(g, 's', 't'):
        labels = [g.edges[e]['label'] for e in path]
        phones = tuple(x for x in labels if x is not None)
        if phones:
            out.add(phones)
    return out


def word_label(name):
    """What follows the first "%" (a second one right after it skipped), else the whole name."""
    if '%' not in name:
        return name
    rest = name[name.index('%') + 1:]
    return rest[1:] if rest.startswith('%') else rest


def grammar_strings(grammar, words, labels=False):
    rules = {}
    for stmt in [s for s in grammar.split(';') if s.strip()]:
        name, body = stmt.split('=', 1)
        rules[name.strip().lstrip('$')] = body

    def expand(g, tok, x, y):
        if tok.startswith('$'):
            build(g, rules[tok[1:].split('%')[0]], x, y, expand)
            return
        pron = words[tok.split('%')[0].split(',')[0]]
        if not labels:
            add_phones(g, pron, x, y)
            return
        mid = next(_ids)
        add_phones(g, pron, x, mid)
        g.add_edge(mid, y, label='<' + word_label(tok) + '>')

    g = nx.MultiDiGraph()
    build(g, list(rules.values())[-1], 's', 't', expand)
    return strings(g)


def parse_rules(spec):
    rules = []
    for text in tcl_list(spec):
        parts = tcl_list(text)
        flag = parts[3] if len(parts) > 3 else ''
        if flag not in ('rewrite', 'optional'):
            continue
        pattern = [tcl_list(e) for e in tcl_list(parts[1])]
        rules.append((pattern, tcl_list(parts[2]), flag == 'optional'))
    return rules


def item(x, matched):
    return matched[int(x[1:])] if x.startswith('$') else x


def match(pattern, s, i):
    """The phones of s matched by pattern from position i, or None ("#" only at the pads)."""
    matched = []
    for k, members in enumerate(pattern):
        if i + k >= len(s):
            return None
        x = s[i + k]
        if not any(item(m, matched) == x for m in members):
            return None
        matched.append(x)
    return matched


def variants(rule, s, start=0):
    pattern, replace, optional = rule
    for i in range(start, len(s)):
        m = match(pattern, s, i)
        if m is None:
            continue
        new = [item(x, m) for x in replace]
        applied = s[:i] + tuple(new) + s[i + len(pattern):]
        out = variants(rule, applied, i + len(new))
        if optional:
            out |= variants(rule, s, i + 1)
        return out
    return {s}


def accepted(grammar, words, spec, labels=False):
    found = {('#',) + s + ('#',) for s in grammar_strings(grammar, words, labels)}
    for rule in parse_rules(spec) if spec else []:
        found = set().union(*(variants(rule, s) for s in found))
    return sorted(' '.join(x[1:-1]) for x in found)


def main(argv):
    if argv == ['--batch']:
        for line in sys.stdin:
            job = json.loads(line)
            print('\n'.join(accepted(*job) + ['--']))
        return
    labels = '--labels' in argv
    if labels:
        argv.remove('--labels')
    spec = None
    if '--rules' in argv:
        k = argv.index('--rules')
        spec = argv[k + 1]
        del argv[k:k + 2]
    grammar, pairs = argv[0], argv[1:]
    for s in accepted(grammar, dict(zip(pairs[0::2], pairs[1::2])), spec, labels):
        print(s)


if __name__ == '__main__':
    main(sys.argv[1:])
