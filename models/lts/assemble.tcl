# glossaly assemble.tcl <lts_rules.tcl> <lts_rewrite.tcl> <lts_exceptions.txt> <phonology.tcl> <out.ob>
# The letter-to-sound model file: field "pronun" (rules, rewrite rules and
# exceptions) and field "phonology" (the recogniser's rule set).
source [file join [file dirname [info script]] lts_common.tcl]
lts_main assemble.tcl {
  lassign $argv rulesFile rewriteFile exceptionsFile phonologyFile out
  set m [lts_model $rulesFile $rewriteFile]
  set rt [pronun init $m]
  foreach line [split [string trimright [lts_read $exceptionsFile] \n] \n] {
    lassign [split $line \t] word pos order pron
    if {$pos eq ""} {
      pronun exception $rt $word $pron -order $order
    } else {
      pronun exception $rt $word $pron -pos $pos -order $order
    }
  }
  set phonology [pronun createphonology [lts_read $phonologyFile]]
  file delete $out.part
  set f [obfile open $out.part w]
  obfile write $f pronun $m
  obfile write $f phonology $phonology
  obfile close $f
  file rename -force $out.part $out
}
