package ifneeded O 1.0 [list source [file join $dir O.tcl]]
