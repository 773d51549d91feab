# Misc: the static package, and its two script procedures loaded on first use.
package ifneeded Misc 1.0 [list apply {{dir} {
    load [file join $dir libmisc1.0.so] Misc
    set ::auto_index(username) [list source [file join $dir username.tcl]]
    set ::auto_index(alwaysontop) [list source [file join $dir alwaysontop.tcl]]
}} $dir]
