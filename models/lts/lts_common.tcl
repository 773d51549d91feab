# Shared by the letter-to-sound scripts: the inventory and the model from its texts.
package require Rtcl
package require Pronun

set lts_graphemes {' - a b c d e f g h i j k l m n o p q r s t u v w x y z}
set lts_symbols {. & 3r 3r1 3r2 9 > >1 >2 >I >I1 >I2 @ @1 @2 A A1 A2 D E E1 E2 I I1 I2 S T U U1 U2 Z
  ^ ^1 ^2 aI aI1 aI2 aU aU1 aU2 b d dZ eI eI1 eI2 f g h i i1 i2 ix j k l m n ng oU oU1 oU2 p s t tS
  u u1 u2 v w z .pau}
set lts_pseudo {{ks {k s}} {j& {j &}} {ju {j u}} {jU {j U}} {&m {& m}}}

proc lts_read {file} {
  set f [open $file]
  fconfigure $f -encoding utf-8
  set text [read $f]
  close $f
  return $text
}

proc lts_write {file text} {
  set f [open $file.part w]
  fconfigure $f -encoding utf-8 -translation lf
  puts -nonewline $f $text
  close $f
  file rename -force $file.part $file
}

# The model from the trained rules and the rewrite rules, without exceptions.
proc lts_model {rulesFile rewriteFile} {
  global lts_graphemes lts_symbols lts_pseudo
  uplevel #0 [list source $rulesFile]
  uplevel #0 [list source $rewriteFile]
  set rewrite [pronun createphonology $::lts_rewrite]
  set m [pronun createg2p en-us ASCII $lts_graphemes $lts_symbols $::lts_rules [list $rewrite] \
           -pseudophonemes $lts_pseudo]
  nuke $rewrite
  return $m
}

# Runs body, reporting an error and exiting 1 on failure, else 0.
proc lts_main {name body} {
  if {[catch {uplevel #0 $body} msg]} {
    puts stderr "$name: $msg"
    exit 1
  }
  exit 0
}
