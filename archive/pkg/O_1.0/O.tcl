# O: the script object system on Thing. A class is a thing made by
# `O create <class>`, an object one made by `<class> create <name>`; both
# inherit O's methods below. Documented methods are kept per class.

package require Thing 2.0
package provide O 1.0

namespace eval ::O {
    # Interface(<class command>) lists the interface methods a class defines.
    variable Interface
}

if {[info commands ::O] eq ""} {
    ::Thing create ::O
}

# public and interface define a method like `method`; interface methods are
# also listed by getInterface.
::O method public {name args body} {
    $thing method $name $args $body
}

::O method interface {name args body} {
    $thing method $name $args $body
    set list [expr {[info exists ::O::Interface($thing)] ? $::O::Interface($thing) : {}}]
    if {[lsearch -exact $list $name] < 0} {lappend list $name}
    set ::O::Interface($thing) $list
    return
}

# The interface methods of the thing and its ancestors, nearest first.
::O method getInterface {} {
    set out {}
    foreach t [$thing info source] {
        if {![info exists ::O::Interface($t)]} continue
        foreach m $::O::Interface($t) {
            if {[lsearch -exact $out $m] < 0} {lappend out $m}
        }
    }
    return $out
}

::O method getWriteProperties {} {
    set out {}
    foreach m [$thing getInterface] {
        if {[regexp {^set[A-Z]} $m]} {lappend out $m}
    }
    return $out
}

# Listeners: a command per registration, called with the event's arguments.
::O method add-> {event command} {
    $thing var Listeners
    if {![info exists Listeners($event)] || [lsearch -exact $Listeners($event) $command] < 0} {
        lappend Listeners($event) $command
    }
    return
}

::O method remove-> {event command} {
    $thing var Listeners
    if {![info exists Listeners($event)]} return
    set i [lsearch -exact $Listeners($event) $command]
    if {$i >= 0} {set Listeners($event) [lreplace $Listeners($event) $i $i]}
    return
}

# Every listener runs; one that fails is a background error and the rest still run.
::O method fire-> {event args} {
    $thing var Listeners
    if {![info exists Listeners($event)]} return
    foreach command $Listeners($event) {
        if {[catch {uplevel #0 $command $args} message options]} {
            set handler [interp bgerror {}]
            catch {uplevel #0 [list {*}$handler "ERROR: $thing $event $message" $options]}
        }
    }
    return
}

# The commands of the object's components are renamed away and its named
# objects deleted; a component or object already gone is skipped.
::O method destroy {args} {
    $thing var Component Object
    if {[array exists Component]} {
        foreach {key command} [array get Component] {
            catch {rename $command ""}
        }
    }
    if {[array exists Object]} {
        foreach {key name} [array get Object] {
            catch {nuke $name}
        }
    }
    $thing next {*}$args
}
