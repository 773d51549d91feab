# Read-only file system over a zip archive, served by the Zipchan commands.
namespace eval ::vfs::zip {}

proc ::vfs::zip::mountpoints {} {
    set result {}
    foreach mp [::vfs::filesystem info] {
        if {[lindex [::vfs::filesystem info $mp] 0] eq "::vfs::zip::handler"} {
            lappend result $mp
        }
    }
    return $result
}

proc ::vfs::zip::mount {args} {
    if {[llength $args] == 0} {
        return [mountpoints]
    }
    if {[llength $args] > 2} {
        return -code error "wrong # args: should be \"::vfs::zip::mount ?zipfile? ?local?\""
    }
    set zipfile [lindex $args 0]
    set local [expr {[llength $args] > 1 ? [lindex $args 1] : $zipfile}]
    set handle [::zip::open $zipfile]
    ::vfs::filesystem mount $local [list ::vfs::zip::handler $handle]
    ::vfs::RegisterMount $local [list ::vfs::zip::Unmount $handle]
    return $handle
}

proc ::vfs::zip::Unmount {handle local} {
    ::vfs::filesystem unmount $local
    unset -nocomplain ::${handle}.toc ::$handle
}

proc ::vfs::zip::handler {handle cmd root relative actualpath args} {
    if {$cmd eq "matchindirectory"} {
        return [::vfs::zip::$cmd $handle $relative $actualpath {*}$args]
    }
    return [::vfs::zip::$cmd $handle $relative {*}$args]
}

proc ::vfs::zip::matchindirectory {handle path actualpath pattern type} {
    # An empty pattern asks whether the path itself exists (glob of a name
    # without wildcards, as package indexes are found).
    if {$pattern eq ""} {
        if {![::zip::exists $handle $path]} {
            return {}
        }
        return [::vfs::matchCorrectTypes $type [list $actualpath]]
    }
    set result {}
    foreach name [::vfs::matchCorrectTypes $type [::zip::getdir $handle $path $pattern] $actualpath] {
        lappend result [file join $actualpath $name]
    }
    return $result
}

proc ::vfs::zip::stat {handle name} {
    ::zip::stat $handle $name sb
    return [array get sb]
}

proc ::vfs::zip::access {handle name mode} {
    if {$mode & 2} {
        return -code error "read-only"
    }
    if {[::zip::exists $handle $name]} {
        return 1
    }
    return -code error "No such file"
}

proc ::vfs::zip::open {handle name mode permissions} {
    switch -- $mode {
        "" - r {
            if {![::zip::exists $handle $name]} {
                ::vfs::filesystem posixerror 2
            }
            upvar #0 $handle zip ${handle}.toc toc
            if {!$zip(case)} {
                set name [string tolower $name]
            }
            array set entry $toc($name)
            set chan [zopen "$zip(name)/$entry(name)"]
            fconfigure $chan -translation auto
            return $chan
        }
        default {
            return -code error "illegal access mode \"$mode\""
        }
    }
}

proc ::vfs::zip::createdirectory {handle name} {
    return -code error "read-only"
}

proc ::vfs::zip::removedirectory {handle name recursive} {
    return -code error "read-only"
}

proc ::vfs::zip::deletefile {handle name} {
    return -code error "read-only"
}

proc ::vfs::zip::utime {handle path actime mtime} {
    return -code error ""
}

proc ::vfs::zip::fileattributes {handle name args} {
    switch -- [llength $args] {
        0 { return {} }
        1 { return "" }
        default { return -code error "read-only" }
    }
}
