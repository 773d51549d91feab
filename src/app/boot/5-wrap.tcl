# Mounts the archive appended to the executable at the executable's own path
# and hands over to its boot file. Without an archive Tcl searches for its
# library as usual; an archive that is there but cannot be mounted ends the
# start, so that the program never runs silently on another library.
namespace eval ::wrap {
    variable root [info nameofexecutable]
    variable bootFileName [file join $root bootrc.tcl]

    # Whether the file ends with a zip archive's end record (its comment last).
    proc HasArchive {file} {
        if {[catch {open $file rb} f]} {
            return 0
        }
        set size [file size $file]
        set from [expr {$size > 22 + 65535 ? $size - 22 - 65535 : 0}]
        seek $f $from
        set tail [read $f]
        close $f
        set at [string last "PK\x05\x06" $tail]
        while {$at >= 0} {
            if {[binary scan $tail @[expr {$at + 20}]su comment] == 1 &&
                    $from + $at + 22 + $comment == $size} {
                return 1
            }
            set at [string last "PK\x05\x06" $tail [expr {$at - 1}]]
        }
        return 0
    }

    # Another interpreter of this process (Tk's console) finds the archive
    # mounted already. Mounting it again would serve the first interpreter's
    # files from this one, where an error such as a missing file would not
    # come back as that error.
    variable mounted
    if {[catch {::vfs::filesystem info $root}]} {
        set mounted [expr {![catch {::vfs::zip::mount $root} mountError]}]
        if {!$mounted && [HasArchive $root]} {
            error "the archive appended to \"$root\" cannot be mounted: $mountError"
        }
    } else {
        set mounted 1
    }
    if {$mounted && [file readable $bootFileName]} {
        source $bootFileName
    }
}
