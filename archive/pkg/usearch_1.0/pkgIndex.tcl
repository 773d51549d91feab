package ifneeded Usearch 1.0 [list load [file join $dir libusearch1.0.so] Usearch]
