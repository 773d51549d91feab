# The demo's speech in a waveform view over a time ruler, with a selected
# region and the mark set; the window's screenshot is kept as build/demo/lyre.xwd.
set -euo pipefail
cat > lyre.tcl <<'TCL'
package require Wave
package require Lyre
set w [wave read sample.wav]
set length [wave info -time $w]
wm geometry . +0+0
lwave .w $w -fittowindow 1 -width 800 -height 150 -zeroline 1
lscale .s $length -fittowindow 1 -width 800
pack .w .s
update
set from [expr {$length / 4}]; set to [expr {$length / 2}]
.w region $from $to
.w mark m [expr {$length * 0.6}]
.s mark m [expr {$length * 0.6}]
update
puts [format "lyre: %.0f ms shown at %.2f ms per pixel; region %.0f-%.0f ms; mark at %.0f ms" \
    $length [expr {[.w pixtomsec 1] - [.w pixtomsec 0]}] $from $to [.w mark]]
exec xwd -silent -id [winfo id .] -out $::env(out)/lyre.xwd.part
file rename -force $::env(out)/lyre.xwd.part $::env(out)/lyre.xwd
splashdown
exit 0
TCL
if [ -n "${DISPLAY:-}" ]; then
  out="$out" "$bin/glossaly" lyre.tcl
else
  out="$out" xvfb-run -a "$bin/glossaly" lyre.tcl
fi
echo "screenshot: $out/lyre.xwd ($(stat -c %s "$out/lyre.xwd") bytes)"
