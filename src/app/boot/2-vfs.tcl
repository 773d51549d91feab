# The few ::vfs helpers a mount needs, so that booting needs no script of the
# vfs package from disk.
namespace eval ::vfs {
    variable _unmountCmd
    array set _unmountCmd {}
}

proc ::vfs::RegisterMount {mountpoint unmountcmd} {
    variable _unmountCmd
    set _unmountCmd([file normalize $mountpoint]) $unmountcmd
}

proc ::vfs::unmount {mountpoint} {
    variable _unmountCmd
    set norm [file normalize $mountpoint]
    uplevel \#0 [linsert $_unmountCmd($norm) end $norm]
    unset _unmountCmd($norm)
}

# Glob's type mask: 1<<4 asks for files, 1<<2 for directories, 0 for anything.
proc ::vfs::matchCorrectTypes {types filelist {inDir ""}} {
    if {$types == 0} {
        return $filelist
    }
    set files [expr {($types & (1<<4)) != 0}]
    set dirs [expr {($types & (1<<2)) != 0}]
    if {$files && $dirs} {
        return $filelist
    }
    if {!$files && !$dirs} {
        return {}
    }
    set result {}
    foreach f $filelist {
        set path [expr {$inDir eq "" ? $f : [file join $inDir $f]}]
        if {$files ? [file isfile $path] : [file isdirectory $path]} {
            lappend result $f
        }
    }
    return $result
}

proc ::vfs::matchDirectories {types} {
    if {$types == 0} {
        return 1
    }
    return [expr {$types & (1<<2)}]
}

proc ::vfs::matchFiles {types} {
    if {$types == 0} {
        return 1
    }
    return [expr {$types & (1<<4)}]
}
