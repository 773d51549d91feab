#!/usr/bin/env bash
# Trains the endpoint detector's eleven built-in nets from the synthetic corpus and writes
# src/c/fsdet/builtin_nets.inc. Run by hand from the repository's top after a build
# (fsdetfeats, mkfsdetnets and espeak_phones built); takes a few minutes. Deterministic
# for one espeak-ng and festival version; the build never runs it.
#
#   models/fsdet/make_nets.sh [BUILD] [WORK]
set -euo pipefail
build=${1:-build/rel}
work=${2:-build/fsdet}
py=/usr/bin/python3
mkdir -p "$work"
echo "# 2 units" > "$work/units.tsv"

# Speech or not from the synthesisers' pauses, at each front end's rate.
for rate in 8000 16000 18656; do
  [ -f "$work/c$rate/index.tsv" ] || $py models/corpus/make_corpus.py "$work/c$rate" --sentences 24 --voices 13 --rate $rate \
      --espeak-phones "$build/bin/espeak_phones" > /dev/null
done

# Training waves, and the validation ones (ids ending in 9).
split() {
  ls "$1"/*.wav | grep -v '9\.wav$' > "$work/train.list"
  ls "$1"/*.wav | grep '9\.wav$' > "$work/valid.list"
}

# feats NAME FRONT-END-ARGS...: NAME.train.bin and NAME.valid.bin
feats() {
  local name=$1; shift
  local kind=$1 a=$2 b=$3
  xargs -a "$work/train.list" "$build/bin/fsdetfeats" "$kind" "$a" "$b" "$work/$name.train.bin"
  xargs -a "$work/valid.list" "$build/bin/fsdetfeats" "$kind" "$a" "$b" "$work/$name.valid.bin"
}

# train NAME WIDTH: NAME.f32, a WIDTH-5-2 net (bias added), trained on standardised frames and
# folded back to take the raw ones
train() {
  local w=$work/$1
  $py models/fsdet/fold.py scale "$2" "$w.train.bin" "$w.valid.bin" "$w.train.z.bin" "$w.valid.z.bin" "$w.stats.npy"
  $py models/acoustic/train.py "$work/units.tsv" "$w.z.f32" "$w.train.z.bin" "$w.valid.z.bin" \
      --hidden 5 --width "$2" --epochs 12 --rate 0.05 | tail -2 | sed "s/^/$1: /"
  $py models/fsdet/fold.py fold "$2" 5 "$w.stats.npy" "$w.z.f32" "$w.f32"
}

nets=()
for rate in 8000 16000; do
  split "$work/c$rate"
  for frame in 10 15 20; do
    name=mfcc_${frame}_$((rate / 1000))k
    feats "$name" mfcc $rate $frame
    train "$name" 39
    nets+=("$name=$work/$name.f32:40:5:2")
  done
done

split "$work/c18656"
va=archive/data/va12.ob
for mode in 0 1; do
  for kind in 20 other; do
    if [ $kind = 20 ]; then sets="13_20_20 13_20_27 13_20_34"; else sets="13_13_13 27_27_27 13_27_27 13_13_27"; fi
    name=va_${mode}_$kind
    : > "$work/$name.train.bin"; : > "$work/$name.valid.bin"
    for s in $sets; do
      feats part va $va ${mode}_$s
      cat "$work/part.train.bin" >> "$work/$name.train.bin"
      cat "$work/part.valid.bin" >> "$work/$name.valid.bin"
    done
    train "$name" 36
    nets+=("$name=$work/$name.f32:37:5:2")
  done
done

# The 25-input net reads the first 24 values of the first filter set's 20-ms vectors.
for part in train valid; do
  $py -c "
import numpy as np, sys
r = np.fromfile(sys.argv[1], dtype='<u2').reshape(-1, 37)
np.hstack([r[:, :24], r[:, 36:]]).astype('<u2').tofile(sys.argv[2])" "$work/va_0_20.$part.bin" "$work/va_3_20.$part.bin"
done
train va_3_20 24
nets+=("va_3_20=$work/va_3_20.f32:25:5:2")

"$build/bin/mkfsdetnets" src/c/fsdet/builtin_nets.inc "${nets[@]}"
echo "wrote src/c/fsdet/builtin_nets.inc"
