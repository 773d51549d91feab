# First script read from the archive; runs in ::wrap with root naming the
# executable, which is also the archive's mount point.

set ::tcl_library [file join $root lib tcl$::tcl_version]
set ::tcl_rcFileName [file join $root start.tcl]

# Scripts tell a run from the archive from a run out of a source folder by this.
set ::tcl_platform(isWrapped) 1

# The text-to-speech installation's folders; fixed per installation.
variable festival
set festival(root) [file dirname $root]
set festival(libdir) [file join $festival(root) festivalLib]
set festival(tmpdir) [file join $festival(root) festivalTmp]
set festival(libdir) /usr/local/share/speech/lib
set festival(tmpdir) /var/tmp/speech

# Package indexes name shared library files; packages linked into this
# program are loaded from the program instead.
variable staticPackage
foreach entry [info loaded] {
    if {[lindex $entry 0] eq ""} {
        set staticPackage([string tolower [lindex $entry 1]]) 1
    }
}
rename ::load ::wrap::_load
proc ::load {filename args} {
    if {[llength $args] > 0
            && [info exists ::wrap::staticPackage([string tolower [lindex $args 0]])]} {
        set filename ""
    }
    uplevel \#0 [list ::wrap::_load $filename {*}$args]
}
