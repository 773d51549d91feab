package ifneeded Prep 1.0 [list load [file join $dir libprep1.0.so] Prep]
