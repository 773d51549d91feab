# Mounts the archive appended to the executable at the executable's own path
# and hands over to its boot file. Without an archive Tcl searches for its
# library as usual.
namespace eval ::wrap {
    variable root [info nameofexecutable]
    variable bootFileName [file join $root bootrc.tcl]
    # Another interpreter of this process (Tk's console) finds the archive
    # mounted already. Mounting it again would serve the first interpreter's
    # files from this one, where an error such as a missing file would not
    # come back as that error.
    variable mounted
    if {[catch {::vfs::filesystem info $root}]} {
        set mounted [expr {![catch {::vfs::zip::mount $root}]}]
    } else {
        set mounted 1
    }
    if {$mounted && [file readable $bootFileName]} {
        source $bootFileName
    }
}
