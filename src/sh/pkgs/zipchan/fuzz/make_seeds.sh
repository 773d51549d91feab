#!/usr/bin/env bash
# Writes the zip seeds with Debian's zip: a stored and a deflated archive with a folder.
# Run from the repository's top.
set -euo pipefail
out=$PWD/src/sh/pkgs/zipchan/fuzz/seeds/zip_archive
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir lib
printf 'puts hello\n' >start.tcl
printf 'package ifneeded X 1.0 {}\n%.0s' 1 2 3 4 5 6 >lib/pkgIndex.tcl
TZ=UTC touch -d 2000-01-01 start.tcl lib lib/pkgIndex.tcl
zip -q -X -0 "$out/stored.zip" start.tcl
zip -q -X -9 -r "$out/deflated.zip" start.tcl lib
