package ifneeded Mx 1.0 [list load [file join $dir libmx1.0.so] Mx]
