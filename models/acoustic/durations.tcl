# A unit duration model (nn/durmodel) of the shipped net's descriptor from corpus
# statistics: for every unit, and every unit with its successor (forward) or its
# predecessor (backward), the 2nd and 98th percentiles of the unit's duration in ms.
#   glossaly models/acoustic/durations.tcl NET.ob UNITS.tsv OUT.ob LAB...
# NET.ob the shipped net file ("__names__"), UNITS.tsv units.py's file, LAB the
# make_corpus.py labels. A unit lasts its phone's third when its phone has three
# units (as nnfeats labels frames), the whole phone otherwise. A sequence is kept
# when it was seen at least 5 times; "check" gives the others their phone's
# defaults. OUT.ob gets the model as "durmodel".
package require Rtcl
package require Nn

set args $argv
set netfile [lindex $args 0]
set unitsfile [lindex $args 1]
set out [lindex $args 2]
set labs [lrange $args 3 end]

set f [obfile open $netfile]
set names [obfile read $f __names__]
obfile close $f

set ch [open $unitsfile]
set head [gets $ch]
set unitnames [split [string range $head [expr {[string first : $head] + 2}] end] " "]
while {[gets $ch line] >= 0} {
  set cells [split $line \t]
  set units {}
  foreach u [lrange $cells 1 end] { lappend units [lindex $unitnames $u] }
  set unitsof([lindex $cells 0]) $units
}
close $ch

# The utterance as {unit ms} in time order.
proc units {lab} {
  set ch [open $lab]
  set rows [split [string trim [read $ch]] \n]
  close $ch
  set seq {}
  foreach row $rows {
    lassign [split $row \t] s e p
    if {![info exists ::unitsof($p)]} { error "$lab: phone \"$p\" has no units" }
    set us $::unitsof($p)
    set ms [expr {1000.0 * ($e - $s)}]
    if {[lindex $us 0] eq [lindex $us 1]} {
      lappend seq [list [lindex $us 0] $ms]
    } else {
      foreach u $us { lappend seq [list $u [expr {$ms / 3}]] }
    }
  }
  return $seq
}

foreach lab $labs {
  set seq [units $lab]
  set n [llength $seq]
  for {set i 0} {$i < $n} {incr i} {
    lassign [lindex $seq $i] u ms
    lappend seen([list $u]) $ms
    if {$i + 1 < $n} { lappend after([list $u [lindex $seq $i+1 0]]) $ms }
    if {$i > 0} { lappend before([list $u [lindex $seq $i-1 0]]) $ms }
  }
}

# Percentile p of the values, the nearest rank, rounded to whole ms.
proc percentile {values p} {
  set v [lsort -real $values]
  return [expr {round([lindex $v [expr {round($p * ([llength $v] - 1))}]])}]
}

set dm [nn duration create $names]
set kept 0
foreach {var forward backward} {seen 1 1 after 1 0 before 0 1} {
  foreach key [lsort [array names $var]] {
    set values [set ${var}($key)]
    if {[llength $values] < 5} continue
    set lo [percentile $values 0.02]
    set hi [percentile $values 0.98]
    if {$forward} { nn duration addforward $names $dm $key $lo $hi }
    if {$backward} { nn duration addbackward $names $dm $key $lo $hi }
    incr kept
  }
}
nn duration check $names $dm
file delete $out.part
set o [obfile open $out.part w]
obfile write $o durmodel $dm
obfile close $o
file rename -force $out.part $out
puts "$kept sequences from [llength $labs] utterances"
exit 0
