# Mounts the archive appended to the executable at the executable's own path
# and hands over to its boot file. Without an archive Tcl searches for its
# library as usual.
namespace eval ::wrap {
    variable root [info nameofexecutable]
    variable bootFileName [file join $root bootrc.tcl]
    if {![catch {::vfs::zip::mount $root}] && [file readable $bootFileName]} {
        source $bootFileName
    }
}
