package ifneeded Rtcl 1.0 [list load [file join $dir librtcl1.0.so] Rtcl]
