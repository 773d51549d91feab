# The inspection, export, word-model and net-pruning commands on the shipped models, run by glossaly:
#   glossaly inspect.tcl CORPUS NET.ob PHONELOOP.ob PHONOLOGY.ob OUT
# Prints "ok NAME" or "FAIL NAME: detail" per check, and "info KIND KEY=VALUE" lines of three
# constants for the caller, which compiles the C dumps written to OUT (fast.h, coded.h, cflat.h) and reads OUT/fast.bin
# (javadump) with an outside reader. OUT/whole and OUT/cut are graph files the caller wrote.
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch
package require Pronun
lassign $argv corpus netfile loopfile phonfile out
source [file join [file dirname [info script]] .. .. .. .. .. models acoustic alignment.tcl]
loadModels $netfile $loopfile $phonfile

proc check {name ok {detail ""}} {
  if {$ok} { puts "ok $name" } else { puts "FAIL $name: $detail" }
}
proc up {a b} { expr {$b > 0 ? ($a + $b - 1) / $b : 0} }
proc create {grammar wlist options {desc ""}} {
  global names phon framesize crossmodel
  if {$desc eq ""} { set desc $names }
  usearch create [list $grammar] $wlist $desc $phon $framesize -crossmodel $crossmodel -bestknownphonology {*}$options
}
proc decode {c feats {desc ""} {nnet ""}} {
  global names net garbage shortpen longpen
  if {$desc eq ""} { set desc $names }
  if {$nnet eq ""} { set nnet $net }
  set s [usearch init $c $desc -pruning 1.0 -beam 500 -backtrace words+phonemes -shortpen $shortpen -longpen $longpen]
  usearch updatefromifeats $s $nnet $garbage $feats
  set best [usearch getbest $s]
  nuke $s
  return $best
}
proc words {best} { lmap e [lindex $best 2] { lindex $e 2 } }

# The utterances: features and the grammar of each text.
set index [open [file join $corpus index.tsv]]
gets $index
set utts {}
while {[gets $index line] >= 0} {
  set id [lindex [split $line \t] 0]
  set w [wave read [file join $corpus $id.wav]]
  set w2 [wave sampleconvert $w 8000]
  set feats [imfccdd update $fe $w2 -shortout]
  imfccdd reset $fe
  nuke $w2 $w
  lappend utts [list $id $feats {*}[textGrammar [reference [file join $corpus $id.lab]]]]
}
close $index
lassign [lindex $utts 0] id feats grammar wlist
set nwords [llength $wlist]

# info: the sums of every kind; a runtime adds its memory and keeps the constant's counts.
foreach {kind options} {fast -fastsearch coded {} c3 {-collapsestates 3} cflat {-collapsestates 3 -fastsearch}} {
  set c($kind) [create $grammar $wlist $options]
  set i [usearch info $c($kind)]
  check "info $kind" [expr {![dict exists $i RAM] && [dict get $i #words] == $nwords &&
      [dict get $i #states] == [dict get $i #acousticstates] + [dict get $i #markupstates] &&
      [dict get $i {ROM per word}] == [up [dict get $i ROM] $nwords]}] $i
}
set s [usearch init $c(fast) $names]
set ri [usearch info $s]
check "info runtime" [expr {[dict get $ri {RAM per word}] == [up [dict get $ri RAM] $nwords] &&
    [lrange $ri 12 end] eq [usearch info $c(fast)]}] $ri
foreach kind {fast coded cflat} { foreach {k v} [usearch info $c($kind)] { puts "info $kind $k=$v" } }

# Graphs back from the constants: one text per node, a graph compared with itself is the same
# everywhere but node 0 (never paired).
foreach kind {fast coded cflat} {
  set g [usearch tograph $c($kind) $names]
  set texts [usearch printgraph $g $names]
  set cmp [usearch compare $g $g $names]
  set kinds [lmap e $cmp { lindex $e 0 }]
  check "compare $kind" [expr {[lrange $kinds 0 1] eq {left right} && [lsort -unique [lrange $kinds 2 end]] eq {same} &&
      [llength [lmap e $cmp { if {[lindex $e 1] eq ""} continue; lindex $e 1 }]] == [llength $texts]}] [lrange $cmp 0 4]
  check "tograph $kind" [expr {[llength $texts] == [dict get [usearch info $c($kind)] #acousticstates]}] [llength $texts]
  nuke $g
}
check "tograph csearchC" [catch {usearch tograph $c(c3) $names} m] $m

# Pronunciations: the same from every kind; getpronun gives the byte-coded constant's own.
set prons [lsort [usearch getpronuns $c(fast) $names]]
foreach kind {coded cflat} { check "getpronuns $kind" [expr {[lsort [usearch getpronuns $c($kind) $names]] eq $prons}] }
foreach w $wlist {
  lassign $w word pron
  if {$word eq "*sil"} continue
  set mine [lmap p $prons { if {[lindex $p 0] ne $word} continue; lindex $p 1 }]
  check "getpronun $word" [expr {[lsort [usearch getpronun $c(coded) $word]] eq [lsort $mine]}] $mine
  # The variants under the shipped rule set, as grammar text: it accepts each compiled pronunciation,
  # and not one cut short.
  set text [usearch wordphonology [string trim $pron " ."] $phon $names]
  set accepted [lsort -unique [lmap p $mine { usearch phraseingrammar "x=$text;" $p }]]
  check "wordphonology $word" [expr {$accepted eq "yes" && [usearch phraseingrammar "x=$text;" [lrange [lindex $mine 0] 0 end-1]] eq "no"}] \
      "$text / $mine"
  # The dictionary form's phone sequences.
  check "expandword $word" [expr {[string trim $pron] in [usearch expandword $pron $names]}] [usearch expandword $pron $names]
}
set phrase [lmap w $wlist { if {[lindex $w 0] eq "*sil"} continue; lindex $w 0 }]
check phraseingrammar [expr {[usearch phraseingrammar $grammar "*sil%% $phrase *sil%%"] eq "yes" &&
    [usearch phraseingrammar $grammar "*sil%% [lreverse $phrase] *sil%%"] eq "no"}]

# States of the byte-coded constant; unit transitions of the fast one (named in the descriptor).
set states [usearch puts $c(coded)]
check puts [expr {[llength $states] == [dict get [usearch info $c(coded)] #acousticstates] &&
    [llength [lmap st $states { if {![dict get $st initial]} continue; set st }]] >= 1 &&
    [llength [lmap st $states { if {![dict get $st final]} continue; set st }]] >= 1}]
set tr [usearch listtransitions $c(fast) $names]
check listtransitions [expr {[llength $tr] > [dict get [usearch info $c(fast)] #models] / 2 && [llength [lsort -unique $tr]] == [llength $tr]}] \
    [llength $tr]

# Exports for the caller.
foreach kind {fast coded cflat} { usearch dump [file join $out $kind.h] $c($kind) }
check "dump csearchC" [expr {[catch {usearch dump [file join $out c3.h] $c(c3)}] && ![file exists [file join $out c3.h]]}]
usearch javadump $c(fast) [file join $out fast.bin] -shortpen $shortpen -longpen $longpen

# Graph files: every graph of a whole file, the two before the cut of the other.
lassign [usearch readgraph [file join $out whole]] gnames graphs
lassign [usearch readgraph [file join $out cut]] cnames cgraphs
check readgraph [expr {[llength $graphs] == 3 && [llength $cgraphs] == 2 &&
    [lmap p $cgraphs { lindex $p 0 }] eq [lmap p [lrange $graphs 0 1] { lindex $p 0 }]}] "$graphs / $cgraphs"

# The texts of all utterances as alternatives.
set bodies {}
set all {{*sil {. .pau .}}}
set k 0
foreach u $utts {
  lassign $u id feats g wl
  set body [string range $g [string first ( $g] [string last ) $g]]
  lappend bodies [string map [list w u${k}x] $body]
  foreach p $wl { if {[lindex $p 0] ne "*sil"} { lappend all [list u${k}x[string range [lindex $p 0] 1 end] [lindex $p 1]] } }
  incr k
}
set lg "demo=*sil%% ([join $bodies { | }]) *sil%%;"

# Net pruning: the pruned net and descriptor align every utterance exactly as the full ones. A pruned
# descriptor keeps only the phones whose units the searches use, so the words are compiled from
# their pronunciations after the rule set, with a rule set that is off.
foreach name {net,19 __nnet__ net_0} { if {![catch {field $netfile $name} constant]} break }
set off [pronun createphonology {{z {{>}} {>}}}]
set searches {}
foreach u $utts {
  lassign $u id feats g wl
  set c0 [create $g $wl -fastsearch]
  set prons [usearch getpronuns $c0 $names]
  set variants($id) [lmap p $wl {
    lassign $p word pron
    if {$word eq "*sil"} { set p } else {
      list $word ". [join [lmap v $prons { if {[lindex $v 0] ne $word} continue; lindex $v 1 }] { | }] ."
    }
  }]
  lappend searches [usearch create [list $g] $variants($id) $names $off $framesize -crossmodel $crossmodel -fastsearch]
  nuke $c0
}
lset searches 0 [usearch init [lindex $searches 0] $names]
lassign [usearch nnprune $searches $constant] pnames pnet
set pruned [nn initialize $pnet]
check "nnprune smaller" [expr {[lindex [nn configure $pnet] 0 2] < [lindex [nn configure $constant] 0 2]}]
foreach u $utts {
  lassign $u id feats g wl
  set full [usearch create [list $g] $variants($id) $names $off $framesize -crossmodel $crossmodel -fastsearch]
  set small [usearch create [list $g] $variants($id) $pnames $off $framesize -crossmodel $crossmodel -fastsearch]
  set a [decode $full $feats]
  set b [decode $small $feats $pnames $pruned]
  check "nnprune $id" [expr {$b eq $a && [llength [lindex $a 3]] > 3}] "$a\n$b"
  nuke $full $small
}
check "nnprune two descriptors" [catch {usearch nnprune [list [lindex $searches 0] [create $grammar $wlist {} $pnames]] $constant} m] $m

# The word model over the texts as alternatives: counts of what each says keep it recognised; a
# word it does not know is ignored; a full table with a triple it lacks still decodes.
set lc [create $lg $all -fastsearch]
set W [dict get [usearch info $lc] #words]
lmodel create $lc -size 0
check "lmodel size" [expr {[dict get [lmodel info $lc] -bins] == max(1, $W * ($W / 5))}] [lmodel info $lc]
check "lmodel unknown" [expr {[lmodel add $lc u0x0 nosuchword] eq {ignored 1 nosuchword}}]
set k 0
foreach u $utts {
  set said [lmap p [lindex $u 3] { if {[lindex $p 0] eq "*sil"} continue; string cat u${k}x [string range [lindex $p 0] 1 end] }]
  # Every word of the text after the ones before it (up to two).
  for {set i 0} {$i < [llength $said]} {incr i} {
    lmodel add $lc {*}[lrange $said [expr {max(0, $i - 2)}] $i] -count 10
  }
  lappend spoken $said
  incr k
}
lmodel norm $lc
set free [dict get [lmodel info $lc] -free]
check "lmodel norm" [expr {$free >= 0 && $free < [dict get [lmodel info $lc] -bins]}] [lmodel info $lc]
set k 0
foreach u $utts said $spoken {
  check "lmodel decode [lindex $u 0]" [expr {[lmap w [words [decode $lc [lindex $u 1]]] { if {$w eq ""} continue; set w }] eq $said}]
  incr k
}
lmodel nuke $lc
check "lmodel nuke" [catch {lmodel info $lc}]
set fc [create $lg $all -fastsearch]
lmodel create $fc -size 2
foreach said [lrange $spoken 0 1] { lmodel add $fc [lindex $said 0] }
lmodel norm $fc
check "lmodel full" [expr {[dict get [lmodel info $fc] -free] == 0 && [llength [words [decode $fc [lindex $utts 0 1]]]] > 0}]

# checksymbols adds the rule set's missing phonemes once; marrynames then binds a constant to the
# changed descriptor.
set added [usearch checksymbols $names $phon]
check checksymbols [expr {[usearch checksymbols $names $phon] eq ""}] $added
if {$added ne ""} {
  check "init refused" [catch {usearch init $c(fast) $names}]
}
usearch marrynames $c(fast) $names
check marrynames [expr {![catch {usearch init $c(fast) $names} m]}] $m
exit 0
