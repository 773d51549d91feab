# Run by glossaly at build time: compiles the rules of rules.tcl and writes
# them as the field "textnorm" of a new model file.
#   glossaly assemble.tcl <rules.tcl> <output .ob>
if {[catch {
  lassign $argv rulesFile out
  package require Rtcl
  package require Textnorm
  source $rulesFile
  set rules [textnorm create $tnorm_rules]
  file delete $out.part
  set f [obfile open $out.part w]
  obfile write $f textnorm $rules
  obfile close $f
  file rename -force $out.part $out
} msg]} {
  puts stderr "assemble.tcl: $msg"
  exit 1
}
exit 0
