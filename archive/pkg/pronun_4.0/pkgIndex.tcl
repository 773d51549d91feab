package ifneeded Pronun 4.0 [list load [file join $dir libpronun4.0.so] Pronun]
