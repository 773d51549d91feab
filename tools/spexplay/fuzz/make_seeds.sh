#!/usr/bin/env bash
# Writes the Speex-path stream seeds: a tenth of a second of sine through Debian's speexenc
# and the built spexwrap, as a .qzb (first byte 0) and a .s source (first byte 1).
# Run from the repository's top: tools/spexplay/fuzz/make_seeds.sh build/rel/bin/spexwrap
set -euo pipefail
spexwrap=$(realpath "${1:?spexwrap}")
out=$PWD/tools/spexplay/fuzz/seeds/qzp_stream
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 16000 -c 1 -b 16 s.wav synth 0.1 sine 440 vol 0.5
speexenc --quiet -w s.wav s.spx
"$spexwrap" -i s.spx -o s.qzb >/dev/null
"$spexwrap" -i s.spx -o s.s >/dev/null
{ printf '\0'; cat s.qzb; } >"$out/s.qzb"
{ printf '\1'; cat s.s; } >"$out/s.s"
