package ifneeded Morph 1.0 [list load [file join $dir libmorph1.0.so] Morph]
