# glossaly make_seeds.tcl <folder>: serial forms of small pronunciation models (<folder>/pronun_model)
# and of utterances built under one (<folder>/pronun_utt).
package require Rtcl
package require Pronun
set top [lindex $argv 0]
set dir [file join $top pronun_model]
file mkdir $dir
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
  set models($language) $m
}
set dir [file join $top pronun_utt]
file mkdir $dir
set rt [pronun init $models(en_us)]
pronun exception $rt st {s tc th}
set i 0
foreach u [concat [pronun getutt $rt {A cat, st. <pron x-dur="10 20" x-pitch="0:100 50:120">cat</pron>!} -nbest 2] \
              [pronun getuttfromphones $rt {k ae tc th} -splitplosives] [pronun getuttfromphones $rt {}]] {
  seed utt[incr i].bin $u
}
# Mark phones of the built-in rules, optional, on the English model.
set f [obfile open [file join [file dirname [info script]] .. .. .. .. models pronun_en pronun_en_us.ob]]
set en [pronun init [obfile read $f pronun]]
obfile close $f
seed utt[incr i].bin [pronun getutt $en {Is it forty two? Not at all, said the better water bottle.} -phonologyoptional \
    -stopredux -finalrelease -palatalization -retroflexredux -glideredux -nasaltap -flap -syllabify]
exit 0
