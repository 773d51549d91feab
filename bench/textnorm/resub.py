# The reference of bench_textnorm: Python's re.sub applying the rules, as
# `textnorm print` gives them, to every token in turn.
#   resub.py <rules file> <tokens file> <runs> <outputs file> <times file>
# Rules file: one rule a line, "<pattern>\t<template>" (the rules hold no raw
# tab or newline). The times file gets the best and median seconds of the runs.
import re
import statistics
import sys
import time


def translate(p):
    """Our pattern syntax in Python's: classes negated by a "^" anywhere, "$" the very end."""
    out, i = [], 0
    while i < len(p):
        c = p[i]
        if c == "\\":
            nxt = p[i + 1] if i + 1 < len(p) else "\\"
            out.append({"n": "\\n", "r": "\\r", "t": "\\t"}.get(nxt, re.escape(nxt)))
            i += 2
        elif c == "[":
            j, neg, members = i + 1, False, []
            while j < len(p) and p[j] != "]":
                if p[j] == "\\":
                    nxt = p[j + 1] if j + 1 < len(p) else "\\"
                    members.append({"n": "\n", "r": "\r", "t": "\t"}.get(nxt, nxt))
                    members.append(None)
                    j += 2
                    continue
                if p[j] == "^":
                    neg = True
                elif p[j] == "-" and members and p[j + 1] != "]":
                    members.append("-range")
                else:
                    members.append(p[j])
                j += 1
            text = ""
            for m in members:
                if m is None:
                    continue
                text += "-" if m == "-range" else re.escape(m)
            out.append("[" + ("^" if neg else "") + text + "]")
            i = j + 1
        elif c == "$":
            out.append(r"\Z")
            i += 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def replacement(t):
    """The template as a function of the match: \\k, \\k+d, \\k-d, \\. as the engine reads them."""
    parts, i = [], 0
    while i < len(t):
        if t[i] == "\\" and i + 1 < len(t):
            if t[i + 1] == ".":
                i += 2
                continue
            if t[i + 1].isdigit():
                j = i + 1
                while j < len(t) and t[j].isdigit():
                    j += 1
                k, shift = int(t[i + 1:j]), 0
                if j + 1 < len(t) and t[j] in "+-" and t[j + 1].isdigit():
                    m = j + 1
                    while m < len(t) and t[m].isdigit():
                        m += 1
                    shift = int(t[j + 1:m]) * (1 if t[j] == "+" else -1)
                    j = m
                parts.append((k + 1, shift))
                i = j
                continue
            parts.append(t[i:i + 2])
            i += 2
            continue
        parts.append(t[i])
        i += 1

    def expand(m):
        s = []
        for part in parts:
            if isinstance(part, str):
                s.append(part)
                continue
            g, shift = part
            text = m.group(g) or ""
            if shift:
                text = "".join(chr(ord(ch) + shift) if 1 <= ord(ch) + shift <= 255 else ch for ch in text)
            s.append(text)
        return "".join(s)

    return expand


rules = []
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f.read().split("\n"):
        if line:
            pat, tpl = line.split("\t")
            rules.append((re.compile(translate(pat), re.DOTALL), replacement(tpl)))
with open(sys.argv[2], encoding="utf-8") as f:
    tokens = f.read().split("\n")
runs = int(sys.argv[3])
times, outputs = [], []
for _ in range(runs):
    t0 = time.perf_counter()
    outputs = []
    for tok in tokens:
        for rx, fn in rules:
            tok = rx.sub(fn, tok)
        outputs.append(tok)
    times.append(time.perf_counter() - t0)
with open(sys.argv[4], "w", encoding="utf-8") as f:
    f.write("\n".join(outputs))
with open(sys.argv[5], "w", encoding="utf-8") as f:
    f.write(f"{min(times)} {statistics.median(times)}\n")
