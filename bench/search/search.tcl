# Recognition of spoken phrases over a grammar of phrases, for bench_search:
#   glossaly search.tcl MODE NET.ob PHONELOOP.ob PHONOLOGY.ob WORDS PHRASES WAVLIST ?load?
# MODE coded: each wave's features (the front end runs first, for all waves) through the net and the
# byte-coded engine over the phrases as alternatives (pruning 0.05); cflat: the same with the
# collapsed fast engine (createlist -collapsestates 3, the same pruning); astar: the N-best search over a loop of
# twenty words on the first wave, printing the milliseconds of its getbest. With "load", only the
# models, words, the mode's network and the features are made; with a number, the features are
# decoded that many times (the words printed once).
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch
lassign $argv mode netfile loopfile phonfile wordsfile phrasesfile wavlist stage
source [file join [file dirname [info script]] .. .. models acoustic alignment.tcl]
loadModels $netfile $loopfile $phonfile
set in [open $wordsfile]
set words "{*sil {. .pau .}} [read $in]"
close $in
set in [open $phrasesfile]
set phrases [split [string trim [read $in]] \n]
close $in
set in [open $wavlist]
set wavs [split [string trim [read $in]] \n]
close $in
if {$mode eq "coded"} {
  set coded [usearch create "g=*sil%% ([join $phrases { | }]) *sil%%;" $words $names $phon 10.0 -crossmodel $crossmodel]
} elseif {$mode eq "cflat"} {
  set cflat [usearch createlist $phrases $words $names $phon 10.0 -crossmodel $crossmodel -collapsestates 3 -optionalfinalsilence]
}
# The front end runs before any decoding: what a pass costs is the net and the search alone.
set allfeats {}
foreach file $wavs {
  set w [wave read $file]
  set w2 [wave sampleconvert $w 8000]
  lappend allfeats [imfccdd update $fe $w2 -shortout]
  imfccdd reset $fe
  nuke $w2 $w
}
if {$stage eq "load"} { exit 0 }
proc decode {s feats} {
  global net garbage
  usearch updatefromifeats $s $net $garbage $feats
  set words {}
  foreach e [lindex [usearch getbest $s] 2] { lappend words [lindex $e 2] }
  usearch reset $s
  return $words
}
if {$mode in {coded cflat}} {
  set s [usearch init [set $mode] $names -pruning 0.05 -beam 500 -shortpen $shortpen -longpen $longpen]
  set passes [expr {[string is integer -strict $stage] ? $stage : 1}]
  for {set pass 0} {$pass < $passes} {incr pass} {
    foreach feats $allfeats {
      set heard [decode $s $feats]
      if {$pass == 0} { puts $heard }
    }
  }
} elseif {$mode eq "astar"} {
  set twenty [lrange [lsort -unique [join $phrases]] 0 19]
  set loop "g=*sil%% <([join $twenty { | }])> *sil%%;"
  lassign [usearch create $loop $words $names $phon 10.0 -crossmodel $crossmodel -fastsearch -astar] c graph
  set s [usearch init $c $names -astargraph $graph -beam 200 -shortpen $shortpen -longpen $longpen]
  usearch updatefromifeats $s $net $garbage [lindex $allfeats 0]
  set us [lindex [time {set best [usearch getbest $s]}] 0]
  puts stderr "astar [format %.3f [expr {$us / 1000.0}]] ms [llength [lindex $best 2]] words"
}
exit 0
