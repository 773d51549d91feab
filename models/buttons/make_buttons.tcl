# The lip-sync window's button images, drawn pixel by pixel and written as
# GIF: zoom in and out (a lens with + and -), play (a triangle), stop (a
# square). Run by glossaly (or wish):
#   glossaly models/buttons/make_buttons.tcl archive/apps/gif
package require Tk
wm withdraw .
lassign $argv out
set size 16

proc lens {img sign} {
    # A ring of radius 5 round (6, 6), a handle to the lower right.
    for {set y 0} {$y < 16} {incr y} {
        for {set x 0} {$x < 16} {incr x} {
            set d [expr {hypot($x - 6, $y - 6)}]
            if {$d >= 4.5 && $d < 6.0} {
                $img put #000000 -to $x $y
            }
        }
    }
    for {set i 0} {$i < 5} {incr i} {
        $img put #000000 -to [expr {10 + $i}] [expr {10 + $i}] [expr {12 + $i}] [expr {11 + $i}]
    }
    $img put #000000 -to 4 6 9 7
    if {$sign eq "+"} {
        $img put #000000 -to 6 4 7 9
    }
}

foreach {name} {in out play stop} {
    set img [image create photo -width $size -height $size]
    $img put #FFFFFF -to 0 0 $size $size
    switch -- $name {
        in { lens $img + }
        out { lens $img - }
        play {
            for {set x 4} {$x < 13} {incr x} {
                set h [expr {($x - 4) / 2}]
                $img put #007000 -to $x [expr {3 + $h}] [expr {$x + 1}] [expr {13 - $h}]
            }
        }
        stop { $img put #A00000 -to 4 4 12 12 }
    }
    $img write [file join $out $name.gif.part] -format gif
    file rename -force [file join $out $name.gif.part] [file join $out $name.gif]
    image delete $img
}
exit 0
