# Tables of contents of mounted archives. A handle ::zip::<n> names the array
# of the archive's name and case rule; <handle>.toc maps each member path to
# its attributes, its depth and its stored name.
namespace eval ::zip {
    variable ID -1
}

proc ::zip::open {zipfile {caseSensitive 0}} {
    variable ID
    incr ID
    set handle ::zip::$ID
    upvar #0 $handle zip ${handle}.toc toc
    set zip(name) "<$zipfile>"
    set zip(case) $caseSensitive
    if {[catch {zlist -full $zip(name)} members]} {
        unset -nocomplain zip toc
        return -code error "invalid ZIP archive \"$zipfile\""
    }
    foreach {path attrs} $members {
        set key [expr {$caseSensitive ? $path : [string tolower $path]}]
        set toc($key) [concat $attrs [list depth [llength [file split $path]] name $path]]
    }
    return $handle
}

proc ::zip::getdir {handle path {pat *}} {
    upvar #0 $handle zip ${handle}.toc toc
    if {$path eq "." || $path eq ""} {
        set path $pat
    } else {
        set path $path/$pat
    }
    set depth [llength [file split $path]]
    if {!$zip(case)} {
        set path [string tolower $path]
    }
    set result {}
    foreach key [array names toc -glob $path] {
        if {[dict get $toc($key) depth] == $depth} {
            lappend result [file tail [dict get $toc($key) name]]
        }
    }
    return $result
}

proc ::zip::stat {handle name arr} {
    upvar #0 $handle zip ${handle}.toc toc
    upvar 1 $arr sb
    if {$name eq "" || $name eq "."} {
        array set sb {type directory size 0 depth 0 name ""}
    } else {
        set key [expr {$zip(case) ? $name : [string tolower $name]}]
        if {![info exists toc($key)]} {
            return -code error "could not read \"$name\": no such file or directory"
        }
        array set sb $toc($key)
    }
    array set sb {mtime 0 atime 0 ctime 0 mode 0777 dev -1 uid -1 gid -1 nlink 1}
}

proc ::zip::exists {handle path} {
    if {$path eq ""} {
        return 1
    }
    upvar #0 $handle zip ${handle}.toc toc
    set key [expr {$zip(case) ? $path : [string tolower $path]}]
    return [info exists toc($key)]
}
