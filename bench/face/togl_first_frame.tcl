# A plain Togl widget in wish: microseconds from creation to its first frame.
package require Togl
proc shown {w} {
    $w swapbuffers
    set ::shown [clock microseconds]
}
# From an idle application, as the face's script starts.
update
set t0 [clock microseconds]
togl .t -width [lindex $argv 1] -height [lindex $argv 2] -rgba 1 -double 1 -depth 1 -displaycommand shown
pack .t
vwait ::shown
set f [open [lindex $argv 0] w]
puts $f [expr {$::shown - $t0}]
close $f
exit 0
