#!/bin/sh
# Makes the English pronunciation model from Debian's data, run by hand:
#   models/pronun_en/make_pronun_en.sh <glossaly>
# Writes words.tsv, chunks.tsv and durations.tsv beside this script, then
# pronun_en_us.ob from them. Intermediate files go to $PRONUN_EN_WORK
# (default /tmp/pronun_en_work).
set -eu
if [ -z "${PRONUN_EN_UNDER_X:-}" ]; then
  PRONUN_EN_UNDER_X=1 exec xvfb-run -a "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
glossaly=$1
work=${PRONUN_EN_WORK:-${TMPDIR:-/tmp}/pronun_en_work}
fortunes=/usr/share/games/fortunes
mkdir -p "$work"

/usr/bin/python3 "$here/lexicon.py" /usr/share/festival/dicts/cmu/cmudict-0.4.out "$here/../lts/cmu_symbols.tsv" \
  /usr/share/dict/american-english "$work"
cp "$work/words.tsv" "$here/words.tsv"
"$glossaly" "$here/../lts/align.tcl" "$work/all.tcl" "$work/aligned.tcl" 2>"$work/align.log"
/usr/bin/python3 "$here/chunks.py" "$work/aligned.tcl" "$here/chunks.tsv"
/usr/bin/python3 "$here/durations.py" "$here/../phoneset/festival.tsv" "$here/durations.tsv" 500 \
  "$fortunes/fortunes" "$fortunes/literature" "$fortunes/riddles"
"$glossaly" "$here/make_pronun_en.tcl" "$here/pronun_en_us.ob"
