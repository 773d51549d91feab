#!/usr/bin/python3
"""Phone durations of the English model from festival's kal voice.
    durations.py <festival.tsv> <durations.tsv> <sentences> <text file>...
Synthesises the first sentences of the files (fortunes-min's) that have 4 to 25
words of letters only, reads every segment's duration and the stress of its
syllable, and writes per phoneme of the model its mean and standard deviation
in milliseconds (rounded) and how many segments gave them. Phonemes festival
never gives take the figures of the phone they come from, a vowel that
festival never gives unstressed (or stressed) those of its other form.
"""
import math
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, __file__.rsplit("/", 1)[0])
from phonemes import DERIVED, HALF_OF, PHONEMES, STRESSED  # noqa: E402


def sentences(paths, count):
    text = "\n".join(open(p, encoding="utf-8", errors="replace").read() for p in paths)
    text = " ".join(line for line in text.splitlines() if line.strip() != "%")
    out = []
    for s in re.split(r"(?<=[.!?])\s+", text):
        words = [w.strip(",;:\"'()") for w in s.strip().rstrip(".!?").split()]
        if 4 <= len(words) <= 25 and all(re.fullmatch(r"[A-Za-z]+", w) for w in words):
            out.append(" ".join(words))
            if len(out) == count:
                break
    return out


def main():
    table, out, count, texts = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    names = {}
    for line in open(table, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        fest, ours = line.rstrip("\n").split("\t")
        names[fest] = ours
    script = ["(voice_kal_diphone)",
              "(define (segs text) (let ((u (utt.synth (eval (list 'Utterance 'Text text))))) "
              "(mapcar (lambda (s) (format t \"%s %f %s\\n\" (item.name s) (item.feat s \"segment_duration\") "
              "(item.feat s \"R:SylStructure.parent.stress\"))) (utt.relation.items u 'Segment))))"]
    said = sentences(texts, count)
    script += ['(segs "%s")' % s for s in said]
    with tempfile.NamedTemporaryFile("w", suffix=".scm") as f:
        f.write("\n".join(script) + "\n")
        f.flush()
        run = subprocess.run(["festival", "--batch", f.name], capture_output=True, text=True, check=True)
    seen = {p: [] for p in PHONEMES}
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) != 3 or parts[0] not in names:
            continue
        name = names[parts[0]]
        if name in STRESSED and parts[2] == "1":
            name += "1"
        if name in seen:
            seen[name].append(float(parts[1]) * 1000)
    with open(out, "w", encoding="utf-8") as f:
        f.write("# festival %d sentences, kal voice; phoneme mean sd count (ms)\n" % len(said))
        for p in PHONEMES:
            d = seen[p] or seen.get(DERIVED.get(p, ""), []) or seen.get(p[:-1], []) or seen.get(p + "1", [])
            # A closure or release alone is half of its stop, so that a split stop lasts as long.
            if p in HALF_OF:
                d = [x / 2 for x in seen[HALF_OF[p]]]
            mean = sum(d) / len(d) if d else 0
            sd = math.sqrt(sum((x - mean) ** 2 for x in d) / len(d)) if d else 0
            f.write("%s\t%d\t%d\t%d\n" % (p, round(mean), round(sd), len(seen[p])))


main()
