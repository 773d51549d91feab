# The byte-coded and collapsed engines against the fast one on held-out speech, run by glossaly:
#   glossaly engines.tcl CORPUS NET.ob PHONELOOP.ob PHONOLOGY.ob
# Each utterance is aligned with its text (as eval.tcl does) by every engine; then all utterances'
# texts become one grammar of alternatives, and each utterance is recognised with it.
# Prints "words W/N" (runs giving the fast engine's words), "within20" and per engine (byte-coded,
# collapsed 1, collapsed 3, collapsed fast 3) its word ends within 20 ms of the fast engine's, and
# "recognised R/U".
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch
lassign $argv corpus netfile loopfile phonfile
source [file join [file dirname [info script]] .. .. .. .. .. models acoustic alignment.tcl]
loadModels $netfile $loopfile $phonfile

proc decode {c feats} {
  global names net garbage shortpen longpen
  set s [usearch init $c $names -pruning 1.0 -beam 500 -shortpen $shortpen -longpen $longpen]
  usearch updatefromifeats $s $net $garbage $feats
  set out {}
  foreach e [lindex [usearch getbest $s] 2] { lappend out [lindex $e 2] [lindex $e 1] }
  nuke $s
  return $out
}

set kinds {fast {-fastsearch} coded {} c1 {-collapsestates 1} c3 {-collapsestates 3} cf3 {-collapsestates 3 -fastsearch}}
set sameWords 0; set runs 0; set near 0; set ends 0
foreach {kind options} $kinds { set close($kind) 0; set total($kind) 0 }
set index [open [file join $corpus index.tsv]]
gets $index
set utts {}
while {[gets $index line] >= 0} {
  set id [lindex [split $line \t] 0]
  set ref [reference [file join $corpus $id.lab]]
  set w [wave read [file join $corpus $id.wav]]
  set w2 [wave sampleconvert $w 8000]
  set feats [imfccdd update $fe $w2 -shortout]
  imfccdd reset $fe
  lassign [textGrammar $ref] grammar wlist
  # The same words under names of this utterance, for the grammar of all texts.
  set body [string range $grammar [string first ( $grammar] [string last ) $grammar]]
  set n [llength $utts]
  lappend utts [list s$n $feats [string map [list w s${n}x] $body] [lmap p $wlist {
    if {[lindex $p 0] eq "*sil"} continue
    list s${n}x[string range [lindex $p 0] 1 end] [lindex $p 1]
  }]]
  foreach {kind options} $kinds {
    set c [usearch create [list $grammar] $wlist $names $phon $framesize -crossmodel $crossmodel -bestknownphonology {*}$options]
    set got($kind) [decode $c $feats]
    nuke $c
  }
  foreach {kind options} [lrange $kinds 2 end] {
    incr runs
    if {[dict keys $got($kind)] eq [dict keys $got(fast)]} { incr sameWords }
    foreach {word end} $got($kind) {word2 end2} $got(fast) {
      if {$word eq "" || $word2 eq ""} continue
      incr ends
      incr total($kind)
      if {abs($end - $end2) <= 20} { incr near; incr close($kind) }
    }
  }
  nuke $w2 $w
}
close $index
# One grammar of every utterance's text as alternatives: each utterance is its own.
set bodies {}
set words {{*sil {. .pau .}}}
foreach u $utts {
  lappend bodies [lindex $u 2]
  set words [concat $words [lindex $u 3]]
}
set all "demo=*sil%% ([join $bodies { | }]) *sil%%;"
set right 0
foreach {kind options} {fast {-fastsearch} coded {}} {
  set c [usearch create [list $all] $words $names $phon $framesize -crossmodel $crossmodel -bestknownphonology {*}$options]
  foreach u $utts {
    set id [lindex $u 0]
    set heard [lsort -unique [lmap {word end} [decode $c [lindex $u 1]] { regsub {x[0-9]+$} $word {} }]]
    if {$heard eq [list $id] || $heard eq [list {} $id]} { incr right }
  }
  nuke $c
}
puts "words $sameWords/$runs"
puts "within20 [join [lmap {kind options} [lrange $kinds 2 end] { set x "$close($kind)/$total($kind)" }]]"
puts "recognised $right/[expr {2 * [llength $utts]}]"
exit 0
