# Datatypes: the queue class LILO (first in, first out); its items are the
# object's variable Queue.

package require O 1.0
package provide Datatypes 1.0

if {[info commands ::LILO] eq ""} {
    ::O create ::LILO
}

::LILO method init {args} {
    $thing var Queue
    set Queue {}
}

::LILO method push {item} {
    $thing var Queue
    lappend Queue $item
    return
}

::LILO method pop {} {
    $thing var Queue
    if {![llength $Queue]} {
        return -code error "queue \"$thing\" is empty"
    }
    set item [lindex $Queue 0]
    set Queue [lrange $Queue 1 end]
    return $item
}

::LILO method length {} {
    $thing var Queue
    return [llength $Queue]
}

::LILO method flush {} {
    $thing var Queue
    set Queue {}
    return
}
