package ifneeded Nn 1.0 [list load [file join $dir libnn1.0.so] Nn]
