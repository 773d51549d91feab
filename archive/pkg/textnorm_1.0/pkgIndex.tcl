package ifneeded Textnorm 1.0 [list load [file join $dir libtextnorm1.0.so] Textnorm]
