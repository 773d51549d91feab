# Text normalisation: a line of awkward tokens through the English rules that
# glossaly carries (apps/tnorm_en_us_v0.3.ob), each with the stages of the rules that changed it (from -history).
set -euo pipefail
cat > textnorm.tcl <<'TCL'
package require Rtcl
package require Textnorm
set f [obfile open [file join [info nameofexecutable] apps tnorm_en_us_v0.3.ob]]
set rt [textnorm init [obfile read $f textnorm]]
obfile close $f
set line {Dr. Smith paid $3.50 on 7/4/1976 at 3:05pm, the 21st of 1,000 U.S.A. guests (50%) walked 5km, see www.example.com}
puts "text: $line"
foreach word $line {
  lassign [textnorm normalize -history $rt -- $word] words history
  set stages {}
  foreach name $history {
    set stage [regsub -- {-[0-9]+$} $name {}]
    if {$stage ni $stages} { lappend stages $stage }
  }
  puts [format "  %-16s -> %-36s %s" $word "\"$words\"" $stages]
}
splashdown
exit 0
TCL
if [ -n "${DISPLAY:-}" ]; then
  "$bin/glossaly" textnorm.tcl
else
  xvfb-run -a "$bin/glossaly" textnorm.tcl
fi
