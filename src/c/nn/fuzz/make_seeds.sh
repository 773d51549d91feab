#!/usr/bin/env bash
# Writes nn_records' seeds with nn_write_seeds (built by the fuzz build).
# Run from the repository's top after scripts/fuzz has built.
set -euo pipefail
mkdir -p src/c/nn/fuzz/seeds/nn_records
"${FUZZ_BUILD:-build/fuzz}/fuzz/nn_write_seeds" src/c/nn/fuzz/seeds/nn_records
