package ifneeded Zipchan 2.0 [list load [file join $dir libzipchan2.0.so] Zipchan]
