package ifneeded Mfccdd 1.0 [list load [file join $dir libmfccdd1.0.so] Mfccdd]
