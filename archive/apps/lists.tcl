# lists.tcl --
#
#	What the lip-sync application reads from files written elsewhere: the
#	batch list, the user dictionary and the saved window geometries. Each
#	reader is a function of the file's text, reads it as data only and
#	never evaluates it; plain Tcl.

namespace eval ::lists {}

# ::lists::batchLine line --
#	One line of a batch list: a Tcl list of the wave file and its text.
# Results:
#	{} for an empty line, {ok file text}, or {bad file message} for a line
#	that is not a list (file is its first word).
proc ::lists::batchLine {line} {
    if {[string trim $line] eq ""} {
        return {}
    }
    if {[catch {lindex $line 0} file]} {
        return [list bad [lindex [regexp -inline {\S+} $line] 0] $file]
    }
    return [list ok $file [lindex $line 1]]
}

# ::lists::dictionary text --
#	The entries of a dictionary file: each line a list of a word and its
#	pronunciation (further elements ignored); empty lines are skipped.
# Results:
#	{entries skipped}: a flat word/pronunciation list, and the numbers of
#	the lines that are not a list of two or more.
proc ::lists::dictionary {text} {
    set entries {}
    set skipped {}
    set number 0
    foreach line [split $text \n] {
        incr number
        set line [string trimright $line \r]
        if {[string trim $line] eq ""} {
            continue
        }
        if {[catch {llength $line} n] || $n < 2} {
            lappend skipped $number
            continue
        }
        lappend entries [lindex $line 0] [lindex $line 1]
    }
    return [list $entries $skipped]
}

# ::lists::params text --
#	The saved geometries: a flat list of "geometry,main" and
#	"geometry,render" with X geometries; anything else is left out.
# Results:
#	A dict of the valid ones.
proc ::lists::params {text} {
    set params [dict create]
    if {[catch {llength $text} n] || $n % 2} {
        return $params
    }
    foreach {name value} $text {
        if {$name in {geometry,main geometry,render}
                && [regexp {^=?\d{1,5}x\d{1,5}([+-]-?\d{1,5}[+-]-?\d{1,5})?$} $value]} {
            dict set params $name $value
        }
    }
    return $params
}
