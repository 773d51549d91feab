# glossaly align.tcl <train.tcl> <aligned.tcl>
# Loads the training lexicon with the pseudo-phonemes and aligns it in rounds
# of statistics and alignment until the average score rises by less than
# 1e-6 (at most 10 rounds); writes every word with its aligned phonemes.
source [file join [file dirname [info script]] lts_common.tcl]
lts_main align.tcl {
  lassign $argv in out
  set words [lts_read $in]
  set lex [pronun lexiconload $words -pseudophonemes $lts_pseudo]
  set last -1e30
  for {set round 1} {$round <= 10} {incr round} {
    pronun lexiconstats $lex
    set avg [pronun lexiconalign $lex]
    puts stderr "\nround $round: average score $avg"
    if {$avg - $last < 1e-6} break
    set last $avg
  }
  pronun lexicondump $lex aligned
  set text ""
  foreach {word pron} $words {
    append text [list $word $aligned($word)] \n
  }
  lts_write $out $text
}
