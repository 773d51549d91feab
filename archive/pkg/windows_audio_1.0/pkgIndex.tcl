package ifneeded Windows_Audio 1.0 [list load [file join $dir libwindows_audio1.0.so] Windows_Audio]
