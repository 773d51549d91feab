# Audio: the application's playback object over Winaudio. An object plays
# the waves queued on it one after the other on the device it is attached
# to; "<-Abort" stops and flushes the queue and later raises "aborted",
# which "waitfor aborted" waits on.

package require Windows_Audio 1.0
package provide Audio 1.0

namespace eval ::Audio {
    # Names of audio interfaces that scripts removed; only "RemoteAudio"
    # exists elsewhere, and none is loaded here.
    variable removed {}
    # Per object: devid, client, handles by rate, events raised, listeners.
    variable State
}

# Audio removeAudioInterface name | create name | list
proc ::Audio {command args} {
    switch -- $command {
        removeAudioInterface {
            if {[llength $args] != 1} {
                return -code error "wrong # args: should be \"Audio removeAudioInterface name\""
            }
            lappend ::Audio::removed [lindex $args 0]
            return
        }
        create {
            if {[llength $args] != 1} {
                return -code error "wrong # args: should be \"Audio create name\""
            }
            return [::Audio::Create [lindex $args 0]]
        }
        list {
            return [::Audio::Devices]
        }
        default {
            return -code error "bad option \"$command\": must be create, list or removeAudioInterface"
        }
    }
}

# Output devices as records with devid and name.
proc ::Audio::Devices {} {
    set out {}
    foreach dev [Winaudio outdevs] {
        lappend out [list devid [dict get $dev devid] name [dict get $dev name]]
    }
    return $out
}

proc ::Audio::Create {name} {
    variable State
    set cmd [uplevel 2 [list namespace which -command $name]]
    if {$cmd eq ""} {
        set cmd [expr {[string match ::* $name] ? $name : "::$name"}]
    } else {
        return -code error "command \"$name\" already exists"
    }
    set State($cmd,devid) ""
    set State($cmd,handles) {}
    set State($cmd,aborted) 0
    set State($cmd,playing) 0
    interp alias {} $cmd {} ::Audio::Method $cmd
    return [string range $cmd 2 end]
}

proc ::Audio::Method {cmd method args} {
    variable State
    switch -- $method {
        attach {
            if {[llength $args] != 2} {
                return -code error "wrong # args: should be \"$cmd attach client {devid id}\""
            }
            lassign $args client spec
            set devid [expr {[dict exists $spec devid] ? [dict get $spec devid] : "*"}]
            # "*" is the default device.
            set id [expr {$devid eq "*" ? -1 : $devid}]
            if {![string is integer -strict $id]} {
                return -code error "bad devid \"$devid\": must be * or a device number"
            }
            # Opening once tells whether the device can play at all.
            set handle [Winaudio outopen -- $id 8000 1]
            foreach {rate h} $State($cmd,handles) {
                catch {nuke $h}
            }
            set State($cmd,handles) [list 8000 $handle]
            set State($cmd,devid) $id
            set State($cmd,client) $client
            return
        }
        <-Wave {
            if {[llength $args] != 1} {
                return -code error "wrong # args: should be \"$cmd <-Wave wave\""
            }
            if {$State($cmd,devid) eq ""} {
                return -code error "$cmd is not attached to an audio device"
            }
            set wave [lindex $args 0]
            set rate [expr {int([wave info -rate $wave])}]
            set handle [Handle $cmd $rate]
            Winaudio write $handle $wave
            incr State($cmd,playing)
            Winaudio event $handle [list ::Audio::Played $cmd]
            return
        }
        <-Abort {
            Abort $cmd
            return
        }
        waitfor {
            if {[llength $args] != 1} {
                return -code error "wrong # args: should be \"$cmd waitfor event\""
            }
            set event [lindex $args 0]
            while {![info exists State($cmd,raised,$event)]} {
                vwait ::Audio::State($cmd,raised,$event)
            }
            unset State($cmd,raised,$event)
            return
        }
        playing {
            return [expr {$State($cmd,playing) > 0}]
        }
        default {
            return -code error "bad method \"$method\": must be attach, <-Wave, <-Abort, waitfor or playing"
        }
    }
}

# The handle that plays waves of this rate, made on first use.
proc ::Audio::Handle {cmd rate} {
    variable State
    if {[dict exists $State($cmd,handles) $rate]} {
        return [dict get $State($cmd,handles) $rate]
    }
    set handle [Winaudio outopen -- $State($cmd,devid) $rate 1]
    dict set State($cmd,handles) $rate $handle
    return $handle
}

proc ::Audio::Played {cmd} {
    variable State
    if {[info exists State($cmd,playing)] && $State($cmd,playing) > 0} {
        incr State($cmd,playing) -1
    }
}

proc ::Audio::Abort {cmd} {
    variable State
    foreach {rate handle} $State($cmd,handles) {
        catch {Winaudio reset $handle}
    }
    set State($cmd,playing) 0
    # Raised from the event loop, as a device's own notification would be.
    after idle [list ::Audio::Raise $cmd aborted]
}

proc ::Audio::Raise {cmd event} {
    variable State
    if {[info exists State($cmd,devid)]} {
        set State($cmd,raised,$event) 1
    }
}
