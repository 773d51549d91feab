# Match spans by Python's re for the engine's comparison test.
# Input: lines "P <pattern>" and "T <text>"; output, for every pattern, text
# and start position: "<pattern> <text> <pos> <end or -1> <group spans...>",
# then for every pattern and text "N <pattern> <text> <result>": the text after
# the engine's loop (retry where the rule changed the text, else move on)
# with the rule's template empty.
import re
import sys

patterns, texts = [], []
for line in sys.stdin.read().split("\n"):
    if line.startswith("P "):
        patterns.append(line[2:])
    elif line.startswith("T "):
        texts.append(line[2:])
out = []
for pi, p in enumerate(patterns):
    rx = re.compile(p.replace("$", r"\Z"), re.DOTALL)
    for ti, t in enumerate(texts):
        for pos in range(len(t)):
            m = rx.match(t, pos)
            if not m:
                out.append(f"{pi} {ti} {pos} -1")
                continue
            spans = " ".join(f"{m.start(g)} {m.end(g)}" for g in range(1, rx.groups + 1))
            out.append(f"{pi} {ti} {pos} {m.end()} {spans}".rstrip())
for pi, p in enumerate(patterns):
    rx = re.compile(p.replace("$", r"\Z"), re.DOTALL)
    for ti, t in enumerate(texts):
        pos = 0
        while pos < len(t):
            m = rx.match(t, pos)
            if m and m.end() > pos:
                t = t[:pos] + t[m.end():]
                continue
            pos += 1
        out.append(f"N {pi} {ti} {t}".rstrip())
sys.stdout.write("\n".join(out) + "\n")
