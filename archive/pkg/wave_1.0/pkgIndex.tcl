package ifneeded Wave 1.0 [list load [file join $dir libwave1.0.so] Wave]
