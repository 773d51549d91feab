# The lip-sync aligner's net file from the float net, by our nn tochar:
#   glossaly models/acoustic/ship.tcl models/acoustic/nn_float.ob archive/apps/nn_en_us_mfcc_8k_15_big_250_v4.1.ob
# "__nnet__" the 8-bit net, "__names__" the descriptor, and the raw fields the
# aligner reads. The garbage, cross-model and penalty values are gridsearch.tcl's
# best (models/acoustic/REPORT.md).
package require Rtcl
package require Nn
lassign $argv in out
set f [obfile open $in]
set net [obfile read $f __nnet__]
set names [obfile read $f __names__]
obfile close $f
set c [nn tochar $net]
file delete $out.part
set o [obfile open $out.part w]
obfile write $o __nnet__ $c
obfile write $o __names__ $names
foreach {field value} {
  __samplerate__ 8000 __framesize__ 10 __windowsize__ 16
  __garbage__ {15 15 15} __crossmodel__ 0 __shortpen__ 0.4 __longpen__ 0.4
} {
  obfile write $o $field [raw create -value $value]
}
obfile close $o
file rename -force $out.part $out
exit 0
