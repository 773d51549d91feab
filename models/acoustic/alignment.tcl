# What eval.tcl, loopsearch.tcl and the benchmarks share: reading the model files, the grammar of a
# held-out utterance (one word per stretch of the synthesiser's phones between its pauses,
# optional pauses between words, as the aligner builds the grammar of a text), and the phone
# lists' comparison.
proc field {file name} {
  set f [obfile open $file]
  set o [obfile read $f $name]
  obfile close $f
  return $o
}
proc rawtext {file name} {
  set r [field $file $name]
  set v [raw string $r 0]
  nuke $r
  return $v
}
# Sets the globals net, names, phon, loop (without a loop file, none), fe and the net file's raw
# fields.
proc loadModels {netfile loopfile phonfile} {
  foreach v {net names phon loop fe garbage framesize windowsize crossmodel shortpen longpen} { global $v }
  set f [obfile open $netfile]
  foreach name {net,19 __nnet__ net_0} {
    if {![catch {obfile read $f $name} constant]} break
  }
  obfile close $f
  set net [nn initialize $constant]
  set names [field $netfile __names__]
  set phon [field $phonfile phonology]
  if {$loopfile ne ""} { set loop [field $loopfile search] }
  foreach k {garbage framesize windowsize crossmodel shortpen longpen} { set $k [rawtext $netfile __${k}__] }
  set fe [imfccdd initialize [imfccdd create -rate 8000 -nfilts 22 -framesize $framesize -windowsize $windowsize]]
}
# The reference of a .lab file as {start end phone} in milliseconds.
proc reference {lab} {
  set f [open $lab]
  set ref {}
  foreach line [split [string trim [read $f]] \n] {
    lassign [split $line \t] s e p
    lappend ref [list [expr {round($s * 1000)}] [expr {round($e * 1000)}] $p]
  }
  close $f
  return $ref
}
# {grammar words} for usearch create from a reference.
proc textGrammar {ref} {
  set words {}
  set chunk {}
  foreach r $ref {
    if {[lindex $r 2] eq ".pau"} {
      if {$chunk ne ""} { lappend words $chunk }
      set chunk {}
    } else {
      lappend chunk [lindex $r 2]
    }
  }
  if {$chunk ne ""} { lappend words $chunk }
  set wlist {}
  set body {}
  set k 0
  foreach chunk $words {
    lappend wlist [list w$k ". [join $chunk { }] ."]
    lappend body w$k
    incr k
  }
  lappend wlist {*sil {. .pau .}}
  return [list "demo=*sil%% ([join $body { [*sil%%] }]) *sil%%;" $wlist]
}
# The validation utterances of a training corpus (ids ending in 9), at most max, as {reference
# features} pairs: the features computed as the aligner computes them.
proc validation {corpus {max 1000000}} {
  global fe
  set index [open [file join $corpus index.tsv]]
  gets $index
  set utts {}
  while {[gets $index line] >= 0 && [llength $utts] < $max} {
    lassign [split $line \t] id voice set
    if {$set ne "train" || ![string match *9 $id]} continue
    set w [wave read [file join $corpus $id.wav]]
    set feats [imfccdd update $fe $w -shortout]
    imfccdd reset $fe
    nuke $w
    lappend utts [list [reference [file join $corpus $id.lab]] $feats]
  }
  close $index
  return $utts
}
# A runtime search of the text's constant (made here) or of the phone loop (the archive's, or the
# constant given), fed and asked.
proc align {kind ref feats {constant ""}} {
  foreach v {net names phon loop garbage framesize crossmodel shortpen longpen} { global $v }
  if {$kind eq "text"} {
    lassign [textGrammar $ref] grammar wlist
    set c [usearch create [list $grammar] $wlist $names $phon $framesize -crossmodel $crossmodel \
        -bestknownphonology -fastsearch]
    set s [usearch init $c $names -pruning 1.0 -backtrace words+phonemes -beam 500 -shortpen $shortpen -longpen $longpen]
  } else {
    if {$constant eq ""} { set constant $loop }
    set s [usearch init $constant $names -pruning 1.0 -backtrace words+phonemes -beam 500 -shortpen 0.4 -longpen 0.4]
  }
  usearch updatefromifeats $s $net $garbage $feats
  set best [usearch getbest $s]
  nuke $s
  if {$kind eq "text"} { nuke $c }
  return $best
}
# Label-sequence alignment of two phone lists (Levenshtein); the matched index pairs and the
# counts of substitutions, deletions and insertions.
proc match {ref hyp} {
  set n [llength $ref]
  set m [llength $hyp]
  for {set i 0} {$i <= $n} {incr i} { set d($i,0) $i }
  for {set j 0} {$j <= $m} {incr j} { set d(0,$j) $j }
  for {set i 1} {$i <= $n} {incr i} {
    set a [lindex $ref [expr {$i - 1}]]
    for {set j 1} {$j <= $m} {incr j} {
      set cost [expr {$a eq [lindex $hyp [expr {$j - 1}]] ? 0 : 1}]
      set best [expr {$d([expr {$i - 1}],[expr {$j - 1}]) + $cost}]
      set del [expr {$d([expr {$i - 1}],$j) + 1}]
      set ins [expr {$d($i,[expr {$j - 1}]) + 1}]
      if {$del < $best} { set best $del }
      if {$ins < $best} { set best $ins }
      set d($i,$j) $best
    }
  }
  set pairs {}
  set S 0; set D 0; set I 0
  set i $n; set j $m
  while {$i > 0 || $j > 0} {
    if {$i > 0 && $j > 0} {
      set same [expr {[lindex $ref [expr {$i - 1}]] eq [lindex $hyp [expr {$j - 1}]]}]
      if {$d($i,$j) == $d([expr {$i - 1}],[expr {$j - 1}]) + !$same} {
        if {$same} { lappend pairs [list [expr {$i - 1}] [expr {$j - 1}]] } else { incr S }
        incr i -1; incr j -1
        continue
      }
    }
    if {$i > 0 && $d($i,$j) == $d([expr {$i - 1}],$j) + 1} {
      incr D; incr i -1
    } else {
      incr I; incr j -1
    }
  }
  return [list [lreverse $pairs] $S $D $I]
}

# Our phones folded onto festival's: a closure joins its release, pauses go.
set fold {}
set f [open [file join [file dirname [info script]] .. phoneset festival.tsv]]
foreach line [split [read $f] \n] {
  if {$line eq "" || [string index $line 0] eq "#"} continue
  lassign [split $line \t] fest ours
  set ours [split $ours " "]
  if {[llength $ours] == 2} { dict set fold [lindex $ours 0] {} }
  if {![dict exists $fold [lindex $ours end]]} { dict set fold [lindex $ours end] $fest }
}
close $f
unset f
proc folded {phones} {
  global fold
  set out {}
  foreach p $phones {
    if {[string index $p 0] eq "."} continue
    set q [expr {[dict exists $fold $p] ? [dict get $fold $p] : $p}]
    if {$q ne ""} { lappend out $q }
  }
  return $out
}
