#!/usr/bin/env bash
# Writes the wire seeds: a login line and the container seeds' serial forms.
# Run from the repository's top.
set -euo pipefail
out=src/sh/pkgs/rtcl/fuzz/seeds/rtcl_wire
mkdir -p "$out"
{ printf 'aB3dE5gH9\n'; cat src/c/container/fuzz/seeds/cntr_serial/raw2.ser; } >"$out/login_two_raw"
printf 'OK\n' >"$out/ok_only"
