#!/usr/bin/env bash
# Writes va12_detector's seeds with write_va12_seeds (built by the fuzz build).
# Run from the repository's top after scripts/fuzz has built.
set -euo pipefail
mkdir -p src/c/voiceactivation/fuzz/seeds/va12_detector
"${FUZZ_BUILD:-build/fuzz}/fuzz/write_va12_seeds" archive/data/va12.ob src/c/voiceactivation/fuzz/seeds/va12_detector
