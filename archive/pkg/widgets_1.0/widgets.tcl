# Widgets: a drop-down list bound to a variable (combobox) and hover notes
# for canvas items (StickyNote).

package require Tk
package provide Widgets 1.0

namespace eval ::Widgets {
    # Per combobox: its ttk widget.
    variable Combo
    # Per canvas and item: the note's text.
    variable Note
}

# combobox path ?-editable bool? ?-textvariable var? ?-width n? --
#	Makes a drop-down list; "path list insert end items..." fills it. With
#	-editable 0 only the listed items can be chosen.
proc combobox {path args} {
    set editable 1
    set options {}
    foreach {option value} $args {
        switch -- $option {
            -editable {
                if {![string is boolean -strict $value]} {
                    return -code error "expected boolean value but got \"$value\""
                }
                set editable $value
            }
            -textvariable - -width - -font {
                lappend options $option $value
            }
            default {
                return -code error "unknown option \"$option\""
            }
        }
    }
    ttk::combobox $path {*}$options -state [expr {$editable ? "normal" : "readonly"}]
    rename $path ::Widgets::combo$path
    set ::Widgets::Combo($path) ::Widgets::combo$path
    interp alias {} ::$path {} ::Widgets::ComboCommand $path
    bind $path <Destroy> [list ::Widgets::ComboGone $path %W]
    return $path
}

proc ::Widgets::ComboCommand {path command args} {
    variable Combo
    set w $Combo($path)
    if {$command eq "list"} {
        set sub [lindex $args 0]
        set values [$w cget -values]
        switch -- $sub {
            insert {
                set at [lindex $args 1]
                set items [lrange $args 2 end]
                if {$at eq "end"} {
                    set values [concat $values $items]
                } else {
                    set values [linsert $values $at {*}$items]
                }
                $w configure -values $values
                return
            }
            delete {
                set first [lindex $args 1]
                set last [expr {[llength $args] > 2 ? [lindex $args 2] : $first}]
                $w configure -values [lreplace $values $first $last]
                return
            }
            get {
                return $values
            }
            size {
                return [llength $values]
            }
            default {
                return -code error "bad list option \"$sub\": must be delete, get, insert or size"
            }
        }
    }
    return [$w $command {*}$args]
}

proc ::Widgets::ComboGone {path window} {
    variable Combo
    if {$window ne $path} {
        return
    }
    catch {rename ::$path {}}
    unset -nocomplain Combo($path)
}

# StickyNote attach canvas text item | detach canvas items
proc StickyNote {command canvas args} {
    switch -- $command {
        attach {
            lassign $args text item
            set ::Widgets::Note($canvas,$item) $text
            $canvas bind $item <Enter> [list ::Widgets::NoteShow $canvas $item %X %Y]
            $canvas bind $item <Leave> [list ::Widgets::NoteHide $canvas]
            return
        }
        detach {
            foreach item [lindex $args 0] {
                unset -nocomplain ::Widgets::Note($canvas,$item)
                catch {$canvas bind $item <Enter> {}}
                catch {$canvas bind $item <Leave> {}}
            }
            ::Widgets::NoteHide $canvas
            return
        }
        default {
            return -code error "bad option \"$command\": must be attach or detach"
        }
    }
}

proc ::Widgets::NoteWindow {canvas} {
    return [expr {$canvas eq "." ? ".note" : "$canvas.note"}]
}

proc ::Widgets::NoteShow {canvas item x y} {
    variable Note
    if {![info exists Note($canvas,$item)]} {
        return
    }
    set top [NoteWindow $canvas]
    if {![winfo exists $top]} {
        toplevel $top -background black
        wm overrideredirect $top 1
        label $top.text -background lightyellow -justify left
        pack $top.text -padx 1 -pady 1
    }
    $top.text configure -text $Note($canvas,$item)
    wm geometry $top +[expr {$x + 10}]+[expr {$y + 10}]
    wm deiconify $top
    raise $top
}

proc ::Widgets::NoteHide {canvas} {
    set top [NoteWindow $canvas]
    if {[winfo exists $top]} {
        wm withdraw $top
    }
}
