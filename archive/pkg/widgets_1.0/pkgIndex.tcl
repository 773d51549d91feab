package ifneeded Widgets 1.0 [list source [file join $dir widgets.tcl]]
