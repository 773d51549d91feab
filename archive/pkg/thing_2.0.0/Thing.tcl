# Thing: a prototype object system. Every thing is a command made from
# another thing (its class) whose methods it inherits; methods are commands
# ::Thing::<nsID>::`<name> called with the words source, thing and method
# before their own arguments; a thing's variables live in ::Thing::<nsID>.

package provide Thing 2.0.0

namespace eval ::Thing {
    variable I 0
    variable Isa
    variable Thing
    variable NS
    variable Child
    variable OrderOf
    set Thing(0) ""
    set NS() 0
}

# The thing itself, then its ancestors depth first, left to right; a thing
# met again keeps only its last place. Every call asks for it and it changes
# only with an ancestry, so it is kept until any ancestry changes.
proc ::Thing::Order {id} {
    variable OrderOf
    if {[info exists OrderOf($id)]} {
        return $OrderOf($id)
    }
    set walk {}
    ::Thing::Walk $id walk
    set out {}
    set n [llength $walk]
    for {set i 0} {$i < $n} {incr i} {
        set t [lindex $walk $i]
        if {[lsearch -exact [lrange $walk [expr {$i + 1}] end] $t] < 0} {
            lappend out $t
        }
    }
    return [set OrderOf($id) $out]
}

proc ::Thing::Walk {id var} {
    variable Isa
    upvar 1 $var walk
    if {$id == 0} return
    lappend walk $id
    if {[info exists Isa($id)]} {
        foreach a $Isa($id) {
            ::Thing::Walk $a walk
        }
    }
}

proc ::Thing::MethodCmd {id name} {
    return ::Thing::${id}::`$name
}

proc ::Thing::dispatch {tID method args} {
    variable Thing
    if {$method eq "next"} {
        upvar 1 source callerSource method callerMethod
        set order [::Thing::Order $tID]
        set from [lsearch -exact $order $::Thing::NS($callerSource)]
        set names [list $callerMethod]
        set order [lrange $order [expr {$from + 1}] end]
    } else {
        set order [::Thing::Order $tID]
        set names [list $method unknown]
    }
    foreach name $names {
        foreach id $order {
            set cmd ::Thing::${id}::`$name
            if {[info commands $cmd] eq ""} continue
            set called [expr {$method eq "next" ? $name : $method}]
            set code [catch {uplevel 1 [list $cmd $Thing($id) $Thing($tID) $called {*}$args]} result opts]
            if {$code == 1} {
                set result [string map [list "$cmd source thing method" "$Thing($tID) $called"] $result]
                dict set opts -errorinfo [string map [list "$cmd source thing method" "$Thing($tID) $called"] \
                    [dict get $opts -errorinfo]]
            }
            dict incr opts -level
            return -options $opts $result
        }
    }
    if {$method eq "next"} {
        return ""
    }
    return -code error "\"$Thing($tID)\" has no method \"$method\""
}

# Command traces of every thing.
proc ::Thing::Deleted {id args} {
    variable Thing
    variable NS
    variable Isa
    variable Child
    variable OrderOf
    if {![info exists Thing($id)]} return
    array unset OrderOf
    if {[info exists Child($id)]} {
        foreach c $Child($id) {
            if {[info exists Thing($c)] && [info commands $Thing($c)] ne ""} {
                rename $Thing($c) ""
            }
        }
    }
    if {[info exists Isa($id)]} {
        foreach a $Isa($id) {
            if {[info exists Child($a)]} {
                set i [lsearch -exact $Child($a) $id]
                if {$i >= 0} {set Child($a) [lreplace $Child($a) $i $i]}
            }
        }
    }
    catch {::Thing::dispatch $id destroy}
    catch {namespace delete ::Thing::$id}
    unset -nocomplain NS($Thing($id)) Thing($id) Isa($id) Child($id) OrderOf($id)
}

proc ::Thing::Renamed {id old new op} {
    variable Thing
    variable NS
    if {$new eq ""} return
    set full [namespace which -command $new]
    if {$full eq ""} {set full $new}
    unset -nocomplain NS($Thing($id))
    set Thing($id) $full
    set NS($full) $id
}

proc ::Thing::Id {thing} {
    return $::Thing::NS($thing)
}

# ---- the root thing ----

namespace eval ::Thing::1 {}
::Thing::createDispatch ::Thing 1
set ::Thing::I 1
set ::Thing::Thing(1) ::Thing
set ::Thing::NS(::Thing) 1
set ::Thing::Isa(1) {}
set ::Thing::Child(1) {}
trace add command ::Thing rename [list ::Thing::Renamed 1]

proc ::Thing::1::`create {source thing method name args} {
    set cls [::Thing::Id $thing]
    set id [incr ::Thing::I]
    if {![string match ::* $name]} {
        set ns [uplevel 1 {namespace current}]
        set name [expr {$ns eq "::" ? "::$name" : "${ns}::$name"}]
    }
    if {[info commands $name] ne ""} {
        return -code error "command \"$name\" already exists"
    }
    ::Thing::createDispatch $name $id
    namespace eval ::Thing::$id {}
    set full [namespace which -command $name]
    set ::Thing::Isa($id) [list $cls]
    unset -nocomplain ::Thing::OrderOf($id)
    lappend ::Thing::Child($cls) $id
    set ::Thing::Child($id) {}
    set ::Thing::Thing($id) $full
    set ::Thing::NS($full) $id
    trace add command $full delete [list ::Thing::Deleted $id]
    trace add command $full rename [list ::Thing::Renamed $id]
    if {[catch {uplevel 1 [list $full init {*}$args]} result opts]} {
        catch {rename $full ""}
        dict incr opts -level
        return -options $opts $result
    }
    return $result
}

proc ::Thing::1::`method {source thing method name args body} {
    set id [::Thing::Id $thing]
    proc [::Thing::MethodCmd $id $name] [list source thing method {*}$args] $body
}

proc ::Thing::1::` {source thing method args} {
    return -code error "wrong # args: should be \"$thing method ?arg...?\""
}

proc ::Thing::1::`rename {source thing method oldName newName} {
    set id [::Thing::Id $thing]
    rename [::Thing::MethodCmd $id $oldName] [::Thing::MethodCmd $id $newName]
}

proc ::Thing::1::`upvar {source thing method args} {
    if {[llength $args] == 0 || [llength $args] % 2} {
        return -code error "wrong # args: should be \"$thing upvar other local ?other local ...?\""
    }
    set id [::Thing::Id $thing]
    foreach {other local} $args {
        uplevel 1 [list upvar #0 ::Thing::${id}::$other $local]
    }
}

proc ::Thing::1::`var {source thing method args} {
    set id [::Thing::Id $thing]
    foreach v $args {
        uplevel 1 [list upvar #0 ::Thing::${id}::$v $v]
    }
}

proc ::Thing::1::`namespace {source thing method args} {
    set id [::Thing::Id $thing]
    if {[llength $args] > 1} {
        return -code error "wrong # args: should be \"$thing namespace ?name?\""
    }
    if {[llength $args] == 0} {
        return ::Thing::$id
    }
    return ::Thing::${id}::[lindex $args 0]
}

proc ::Thing::1::`isa {source thing method things} {
    set id [::Thing::Id $thing]
    set ids {}
    set names {}
    foreach t $things {
        set full [uplevel 1 [list namespace which -command $t]]
        if {$full eq ""} {
            catch {uplevel #0 [list auto_load $t]}
            set full [uplevel 1 [list namespace which -command $t]]
        }
        if {$full eq "" || ![info exists ::Thing::NS($full)] || $full eq ""} {
            return -code error "\"$t\" is not a Thing - can't set as ancestor of \"$thing\""
        }
        set aid $::Thing::NS($full)
        if {[lsearch -exact [::Thing::Order $aid] $id] >= 0} {
            return -code error "inheritance loop through \"$t\""
        }
        lappend ids $aid
        lappend names $full
    }
    foreach a $::Thing::Isa($id) {
        if {[info exists ::Thing::Child($a)]} {
            set i [lsearch -exact $::Thing::Child($a) $id]
            if {$i >= 0} {set ::Thing::Child($a) [lreplace $::Thing::Child($a) $i $i]}
        }
    }
    foreach a $ids {
        lappend ::Thing::Child($a) $id
    }
    set ::Thing::Isa($id) $ids
    array unset ::Thing::OrderOf
    return $names
}

proc ::Thing::1::`init {source thing method args} {}
proc ::Thing::1::`destroy {source thing method args} {}

proc ::Thing::1::`set {source thing method args} {
    if {[llength $args] < 1 || [llength $args] > 2} {
        return -code error "wrong # args: should be $thing $method varName ?value?"
    }
    set id [::Thing::Id $thing]
    return [set ::Thing::${id}::[lindex $args 0] {*}[lrange $args 1 end]]
}

proc ::Thing::1::`pv {source thing method {pattern *}} {
    set id [::Thing::Id $thing]
    set lines {}
    foreach v [lsort [info vars ::Thing::${id}::$pattern]] {
        set short [namespace tail $v]
        if {[array exists $v]} {
            foreach k [lsort [array names $v]] {
                lappend lines "${short}($k)" [set ${v}($k)]
            }
        } else {
            lappend lines $short [set $v]
        }
    }
    set width 0
    foreach {n value} $lines {
        if {[string length $n] > $width} {set width [string length $n]}
    }
    foreach {n value} $lines {
        puts [format "%-*s = %s" $width $n $value]
    }
}

proc ::Thing::1::`eval {source thing method cmd} {
    eval $cmd
}

proc ::Thing::1::`info {source thing method args} {
    set id [::Thing::Id $thing]
    set option [lindex $args 0]
    set rest [lrange $args 1 end]
    switch -- $option {
        args - body {
            if {[llength $rest] != 1} {
                return -code error "wrong # args: should be \"$thing info $option method\""
            }
            set cmd [::Thing::Find $id [lindex $rest 0]]
            if {$cmd eq ""} {
                return -code error "\"$thing\" has no method \"[lindex $rest 0]\""
            }
            if {$option eq "args"} {
                return [lrange [info args $cmd] 3 end]
            }
            return [info body $cmd]
        }
        children {
            if {[llength $rest] != 0} {
                return -code error "wrong # args: should be \"$thing info children\""
            }
            set out {}
            foreach c $::Thing::Child($id) {lappend out $::Thing::Thing($c)}
            return $out
        }
        default {
            if {[llength $rest] != 3} {
                return -code error "wrong # args: should be \"$thing info default method arg varname\""
            }
            lassign $rest m arg var
            set cmd [::Thing::Find $id $m]
            if {$cmd eq ""} {
                return -code error "\"$thing\" has no method \"$m\""
            }
            upvar 1 $var value
            return [info default $cmd $arg value]
        }
        isa {
            if {[llength $rest] != 0} {
                return -code error "wrong # args: should be \"$thing info isa\""
            }
            set out {}
            foreach a $::Thing::Isa($id) {lappend out $::Thing::Thing($a)}
            return $out
        }
        methods - procs {
            set local 0
            if {[lindex $rest 0] eq "-local"} {
                set local 1
                set rest [lrange $rest 1 end]
            }
            if {[llength $rest] > 1} {
                return -code error "wrong # args: should be \"$thing info $option ?-local? ?pattern?\""
            }
            set pattern [expr {[llength $rest] ? [lindex $rest 0] : "*"}]
            set ids [expr {$local ? [list $id] : [::Thing::Order $id]}]
            set out {}
            foreach t $ids {
                foreach c [info commands ::Thing::${t}::`*] {
                    set name [string range [namespace tail $c] 1 end]
                    if {$name eq "" && $t == 1} continue
                    if {$option eq "procs" && [info procs $c] eq ""} continue
                    if {![string match $pattern $name]} continue
                    if {[lsearch -exact $out $name] < 0} {lappend out $name}
                }
            }
            return [lsort $out]
        }
        source {
            if {[llength $rest] != 0} {
                return -code error "wrong # args: should be \"$thing info source\""
            }
            set out {}
            foreach t [::Thing::Order $id] {lappend out $::Thing::Thing($t)}
            return $out
        }
        vars {
            if {[llength $rest] > 1} {
                return -code error "wrong # args: should be \"$thing info vars ?pattern?\""
            }
            set pattern [expr {[llength $rest] ? [lindex $rest 0] : "*"}]
            set out {}
            foreach v [info vars ::Thing::${id}::$pattern] {lappend out [namespace tail $v]}
            return [lsort $out]
        }
        default {}
    }
    return -code error "bad option \"$option\": should be args, body, children, default, isa, methods, procs, source or vars"
}

# The method command a thing finds for a name along its inheritance list.
proc ::Thing::Find {id name} {
    foreach t [::Thing::Order $id] {
        set cmd [::Thing::MethodCmd $t $name]
        if {[info commands $cmd] ne ""} {
            return $cmd
        }
    }
    return ""
}
