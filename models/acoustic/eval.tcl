# Alignment figures of the shipped net on held-out speech, run by glossaly:
#   glossaly models/acoustic/eval.tcl CORPUS NET.ob PHONELOOP.ob PHONOLOGY.ob OUT.tsv ?REPORT.md? ?pocketsphinx?
# CORPUS is made by models/corpus/make_corpus.py --set heldout (index.tsv, <id>.wav, <id>.lab).
# Each utterance is aligned as the aligner aligns a text: one word per stretch of the synthesiser's
# phones between its pauses, optional pauses between words, the net file's penalties; then decoded
# through the phone loop with the aligner's 0.4 and 0.4. OUT.tsv gets one line per utterance and
# kind; with REPORT.md, the summary replaces the part between its alignment marks. With
# "pocketsphinx", its forced decoding of each sentence's text (16 kHz copy, JSGF grammar) gives a
# second opinion on the word times: the first word's start and the last word's end of both, against
# the synthesiser's speech start and end.
package require Rtcl
package require Nn
package require Mfccdd
package require Wave
package require Usearch

lassign $argv corpus netfile loopfile phonfile out report peer

source [file join [file dirname [info script]] alignment.tcl]
loadModels $netfile $loopfile $phonfile

# pocketsphinx's first word start and last word end (ms) of a wave aligned with its text.
proc pocketsphinx {wav text} {
  set dir [file join [file dirname $::out] peer]
  file mkdir $dir
  exec sox -D $wav -r 16000 [file join $dir s.wav]
  set words [string tolower [regsub -all {[^A-Za-z' ]} $text " "]]
  set f [open [file join $dir s.gram] w]
  puts $f "#JSGF V1.0;\ngrammar s;\npublic <s> = [join $words { }];"
  close $f
  set model /usr/share/pocketsphinx/model/en-us
  set lines [exec pocketsphinx_continuous -infile [file join $dir s.wav] -jsgf [file join $dir s.gram] \
      -dict $model/cmudict-en-us.dict -hmm $model/en-us -time yes 2>/dev/null]
  set first ""; set last ""
  foreach l [split $lines \n] {
    if {[llength $l] != 4 || [string match <* [lindex $l 0]] || [lindex $l 0] eq "(NULL)"} continue
    if {$first eq ""} { set first [expr {round([lindex $l 1] * 1000)}] }
    set last [expr {round([lindex $l 2] * 1000)}]
  }
  return [list $first $last]
}

set index [open [file join $corpus index.tsv]]
gets $index
set rows {}
set edges {}
set o [open $out w]
puts $o "id\tvoice\tkind\tphones\taligned\tboundaries\terrors_ms\tS\tD\tI\tN"
while {[gets $index line] >= 0} {
  lassign [split $line \t] id voice
  set ref [reference [file join $corpus $id.lab]]
  set w [wave read [file join $corpus $id.wav]]
  set feats [imfccdd update $fe $w -shortout]
  set refPhones {}
  foreach r $ref { if {[lindex $r 2] ne ".pau"} { lappend refPhones $r } }
  foreach kind {text loop} {
    set best [align $kind $ref $feats]
    set hyp {}
    foreach p [lindex $best 3] { if {[lindex $p 2] ne ".pau"} { lappend hyp $p } }
    set aligned [expr {[llength $best] >= 4 && [llength $hyp] > 0}]
    if {$kind eq "text"} {
      lassign [match [lmap r $refPhones {lindex $r 2}] [lmap h $hyp {lindex $h 2}]] pairs S D I
      set errs {}
      foreach pr $pairs {
        lassign $pr i j
        set r [lindex $refPhones $i]
        set h [lindex $hyp $j]
        lappend errs [expr {abs([lindex $h 0] - [lindex $r 0])}] [expr {abs([lindex $h 1] - [lindex $r 1])}]
      }
      set N [llength $refPhones]
    } else {
      set rf [folded [lmap r $refPhones {lindex $r 2}]]
      lassign [match $rf [folded [lmap h $hyp {lindex $h 2}]]] pairs S D I
      set errs {}
      set N [llength $rf]
    }
    puts $o [join [list $id $voice $kind [llength $hyp] $aligned [llength $errs] [join $errs ,] $S $D $I $N] \t]
    lappend rows [list $voice $kind $aligned $errs $S $D $I $N]
    if {$kind eq "text"} { set words [lindex $best 2] }
  }
  if {$peer eq "pocketsphinx"} {
    set begin [expr {[lindex $ref 0 2] eq ".pau" ? [lindex $ref 0 1] : 0}]
    set end [expr {[lindex $ref end 2] eq ".pau" ? [lindex $ref end 0] : [lindex $ref end 1]}]
    # A sentence whose words the peer's dictionary lacks is left out of the comparison.
    if {![catch {pocketsphinx [file join $corpus $id.wav] [lindex [split $line \t] 4]} peerTimes] &&
        [lindex $peerTimes 0] ne "" && [llength $words]} {
      lassign $peerTimes pb pe
      lappend edges [list $voice [expr {abs([lindex $words 0 0] - $begin)}] [expr {abs([lindex $words end 1] - $end)}] \
          [expr {abs($pb - $begin)}] [expr {abs($pe - $end)}]]
    }
  }
  nuke $feats
  nuke $w
  imfccdd reset $fe
}
close $index
close $o

# The summary per voice: boundary errors of the text road, phone error rate of the loop.
proc percentile {sorted p} {
  set n [llength $sorted]
  if {$n == 0} { return 0 }
  return [lindex $sorted [expr {min($n - 1, int(ceil($p * $n)) - 1)}]]
}
set lines {}
foreach voice [lsort -unique [lmap r $rows {lindex $r 0}]] {
  set errs {}
  set utts 0; set ok 0
  set S 0; set D 0; set I 0; set N 0
  foreach r $rows {
    lassign $r v kind aligned e s d i n
    if {$v ne $voice} continue
    if {$kind eq "text"} {
      incr utts
      incr ok $aligned
      lappend errs {*}$e
    } else {
      incr S $s; incr D $d; incr I $i; incr N $n
    }
  }
  set errs [lsort -integer $errs]
  set within [llength [lmap e $errs { if {$e <= 20} { set e } else continue }]]
  lappend lines [format "| %s | %d/%d | %d | %d ms | %d ms | %.1f %% | %.1f %% (S %d, D %d, I %d of %d) |" \
      $voice $ok $utts [llength $errs] [percentile $errs 0.5] [percentile $errs 0.9] \
      [expr {100.0 * $within / max(1, [llength $errs])}] [expr {100.0 * ($S + $D + $I) / max(1, $N)}] $S $D $I $N]
}
set table "| voice | aligned | boundaries | median | 90th percentile | within 20 ms | phone loop error rate |\n|---|---|---|---|---|---|---|\n[join $lines \n]"
if {$peer eq "pocketsphinx"} {
  set lines {}
  foreach voice [lsort -unique [lmap r $edges {lindex $r 0}]] {
    set ours {}; set theirs {}
    foreach r $edges {
      if {[lindex $r 0] ne $voice} continue
      lappend ours [lindex $r 1] [lindex $r 2]
      lappend theirs [lindex $r 3] [lindex $r 4]
    }
    set ours [lsort -integer $ours]
    set theirs [lsort -integer $theirs]
    set total [llength [lmap r $rows { if {[lindex $r 0] eq $voice && [lindex $r 1] eq "text"} { set r } else continue }]]
    lappend lines [format "| %s | %d of %d | %d ms | %d ms | %d ms | %d ms |" $voice [expr {[llength $ours] / 2}] $total \
        [percentile $ours 0.5] [percentile $ours 0.9] [percentile $theirs 0.5] [percentile $theirs 0.9]]
  }
  append table "\n\nWord times at the speech's edges (first word's start, last word's end) against the synthesiser's, on\n"
  append table "the sentences pocketsphinx decoded to the end of its grammar (the others it gives up on):\n\n"
  append table "| voice | sentences | ours: median | ours: 90th percentile | pocketsphinx: median | pocketsphinx: 90th percentile |\n"
  append table "|---|---|---|---|---|---|\n[join $lines \n]"
}
puts $table
if {$report ne ""} {
  set f [open $report]
  set text [read $f]
  close $f
  set begin "<!-- alignment -->"
  set end "<!-- /alignment -->"
  set a [string first $begin $text]
  set b [string first $end $text]
  if {$a < 0 || $b < $a} {
    set text "$text\n$begin\n$end\n"
    set a [string first $begin $text]
    set b [string first $end $text]
  }
  set text "[string range $text 0 [expr {$a + [string length $begin] - 1}]]\n$table\n[string range $text $b end]"
  set f [open $report.part w]
  puts -nonewline $f $text
  close $f
  file rename -force $report.part $report
}
exit 0
