package ifneeded Subproc 1.0 [list load [file join $dir libsubproc1.0.so] Subproc]
