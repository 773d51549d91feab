#!/usr/bin/env bash
# Writes the seeds of modflash_hex with srec_cat: one page at the data area,
# and data on both sides of a 64 KB boundary (04 records). Run from the
# repository's top.
set -euo pipefail
out=tools/modflash/fuzz/seeds/modflash_hex
mkdir -p "$out"
srec_cat -generate 0x2C000 0x2C030 -repeat-string custom -o "$out/page.hex" -intel -line-length=43
srec_cat -generate 0x2FFF0 0x30010 -repeat-data 1 2 3 -o "$out/boundary.hex" -intel -line-length=43
