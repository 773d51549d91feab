# tracks.tcl --
#
#	Mouth tracks of the lip-sync application that need no window and no
#	model: the Coart object's set-up, timed phones to tracks, smoothing and
#	exaggeration, and the track file (".prj"; the builder keeps it as
#	".sync"). Sourced by the application script; any script can source it
#	from $env(MARVISH_PREFIX)/apps.

namespace eval ::tracks {
    # The track file's scrambling: the first key word's mask and the factor
    # that moves it on after every word. Fixed for the format: the
    # sound-table builder's reader uses the same pair.
    variable seed 0x3A7D
    variable multiplier 23861
    # The settings line names the application's version.
    variable version 1.1
}

# initCoart path --
#	Makes the application's Coart object for a face widget, sets it from the
#	Render settings it has, and keeps it following later changes of them.
# Results:
#	The object's name, also kept in Data(coart).
proc initCoart {path} {
    global Render Data
    set coart Coart$path
    Coart create $coart
    foreach name {framerate prune checkdeform deformlimit stpow sharpeniterations} {
        if {[info exists Render($name)]} {
            $coart configure -$name $Render($name)
        }
    }
    foreach {option value} [$coart configure] {
        set name [string range $option 1 end]
        trace add variable Render($name) write [list ::tracks::reapply $coart $option]
    }
    set Data(coart) $coart
    return $coart
}

proc ::tracks::reapply {coart option name element op} {
    upvar #0 $name array
    $coart configure $option $array($element)
}

# computeTargets alignName faceName --
#	Runs the application's Coart object over the alignment's phoneme and
#	duration lists and fills the face array: rrdata the tracks, wb the
#	phones, res the whole result, names the channels, keys,<channel> the
#	keys with their times in seconds.
# Results:
#	0.
proc computeTargets {alignName faceName} {
    global Data
    upvar 1 $alignName align $faceName face
    set coart $Data(coart)
    puts "COART: [$coart configure]"
    set res [$coart pipe -flush $align(phoneme) $align(duration)]
    $coart reset
    set face(res) $res
    set face(rrdata) [lindex $res 0]
    set face(wb) [lindex $res 1]
    set face(names) {}
    foreach {channel keys} $face(rrdata) {
        lappend face(names) $channel
        set seconds {}
        foreach key $keys {
            lappend seconds [list [expr {[lindex $key 0] / 1000.0}] [lindex $key 1]]
        }
        set face(keys,$channel) $seconds
    }
    return 0
}

# v within low..high: the engine's interpreters need not have min and max.
proc ::tracks::clamp {v low high} {
    if {$v < $low} {
        return $low
    }
    if {$v > $high} {
        return $high
    }
    return $v
}

# smoothTrack keys ?span? --
#	One smoothing pass: each inner key moves towards the mean of itself and
#	its neighbours, pulled the less the farther (span ms or more: not at
#	all) a neighbour lies.
proc smoothTrack {keys {span 200.0}} {
    set n [llength $keys]
    if {$n < 3} {
        return $keys
    }
    set out [list [lindex $keys 0]]
    for {set i 1} {$i < $n - 1} {incr i} {
        lassign [lindex $keys [expr {$i - 1}]] t1 p1
        lassign [lindex $keys $i] t2 p2
        lassign [lindex $keys [expr {$i + 1}]] t3 p3
        set s1 [expr {($t2 - $t1) / double($span)}]
        set s2 [expr {($t3 - $t2) / double($span)}]
        set s1 [expr {$s1 > 1.0 ? 1.0 : $s1}]
        set s2 [expr {$s2 > 1.0 ? 1.0 : $s2}]
        set a [expr {$p1 + ($p2 - $p1) * $s1}]
        set b [expr {$p3 + ($p2 - $p3) * $s2}]
        lappend out [list $t2 [expr {($a + $p2 + $b) / 3.0}]]
    }
    lappend out [lindex $keys end]
    return $out
}

# exaggerateTrack keys --
#	One exaggeration pass: inner values move a fifth of their distance
#	from the inner keys' mean further away from it, within 0 to 100.
proc exaggerateTrack {keys} {
    set n [llength $keys]
    if {$n < 3} {
        return $keys
    }
    set sum 0.0
    foreach key [lrange $keys 1 end-1] {
        set sum [expr {$sum + [lindex $key 1]}]
    }
    set average [expr {$sum / ($n - 2)}]
    set out [list [lindex $keys 0]]
    foreach key [lrange $keys 1 end-1] {
        lassign $key t p
        set p [expr {$p - ($average - $p) * 0.20}]
        lappend out [list $t [::tracks::clamp $p 0 100]]
    }
    lappend out [lindex $keys end]
    return $out
}

# A shaping count: "none" (0) or a whole number of passes.
proc ::tracks::count {what value} {
    if {$value eq "none"} {
        return 0
    }
    if {![string is digit -strict $value]} {
        return -code error "bad $what \"$value\": must be none or a whole number"
    }
    return [scan $value %d]
}

# shapeTracks tracks smoothIter exagIter --
#	Smooths every track of a flat list of channel names and key lists
#	smoothIter times, then exaggerates it exagIter times.
proc shapeTracks {tracks smoothIter exagIter} {
    set smooth [::tracks::count smoothIter $smoothIter]
    set exag [::tracks::count exagIter $exagIter]
    set out {}
    foreach {channel keys} $tracks {
        for {set i 0} {$i < $smooth} {incr i} {
            set keys [smoothTrack $keys]
        }
        for {set i 0} {$i < $exag} {incr i} {
            set keys [exaggerateTrack $keys]
        }
        lappend out $channel $keys
    }
    return $out
}

# writeTrackFile file text keys smoothIter exagIter --
#	Writes a track file: the settings line, the text on one line (each run
#	of line breaks one blank, UTF-8), then the keys as scrambled 16-bit
#	words and the end word. Written beside the file and renamed over it,
#	so a failure never leaves a track that looks complete.
# Results:
#	Empty; an error for a key that is not a time and a value, or lies
#	before the key before it (nothing is written then).
proc writeTrackFile {file text keys smoothIter exagIter} {
    variable ::tracks::seed
    variable ::tracks::multiplier
    ::tracks::count smoothIter $smoothIter
    ::tracks::count exagIter $exagIter
    set mask $seed
    set previous 0
    set words {}
    set printed {}
    foreach key $keys {
        if {[catch {llength $key} len] || $len != 2
                || ![string is double -strict [lindex $key 0]] || ![string is double -strict [lindex $key 1]]} {
            return -code error "bad key \"$key\": must be a time in milliseconds and a percent"
        }
        set time [expr {int([lindex $key 0])}]
        set gap [expr {$time - $previous}]
        if {$gap < 0} {
            return -code error "key \"$key\" lies before the key before it"
        }
        # Values the editor can put just past either end are kept within 0..100.
        set value [::tracks::clamp [expr {int([lindex $key 1] + 0.5)}] 0 100]
        while {$gap > 511} {
            lappend words [expr {(511 + 101 * 512) ^ $mask}]
            set mask [expr {($mask * $multiplier) & 0xFFFF}]
            incr gap -511
        }
        lappend words [expr {($gap + $value * 512) ^ $mask}]
        set mask [expr {($mask * $multiplier) & 0xFFFF}]
        lappend printed $key
        set previous $time
    }
    lappend words [expr {0xFFFF ^ $mask}]
    set text [regsub -all {[\r\n]+} $text " "]
    set line "config::$::tracks::version smoothIter $smoothIter exagIter $exagIter"
    set temp $file.[pid].tmp
    set f [open $temp wb]
    if {[catch {
        puts -nonewline $f [encoding convertto utf-8 "$line\n$text\n"]
        puts -nonewline $f [binary format s* $words]
        close $f
    } message]} {
        catch {close $f}
        file delete $temp
        return -code error $message
    }
    if {[catch {file rename -force $temp $file} message]} {
        file delete $temp
        return -code error $message
    }
    foreach key $printed {
        puts "k=$key"
    }
    return
}

# Bytes of a text line as text: UTF-8 when they are, else Windows-1252.
proc ::tracks::decodeText {bytes} {
    set text [encoding convertfrom utf-8 $bytes]
    if {[encoding convertto utf-8 $text] eq $bytes} {
        return $text
    }
    return [encoding convertfrom cp1252 $bytes]
}

# readTrackFile file --
#	Reads a track file without evaluating anything in it.
# Results:
#	The dict of ::tracks::parse.
proc readTrackFile {file} {
    set f [open $file rb]
    set data [read $f]
    close $f
    return [::tracks::parse $data]
}

# ::tracks::parse data --
#	The bytes of a track file as a dict with "text", "keys" (each {time
#	percent}) and those of "smoothIter" and "exagIter" that the settings
#	line gives as "none" or 0 to 5. Bytes cut short give the keys before the
#	cut.
proc ::tracks::parse {data} {
    variable seed
    variable multiplier
    set result [dict create]
    set at [string first \n $data]
    set line [string range $data 0 [expr {$at < 0 ? "end" : $at - 1}]]
    set rest [expr {$at < 0 ? "" : [string range $data [expr {$at + 1}] end]}]
    if {[string match config::* $line]} {
        set settings [string trimright $line \r]
        if {![catch {llength $settings} n]} {
            foreach {name value} [lrange $settings 1 end] {
                if {$name in {smoothIter exagIter} && ($value eq "none" || $value in {0 1 2 3 4 5})} {
                    dict set result $name $value
                }
            }
        }
        set at [string first \n $rest]
        set line [string range $rest 0 [expr {$at < 0 ? "end" : $at - 1}]]
        set rest [expr {$at < 0 ? "" : [string range $rest [expr {$at + 1}] end]}]
    }
    dict set result text [::tracks::decodeText [string trimright $line \r]]
    binary scan $rest su* words
    set mask $seed
    set time 0
    set keys {}
    foreach word $words {
        set plain [expr {$word ^ $mask}]
        set mask [expr {($mask * $multiplier) & 0xFFFF}]
        incr time [expr {$plain & 511}]
        set value [expr {$plain >> 9}]
        if {$value <= 100} {
            lappend keys [list $time $value]
        }
    }
    dict set result keys $keys
    return $result
}
