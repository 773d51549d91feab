// The face loaded from $model as the lip-sync application loads it, shared by
// the record tests and the drawing tests.
#pragma once

// Loads the face as the lip-sync application does: every "obj" field scaled by
// 1/m of the first, added to a scene, the lights made, the map applied.
inline constexpr char kLoadFace[] = R"(
  set f [obfile open $model]
  set fields [lsort [obfile fields $f]]
  set scene [Morph newscene]
  set face ""
  foreach field $fields {
    if {[string match obj* $field]} {
      set o [obfile read $f $field]
      if {$face eq ""} {
        set face $o
        set m 0
        foreach v [Morph objectinfo -boundingbox $o] { set v [lindex $v 0] }
        foreach v [lindex [Morph objectinfo -boundingbox $o] 1] { if {$v > $m} { set m $v } }
      }
      Morph objectscale $o [expr {1.0 / $m}]
      Morph add $scene $o
    } elseif {$field eq "lights"} {
      set lights [obfile read $f lights]
      foreach line [split [raw set $lights] \n] {
        if {[string trim $line] eq ""} continue
        Morph add $scene [Morph newlight {*}$line]
      }
    } elseif {$field eq "config"} {
      set config [raw set [obfile read $f config]]
    }
  }
  obfile close $f
  foreach {from to} [dict get $config map] { Morph objrename $face $from $to }
  scan [dict get $config bg] "#%2x%2x%2x" r g b
  Morph bg $scene $r $g $b
  list $fields [llength [Morph sceneinfo -lights $scene]]
)";
