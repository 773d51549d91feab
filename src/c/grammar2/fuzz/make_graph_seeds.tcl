# Writes graph_file's seeds: a descriptor of two phones and three graphs, whole and cut short, as
# the readgraph test lays them out. Run: tclsh src/c/grammar2/fuzz/make_graph_seeds.tcl src/c/grammar2/fuzz/seeds/graph_file
set dir [lindex $argv 0]
# Phones a and b (units 0 and 1), units u0..u4: two net outputs and three extras.
set ppool "a\0b\0"; set upool "u0\0u1\0u2\0u3\0u4\0"
set head [binary format ssiiiissiiississ 2 0 0 0 [string length $ppool] 0 0 5 0 [string length $upool] 0 0 0 0 2 3]
set phones [binary format ssssssiii 0 0 0 0 20 60 0 0 0][binary format ssssssiii 0 0 1 0 20 60 2 0 0]
set body $ppool[binary format iiiii 0 3 6 9 12]$upool
# A graph: node 0 (phone a) to node 1 (phone b) to the end; node 2 the word label w.
proc graph {name} {
  set pool "w\0"
  set rec [binary format iiiii 3 -1 0 [string length $pool] 0]
  set n0 [binary format ifffssiiiii 0 0 0 0 4 0 0 1 1 0 0]
  set n1 [binary format ifffssiiiii 1 0 0 0 4 0 0 2 1 0 0]
  set n2 [binary format ifffssiiiii 0 0 0 0 8 0 0 0 0 0 0]
  set lists [binary format iiiii 1 -1 3 2 0]
  return [binary format i [expr {[string length $name] + 1}]]$name\0$rec$n0$n1$n2$pool$lists
}
set all $head$phones$body[graph one][graph two][graph three]
foreach {file bytes} [list whole $all cut [string range $all 0 end-9] head [string range $all 0 20]] {
  set h [open $dir/$file wb]; puts -nonewline $h $bytes; close $h
}
