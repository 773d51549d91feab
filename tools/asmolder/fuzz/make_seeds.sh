#!/usr/bin/env bash
# Writes the seeds of the .mca, .mco and Intel HEX targets from sources of asmolder's tests,
# assembled by the built asmolder and linked by the built imagesmith.
# Usage: make_seeds.sh BIN_FOLDER (build/rel/bin); run from the repository's top.
set -euo pipefail
bin=$(realpath "$1")
src=tools/asmolder/fuzz/seeds/mca_source
mco=tools/imagesmith/fuzz/seeds/mco_module
hex=tools/imagesmith/fuzz/seeds/intel_hex
mkdir -p "$src" "$mco" "$hex"
printf '%s\n' '; one constant segment' '	.PUBLIC  TAB' '	.RSEG SEG_A, const' 'TAB .DCW 1, 2' \
  '	.db1 .HIGH EXT + 5' '	.EXTRN (const) EXT' '	.DB2 TAB + 10' "	.LNKCMD '-S CONST(SEG_A<1FFFFH)'" \
  ' .end' >"$src/seg.mca"
printf '%s\n' ' .RSEG S, const' ' .IF .DEFINED LATER' ' .db1 99' ' .ELSE' ' .db1 1' '   .IF 0' \
  'SKIPPED: .db1 98' '   .ENDIF' ' .ENDIF' 'N = 3' ' .REPT N - 1' ' .db1 N' ' .ENDMAC' 'LATER: .db4 N * 2 + 7 - 1' \
  ' .end' >"$src/blocks.mca"
printf '%s\n' ' .LMODULE lib' ' .RSEG D, data' ' .ORG 100001h' 'FAR: .db2 1' ' .RSEG C, CODE' \
  ' .PUBLIC L0' 'L0 .DCL 1' ' .EXTRNW (const) X0' ' .DB2 X0' ' .DS 4' ' .TYPE L0(.UINT)' ' .END' >"$src/types.mca"
printf '%s\n' ' .ASEG A, const' ' .ORG 200h' 'T: .DCB 1, 0' ' .db1 .LOW T, .HIGH T' ' .end' >"$src/aseg.mca"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src"/*.mca "$work"
(cd "$work" && "$bin/asmolder" seg.mca blocks.mca aseg.mca types.mca >/dev/null)
cp "$work"/*.mco "$mco/"
(cd "$work" && "$bin/imagesmith" -r aseg.mco -r blocks.mco -p 300h -c 5 -H image.hex >/dev/null)
cp "$work/image.hex" "$hex/"
