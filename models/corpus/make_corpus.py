#!/usr/bin/python3
"""Makes the acoustic model's corpus: synthetic speech at 8 kHz with our phones'
times, deterministically from the seed.

    make_corpus.py OUTDIR [--sentences N] [--seed S] [--set train|heldout]
                   [--espeak-phones PATH] [--voices K|A:B] [--jobs J] [--rate R]

Texts: the sentences of tools/lintrel/vqt_corpus.txt, short ASCII sentences of
fortunes-min and seeded strings of lexicon words (festlex-cmu), the first N.
Training voices: espeak-ng in the twelve settings of make_generic_vqt.sh and
eleven more variants, festival's kal diphone voice and its slt HTS voice, and
both festival voices changed by sox (pitch and formants, rate, tempo, mild
filters); the first five more espeak-ng variants and the changed festival
voices say every other sentence; held out: festival's ked
voice and espeak-ng en-us+m4 -p 45 -s 155 (never trained on, no variant of
either). --voices K keeps the first K voices, --voices A:B voices A to B-1
(ids keep the voice's place in the list); --jobs J makes J voices at once (the
bytes do not depend on it).

Each utterance gives OUTDIR/<id>.wav (8 kHz or --rate, 16-bit, converted by sox -D, then
a seeded augmentation: none, -10 dB, white noise at 25 dB SNR or a 300-3400 Hz
band) and OUTDIR/<id>.lab ("<start s>\\t<end s>\\t<phone>" per phone, contiguous).
The synthesisers' phones are mapped by models/phoneset/{espeak,festival}.tsv; a
stop becomes its closure and its release, split at the burst (the largest rise of
2-ms energy inside it; 60/40 when there is none). OUTDIR/index.tsv lists id,
voice, set and text by id (a slice made with --voices into a corpus folder keeps
the other voices' lines). Needs espeak_phones (built), festival and its voices, sox.
"""
import argparse
import multiprocessing
import os
import random
import re
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PHONESET = os.path.join(ROOT, "models", "phoneset")

TRAIN_ESPEAK = [("en", 50, 160), ("en-us", 40, 150), ("en+m1", 30, 140), ("en+m3", 45, 175),
                ("en+m5", 60, 130), ("en+m7", 25, 165), ("en+f1", 55, 155), ("en+f2", 70, 145),
                ("en+f3", 65, 180), ("en+f4", 80, 135), ("en-us+m2", 35, 170), ("en-us+f5", 60, 160)]
MORE_ESPEAK = [("en-us+m6", 55, 150), ("en+m8", 40, 165), ("en-us+klatt", 50, 160), ("en-us+f2", 65, 150),
               ("en-us+m1", 35, 145)]
US_ESPEAK = [("en-us+m3", 45, 140), ("en-us+m5", 55, 165), ("en-us+m7", 30, 150), ("en-us+f1", 60, 140),
             ("en-us+f3", 70, 170), ("en-us+f4", 75, 150)]
# sox effects on a festival voice's own wave, and the factor they stretch time by.
FESTIVAL_VARIANTS = [
    ("kal_diphone", ["pitch", "300"], 1.0), ("kal_diphone", ["pitch", "-250"], 1.0),
    ("kal_diphone", ["pitch", "150", "treble", "4"], 1.0), ("kal_diphone", ["speed", "1.1"], 1 / 1.1),
    ("kal_diphone", ["speed", "0.9"], 1 / 0.9), ("kal_diphone", ["tempo", "1.2"], 1 / 1.2),
    ("kal_diphone", ["tempo", "0.85", "bass", "4"], 1 / 0.85), ("kal_diphone", ["pitch", "-120", "lowpass", "3000"], 1.0),
    ("cmu_us_slt_arctic_hts", ["pitch", "-400"], 1.0), ("cmu_us_slt_arctic_hts", ["pitch", "-250", "tempo", "1.1"], 1 / 1.1),
    ("cmu_us_slt_arctic_hts", ["speed", "0.92"], 1 / 0.92)]
HELDOUT_ESPEAK = [("en-us+m4", 45, 155)]
CLOSURES = {"ph": "pc", "b": "bc", "th": "tc", "d": "dc", "kh": "kc", "g": "gc", "tS": "tSc", "dZ": "dZc"}


def fail(msg):
    sys.exit("make_corpus: " + msg)


def read_map(name):
    m = {}
    with open(os.path.join(PHONESET, name)) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, phones = line.split("\t")
            m[key] = phones.split(" ")
    return m


def phone_names():
    with open(os.path.join(PHONESET, "phones.tsv")) as f:
        next(f)
        return {line.split("\t")[0] for line in f}


def texts(n, rng):
    out = []
    with open(os.path.join(ROOT, "tools", "lintrel", "vqt_corpus.txt")) as f:
        out += [l.strip() for l in f if l.strip()]
    plain = re.compile(r"^[A-Za-z][A-Za-z ,.'?!-]*[.?!]$")
    fortunes = "/usr/share/games/fortunes/fortunes"
    if not os.path.exists(fortunes):
        fail("fortunes-min is needed")
    with open(fortunes, encoding="latin-1") as f:
        for block in f.read().split("\n%\n"):
            s = " ".join(block.split())
            if plain.match(s) and 3 <= len(s.split()) <= 15:
                out.append(s)
    lexicon = "/usr/share/festival/dicts/cmu/cmudict-0.4.out"
    if not os.path.exists(lexicon):
        fail("festlex-cmu is needed")
    words = []
    with open(lexicon, encoding="latin-1") as f:
        for line in f:
            m = re.match(r'^\("([a-z]+)"', line)
            if m and len(m.group(1)) > 1:
                words.append(m.group(1))
    while len(out) < n:
        out.append(" ".join(rng.choice(words) for _ in range(rng.randint(4, 9))).capitalize() + ".")
    return out[:n]


def run(argv, **kw):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        fail("%s failed: %s" % (argv[0], r.stderr.decode(errors="replace").strip()))
    return r


def read_wav(path):
    with wave.open(path) as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            fail(path + " is not 16-bit mono")
        return w.getframerate(), np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def write_wav(path, rate, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(x), -32768, 32767).astype("<i2").tobytes())


def burst(x, rate, start, end):
    """The sample of the largest rise of 2-ms energy inside [start, end), or None."""
    step = max(1, rate // 500)
    a, b = int(start * rate), int(end * rate)
    frames = [np.sum(x[i:i + step] ** 2) for i in range(a, b - step + 1, step)]
    if len(frames) < 3:
        return None
    rises = np.diff(np.log(np.asarray(frames) + 1.0))
    k = int(np.argmax(rises))
    if rises[k] <= 0:
        return None
    return (a + (k + 1) * step) / rate


def our_phones(segments, mapping, x, rate, known):
    """Synthesiser segments (name, start, end) as our phones (start, end, phone)."""
    out = []
    for name, start, end in segments:
        if name not in mapping:
            fail("no map for phone %r" % name)
        phones = mapping[name]
        if len(phones) == 2 and CLOSURES.get(phones[1]) == phones[0]:
            cut = burst(x, rate, start, end)
            if cut is None or not start < cut < end:
                cut = start + 0.6 * (end - start)
            parts = [(start, cut, phones[0]), (cut, end, phones[1])]
        else:
            step = (end - start) / len(phones)
            parts = [(start + i * step, start + (i + 1) * step, p) for i, p in enumerate(phones)]
        for s, e, p in parts:
            if p not in known:
                fail("%s maps to %s, not a phone" % (name, p))
            # Neighbouring silences are one silence.
            if out and p == ".pau" and out[-1][2] == ".pau":
                out[-1] = (out[-1][0], e, p)
            else:
                out.append((s, e, p))
    return [seg for seg in out if seg[1] > seg[0]]


def espeak_segments(tool, voice, pitch, speed, text, work):
    txt = os.path.join(work, "t.txt")
    with open(txt, "w") as f:
        f.write(text)
    wav, phn = os.path.join(work, "e.wav"), os.path.join(work, "e.phn")
    run([tool, voice, str(pitch), str(speed), txt, wav, phn])
    rate, x = read_wav(wav)
    events = []
    with open(phn) as f:
        for line in f:
            at, name = line.rstrip("\n").split("\t")
            events.append((int(at) / rate, name))
    total = len(x) / rate
    segs = []
    for i, (t, name) in enumerate(events):
        end = events[i + 1][0] if i + 1 < len(events) else total
        segs.append((name, t, min(end, total)))
    if segs and segs[0][1] > 0:
        segs.insert(0, ("_", 0.0, segs[0][1]))
    return wav, rate, x, segs


def festival_segments(voice, text, work):
    scm = os.path.join(work, "t.scm")
    with open(scm, "w") as f:
        f.write('"%s"\n' % text.replace("\\", "\\\\").replace('"', '\\"'))
    wav, segs_file = os.path.join(work, "f.wav"), os.path.join(work, "f.segs")
    for p in (wav, segs_file):
        if os.path.exists(p):
            os.remove(p)
    run(["festival", "--script", os.path.join(HERE, "festival_segs.scm"), voice, scm, wav, segs_file])
    if not os.path.exists(segs_file):
        fail("festival wrote no segments")
    rate, x = read_wav(wav)
    segs, start = [], 0.0
    with open(segs_file) as f:
        for line in f:
            end, name = line.rstrip("\n").split("\t")
            end = min(float(end), len(x) / rate)
            segs.append((name, start, end))
            start = end
    return wav, rate, x, segs


def augment(path, rng, work):
    kind = rng.choice(["none", "gain", "noise", "band"])
    if kind == "gain":
        run(["sox", "-D", path, os.path.join(work, "a.wav"), "gain", "-10"])
        os.replace(os.path.join(work, "a.wav"), path)
    elif kind == "band":
        run(["sox", "-D", path, os.path.join(work, "a.wav"), "sinc", "300-3400"])
        os.replace(os.path.join(work, "a.wav"), path)
    elif kind == "noise":
        rate, x = read_wav(path)
        power = np.mean(x ** 2) if len(x) else 0.0
        noise = np.random.default_rng(rng.randrange(1 << 30)).standard_normal(len(x))
        write_wav(path, rate, x + noise * np.sqrt(power / 10 ** 2.5))
    return kind


def voice_list(which):
    """(engine, voice, sox effects, time factor, every other sentence) per voice."""
    if which == "heldout":
        return [("festival", "ked_diphone", [], 1.0, False)] + [("espeak", v, [], 1.0, False) for v in HELDOUT_ESPEAK]
    return ([("espeak", v, [], 1.0, False) for v in TRAIN_ESPEAK] + [("festival", "kal_diphone", [], 1.0, False)] +
            [("espeak", v, [], 1.0, True) for v in MORE_ESPEAK] +
            [("festival", "cmu_us_slt_arctic_hts", [], 1.0, False)] +
            [("festival", v, fx, t, True) for v, fx, t in FESTIVAL_VARIANTS] +
            [("espeak", v, [], 1.0, False) for v in US_ESPEAK])


def make_voice(job):
    """One voice's utterances; returns their index lines."""
    a, vi, (engine, voice, effects, stretch, half), sentences, known, maps = job
    index = []
    with tempfile.TemporaryDirectory() as work:
        for si, text in enumerate(sentences):
            if half and (si + vi) % 2:
                continue
            uid = "%s%02d_%04d" % (a.set[0], vi, si)
            if engine == "espeak":
                wav, rate, x, segs = espeak_segments(a.espeak_phones, *voice, text, work)
                name = "%s -p %d -s %d" % voice
            else:
                wav, rate, x, segs = festival_segments(voice, text, work)
                name = voice
            if effects:
                name += " " + " ".join(effects)
            phones = [(s * stretch, e * stretch, p) for s, e, p in our_phones(segs, maps[engine], x, rate, known)]
            out = os.path.join(a.outdir, uid + ".wav")
            run(["sox", "-D", wav, "-r", str(a.rate), "-c", "1", "-b", "16", out] + effects)
            kind = augment(out, random.Random("%d/%s" % (a.seed, uid)), work)
            with open(os.path.join(a.outdir, uid + ".lab"), "w") as f:
                for s, e, p in phones:
                    f.write("%.4f\t%.4f\t%s\n" % (s, e, p))
            index.append("\t".join([uid, name, a.set, kind, text]))
    return index


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--sentences", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=35)
    ap.add_argument("--set", choices=["train", "heldout"], default="train")
    ap.add_argument("--voices", default="")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--rate", type=int, default=8000)
    ap.add_argument("--espeak-phones", default=os.path.join(ROOT, "build", "rel", "bin", "espeak_phones"))
    a = ap.parse_args()
    if not os.path.exists(a.espeak_phones):
        fail("build espeak_phones first (or give --espeak-phones)")
    if a.jobs < 1:
        fail("--jobs must be at least 1")
    rng = random.Random(a.seed)
    sentences = texts(a.sentences, rng)
    voices = list(enumerate(voice_list(a.set)))
    m = re.match(r"^(\d+)(?::(\d+))?$", a.voices)
    if a.voices and not m:
        fail("--voices is K or A:B, not " + a.voices)
    if m:
        voices = voices[int(m.group(1)):int(m.group(2))] if m.group(2) else voices[:int(m.group(1))]
    known = phone_names()
    maps = {"espeak": read_map("espeak.tsv"), "festival": read_map("festival.tsv")}
    os.makedirs(a.outdir, exist_ok=True)
    jobs = [(a, vi, v, sentences, known, maps) for vi, v in voices]
    if a.jobs == 1:
        parts = [make_voice(j) for j in jobs]
    else:
        with multiprocessing.Pool(a.jobs) as pool:
            parts = pool.map(make_voice, jobs, chunksize=1)
    index = [line for part in parts for line in part]
    # A corpus made in slices keeps the other voices' lines.
    path = os.path.join(a.outdir, "index.tsv")
    made = set("%s%02d_" % (a.set[0], vi) for vi, _ in voices)
    if os.path.exists(path):
        with open(path) as f:
            index += [line for line in f.read().split("\n")[1:] if line and line[:4] not in made]
    with open(path + ".part", "w") as f:
        f.write("id\tvoice\tset\taugmentation\ttext\n" + "\n".join(sorted(index)) + "\n")
    os.replace(path + ".part", path)


main()
