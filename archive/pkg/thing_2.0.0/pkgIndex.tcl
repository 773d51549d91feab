# The native half first (it provides the stub table), then the object model.
foreach version {2.0 2.0.0} {
    package ifneeded Thing $version [list apply {{dir} {
        load [file join $dir libthing2.0.so] Thing
        uplevel #0 [list source [file join $dir Thing.tcl]]
    }} $dir]
}
unset version
