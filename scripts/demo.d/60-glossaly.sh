# The speech engine's shell starts from the archive appended to its executable
# and runs a script (under a virtual X server when there is no display).
set -euo pipefail
cat > engine.tcl <<'TCL'
set root [info nameofexecutable]
puts "glossaly runs from its own archive: [file isdirectory $root]"
puts "archive holds: [lsort [glob -tails -directory $root *]]"
puts "Tcl library: [string range $tcl_library [string length $root] end] (Tcl [info patchlevel], Tk [package require Tk])"
puts "engine packages: [join [lmap e [lreverse [info loaded]] {lindex $e 1}]]"
splashdown
exit 0
TCL
if [ -n "${DISPLAY:-}" ]; then
  "$bin/glossaly" engine.tcl
else
  xvfb-run -a "$bin/glossaly" engine.tcl
fi
