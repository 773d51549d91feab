# The face widget in glossaly: RESULTS WIDTH HEIGHT FRAMES SECONDS LOADER. Writes the
# microseconds from creation to the first frame and the frames per second
# of show on the face morphing between vis_A and vis_u_x, over at least FRAMES
# frames and SECONDS seconds.
package require Morph
package require Rtcl
lassign $argv results width height frames seconds loader
wm geometry . +0+0
# The first frame is drawn (and swapped) when the widget's first display returns: the
# moment the Togl reference takes in its display command.
proc firstDrawn {command code result op} {
    if {[lindex $command 1] eq "firstDisplay" && ![info exists ::shown]} {set ::shown [clock microseconds]}
}
# From an idle application: what start-up left queued (glossaly's hidden console has a
# score of windows' events) is not the widget's creation.
update
set t0 [clock microseconds]
Morph create .face -width $width -height $height
trace add execution .face leave firstDrawn
pack .face -expand 1 -fill both
vwait ::shown
set first [expr {$::shown - $t0}]
trace remove execution .face leave firstDrawn

set model [file join $env(MARVISH_PREFIX) apps face.fob]
source $loader
.face setObject $face
.face activateScene $scene {7.5 .6667 2 50}
update
set keys {}
for {set t 0} {$t <= 60000} {incr t 600} {lappend keys [list $t 0] [list [expr {$t + 300}] 100]}
Morph addtrack $face vis_A $keys
Morph addtrack -offset 150 $face vis_u_x $keys
.face select
Morph show $scene 0
set t1 [clock microseconds]
set end [expr {$t1 + round($seconds * 1e6)}]
set t $t1
for {set i 0} {$i < $frames || $t < $end} {incr i} {
    # 25 frames a second of the tracks' minute, round and round
    Morph show $scene [expr {$i * 40 % 60000}]
    set t [clock microseconds]
}
set fps [expr {$i * 1e6 / ($t - $t1)}]
set out [open $results w]
puts $out "$first $fps [lindex [Morph sceneinfo -viewport $scene] 1]"
close $out
exit 0
