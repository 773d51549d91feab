# glossaly exceptions.tcl <lts_rules.tcl> <lts_rewrite.tcl> <entries.txt> <lts_exceptions.txt>
# The exceptions: every candidate word whose rules do not print its first
# entry exactly, or that has several entries, with all its entries. Each
# entry stands under its tag (none for "nil"), orders counted per part of
# speech; the first entry also stands without one, so plain lookup gives it.
source [file join [file dirname [info script]] lts_common.tcl]

# The engine's part-of-speech code of a tag.
proc lts_code {pos} {
  foreach {prefix code} {adj 2 adv 4 pre 5 pro 6 v 1 n 3 i 7 d 8 c 9} {
    if {[string match $prefix* $pos]} { return $code }
  }
  return 0
}

lts_main exceptions.tcl {
  lassign $argv rulesFile rewriteFile entriesFile out
  set rt [pronun init [lts_model $rulesFile $rewriteFile]]
  set entries [dict create]
  set words {}
  foreach line [split [string trimright [lts_read $entriesFile] \n] \n] {
    lassign [split $line \t] word tag pron
    if {![dict exists $entries $word]} { lappend words $word }
    dict lappend entries $word [list [expr {$tag eq "nil" ? "" : $tag}] $pron]
  }
  set text ""
  foreach word $words {
    set es [dict get $entries $word]
    set first [lindex $es 0 1]
    if {[llength $es] == 1 && [lindex [pronun get $rt $word] 0] eq $first} continue
    set next [dict create]
    set firstCode [lts_code [lindex $es 0 0]]
    if {$firstCode != 0} { dict set next 0 1 }
    foreach e $es {
      lassign $e pos pron
      set code [lts_code $pos]
      set n [expr {[dict exists $next $code] ? [dict get $next $code] : 0}]
      if {$n > 7} continue
      dict set next $code [expr {$n + 1}]
      append text $word \t $pos \t $n \t $pron \n
    }
    if {$firstCode != 0} { append text $word \t "" \t 0 \t $first \n }
  }
  lts_write $out $text
}
