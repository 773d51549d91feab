package ifneeded Datatypes 1.0 [list source [file join $dir datatypes.tcl]]
