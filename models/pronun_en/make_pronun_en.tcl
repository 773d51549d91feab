# glossaly make_pronun_en.tcl <out.ob>: the English pronunciation model from
# the files beside this script; writes the model as field "pronun".
package require Rtcl
package require Pronun
set here [file dirname [info script]]

proc lines {file} {
  set f [open $file]
  fconfigure $f -encoding utf-8
  set out {}
  foreach line [split [read $f] \n] {
    if {$line ne "" && [string index $line 0] ne "#"} { lappend out $line }
  }
  close $f
  return $out
}

if {[catch {
  source [file join $here text_en_us.tcl]
  set phonemes {}
  set durations {}
  foreach line [lines [file join $here durations.tsv]] {
    lassign [split $line \t] name mean sd
    lappend phonemes $name
    lappend durations [list $mean $sd]
  }
  # Words and chunks in the alphabet's order ("#" first, the apostrophe last): each goes in at the end.
  # The lookup frames every word with "#", and drops the first and last phoneme of what
  # covers it: the boundary reads as the phoneme "#", a lexicon word carries its two.
  set data {{# #}}
  foreach line [lines [file join $here words.tsv]] {
    lassign [split $line \t] word pron
    lappend data [list "#$word#" "# $pron #"]
  }
  foreach line [lines [file join $here chunks.tsv]] {
    lassign [split $line \t] chunk pron
    lappend data [list $chunk $pron]
  }
  set keyed {}
  foreach d $data { lappend keyed [list [string map {# ! ' \{} [lindex $d 0]] $d] }
  set data {}
  foreach k [lsort -ascii -index 0 $keyed] { lappend data [lindex $k 1] }
  set m [pronun create en_us abcdefghijklmnopqrstuvwxyz' $phonemes $durations " \t\n\r" \
      abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ $sentenceExp $phraseExp $wordExp $punctExp \
      $standardExps $textData {} [lines [file join $here closed_words.txt]] $data]
  set f [obfile open [lindex $argv 0] w]
  obfile write $f pronun $m
  obfile close $f
} msg]} {
  puts stderr "make_pronun_en.tcl: $msg"
  exit 1
}
exit 0
