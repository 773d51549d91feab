#!/usr/bin/env bash
# Writes the engine wave file seeds with the library's own writers (eng_wave_write_seeds,
# built by the fuzz build), a big-endian .au by sox, and the G.721 seed as the data of
# the library's G.721 WAV. Run from the repository's top after scripts/fuzz has built.
set -euo pipefail
out=src/c/wave/fuzz/seeds/wave_file
mkdir -p "$out" src/c/wave/fuzz/seeds/g721
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${FUZZ_BUILD:-build/fuzz}/fuzz/eng_wave_write_seeds" "$work"
sox -n -r 8000 -c 1 -b 16 -e signed "$work/be.au" synth 0.02 sine 300
for f in "$work"/*; do
  # The wave_file target's first byte: channel 0, no time range.
  { printf '\0'; cat "$f"; } >"$out/$(basename "$f")"
done
tail -c +47 "$work/g721.wav" >src/c/wave/fuzz/seeds/g721/g721.raw
