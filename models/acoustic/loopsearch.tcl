# The phone loop's compile settings (its cross-model weight, the per-phone penalty a path pays for
# every phone it enters, and whether the unit durations come from the duration model) by a grid
# search over validation utterances of the training voices (ids ending in 9 of make_corpus.py's
# training set, never trained on), run by glossaly:
#   glossaly models/acoustic/loopsearch.tcl CORPUS NET.ob PHONOLOGY.ob DURMODEL.ob LOOP.txt OUT.tsv
# LOOP.txt is `mkphoneloop --grammar NET.ob`. Each utterance is decoded as eval.tcl decodes it
# through the loop; OUT.tsv gets a line per setting with the phone error rate after folding onto
# festival's phones and its parts. The last line of standard output is the best setting; the
# first listed wins a tie, so the net file's cross-model weight and the descriptor's durations
# stand unless something decodes better.
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch

lassign $argv corpus netfile phonfile durfile looptxt out
source [file join [file dirname [info script]] alignment.tcl]
# The archive's loop is not read here: every setting compiles its own.
loadModels $netfile "" $phonfile
set f [open $looptxt]
lassign [read $f] grammar words
close $f
set durmodel [field $durfile durmodel]

set crossmodels [list $crossmodel]
foreach c {0 -1 -2 -3 -4 -5 -6 -8} { if {$c != $crossmodel} { lappend crossmodels $c } }

set utts {}
foreach u [validation $corpus] {
  lassign $u ref feats
  lappend utts [list $feats [folded [lmap r $ref { if {[lindex $r 2] eq ".pau"} continue; lindex $r 2 }]]]
}
puts "[llength $utts] utterances"

set o [open $out.part w]
puts $o "crossmodel\tdurations\tdecoded\tS\tD\tI\tN\tPER"
set bestScore ""
foreach dur {descriptor durmodel} {
  foreach c $crossmodels {
    set opts [expr {$dur eq "durmodel" ? [list -durmodel $durmodel] : {}}]
    set k [usearch create [list $grammar] $words $names $phon $framesize -crossmodel $c \
        -bestknownphonology -fastsearch {*}$opts]
    set S 0; set D 0; set I 0; set N 0; set decoded 0
    foreach u $utts {
      lassign $u feats rf
      set result [align loop {} $feats $k]
      set hyp [lmap p [lindex $result 3] { if {[lindex $p 2] eq ".pau"} continue; lindex $p 2 }]
      if {[llength $hyp]} { incr decoded }
      lassign [match $rf [folded $hyp]] pairs s d i
      incr S $s; incr D $d; incr I $i; incr N [llength $rf]
    }
    nuke $k
    set score [expr {100.0 * ($S + $D + $I) / max(1, $N)}]
    puts $o [format "%s\t%s\t%d\t%d\t%d\t%d\t%d\t%.2f" $c $dur $decoded $S $D $I $N $score]
    if {$bestScore eq "" || $score < $bestScore} { set bestScore $score; set best [list $c $dur $decoded] }
  }
}
close $o
file rename -force $out.part $out
puts [format "best: crossmodel %s durations %s (%d decoded) %.2f %%" {*}$best $bestScore]
exit 0
