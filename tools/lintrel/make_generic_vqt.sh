#!/usr/bin/env bash
# Makes generic.vqt: speech from espeak-ng (the sentences of vqt_corpus.txt, in
# several voices, pitches and speeds), converted to 8 kHz by sox without dither,
# then trained by gen_vqt. Run by hand after building gen_vqt:
#   tools/lintrel/make_generic_vqt.sh build/rel/tools/lintrel/gen_vqt tools/lintrel/generic.vqt
# The build never runs it: synthesised speech changes between espeak-ng versions.
set -euo pipefail
gen=$(realpath "$1")
out=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

voices=("en -p 50 -s 160" "en-us -p 40 -s 150" "en+m1 -p 30 -s 140" "en+m3 -p 45 -s 175"
        "en+m5 -p 60 -s 130" "en+m7 -p 25 -s 165" "en+f1 -p 55 -s 155" "en+f2 -p 70 -s 145"
        "en+f3 -p 65 -s 180" "en+f4 -p 80 -s 135" "en-us+m2 -p 35 -s 170" "en-us+f5 -p 60 -s 160")
wavs=()
v=0
for voice in "${voices[@]}"; do
  read -r -a opts <<<"$voice"
  n=0
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    name=$(printf 'v%02d_%03d' "$v" "$n")
    espeak-ng -v "${opts[0]}" "${opts[@]:1}" -w "$work/$name.22k.wav" "$line"
    sox -D "$work/$name.22k.wav" -r 8000 -c 1 -b 16 "$work/$name.wav"
    rm "$work/$name.22k.wav"
    wavs+=("$name.wav")
    n=$((n + 1))
  done <"$here/vqt_corpus.txt"
  v=$((v + 1))
done

{
  echo "generic.vqt: QZL line spectral frequency codebooks of this tool set"
  echo "made by tools/lintrel/make_generic_vqt.sh with gen_vqt from the sentences of vqt_corpus.txt"
  echo "voices: ${voices[*]}"
  echo "speech by $(espeak-ng --version | sed "s/ *Data at.*//")"
} >"$work/header.txt"
(cd "$work" && "$gen" "$out" header.txt "${wavs[@]}")
