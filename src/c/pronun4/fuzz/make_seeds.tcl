# glossaly make_seeds.tcl <folder>: serial forms of small pronunciation models.
package require Rtcl
package require Pronun
set dir [lindex $argv 0]
source [file join [file dirname [info script]] .. .. .. .. models pronun_en text_en_us.tcl]
proc seed {name m} {
  set f [open [file join $::dir $name] w]
  fconfigure $f -translation binary
  raw write $f [object pack $m]
  close $f
}
foreach {name language} {en_us.bin en_us ja.bin ja_romaji de.bin de} {
  set m [pronun create $language abcdefghijklmnopqrstuvwxyz' {k ae ae1 s {tc th} .pau} \
      {{80 20} {120 30} {140 30} {90 20} {70 10} {1 1}} " \t" abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ \
      $sentenceExp $phraseExp $wordExp $punctExp $standardExps $textData {} {a the} \
      {{#cat# {k ae1 tc th}} {a ae} {s s} {c k} {t {tc th}}}]
  seed $name $m
}
exit 0
