#!/usr/bin/env bash
# Writes the container seeds with eng_container_write_seeds (built by the fuzz build).
# Run from the repository's top after scripts/fuzz has built.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${FUZZ_BUILD:-build/fuzz}/fuzz/eng_container_write_seeds" "$work"
mkdir -p src/c/container/fuzz/seeds/cntr_serial src/c/container/fuzz/seeds/object_file
cp "$work/raw2.ser" src/c/container/fuzz/seeds/cntr_serial/
cp "$work/raw.ob" src/c/container/fuzz/seeds/object_file/
# Definition files: some of those the build generates, from plain records to ones with
# sub-records.
defs="${FUZZ_BUILD:-build/fuzz}/archive-generated/containers"
mkdir -p src/c/container/fuzz/seeds/cntr_definition
for d in feature/mfcc feature/feature morph/scene morph/object wave arrayS2D mfccdd/constant rtcl_result objfile; do
  cp "$defs/$d" "src/c/container/fuzz/seeds/cntr_definition/${d//\//_}"
done
