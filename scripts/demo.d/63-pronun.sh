# Letter-to-sound: the demo's sentence, normalised by the English rules and
# then word by word through the letter-to-sound model glossaly carries
# (apps/lts_en_us_8.8.ob), each word with its pronunciations.
set -euo pipefail
cat > pronun.tcl <<'TCL'
package require Rtcl
package require Textnorm
package require Pronun
set apps [file join [info nameofexecutable] apps]
set f [obfile open [file join $apps tnorm_en_us_v0.3.ob]]
set tn [textnorm init [obfile read $f textnorm]]
obfile close $f
set f [obfile open [file join $apps lts_en_us_8.8.ob]]
set rt [pronun init [obfile read $f pronun]]
obfile close $f
set line {The quick brown fox jumps over the lazy dog.}
puts "text: $line"
foreach token $line {
  foreach word [lindex [textnorm normalize $tn -- $token] 0] {
    puts [format "  %-8s %s" $word [join [pronun get $rt -- $word] " | "]]
  }
}
splashdown
exit 0
TCL
if [ -n "${DISPLAY:-}" ]; then
  "$bin/glossaly" pronun.tcl
else
  xvfb-run -a "$bin/glossaly" pronun.tcl
fi
