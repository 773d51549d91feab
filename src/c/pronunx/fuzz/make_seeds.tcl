# glossaly make_seeds.tcl <folder>: serial forms of small models, with and without exceptions.
package require Rtcl
package require Pronun
set dir [lindex $argv 0]
set set [pronun createphonology {{double {{b k s} {$0}} {$0} rewrite}}]
set rules {{' {}} {- {{,-, _}}} {a {{,a, A} {#,a,# @}}} {b {{,b, b}}} {c {{,c, k} {,c,k _}}} {k {{,k, k}}}
  {s {{,s, s}}} {x {{,x, ks}}}}
set m [pronun createg2p en-us ASCII {' - a b c k s x} {A . b k s @} $rules [list $set] -pseudophonemes {{ks {k s}}}]
proc seed {name m} {
  set f [open [file join $::dir $name] w]
  fconfigure $f -translation binary
  raw write $f [object pack $m]
  close $f
}
seed plain.bin $m
set rt [pronun init $m]
pronun exception $rt ab {. A . b .} -pos noun
pronun exception $rt ab {. b .} -pos verb
pronun exception $rt a {. @ .}
seed exceptions.bin $m
exit 0
