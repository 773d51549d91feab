# The aligner's work over a held-out corpus, for bench_align:
#   glossaly align.tcl MODE CORPUS NET.ob PHONELOOP.ob PHONOLOGY.ob
# MODE load: the models only; frontnet: the front end and the net over every utterance; text: whole
# forced alignment of each utterance (rate conversion, front end, grammar, search, getbest); loop:
# decoding each through the phone loop.
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch
lassign $argv mode corpus netfile loopfile phonfile
source [file join [file dirname [info script]] .. .. models acoustic alignment.tcl]
loadModels $netfile $loopfile $phonfile
set index [open [file join $corpus index.tsv]]
gets $index
while {$mode ne "load" && [gets $index line] >= 0} {
  set id [lindex [split $line \t] 0]
  set ref [reference [file join $corpus $id.lab]]
  set w [wave read [file join $corpus $id.wav]]
  set w2 [wave sampleconvert $w 8000]
  set feats [imfccdd update $fe $w2 -shortout]
  if {$mode eq "frontnet"} {
    nuke [nn cx $net $feats]
  } else {
    align $mode $ref $feats
  }
  nuke $feats $w2 $w
  imfccdd reset $fe
}
close $index
exit 0
