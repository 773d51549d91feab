# What eval.tcl and bench/align/align.tcl share: reading the model files, and the grammar of a
# held-out utterance (one word per stretch of the synthesiser's phones between its pauses,
# optional pauses between words, as the aligner builds the grammar of a text).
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
# Sets the globals net, names, phon, loop, fe and the net file's raw fields.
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
  set loop [field $loopfile search]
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
# A runtime search of the text's constant (made here) or of the phone loop, fed and asked.
proc align {kind ref feats} {
  foreach v {net names phon loop garbage framesize crossmodel shortpen longpen} { global $v }
  if {$kind eq "text"} {
    lassign [textGrammar $ref] grammar wlist
    set c [usearch create [list $grammar] $wlist $names $phon $framesize -crossmodel $crossmodel \
        -bestknownphonology -fastsearch]
    set s [usearch init $c $names -pruning 1.0 -backtrace words+phonemes -beam 500 -shortpen $shortpen -longpen $longpen]
  } else {
    set s [usearch init $loop $names -pruning 1.0 -backtrace words+phonemes -beam 500 -shortpen 0.4 -longpen 0.4]
  }
  usearch updatefromifeats $s $net $garbage $feats
  set best [usearch getbest $s]
  nuke $s
  if {$kind eq "text"} { nuke $c }
  return $best
}
