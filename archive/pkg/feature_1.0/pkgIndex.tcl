package ifneeded Feature 1.0 [list load [file join $dir libfeature1.0.so] Feature]
