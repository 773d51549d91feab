#!/bin/sh
# Writes the seeds of sable_text: texts with the markup the extraction knows.
set -e
d=$(dirname "$0")/seeds/sable_text
mkdir -p "$d"
printf 'a <break level="large" type="?"> b. c, d?' > "$d/break"
printf '<emph>a <emph level="strong">b</emph> c</emph> d' > "$d/emph"
printf 'go <pron x-wb="ph o" x-dur="80 120.5" x-pitch="0:100 50:120, 10:90">pho</pron> now.' > "$d/pron"
printf '<sable><sayas mode="date">7/4/1976</sayas> <rate speed="-50%%">a</rate></sable> <break>' > "$d/sable"
printf '<div type="paragraph"><x-wb>x</x-wb><foo a="1">y</div><audio src="s">' > "$d/other"
