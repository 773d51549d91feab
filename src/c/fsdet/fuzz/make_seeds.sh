#!/usr/bin/env bash
# Writes fsdet_net's seeds with write_fsdet_seeds (built by the fuzz build).
# Run from the repository's top after scripts/fuzz has built.
set -euo pipefail
mkdir -p src/c/fsdet/fuzz/seeds/fsdet_net
"${FUZZ_BUILD:-build/fuzz}/fuzz/write_fsdet_seeds" src/c/fsdet/fuzz/seeds/fsdet_net
