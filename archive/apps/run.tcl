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

# The saved window geometries: a flat list, read as data only.
proc readParams {} {
    global Data
    set params {}
    if {![catch {open $Data(params)} f]} {
        catch {
            set text [read $f]
            if {[llength $text] % 2 == 0} {
                foreach {name value} $text {
                    if {$name in {geometry,main geometry,render}
                            && [regexp {^=?\d+x\d+([+-]-?\d+[+-]-?\d+)?$} $value]} {
                        dict set params $name $value
                    }
                }
            }
        }
        close $f
    }
    return $params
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
        if {[string trim $line] eq ""} {
            continue
        }
        if {[catch {lindex $line 0} file]} {
            batchError [lindex [regexp -inline {\S+} $line] 0] $file
            continue
        }
        set text [lindex $line 1]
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
