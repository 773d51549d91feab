package ifneeded Fsdet 1.0 [list load [file join $dir libfsdet1.0.so] Fsdet]
