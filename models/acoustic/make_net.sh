#!/usr/bin/env bash
# Trains the lip-sync aligner's net from the synthetic corpus in three stages and writes the
# checked-in models/acoustic/nn_float.ob and archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob.
# Run by hand from the repository's top after a build (nnfeats, nnwrite, espeak_phones and
# glossaly built). Fixed seeds and six BLAS threads: the same corpus gives the same bytes. The
# corpus takes about 6 minutes on six cores, the training about 14; the build never runs it.
#
#   models/acoustic/make_net.sh [BUILD] [WORK]
set -euo pipefail
build=${1:-build/rel}
work=${2:-build/acoustic}
py=/usr/bin/python3
C=$work/train
mkdir -p "$work"
[ -f "$C/index.tsv" ] || $py models/corpus/make_corpus.py "$C" --sentences 600 --voices 36 --jobs 6 \
    --espeak-phones "$build/bin/espeak_phones"
$py models/acoustic/units.py "$work/units.tsv"
feats() { "$build/bin/nnfeats" "$work/units.tsv" "$@"; }
train() { $py models/acoustic/train.py "$work/units.tsv" "$@" --standardise --threads 6; }

# Validation: the utterances whose number ends in 9; training: the others.
# Stage 1: voices 0-29 (all but the six last espeak-ng variants), from seeded weights.
feats "$work/train1.bin" "$C"/t[012]*[0-8].wav
feats "$work/valid1.bin" "$C"/t[012]*9.wav
train "$work/nn1.f32" "$work/train1.bin" "$work/valid1.bin" --epochs 15
# Stage 2: the 36 voices; stage 3: the same with every espeak-ng utterance twice.
feats "$work/train2.bin" "$C"/t[012]*[0-8].wav "$C"/t3[0-5]*[0-8].wav
feats "$work/valid.bin" "$C"/t[012]*9.wav "$C"/t3[0-5]*9.wav
train "$work/nn2.f32" "$work/train2.bin" "$work/valid.bin" --epochs 3 --init "$work/nn1.f32" --rate 0.0625
feats "$work/train3.bin" "$C"/t[012]*[0-8].wav "$C"/t3[0-5]*[0-8].wav "$C"/t0*[0-8].wav \
    "$C"/t1[013-7]*[0-8].wav "$C"/t3[0-5]*[0-8].wav
train "$work/nn_float.f32" "$work/train3.bin" "$work/valid.bin" --epochs 2 --init "$work/nn2.f32" --rate 0.03125

"$build/bin/nnwrite" models/phoneset/phones.tsv "$work/units.tsv" "$work/nn_float.f32" models/acoustic/nn_float.ob
xvfb-run -a "$build/bin/glossaly" models/acoustic/ship.tcl models/acoustic/nn_float.ob \
    archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob
