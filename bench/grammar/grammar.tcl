# The grammar compiler's work for bench_grammar:
#   glossaly grammar.tcl MODE NET.ob PHONOLOGY.ob WORDS PHRASES
# MODE load: the models and word list only; list: usearch createlist of every phrase; create: usearch
# create of a 100-word lip-sync grammar, 50 times, printing the milliseconds of one.
package require Rtcl
package require Nn
package require Usearch
lassign $argv mode netfile phonfile wordsfile phrasesfile
set f [obfile open $netfile]
set names [obfile read $f __names__]
obfile close $f
set f [obfile open $phonfile]
set phon [obfile read $f phonology]
obfile close $f
set in [open $wordsfile]
set words "{*sil {. .pau .}} {*any {. .any .}} [read $in]"
close $in
set in [open $phrasesfile]
set phrases [split [string trim [read $in]] \n]
close $in
if {$mode eq "list"} {
  nuke [usearch createlist $phrases $words $names $phon 10.0 -optionalfinalsilence]
} elseif {$mode eq "create"} {
  set text [lrange [join $phrases] 0 99]
  set g "demo=*sil%% ([join $text { [*sil%%] }]) *sil%%;"
  set us [lindex [time {nuke [usearch create $g $words $names $phon 10.0 -crossmodel -0.5 -bestknownphonology -fastsearch]} 50] 0]
  puts [format "%.3f" [expr {$us / 1000.0}]]
}
exit 0
