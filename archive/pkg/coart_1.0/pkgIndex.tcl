package ifneeded Coart 1.0 [list load [file join $dir libcoart1.0.so] Coart]
