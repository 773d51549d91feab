# run.tcl --
#
#	The lip-sync application. "-batch list" aligns every listed recording
#	with its text and writes a track file beside it; "-edit wave track"
#	shows the recording, its spectrogram, the editable mouth track and the
#	face; "-demo wave track" plays the track on the face.

set version 1.1
set Data(dir) [file dirname [file normalize [info script]]]

# A plain Tcl shell has neither Tk nor a console.
if {[info commands console] eq ""} {
    package require Tk
    proc console {args} {}
}

# Batch mode never shows a window or waits for an answer; it is known
# before anything can fail.
set Data(batch) [expr {[lindex $argv 0] eq "-batch"}]

foreach package {Rtcl Wave Usearch Prep Nn Pronun Audio Mfccdd Feature Mx Textnorm Coart} {
    package require $package
}
if {!$Data(batch)} {
    foreach package {Widgets Lyre Morph} {
        package require $package
    }
}
catch {wm withdraw .}
source [file join $Data(dir) tracks.tcl]
source [file join $Data(dir) align.tcl]
source [file join $Data(dir) lists.tcl]

# ---- messages --------------------------------------------------------------

# Ends a run that cannot start or go on.
proc fatal {text} {
    global Data
    puts stderr $text
    if {!$Data(batch)} {
        catch {wm deiconify .}
        catch {tk_messageBox -icon error -title "Glossaly" -message $text -type ok}
    }
    exit 1
}

# ---- settings ---------------------------------------------------------------

proc initSettings {} {
    global Data Render version tcl_platform
    if {[info exists tcl_platform(isWrapped)] && $tcl_platform(isWrapped)} {
        set Data(wrapped) 1
        set Data(root) [file dirname [info nameofexecutable]]
    } else {
        set Data(wrapped) 0
        set Data(root) $Data(dir)
        catch {console show}
        if {[info commands splashdown] eq ""} {
            proc ::splashdown {} {}
        }
    }
    array set Data [list \
        title "Glossaly v$version" \
        audioDevice * \
        res 1.0 left -1 right -1 length 0 \
        render,model [file join $Data(dir) face.fob] \
        render,width 250 render,height 250 \
        dataDir . \
        path,gif [file join $Data(dir) gif] \
        model,search [file join $Data(dir) phonemeSearch.ob] \
        model,net [file join $Data(dir) nn_en_us_mfcc_8k_15_big_250_v4.1.ob] \
        model,pronun [file join $Data(dir) lts_en_us_8.8.ob] \
        model,tnorm [file join $Data(dir) tnorm_en_us_v0.3.ob] \
        visHeight 210 \
        regkey {HKEY_LOCAL_MACHINE\Software\Quenlar\Glossaly} \
        flapName vis_A \
        undoLevels 20 \
        x 2.8 \
        smoothSz 200.0 smoothIter 0 exagIter 1 \
        wave "" text "" trans "" tracks "" wfile "" waveName "" projName "" \
        batchName "" demo 0 commandLine 0 changed 0 undo,tracks {} \
        editIndex "" editMin 0 editMax 0 status "" textID "" audioList {} \
        region {} \
    ]
    array set Render {
        bg #FFFFFF gmult 1.0 delay 100 fps 24 framerate 24 seg 75
        scrub,delay 100 prunetracks 1 showFPS 1 loop 0 loopDelay 1000
        checkdeform no deformlimit 20 sharpeniterations 0 width 300 height 300
        visemes {vis_ao vis_p vis_a vis_r vis_s vis_S vis_T vis_d vis_u vis_U
                 vis_E vis_f vis_w vis_i vis_l vis_m vis_neutral}
        next 0 starttime 0 laststarttime 0 lastendtime 0 startfrom 0
        duration 0 offset 0 ticks 0 mspf 41.666 done 0 play 0 sync 0
        scrubFrame 0 wait 0 epoc {}
    }
    set Render(width) $Data(render,width)
    set Render(height) $Data(render,height)
    set Data(params) [file join [xdgFolder XDG_CONFIG_HOME .config] Glossaly params]
}

# $env(var) or ~/fallback, the per-user folders of the desktop.
proc xdgFolder {var fallback} {
    global env
    if {[info exists env($var)] && [file pathtype $env($var)] eq "absolute"} {
        return $env($var)
    }
    return [file join [file normalize ~] $fallback]
}

# The patch file of the installation: a name/value list; the element named
# after the version is a script for this version.
proc applyPatch {} {
    global Data version
    set file [file join $Data(root) patch.tcl]
    if {![file exists $file]} {
        return
    }
    if {[catch {
        puts "Loading patch file: $file"
        set f [open $file]
        set body [read $f]
        close $f
        array set ::Patch $body
        if {[info exists ::Patch($version)]} {
            uplevel #0 $::Patch($version)
            puts "Patch level applied: [expr {[info exists ::Patch(patchLevel)] ? $::Patch(patchLevel) : {}}]"
        } else {
            puts "No patch applies to current version."
        }
    } message]} {
        puts stderr "Patch Error: $message"
    }
}

# The saved window geometries.
proc readParams {} {
    global Data
    if {[catch {open $Data(params)} f]} {
        return {}
    }
    set text ""
    catch {set text [read $f]}
    close $f
    return [::lists::params $text]
}

proc writeParams {} {
    global Data
    catch {
        set params {}
        if {[winfo exists .render]} {
            lappend params geometry,render [wm geometry .render]
        }
        if {!$Data(batch) && !$Data(demo)} {
            lappend params geometry,main [wm geometry .]
        }
        file mkdir [file dirname $Data(params)]
        set f [open $Data(params).[pid].tmp w]
        puts $f $params
        close $f
        file rename -force $Data(params).[pid].tmp $Data(params)
    }
}

# ---- audio ------------------------------------------------------------------

proc initAudio {} {
    global Data
    if {[catch {
        Audio removeAudioInterface RemoteAudio
        Audio create a
        set Data(audioList) [list [list * {Default device}]]
        foreach device [Audio list] {
            if {[string match *Bitbucket* [dict get $device name]]} {
                continue
            }
            lappend Data(audioList) [list [dict get $device devid] [dict get $device name]]
        }
        puts stderr "Available audio devices:"
        foreach device $Data(audioList) {
            puts stderr "  $device"
        }
        a attach Glossaly [list devid $Data(audioDevice)]
    } message]} {
        puts stderr $message
        set Data(audio) 0
        if {!$Data(batch)} {
            tk_messageBox -icon error -title "Audio error" -type ok \
                -message "Failed to connect to audio device "
        } else {
            puts stderr "Failed to connect to audio device "
        }
        return
    }
    set Data(audio) 1
}

# ---- command line -------------------------------------------------------------

# Sets the mode and file names from argv. Results: 1, or 0 after the
# message on standard error.
proc parseArgs {} {
    global argv Data
    set mode [lindex $argv 0]
    switch -- $mode {
        -edit - -demo {
            if {[llength $argv] < 3} {
                puts stderr "Use:  $mode wavefilename projfilename"
                return 0
            }
            lassign $argv - wave proj
            if {![file exists $wave]} {
                puts stderr "Specified wave file does not exist: $wave"
                return 0
            }
            if {![file exists $proj]} {
                puts stderr "Specified project file does not exist: $proj"
            }
            set Data(wfile) $wave
            set Data(projName) $proj
            set Data(commandLine) 1
            set Data(demo) [expr {$mode eq "-demo"}]
        }
        -batch {
            if {[llength $argv] < 2} {
                puts stderr "Use:  -batch batchfilename"
                return 0
            }
            set Data(batchName) [lindex $argv 1]
            if {![file exists $Data(batchName)]} {
                puts stderr "Specified batch file does not exist: $Data(batchName)"
                return 0
            }
        }
        "" {
            if {[llength $argv] == 0 && !$Data(wrapped)} {
                return 1
            }
            puts stderr "Use:  -edit wavefilename projfilename"
            return 0
        }
        default {
            puts stderr "Invalid command line argument: $mode"
            return 0
        }
    }
    return 1
}

# ---- track file -----------------------------------------------------------------

proc trackKeys {} {
    global Data
    if {$Data(tracks) eq "" || ![dict exists $Data(tracks) $Data(flapName)]} {
        return ""
    }
    return [dict get $Data(tracks) $Data(flapName)]
}

# saveProject ?file? --
#	Writes the editable track, the text and the shaping counts.
# Results: 1 when written.
proc saveProject {{file ""}} {
    global Data
    if {$Data(tracks) eq "" || ![dict exists $Data(tracks) $Data(flapName)]} {
        warning "Cannot save proj, no track data"
        return 0
    }
    if {$file eq ""} {
        set file [tk_getSaveFile -defaultextension .prj -initialdir $Data(dataDir) \
            -filetypes {{Project .prj}}]
        if {$file eq ""} {
            return 0
        }
    }
    set Data(dataDir) [file dirname $file]
    if {!$Data(batch) && $Data(textID) ne "" && [winfo exists $Data(textID)]} {
        set text [string trim [$Data(textID) get 1.0 end]]
        if {$text ne ""} {
            set Data(text) $text
        }
    }
    writeTrackFile $file $Data(text) [trackKeys] $Data(smoothIter) $Data(exagIter)
    set Data(projName) $file
    if {!$Data(batch)} {
        wm title . "$Data(title): $file"
    }
    set Data(changed) 0
    return 1
}

# openProject ?file? --
#	Reads a track file into the text, the track and the shaping counts.
# Results: 1 when read, 0 when nothing changed.
proc openProject {{file ""}} {
    global Data
    if {$file eq ""} {
        set file [tk_getOpenFile -defaultextension .prj -initialdir $Data(dataDir) \
            -filetypes {{Project .prj}}]
    }
    if {$file eq "" || ![file exists $file]} {
        return 0
    }
    if {[catch {readTrackFile $file} project]} {
        puts stderr $project
        return 0
    }
    set Data(projName) $file
    set Data(dataDir) [file dirname $file]
    set Data(text) [dict get $project text]
    foreach name {smoothIter exagIter} {
        if {[dict exists $project $name]} {
            set Data($name) [dict get $project $name]
        }
    }
    set Data(tracks) [list $Data(flapName) [dict get $project keys]]
    set Data(undo,tracks) {}
    if {!$Data(batch)} {
        showText
        drawTracks
        handTracksToFace
        wm title . "$Data(title): $file"
    }
    set Data(changed) 0
    return 1
}

# ---- main window ----------------------------------------------------------------

proc initGUI {} {
    global Data
    menu .menu -tearoff 0
    . configure -menu .menu
    menu .menu.file -tearoff 0
    .menu add cascade -label File -underline 0 -menu .menu.file
    if {!$Data(commandLine)} {
        .menu.file add command -label "Open..." -underline 0 -command {openProject}
    }
    .menu.file add command -label Save -underline 0 -command {saveProject $Data(projName)}
    if {!$Data(commandLine)} {
        .menu.file add command -label "Save As..." -underline 0 -command {saveProject}
        .menu.file add separator
        .menu.file add command -label "Load Wave" -underline 0 -command {loadWave}
    }
    .menu.file add separator
    .menu.file add command -label Exit -underline 0 -command quit

    frame .t
    text .t.text -height 3 -width 20 -yscrollcommand {.t.sb set}
    scrollbar .t.sb -command {.t.text yview}
    pack .t.sb -side right -fill y
    pack .t.text -side left -fill both -expand 1
    set Data(textID) .t.text

    frame .c
    button .c.contour -text "Create Coutour" -command genAlign
    foreach name {in out play stop} {
        image create photo img_$name -file [file join $Data(path,gif) $name.gif]
    }
    button .c.in -image img_in -command zoomIn
    button .c.out -image img_out -command zoomOut
    button .c.play -image img_play -command {playWave}
    label .c.ls -text "Smooth:"
    combobox .c.smooth -editable 0 -textvariable Data(smoothIter) -width 5
    .c.smooth list insert end none 1 2 3 4 5
    label .c.le -text "Exaggerate:"
    combobox .c.exag -editable 0 -textvariable Data(exagIter) -width 5
    .c.exag list insert end none 1 2 3 4 5
    label .c.lt -text "Time (ms):"
    label .c.time -textvariable Data(readTime) -width 8 -anchor w
    label .c.la -text "Amplitude:"
    label .c.amp -textvariable Data(readAmp) -width 8 -anchor w
    pack .c.contour .c.in .c.out .c.play .c.ls .c.smooth .c.le .c.exag .c.lt .c.time .c.la .c.amp -side left

    scrollbar .sb -orient horizontal -command scrollViews
    lwave .wave {} -fittowindow 0 -xscrollcommand {.sb set}
    ltwod .spec {} -min 0.4 -high black -width 200
    canvas .vis -background white -height $Data(visHeight) -highlightthickness 0
    label .status -textvariable Data(status) -anchor w
    pack .t -fill x
    pack .c -fill x
    pack .sb -fill x
    pack .wave .spec -fill x
    pack .vis -fill both -expand 1
    pack .status -fill x

    foreach view {.wave .spec} {
        bind $view <ButtonPress-1> [list regionStart $view %x]
        bind $view <B1-Motion> [list regionMove $view %x]
        bind $view <ButtonRelease-1> [list regionMove $view %x]
        bind $view <ButtonPress-3> [list playAt $view %x]
        bind $view <Motion> [list viewMotion $view %x]
        bind $view <Leave> clearMarks
    }
    bind .vis <Motion> {visMotion %x %y}
    bind .vis <Leave> clearMarks
    bind .vis <Alt-ButtonPress-1> {insertKey %x %y}
    bind .vis <ButtonPress-3> {undoMenu %X %Y}
    bind .vis <Delete> deleteKeys
    bind .vis <BackSpace> deleteKeys
    bind .vis <Enter> {focus .vis}
    .vis bind key <ButtonPress-1> {keyPress %x %y none}
    .vis bind key <Control-ButtonPress-1> {keyPress %x %y toggle}
    .vis bind key <Shift-ButtonPress-1> {keyPress %x %y range}
    .vis bind key <Double-ButtonPress-1> {keyDouble}
    .vis bind key <B1-Motion> {keyDrag %x %y}
    .vis bind key <ButtonRelease-1> {keyRelease}
    .vis bind track <ButtonPress-1> {trackPress}
    menu .undo -tearoff 0
    updateScroll
}

proc showText {} {
    global Data
    if {$Data(textID) eq ""} {
        return
    }
    $Data(textID) delete 1.0 end
    $Data(textID) insert end $Data(text)
}

# The views show the recording from left to right at res ms per pixel.
proc showWave {} {
    global Data
    .wave data $Data(wave)
    .wave configure -resolution $Data(res)
    makeSpec
    set Data(status) "Wave File: $Data(waveName)"
}

proc makeSpec {} {
    global Data Recog
    set made {}
    try {
        set dc [prep !dc initialize -rate $Recog(rate)]
        lappend made $dc
        set clean [prep !dc $dc $Data(wave)]
        lappend made $clean
        set pipeline [feature initialize {preemphasis hamming powerspec} -framesize 1.0 -windowsize 5.5 \
            -preemphasis 0.0 -samplerate [expr {int([wave info -rate $Data(wave)])}]]
        lappend made $pipeline
        set power [feature $pipeline $clean]
        lappend made $power
        mx add $power 1.0 plus
        lappend made $plus
        set log [mx log10 $plus]
        lappend made $log
        set db [mx mul $log 10.0]
        lappend made $db
        # The first and last frames again, so that columns meet the window centres.
        set pad [expr {round((5.5 - 1.0) / 2 / 1.0)}]
        set rows [mx dim -row $db]
        set first [mx cut $db 0:0,:]
        set last [mx cut $db [expr {$rows - 1}]:[expr {$rows - 1}],:]
        lappend made $first $last
        set parts [concat [lrepeat $pad $first] [list $db] [lrepeat $pad $last]]
        set spec [mx join row $parts]
        if {[info exists Data(spec)] && $Data(spec) ne ""} {
            catch {nuke $Data(spec)}
        }
        set Data(spec) $spec
        .spec data $spec -colpersecond 1000 -threed 0 -displaycolumnpeaks 0 -doublebuffered 1 \
            -fittowindow 0 -resolution [expr {$Data(res) * $Data(x)}]
    } finally {
        foreach object [lreverse $made] {
            catch {nuke $object}
        }
    }
}

# ---- views: regions, marks, read-outs ----------------------------------------------

proc viewMs {view x} {
    global Data
    set ms [$view pixtomsec $x]
    if {$view eq ".spec"} {
        set ms [expr {$ms / $Data(x)}]
    }
    return $ms
}

proc regionStart {view x} {
    global Data
    if {$Data(wave) eq ""} {
        return
    }
    set Data(regionFrom) [viewMs $view $x]
    set Data(region) {}
    .wave unsetregion
}

proc regionMove {view x} {
    global Data
    if {$Data(wave) eq "" || ![info exists Data(regionFrom)]} {
        return
    }
    set to [viewMs $view $x]
    set from $Data(regionFrom)
    if {$to < $from} {
        lassign [list $from $to] to from
    }
    set from [expr {max(0.0, $from)}]
    set to [expr {min(double($Data(length)), $to)}]
    if {$to > $from} {
        set Data(region) [list $from $to]
        .wave region $from $to
    }
}

proc viewMotion {view x} {
    global Data
    if {$Data(wave) eq ""} {
        return
    }
    set ms [viewMs $view $x]
    set Data(readTime) [expr {int($ms)}]
    set Data(readAmp) [.wave value [.wave msectopix $ms]]
    moveMarks $ms
}

proc visMotion {x y} {
    global Data
    if {$Data(wave) eq ""} {
        return
    }
    set cx [.vis canvasx $x]
    set ms [expr {$cx * $Data(res)}]
    set percent [expr {($Data(visHeight) - $y - 2) / 2}]
    set percent [expr {$percent < 0 ? 0 : ($percent > 100 ? 100 : $percent)}]
    set Data(readTime) [expr {int($ms)}]
    set Data(readAmp) "$percent%"
    moveMarks $ms
}

proc moveMarks {ms} {
    global Data
    catch {.wave mark m $ms}
    catch {.spec xmark [.spec msectopix [expr {$ms * $Data(x)}]]}
    .vis delete mark
    set x [expr {int($ms / $Data(res))}]
    .vis create line $x -205 $x 5 -fill grey -tags mark
    # Under the squares, so that a click under the pointer finds the key.
    .vis lower mark
}

proc clearMarks {} {
    global Data
    set Data(readTime) ""
    set Data(readAmp) ""
    catch {.wave mark -1}
    catch {.spec xmark -1}
    .vis delete mark
}

proc scrollViews {args} {
    global Data
    .wave xview {*}$args
    catch {.spec xview {*}$args}
    lassign [.sb get] first
    .vis xview moveto $first
}

proc updateScroll {} {
    global Data
    set length [expr {$Data(wave) eq "" ? 1000 : $Data(length)}]
    .vis configure -scrollregion [list 0 -205 [expr {$length / $Data(res)}] 5]
}

# ---- zoom -------------------------------------------------------------------------

proc zoomIn {} {
    global Data
    if {$Data(wave) eq ""} {
        bell
        return
    }
    set quarter [expr {($Data(right) - $Data(left)) / 4.0}]
    set Data(left) [expr {$Data(left) + $quarter}]
    set Data(right) [expr {$Data(right) - $quarter}]
    set Data(res) [expr {$Data(res) / 2.0}]
    applyZoom
}

proc zoomOut {} {
    global Data
    if {$Data(wave) eq ""} {
        bell
        return
    }
    set half [expr {($Data(right) - $Data(left)) / 2.0}]
    set Data(left) [expr {max(0.0, $Data(left) - $half)}]
    set Data(right) [expr {min(double($Data(length)), $Data(right) + $half)}]
    set Data(res) [expr {max(0.001, ($Data(right) - $Data(left)) / double([viewWidth]))}]
    applyZoom
}

proc zoomAll {} {
    global Data
    if {$Data(wave) eq ""} {
        bell
        return
    }
    set Data(left) 0
    set Data(right) $Data(length)
    set Data(res) [expr {max(0.001, $Data(length) / double([viewWidth]))}]
    applyZoom
}

proc viewWidth {} {
    set width [winfo width .wave]
    return [expr {$width > 1 ? $width : 800}]
}

proc applyZoom {} {
    global Data
    set middle [expr {($Data(left) + $Data(right)) / 2.0}]
    .wave configure -resolution $Data(res)
    .wave center $middle noscroll
    catch {
        .spec configure -resolution [expr {$Data(res) * $Data(x)}]
        .spec center [expr {$middle * $Data(x)}] noscroll
    }
    updateScroll
    drawTracks
    if {$Data(length) > 0} {
        .vis xview moveto [expr {$Data(left) / double($Data(length))}]
    }
}

# ---- track canvas ----------------------------------------------------------------

# Whether the face has a target the track view shows.
proc faceHasVisemes {} {
    global Render
    if {![info exists Render(object)] || $Render(object) eq ""} {
        return 0
    }
    set targets [lindex [Morph objectinfo -targets $Render(object)] 1]
    foreach name $Render(visemes) {
        if {$name in $targets} {
            return 1
        }
    }
    return 0
}

proc drawTracks {} {
    global Data
    .vis delete track key
    if {$Data(tracks) eq "" || ![faceHasVisemes]} {
        return
    }
    foreach {name keys} $Data(tracks) {
        set points {}
        foreach key $keys {
            lappend points [expr {int([lindex $key 0] / $Data(res))}] [expr {int(-[lindex $key 1] * 2)}]
        }
        if {[llength $points] == 2} {
            lappend points {*}$points
        }
        if {[llength $points] >= 4} {
            .vis create line $points -fill black -tags [list track track:$name]
        }
    }
    if {$Data(editIndex) ne "" && [dict exists $Data(tracks) $Data(editIndex)]} {
        editTrack $Data(editIndex)
    }
}

# Makes the named track the edited one: its keys get squares.
proc editTrack {name} {
    global Data
    .vis delete key
    .vis itemconfigure track -fill black
    set Data(editIndex) $name
    set Data(selected) {}
    .vis itemconfigure track:$name -fill red
    set i 0
    foreach key [dict get $Data(tracks) $name] {
        set x [expr {int([lindex $key 0] / $Data(res))}]
        set y [expr {int(-[lindex $key 1] * 2)}]
        set item [.vis create rectangle [expr {$x - 3}] [expr {$y - 3}] [expr {$x + 3}] [expr {$y + 3}] \
            -outline red -fill red -tags [list key key:$i]]
        StickyNote attach .vis "[expr {int([lindex $key 1])}]%" $item
        incr i
    }
}

proc trackPress {} {
    global Data
    set item [.vis find withtag current]
    foreach tag [.vis gettags $item] {
        if {[string match track:* $tag]} {
            editTrack [string range $tag 6 end]
            return
        }
    }
}

proc keyIndex {item} {
    foreach tag [.vis gettags $item] {
        if {[string match key:* $tag]} {
            return [string range $tag 4 end]
        }
    }
    return -1
}

proc showSelection {} {
    global Data
    .vis itemconfigure key -fill red -outline red
    foreach i $Data(selected) {
        .vis itemconfigure key:$i -fill green -outline green
    }
}

proc keyPress {x y how} {
    global Data
    set i [keyIndex [.vis find withtag current]]
    if {$i < 0} {
        return
    }
    switch -- $how {
        toggle {
            set at [lsearch -exact $Data(selected) $i]
            if {$at >= 0} {
                set Data(selected) [lreplace $Data(selected) $at $at]
            } else {
                lappend Data(selected) $i
            }
        }
        range {
            set nearest $i
            set best ""
            foreach j $Data(selected) {
                if {$best eq "" || abs($j - $i) < $best} {
                    set best [expr {abs($j - $i)}]
                    set nearest $j
                }
            }
            set Data(selected) {}
            for {set j [expr {min($i, $nearest)}]} {$j <= max($i, $nearest)} {incr j} {
                lappend Data(selected) $j
            }
        }
        default {
            if {$i ni $Data(selected)} {
                set Data(selected) [list $i]
            }
        }
    }
    set Data(dragFrom) [list [.vis canvasx $x] [.vis canvasy $y]]
    set Data(dragSaved) 0
    showSelection
}

proc keyDouble {} {
    global Data
    if {[llength $Data(selected)] > 1} {
        set Data(selected) {}
    } else {
        set Data(selected) {}
        set n [llength [dict get $Data(tracks) $Data(editIndex)]]
        for {set i 0} {$i < $n} {incr i} {
            lappend Data(selected) $i
        }
    }
    showSelection
}

# Moves the selected squares with the pointer: between the unselected
# neighbours, inside the aligned phones, within 0 to 100 %.
proc keyDrag {x y} {
    global Data
    if {![info exists Data(dragFrom)] || ![llength $Data(selected)]} {
        return
    }
    if {!$Data(dragSaved)} {
        saveUndo move
        set Data(dragSaved) 1
    }
    lassign $Data(dragFrom) x0 y0
    set dx [expr {[.vis canvasx $x] - $x0}]
    set dy [expr {[.vis canvasy $y] - $y0}]
    set keys [dict get $Data(tracks) $Data(editIndex)]
    set n [llength $keys]
    set end [phonesEnd]
    foreach i $Data(selected) {
        lassign [.vis coords key:$i] a b
        set cx [expr {$a + 3 + $dx}]
        set cy [expr {$b + 3 + $dy}]
        # Neighbours that do not move with it.
        set low 0.0
        for {set j [expr {$i - 1}]} {$j >= 0} {incr j -1} {
            if {$j ni $Data(selected)} {
                set low [expr {[lindex [.vis coords key:$j] 0] + 3 + 3}]
                break
            }
        }
        set high [expr {$end / $Data(res)}]
        for {set j [expr {$i + 1}]} {$j < $n} {incr j} {
            if {$j ni $Data(selected)} {
                set high [expr {[lindex [.vis coords key:$j] 0] + 3 - 3}]
                break
            }
        }
        if {$cx < $low} {set cx $low}
        if {$cx > $high} {set cx $high}
        if {$cy < -200} {set cy -200}
        if {$cy > 0} {set cy 0}
        .vis coords key:$i [expr {$cx - 3}] [expr {$cy - 3}] [expr {$cx + 3}] [expr {$cy + 3}]
    }
    set Data(dragFrom) [list [.vis canvasx $x] [.vis canvasy $y]]
}

proc keyRelease {} {
    global Data
    if {![info exists Data(dragSaved)] || !$Data(dragSaved)} {
        return
    }
    set keys [dict get $Data(tracks) $Data(editIndex)]
    foreach i $Data(selected) {
        lassign [.vis coords key:$i] a b
        lset keys $i [list [expr {int(($a + 3) * $Data(res))}] [expr {int(-($b + 3) / 2)}]]
    }
    dict set Data(tracks) $Data(editIndex) $keys
    set Data(dragSaved) 0
    set Data(changed) 1
    set selected $Data(selected)
    drawTracks
    set Data(selected) $selected
    showSelection
}

# The end of the last aligned phone, in ms.
proc phonesEnd {} {
    global Data
    if {$Data(trans) ne "" && [dict exists $Data(trans) plabel] && [llength [dict get $Data(trans) plabel]]} {
        return [lindex [dict get $Data(trans) plabel] end 1]
    }
    return $Data(length)
}

proc deleteKeys {} {
    global Data
    if {$Data(editIndex) eq "" || ![llength $Data(selected)]} {
        return
    }
    saveUndo delete
    set keys [dict get $Data(tracks) $Data(editIndex)]
    foreach i [lsort -integer -decreasing $Data(selected)] {
        set keys [lreplace $keys $i $i]
    }
    dict set Data(tracks) $Data(editIndex) $keys
    set Data(selected) {}
    set Data(changed) 1
    drawTracks
}

proc insertKey {x y} {
    global Data
    if {$Data(editIndex) eq "" || ![dict exists $Data(tracks) $Data(editIndex)]} {
        bell
        return
    }
    saveUndo insert
    set key [list [expr {int([.vis canvasx $x] * $Data(res))}] [expr {-[.vis canvasy $y] / 2}]]
    set keys [dict get $Data(tracks) $Data(editIndex)]
    set at [llength $keys]
    for {set i 0} {$i < [llength $keys]} {incr i} {
        if {[lindex $keys $i 0] >= [lindex $key 0]} {
            set at $i
            break
        }
    }
    dict set Data(tracks) $Data(editIndex) [linsert $keys $at $key]
    set Data(changed) 1
    drawTracks
}

proc saveUndo {type} {
    global Data
    lappend Data(undo,tracks) [list $type $Data(tracks)]
    if {[llength $Data(undo,tracks)] > $Data(undoLevels)} {
        set Data(undo,tracks) [lrange $Data(undo,tracks) end-[expr {$Data(undoLevels) - 1}] end]
    }
}

proc undoMenu {X Y} {
    global Data
    .undo delete 0 end
    if {[llength $Data(undo,tracks)]} {
        .undo add command -label "Undo [lindex $Data(undo,tracks) end 0]" -command undo
    } else {
        .undo add command -label Undo -state disabled
    }
    tk_popup .undo $X $Y
}

proc undo {} {
    global Data
    if {![llength $Data(undo,tracks)]} {
        return
    }
    set Data(tracks) [lindex $Data(undo,tracks) end 1]
    set Data(undo,tracks) [lrange $Data(undo,tracks) 0 end-1]
    set Data(changed) 1
    drawTracks
}

# ---- making the track ------------------------------------------------------------

proc genAlign {} {
    global Data
    set Data(undo,tracks) {}
    set Data(text) [string trim [$Data(textID) get 1.0 end]]
    .vis delete track key
    if {[catch {alignVoice} ok]} {
        tk_messageBox -icon error -title "Alignment" -message $ok -type ok
        return
    }
    if {!$ok} {
        return
    }
    showText
    if {![createTracks]} {
        return
    }
    tracksMade
    set Data(editIndex) $Data(flapName)
    drawTracks
    set Data(changed) 1
}

# What follows a new track set: the scroll range and the face.
proc tracksMade {} {
    updateScroll
    handTracksToFace
}

# ---- recording ----------------------------------------------------------------------

proc loadWave {{file ""}} {
    global Data
    if {$file eq ""} {
        set file [tk_getOpenFile -defaultextension .wav -initialdir $Data(dataDir) \
            -filetypes {{{Wave File} .wav} {{All Files} *}}]
    }
    if {$file eq "" || ![file exists $file]} {
        return 0
    }
    set wave [wave read $file]
    if {$Data(wave) ne ""} {
        catch {nuke $Data(wave)}
    }
    set Data(wave) $wave
    set Data(waveName) $file
    set Data(dataDir) [file dirname $file]
    set Data(tracks) ""
    set Data(trans) ""
    clearFaceKeys
    set Data(length) [wave info -time $wave]
    set Data(left) 0
    set Data(right) $Data(length)
    set Data(res) 1.0
    .vis delete all
    showText
    showWave
    zoomAll
    set Data(changed) 1
    return 1
}

proc initProject {} {
    global Data
    if {$Data(wfile) eq "" || ![loadWave $Data(wfile)]} {
        return
    }
    if {$Data(projName) eq "" || ![openProject $Data(projName)]} {
        genAlign
    }
    set Data(editIndex) $Data(flapName)
    drawTracks
    if {$Data(demo)} {
        playWave
    }
}

# ---- playback -----------------------------------------------------------------------

proc playAt {view x} {
    playWave [viewMs $view $x]
}

# playWave ?ms? --
#	Plays the selected region when it holds ms, else the whole recording,
#	with the face when there are tracks.
proc playWave {{ms ""}} {
    global Data Render
    if {$Data(wave) eq ""} {
        bell
        return
    }
    stopPlayback
    set from 0
    set to $Data(length)
    if {[llength $Data(region)] == 2 && $ms ne ""} {
        lassign $Data(region) a b
        set b [expr {min($b, double($Data(length)))}]
        if {$ms >= $a && $ms <= $b} {
            set from $a
            set to $b
        }
    }
    if {$from == 0 && $to == $Data(length)} {
        set wave [object clone $Data(wave)]
    } else {
        set wave [wave chop -begin $from -end $to $Data(wave)]
    }
    catch {.wave sync start -from $from -to $to}
    if {$Data(tracks) eq ""} {
        if {$Data(audio)} {
            a <-Wave $wave
        }
        after [expr {int($to - $from) + 500}] [list catch [list nuke $wave]]
        return
    }
    raise .render
    clearFaceKeys
    set data {}
    foreach {name keys} $Data(tracks) {
        if {$name ne "vis_neutral"} {
            lappend data [list $name $keys]
        }
    }
    if {$from == 0 && $to == $Data(length)} {
        speak $data $wave
    } else {
        speakPart $data $wave $from [expr {$to - $from}]
    }
}

proc stopPlayback {} {
    global Data
    catch {.wave sync stop}
    if {$Data(audio)} {
        catch {
            a <-Abort
            a waitfor aborted
        }
    }
}

# ---- face window ----------------------------------------------------------------------

proc init3D {} {
    global Data Render
    toplevel .render
    wm title .render Simulation
    initRenderFrame .render
    if {$Data(batch)} {
        wm withdraw .render
    }
}

proc initRenderFrame {top} {
    global Data Render
    set face $top.face
    Morph create $face -width $Data(render,width) -height $Data(render,height)
    pack $face -fill both -expand 1
    set Render(widget) $face
    set Render(scene) [Morph newscene]
    $face perspective -- 10 0.6667 5 100 $Render(scene)
    loadModel $Data(render,model) 0
    $face activateScene $Render(scene) {10.0 .6667 2 50}
    initCoart $face
    frame $top.controls
    scale $top.controls.scrub -orient horizontal -from 0 -to 0 -showvalue 0 -state disabled \
        -variable Render(scrubTime)
    bind $top.controls.scrub <ButtonPress-1> {scrubStart}
    bind $top.controls.scrub <ButtonRelease-1> {scrubStop}
    pack $top.controls.scrub -side left -fill x -expand 1
    if {$Data(demo)} {
        button $top.controls.play -image img_play -command playWave
        pack $top.controls.play -side left
    }
    label $top.fps -text "" -anchor w
    set Render(fpsLabel) $top.fps
    pack $top.controls -fill x
    pack $top.fps -fill x
    # The face turns only as the application sets it.
    foreach event [bind $face.face] {
        bind $face.face $event {}
    }
    $face activateScene $Render(scene) {7.5 .6667 2 50}
    setBackground #000000
    update idletasks
    $face markPosition 0 0
    $face rotate -5 0
    $face zoom 5
}

# loadModel model unload --
#	Loads the face model's objects, lights and settings into the scene.
# Results: 1, or 0 for a file that is no face model.
proc loadModel {model {unload 0}} {
    global Render Data
    set face $Render(widget)
    set map {}
    if {$unload} {
        puts "***deleting all objects and lights from scene***"
        foreach object [lindex [Morph sceneinfo -objects $Render(scene)] 1] {
            Morph remove $Render(scene) $object
        }
        foreach light [lindex [Morph sceneinfo -lights $Render(scene)] 1] {
            Morph remove $Render(scene) $light
        }
    }
    if {[string tolower [file extension $model]] ne ".fob" || ![file exists $model]} {
        puts stderr "Failed to load model; no such file: $model"
        return 0
    }
    set f [obfile open $model]
    try {
        set object ""
        set scale 1.0
        foreach field [lsort [obfile fields $f]] {
            if {[string match obj* $field]} {
                set o [obfile read $f $field]
                if {$object eq ""} {
                    set object $o
                    set m 0.0
                    foreach v [lindex [Morph objectinfo -boundingbox $o] 1] {
                        if {abs($v) > $m} {
                            set m [expr {abs($v)}]
                        }
                    }
                    set scale [expr {$m > 0 ? 1.0 / $m : 1.0}]
                }
                Morph objectscale $o $scale
                Morph add $Render(scene) $o
            } elseif {$field eq "lights"} {
                set raw [obfile read $f lights]
                foreach line [split [raw set $raw] \n] {
                    if {[string trim $line] eq ""} {
                        continue
                    }
                    Morph add $Render(scene) [Morph newlight {*}$line]
                }
                nuke $raw
            } elseif {$field eq "config"} {
                set raw [obfile read $f config]
                set config [raw set $raw]
                nuke $raw
                foreach {name value} $config {
                    if {[string index $name 0] eq "#"} {
                        continue
                    }
                    if {$name eq "map"} {
                        set map $value
                    } else {
                        set Render($name) $value
                    }
                }
            } else {
                puts stderr "ignoring fob field: $field"
                puts ">> [obfile read $f $field]"
            }
        }
    } finally {
        obfile close $f
    }
    set sources {}
    set targets {}
    foreach {from to} $map {
        if {[catch {Morph objrename $object $from $to} message]} {
            puts stderr "WARNING: object rename failed: $message"
        }
        lappend sources $from
        if {$to ne "-"} {
            lappend targets $to
        }
    }
    foreach {list what} [list $sources SOURCE $targets TARGET] {
        set twice [lsort -unique [lmap name $list {
            expr {[llength [lsearch -all -exact $list $name]] > 1 ? $name : [continue]}
        }]]
        if {[llength $twice]} {
            warning "The following duplicate $what mappings exist:\n[join $twice \n]"
        }
    }
    setBackground $Render(bg)
    set Render(object) $object
    $face setObject $object
    catch {$face sel&show}
    return 1
}

proc setBackground {colour} {
    global Render
    if {![regexp {^#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})$} $colour -> r g b]} {
        return -code error "bad colour \"$colour\": must be #rrggbb"
    }
    set rgb [list [scan $r %x] [scan $g %x] [scan $b %x]]
    puts "bg=$colour ($rgb)"
    Morph bg $Render(scene) {*}$rgb
    catch {$Render(widget) sel&show}
}

proc clearFaceKeys {} {
    global Render
    if {![info exists Render(object)] || $Render(object) eq ""} {
        return
    }
    foreach {target keys} [lindex [Morph objectinfo -tracks $Render(object)] 1] {
        if {[llength $keys]} {
            Morph prunetrack $Render(object) $target 0 end
        }
    }
}

proc handTracksToFace {} {
    global Data Render
    set Render(duration) [expr {int($Data(length))}]
    if {[winfo exists .render.controls.scrub] && $Data(length) > 0} {
        .render.controls.scrub configure -state normal -from 0 -to $Data(length)
    }
}

# ---- face animation clock ---------------------------------------------------------------

proc now {} {
    global Render
    set t [timestamp]
    if {$Render(epoc) eq ""} {
        set Render(epoc) $t
    }
    return [timestamp diff $t $Render(epoc)]
}

# speak data wave ?sync? ?queue? --
#	Plays the tracks (lines of target and keys) on the face with the wave.
proc speak {data wave {sync 0} {queue 1}} {
    global Render Data
    catch {Morph clearstats $Render(scene)}
    if {[info exists Render(wave)] && $Render(wave) ne "" && $Render(wave) ne $wave} {
        catch {nuke $Render(wave)}
    }
    set Render(wave) $wave
    tock
    set length [expr {$wave eq "" ? 9999999999 : int([wave info -time $wave])}]
    set duration $length
    foreach line $data {
        set last [lindex $line 1 end 0]
        if {$last ne "" && $last > $duration} {
            set duration [expr {int($last)}]
        }
    }
    set Render(duration) $duration
    set Render(startfrom) 0
    set Render(next) [expr {[now] + $Render(delay)}]
    if {$Render(prunetracks)} {
        pruneFace [expr {[now] - 5000}]
    }
    if {$queue} {
        addToFace $data $Render(next)
    }
    startClock
    if {$sync} {
        vwait Render(sync)
    }
}

proc speakPart {data wave from length} {
    global Render
    tock
    if {[info exists Render(wave)] && $Render(wave) ne "" && $Render(wave) ne $wave} {
        catch {nuke $Render(wave)}
    }
    set Render(wave) $wave
    set Render(next) [expr {[now] + $Render(delay)}]
    pruneFace $Render(next)
    addToFace $data [expr {$Render(next) - int($from)}]
    set Render(startfrom) $from
    set Render(duration) [expr {int($length)}]
    startClock
}

proc pruneFace {before} {
    global Render
    foreach {target keys} [lindex [Morph objectinfo -tracks $Render(object)] 1] {
        if {[llength $keys]} {
            catch {Morph prunetrack $Render(object) $target 0 $before}
        }
    }
}

proc addToFace {data offset} {
    global Render
    set targets [lindex [Morph objectinfo -targets $Render(object)] 1]
    foreach line $data {
        lassign $line target keys
        if {$target ni $targets} {
            puts stderr "skipping unknown target: $target"
            continue
        }
        Morph addtrack -offset $offset $Render(object) $target $keys
    }
}

proc startClock {} {
    global Render Data
    if {$Render(play)} {
        puts canceled
        return
    }
    set Render(play) 1
    set Render(starttime) $Render(next)
    set Render(ticks) 0
    set Render(mspf) [expr {1000.0 / $Render(fps)}]
    if {$Render(wave) ne ""} {
        set Render(laststarttime) $Render(startfrom)
        set Render(lastendtime) [expr {$Render(startfrom) + $Render(duration)}]
        if {$Data(audio)} {
            puts "*********** FEEDING WAVE ********"
            catch {a <-Wave $Render(wave)}
        }
    }
    set Render(offset) [expr {$Render(next) - [now]}]
    catch {$Render(widget) <-Event FaceAudioSync}
    set Render(tickId) [after 1 tick]
    set Render(scrubId) [after $Render(scrub,delay) scrubUpdate]
}

proc tick {} {
    global Render
    set ms [expr {[now] - $Render(starttime) + $Render(offset)}]
    if {$ms <= $Render(duration)} {
        showFace [expr {$ms + $Render(starttime) + int($Render(startfrom))}]
        incr Render(ticks)
        set elapsed [expr {[now] - $Render(starttime)}]
        if {$Render(ticks) * $Render(mspf) >= $elapsed} {
            set wait [expr {int($Render(mspf) - fmod($elapsed, $Render(mspf)))}]
        } else {
            set wait 1
        }
        set Render(tickId) [after [expr {max(1, $wait)}] tick]
        return
    }
    showFace [expr {$Render(duration) + $Render(starttime) + int($Render(startfrom))}]
    tock
    set Render(sync) 1
    set Render(scrubTime) $Render(duration)
}

proc tock {} {
    global Render Data
    foreach id {tickId scrubId} {
        if {[info exists Render($id)]} {
            after cancel $Render($id)
        }
    }
    if {$Data(audio)} {
        catch {a <-Abort}
    }
    catch {$Render(widget) sel&show}
    set Render(scrubTime) 0
    if {$Render(play)} {
        set Render(play) 0
        if {$Render(duration) > 0 && $Render(duration) < 9999999999} {
            set fps [expr {$Render(ticks) * 1000.0 / $Render(duration)}]
            if {[info exists Render(fpsLabel)] && [winfo exists $Render(fpsLabel)]} {
                $Render(fpsLabel) configure -text [format "%.0f fps" $fps]
            }
            puts "Frames per second: $fps"
        }
    }
}

proc showFace {time} {
    global Render
    catch {
        $Render(widget) select
        $Render(widget) show $Render(scene) $time
    }
}

proc scrubUpdate {} {
    global Render
    if {!$Render(play)} {
        return
    }
    set Render(scrubTime) [expr {[now] - $Render(starttime) + int($Render(startfrom))}]
    set Render(scrubId) [after $Render(scrub,delay) scrubUpdate]
}

proc scrubStart {} {
    global Render
    set Render(scrubbing) 1
    scrubShow
}

proc scrubStop {} {
    global Render
    set Render(scrubbing) 0
    if {[info exists Render(scrubShowId)]} {
        after cancel $Render(scrubShowId)
    }
}

# While the slider is held: the face at its time, the marks, a snippet of sound.
proc scrubShow {} {
    global Render Data
    if {![info exists Render(scrubbing)] || !$Render(scrubbing)} {
        return
    }
    set t $Render(scrubTime)
    showFace [expr {$Render(laststarttime) + $Render(starttime) + $t}]
    if {[info exists Render(fpsLabel)]} {
        $Render(fpsLabel) configure -text "[expr {int($t)}] ms"
    }
    moveMarks $t
    if {$Data(audio) && $Data(wave) ne ""} {
        set begin [expr {max(0, $t - $Render(seg))}]
        if {![catch {wave extract -begin $begin -end [expr {$t + $Render(seg)}] $Data(wave)} snippet]} {
            catch {a <-Wave $snippet}
            after 500 [list catch [list nuke $snippet]]
        }
    }
    set Render(scrubShowId) [after 50 scrubShow]
}

# ---- leaving --------------------------------------------------------------------------------

proc quit {} {
    global Data
    set text [expr {$Data(textID) ne "" && [winfo exists $Data(textID)]
        ? [string trim [$Data(textID) get 1.0 end]] : $Data(text)}]
    if {$Data(changed) || $text ne $Data(text)} {
        set answer [tk_messageBox -icon question -type yesnocancel -title "Project Changed" \
            -message "There are unsaved changes. Do you want to save?"]
        if {$answer eq "cancel"} {
            return
        }
        if {$answer eq "yes" && ![saveProject $Data(projName)]} {
            return
        }
    }
    writeParams
    exit 0
}

proc startWindows {} {
    global Data
    initGUI
    wm minsize . 0 0
    update idletasks
    wm geometry . 800x[winfo reqheight .]
    init3D
    set params [readParams]
    foreach {name window} {geometry,main . geometry,render .render} {
        if {[dict exists $params $name]} {
            catch {wm geometry $window [dict get $params $name]}
        }
    }
    bind all <Alt-Shift-C> {console show}
    bind all <Alt-Shift-c> {console show}
    wm title . $Data(title)
    wm protocol . WM_DELETE_WINDOW quit
    wm protocol .render WM_DELETE_WINDOW quit
    catch {console eval {wm protocol . WM_DELETE_WINDOW {consoleinterp eval quit}}}
    initProject
}

# ---- batch --------------------------------------------------------------------------

# doBatch --
#	Each line of the list names a recording and its text. A line that
#	fails is reported on standard error and the run goes on.
proc doBatch {} {
    global Data
    if {[catch {open $Data(batchName)} f]} {
        fatal $f
    }
    fconfigure $f -encoding utf-8
    while {[gets $f line] >= 0} {
        lassign [::lists::batchLine $line] kind file text
        if {$kind eq ""} {
            continue
        }
        if {$kind eq "bad"} {
            batchError $file $text
            continue
        }
        puts "file: $file text: $text"
        if {![file exists $file]} {
            puts stderr "Batch:  $file does not exist"
            continue
        }
        if {[catch {batchOne $file $text} message]} {
            batchError $file $message
        }
    }
    close $f
}

proc batchError {file message} {
    puts stderr "Batch:  $file: [string trim [regsub -all {\s*\n\s*} $message { }]]"
}

proc batchOne {file text} {
    global Data
    set Data(trans) ""
    set Data(tracks) ""
    set Data(text) $text
    set Data(wave) [wave read $file]
    try {
        set Data(length) [wave info -time $Data(wave)]
        if {![alignVoice]} {
            puts stderr "doBatch error in alignVoice"
            return
        }
        if {[createTracks 1]} {
            saveProject [file rootname $file].prj
        }
    } finally {
        nuke $Data(wave)
        set Data(wave) ""
    }
}

# ---- start-up ----------------------------------------------------------------------

proc startUp {} {
    global Data
    option add *Lw.width 200
    option add *LScale.width 200
    option add *Twod.width 200
    option add *vis.width 200
    initSettings
    option add *Button*Borderwidth 1
    applyPatch
    initAudio
    if {![parseArgs]} {
        if {!$Data(batch)} {
            catch {wm deiconify .}
            catch {tk_messageBox -icon error -title "Glossaly" -type ok \
                -message "Command line argument error, exiting"}
        }
        exit 1
    }
    if {!$Data(batch) && !$Data(demo)} {
        wm deiconify .
    }
    if {[catch {
        loadRecogModels
        loadPronunModel
        loadTextnormModel
    } message]} {
        fatal $message
    }
    # The Coart object is named after the face widget in every mode.
    if {$Data(batch)} {
        initCoart .render.face
        doBatch
        exit 0
    }
    startWindows
}

if {[catch startUp message]} {
    fatal $message
}
