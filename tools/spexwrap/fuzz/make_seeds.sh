#!/usr/bin/env bash
# Writes the Ogg/Speex seeds: a fifth of a second of sine at 8 and 16 kHz through
# Debian's speexenc, as spexwrap's tests make theirs. Run from the repository's top.
set -euo pipefail
out=tools/spexwrap/fuzz/seeds/ogg_speex
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for rate in 8000 16000; do
  sox -n -r $rate -c 1 -b 16 "$work/s$rate.wav" synth 0.2 sine 440 vol 0.5
  speexenc --quiet "$work/s$rate.wav" "$out/sine$rate.spx"
done
