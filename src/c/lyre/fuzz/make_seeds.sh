#!/usr/bin/env bash
# Writes the seeds: the shipped class file, a colormap of eight lines with a short line and
# values outside [0, 1], and a label file as `label write` writes it (both label kinds).
# Run from the repository's top.
set -euo pipefail
seeds=src/c/lyre/fuzz/seeds
cp archive/pkg/lyre_1.0/labelclasses.dat "$seeds/label_classes/"
printf '1 0 0\n1 0.5 0\n1 1\n1 1 0\n0 1 0\n0 1 1\n0 0 2\n1 0 -1\n0 0 0\n' > "$seeds/colormap/eight.map"
printf '2DLABELV1.0\nSPECDATA/nasals/f01.wav\n1000.000000\nLABEL 1 bl^P 10-15 2-4\nLCS 10-11 2-3\nLCS 12-13 2-4\nLC 14 3-3\nLRS 2-3 1-1\nLABEL 4 h$A_r+v 0-1 -1--1\nLC 0 1-4\n' \
  > "$seeds/label_file/two.lab"
