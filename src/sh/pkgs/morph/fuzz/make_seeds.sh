#!/usr/bin/env bash
# Writes the JPEG seeds with Debian's cjpeg from small images made here: baseline RGB,
# grey, progressive, restart markers, 2x2 subsampling. Run from the repository's top.
set -euo pipefail
out=src/sh/pkgs/morph/fuzz/seeds/morph_jpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import sys
d = sys.argv[1]
w, h = 12, 10
rgb = bytes(v for y in range(h) for x in range(w) for v in ((x * 21) & 255, (y * 25) & 255, ((x + y) * 11) & 255))
open(d + "/rgb.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
grey = bytes(((x * y * 7) & 255) for y in range(h) for x in range(w))
open(d + "/grey.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + grey)
PY
mkdir -p "$out"
cjpeg -quality 90 -outfile "$out/rgb.jpg" "$work/rgb.ppm"
cjpeg -quality 75 -grayscale -outfile "$out/grey.jpg" "$work/grey.pgm"
cjpeg -quality 80 -progressive -outfile "$out/progressive.jpg" "$work/rgb.ppm"
cjpeg -quality 60 -restart 1B -sample 2x2 -optimize -outfile "$out/restart.jpg" "$work/rgb.ppm"
