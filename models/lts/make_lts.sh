#!/bin/sh
# Makes the letter-to-sound model from Debian's festlex-cmu lexicon, run by hand:
#   models/lts/make_lts.sh <glossaly> [jobs] [maxsz]
# Writes lts_rules.tcl, lts_rewrite.tcl and lts_exceptions.txt beside this
# script and archive/apps/lts_en_us_8.8.ob. Training runs one process per
# grapheme, jobs at a time (default 6); the merge takes them in grapheme
# order, so the output does not depend on which ends first. Intermediate
# files go to $LTS_WORK (default /tmp/lts_work).
set -eu
# Every glossaly run shares one virtual X server.
if [ -z "${LTS_UNDER_X:-}" ]; then
  LTS_UNDER_X=1 exec xvfb-run -a "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
glossaly=$1
jobs=${2:-6}
maxsz=${3:-8}
lexicon=/usr/share/festival/dicts/cmu/cmudict-0.4.out
words=/usr/share/dict/american-english
work=${LTS_WORK:-${TMPDIR:-/tmp}/lts_work}
version=$(dpkg-query -W -f='${Version}' festlex-cmu)

mkdir -p "$work/rules"

/usr/bin/python3 "$here/prepare.py" "$lexicon" "$here/cmu_symbols.tsv" "$words" "$work"
/usr/bin/python3 "$here/make_rewrite.py" "$work/onsets.txt" "$here/lts_rewrite.tcl"
"$glossaly" "$here/align.tcl" "$work/train.tcl" "$work/aligned.tcl" 2>"$work/align.log"

seq -w 0 27 | xargs -P "$jobs" -I{} sh -c '"$1" "$2" "$3" "$4" "$5" "$6" 2>"$6.log"' sh \
  "$glossaly" "$here/train.tcl" "$work/aligned.tcl" {} "$maxsz" "$work/rules/{}.tcl"

{
  echo "# Trained by make_lts.sh from festlex-cmu $version (cmudict-0.4), traing2p -maxsz $maxsz; do not edit."
  echo "set lts_rules {"
  for i in $(seq -w 0 27); do cat "$work/rules/$i.tcl"; done
  echo "}"
} >"$here/lts_rules.tcl"

"$glossaly" "$here/exceptions.tcl" "$here/lts_rules.tcl" "$here/lts_rewrite.tcl" "$work/entries.txt" \
  "$here/lts_exceptions.txt"
"$glossaly" "$here/assemble.tcl" "$here/lts_rules.tcl" "$here/lts_rewrite.tcl" "$here/lts_exceptions.txt" \
  "$here/../phonology/en_us.tcl" "$here/../../archive/apps/lts_en_us_8.8.ob"
