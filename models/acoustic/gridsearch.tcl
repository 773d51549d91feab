# The aligner's garbage, cross-model and penalty fields by a grid search over
# validation utterances of the training voices (ids ending in 9 of make_corpus.py's
# training set, never trained on), run by glossaly:
#   glossaly models/acoustic/gridsearch.tcl CORPUS NET.ob PHONELOOP.ob PHONOLOGY.ob OUT.tsv ?MAX?
# Each utterance is aligned as eval.tcl aligns a text (alignment.tcl), under every
# setting; MAX is the most utterances taken (all by default). OUT.tsv gets a line per
# setting: garbage, cross-model, short and long penalty, the utterances aligned and
# the frame agreement in percent (the aligned phone under a frame's centre is the
# labelled one). The last line of standard output is the best setting; the first
# listed wins a tie, so the engine's defaults stand unless something aligns better.
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch

lassign $argv corpus netfile loopfile phonfile out max
if {$max eq ""} { set max 1000000 }
source [file join [file dirname [info script]] alignment.tcl]
loadModels $netfile $loopfile $phonfile

set garbages {15 5 30}
set crossmodels {0 -2.5 -5 -10 2.5}
set shortpens {0.0025 0.0001 0.05 0.4 1.0}
set longpens {0.135 0.01 0.4 1.0}

# The phone under each frame's centre, of {start end phone} rows in ms.
proc underFrames {rows frames} {
  set out {}
  set k 0
  set n [llength $rows]
  for {set t 0} {$t < $frames} {incr t} {
    set c [expr {10 * $t + 8}]
    while {$k < $n - 1 && [lindex $rows $k 1] <= $c} { incr k }
    lappend out [expr {$k < $n ? [lindex $rows $k 2] : ""}]
  }
  return $out
}

set utts {}
set total 0
foreach u [validation $corpus $max] {
  lassign $u ref feats
  set frames [lindex [svec dim $feats] 0]
  incr total $frames
  lappend utts [list [textGrammar $ref] $feats [underFrames $ref $frames]]
}
puts "[llength $utts] utterances, $total frames"

set o [open $out.part w]
puts $o "garbage\tcrossmodel\tshortpen\tlongpen\taligned\tagreement"
set bestScore -1
foreach c $crossmodels {
  set consts {}
  foreach u $utts {
    lassign [lindex $u 0] grammar wlist
    lappend consts [usearch create [list $grammar] $wlist $names $phon $framesize -crossmodel $c \
        -bestknownphonology -fastsearch]
  }
  foreach sp $shortpens {
    foreach lp $longpens {
      foreach g $garbages {
        set hits 0
        set aligned 0
        foreach u $utts k $consts {
          set s [usearch init $k $names -pruning 1.0 -backtrace words+phonemes -beam 500 -shortpen $sp -longpen $lp]
          usearch updatefromifeats $s $net [list $g $g $g] [lindex $u 1]
          set phones [lindex [usearch getbest $s] 3]
          nuke $s
          if {[llength $phones]} { incr aligned }
          foreach a [underFrames $phones [llength [lindex $u 2]]] b [lindex $u 2] { if {$a eq $b} { incr hits } }
        }
        set score [expr {100.0 * $hits / max(1, $total)}]
        puts $o [format "%s\t%s\t%s\t%s\t%d\t%.2f" $g $c $sp $lp $aligned $score]
        if {$score > $bestScore} { set bestScore $score; set best [list $g $c $sp $lp $aligned] }
      }
    }
  }
  foreach k $consts { nuke $k }
}
close $o
file rename -force $out.part $out
puts [format "best: garbage %s crossmodel %s shortpen %s longpen %s (%d aligned) %.2f %%" {*}$best $bestScore]
exit 0
