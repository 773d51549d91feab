# glossaly train.tcl <aligned.tcl> <grapheme index> <maxsz> <out>
# Learns the rules of one grapheme (its index in the inventory) from the aligned lexicon; writes {{grapheme {rules}}}, one element of the rule list.
source [file join [file dirname [info script]] lts_common.tcl]
lts_main train.tcl {
  lassign $argv in index maxsz out
  set grapheme [lindex $lts_graphemes [scan $index %d]]
  set lex [pronun lexiconload [lts_read $in]]
  # A grapheme the lexicon never spells (its words hold no apostrophes or
  # hyphens) gets no rules: it says nothing.
  if {[catch {pronun traing2p $lex $grapheme -maxsz $maxsz} result]} {
    if {$result ne "Grapheme \"$grapheme\" not found in lexicon"} { error $result }
    set result {0 0 {}}
  }
  lassign $result wrong right rules
  puts stderr "\n$grapheme: $right right, $wrong wrong, [llength $rules] rules"
  lts_write $out "[list [list $grapheme $rules]]\n"
}
