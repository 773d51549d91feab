#!/usr/bin/env bash
# Writes the seeds of built_header: the headers the built custpack writes for a
# sound table and for a sound table with a grammar, from modules the built
# asmolder assembles. Usage: make_seeds.sh BIN_FOLDER (build/rel/bin); run from
# the repository's top.
set -euo pipefail
bin=$(realpath "$1")
out=$PWD/ziruvavor/core/fuzz/seeds/built_header
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QUENLAR_MACHINE_REGISTRY=$work/machine.ini  # custpack finds its tools beside itself
module() { printf '    .PUBLIC %s\n    .RSEG Seg%s, const\n%s:\n    .dcb %s\n.end\n' "$1" "$1" "$1" "$2" >"$3.mca"; }
module SNDTBL_DEMO '2, 0, 11h, 22h' demo
module gsearch_comm_leds '0C1h' comm
module nn_leds '0E1h, 0E2h' net
printf 'extern far cdata SNDTBL_DEMO;\n#define SND_hello   0\n#define SND_bye     1\n' >demo.h
printf 'extern far cdata nn_leds;\nextern far cdata gsearch_comm_leds;\n#define G_comm_leds_nota\t(5)\n#define G_comm_leds_ON\t(1)\n' >comm.h
"$bin/asmolder" demo.mca comm.mca net.mca >/dev/null
printf -- '-o "%s"\n"%s"\n"%s"\n' "$work/sound" "$work/demo.h" "$work/demo.mco" >sound.rsp
printf -- '-o "%s"\n"%s"\n"%s"\n"%s"\n"%s"\n"%s"\n' "$work/both" "$work/demo.h" "$work/comm.h" \
  "$work/demo.mco" "$work/comm.mco" "$work/net.mco" >both.rsp
"$bin/custpack" @sound.rsp >/dev/null
"$bin/custpack" @both.rsp >/dev/null
cp sound.h "$out/sound.h"
cp both.h "$out/grammar.h"

# A combined-model project as another machine wrote it, and output of the
# configurator's tools: modflash's progress overwriting itself, CR LF ends,
# and a Latin-1 byte (the first byte of a tool_output input chooses its pieces).
cd "$out/.."
mkdir -p combined_project tool_output
printf 'C:\\work\\Leds.kelvane\r\n\n  /home/u/grammars/doors.kelvane  \nrobot.v2.kelvane\n' >combined_project/robot.amc
printf '\x05Connecting to /dev/ttyS0...\nWriting 0%%\rWriting 40%%\rWriting 100%%\r\nVerifying...\nDone.\n' >tool_output/modflash.txt
printf '\x2aBuilding...\r\nError: cannot open caf\xe9.h\r\n\xc3\xa9t\xc3\xa9' >tool_output/custpack.txt
