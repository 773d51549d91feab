#!/usr/bin/env bash
# Writes usearch_flat's and usearch_coded's seeds with write_flat_seeds (built by the fuzz build).
# Run from the repository's top after scripts/fuzz has built.
set -euo pipefail
mkdir -p src/c/grammar2/fuzz/seeds/usearch_flat src/c/grammar2/fuzz/seeds/usearch_coded
"${FUZZ_BUILD:-build/fuzz}/fuzz/write_flat_seeds" src/c/grammar2/fuzz/seeds/usearch_flat \
  src/c/grammar2/fuzz/seeds/usearch_coded
