#!/usr/bin/env bash
# Writes the PCM stream seeds: a short sine through the built rawpak, 4-bit, 8-bit linear
# and u-law, in every carrier; each seed is the carrier's number (first byte) and the file.
# Run from the repository's top: tools/rawpak/fuzz/make_seeds.sh build/rel/bin/rawpak
set -euo pipefail
rawpak=$(realpath "${1:?rawpak}")
out=$PWD/tools/rawpak/fuzz/seeds/pcm_stream
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 8000 -c 1 -b 16 p.wav synth 0.06 sine 300 vol 0.5
n=0
for coding in "-c 4" "-c 8" "-c 8 -u"; do
  n=$((n + 1))
  for carrier in qzb:0 mca:1 s:2 c:3; do
    ext=${carrier%:*}
    # shellcheck disable=SC2086
    "$rawpak" -i p.wav -o "p$n.$ext" $coding >/dev/null
    { printf "\\$(printf %03o "${carrier#*:}")"; cat "p$n.$ext"; } >"$out/p$n.$ext"
  done
done
