#!/usr/bin/env bash
# Writes the QZ (six and twelve pulses) and QZW stream seeds with the built quadrel and pulvex on short tones.
# Usage: make_seeds.sh BIN_FOLDER (build/rel/bin); run from the repository's top.
set -euo pipefail
bin=$(realpath "$1")
top=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 8000 -c 1 -b 16 -e signed in.raw synth 0.15 sine 300:900 vol 0.5
sox -n -r 16000 -c 1 -b 16 s.wav synth 0.1 sine 500 vol 0.5
"$bin/quadrel" in.raw o.mca >/dev/null
"$bin/pulvex" -i s.wav -o a.mca >/dev/null
cp o.mca "$top/tools/quadrel/fuzz/seeds/qz_source/sweep.mca"
# Twelve pulses: a mode command that other commands share.
"$bin/quadrel" -h12 in.raw o12.mca >/dev/null
cp o12.mca "$top/tools/quadrel/fuzz/seeds/qz_source/sweep_h12.mca"
# The qzw_stream target's first byte: 0, a .mca source.
{ printf '\0'; cat a.mca; } >"$top/tools/pulvex/fuzz/seeds/qzw_stream/tone16k.mca"
