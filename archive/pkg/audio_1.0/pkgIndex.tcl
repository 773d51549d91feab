package ifneeded Audio 1.0 [list source [file join $dir audio.tcl]]
