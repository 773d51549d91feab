# align.tcl --
#
#	The lip-sync application's analysis core, without windows: the models,
#	the user dictionary, pronunciations, the grammar of a text, forced
#	alignment (or the phone loop without a text) and the mouth tracks made
#	from it. Uses the application's Data and Recog arrays; sourced by
#	run.tcl after tracks.tcl; the dictionary's reader is lists.tcl's.

# A warning box, or in batch mode a line on standard error.
proc warning {text {title Warning}} {
    global Data
    if {![info exists Data(batch)] || $Data(batch)} {
        puts stderr $text
        return
    }
    tk_messageBox -icon warning -title $title -message $text -type ok
}

# ---- models -------------------------------------------------------------------

# A new object holding one field of a model file.
proc readField {file name} {
    set f [obfile open $file]
    try {
        return [obfile read $f $name]
    } finally {
        obfile close $f
    }
}

proc loadRecogModels {} {
    global Data Recog
    set Recog(phonemeSearch) [readField $Data(model,search) search]
    set f [obfile open $Data(model,net)]
    try {
        set fields [obfile fields $f]
        set netField net_0
        foreach name {net,19 __nnet__ net_0} {
            if {$name in $fields} {
                set netField $name
                break
            }
        }
        set Recog(netConst) [obfile read $f $netField]
        set Recog(net) [nn initialize $Recog(netConst)]
        set Recog(names) [obfile read $f __names__]
        foreach key {garbage framesize windowsize crossmodel shortpen longpen samplerate} {
            if {$key eq "samplerate" && "__samplerate__" ni $fields} {
                set Recog(samplerate) 8000
                continue
            }
            set raw [obfile read $f __${key}__]
            set Recog($key) [string trim [raw set $raw]]
            nuke $raw
        }
    } finally {
        obfile close $f
    }
    if {![string is double -strict $Recog(samplerate)] || $Recog(samplerate) <= 0} {
        error "bad sample rate \"$Recog(samplerate)\" in $Data(model,net)"
    }
    set Recog(rate) [expr {int($Recog(samplerate))}]
    set filters [expr {$Recog(rate) == 16000 ? 28 : 22}]
    set Recog(feConst) [imfccdd create -rate $Recog(rate) -nfilts $filters \
        -framesize $Recog(framesize) -windowsize $Recog(windowsize)]
    set Recog(fe) [imfccdd initialize $Recog(feConst)]
}

proc loadPronunModel {} {
    global Data Recog
    puts "Loading pronunciation model: $Data(model,pronun)"
    set Recog(pronunConst) [readField $Data(model,pronun) pronun]
    set Recog(phonology) [readField $Data(model,pronun) phonology]
    set Recog(pronun) [pronun init $Recog(pronunConst)]
    loadDict
}

proc loadTextnormModel {} {
    global Data Recog
    puts "Loading textnorm model: $Data(model,tnorm)"
    set f [obfile open $Data(model,tnorm)]
    try {
        puts "TNORM: [obfile fields $f]"
        set Recog(tnormConst) [obfile read $f textnorm]
    } finally {
        obfile close $f
    }
    set Recog(tnorm) [textnorm init $Recog(tnormConst)]
}

# ---- user dictionary ----------------------------------------------------------

# The dictionary lies beside the executable; where that folder cannot be
# written, in the user's data folder.
proc dictFiles {} {
    global Data
    set name [file rootname [file tail $Data(model,pronun)]].dict
    set beside [file join $Data(root) $name]
    set user [file join [xdgFolder XDG_DATA_HOME .local/share] Glossaly $name]
    if {[file writable $Data(root)] && (![file exists $beside] || [file writable $beside])} {
        return [list $beside $beside]
    }
    # Read the user's copy once it exists, else the one installed.
    return [list [expr {[file exists $user] ? $user : $beside}] $user]
}

proc loadDict {} {
    global Dict Data
    array unset Dict
    set Data(dictChanged) 0
    array set Dict {
        *sil {. .pau .}
        *any {. .any .}
        *garbage {. .garbage .}
        *nota {. .nota .}
    }
    lassign [dictFiles] file Data(dictFile)
    if {![file exists $file]} {
        puts stderr "WARNING: dict not found: $file"
        return
    }
    puts "Loading dict: $file..."
    set f [open $file]
    fconfigure $f -encoding utf-8
    set text [read $f]
    close $f
    lassign [::lists::dictionary $text] entries skipped
    array set Dict $entries
    foreach number $skipped {
        puts stderr "WARNING: dict line $number skipped: not a word and its pronunciation"
    }
}

# Written beside the file and renamed over it, so a failure keeps the old one.
proc saveDict {} {
    global Dict Data
    if {!$Data(dictChanged)} {
        return
    }
    set file $Data(dictFile)
    puts "Saving dict: $file"
    set temp $file.[pid].tmp
    if {[catch {
        file mkdir [file dirname $file]
        set f [open $temp w]
        fconfigure $f -encoding utf-8 -translation lf
        foreach word [lsort [array names Dict]] {
            puts $f [list $word $Dict($word)]
        }
        close $f
        file rename -force $temp $file
    } message]} {
        catch {close $f}
        catch {file delete $temp}
        puts stderr $message
    }
    set Data(dictChanged) 0
}

# ---- pronunciation and grammar -------------------------------------------------

# The text's words; a text that is not a list is split at white space.
proc textWords {text} {
    if {[catch {llength $text}]} {
        return [regexp -all -inline {\S+} $text]
    }
    return $text
}

proc normalizeWord {word} {
    global Recog
    if {![info exists Recog(tnorm)]} {
        return $word
    }
    return [join [textnorm normalize $Recog(tnorm) -- $word] " "]
}

# pronounce phrase --
#	The phrase's pronunciation: the dictionary's, else made from its words
#	by text normalisation and letter-to-sound rules and added to it.
proc pronounce {phrase} {
    global Dict Recog Data
    set key [string tolower [string trim $phrase]]
    if {[info exists Dict($key)]} {
        return $Dict($key)
    }
    set text [string map {_ " "} $phrase]
    regsub -all {([a-z])([0-9])} $text {\1 \2} text
    regsub -all {([0-9])([a-z])} $text {\1 \2} text
    set prons {}
    foreach word [regexp -all -inline {\S+} $text] {
        set norm [normalizeWord $word]
        if {[info exists Recog(tnorm)]} {
            puts "TNORM AFTER: $norm"
        }
        foreach w [regexp -all -inline {\S+} $norm] {
            if {[catch {lindex [pronun get $Recog(pronun) -- $w] 0} pron] || $pron eq ""} {
                if {$pron eq ""} {
                    set pron "no pronunciation"
                }
                error "Failed to create pronuncition for word \"$norm\".\n$pron"
            }
            lappend prons $pron
        }
    }
    set pron [join $prons " "]
    set pron [string map {". ." .} [string map {". ." .} $pron]]
    set Dict($key) $pron
    set Data(dictChanged) 1
    puts "GEN: $key: $pron"
    return $pron
}

# The grammar's name for a word: characters the grammar notation gives a
# meaning of its own are left out.
proc grammarToken {word} {
    return [regsub -all {[,;%|()\[\]<>{}$\\[:space:]]} $word ""]
}

# buildGrammar text --
#	A search constant of the text's words in order, pauses allowed between
#	them; empty when no word of the text can be spoken.
proc buildGrammar {text} {
    global Recog
    set tokens {}
    set words {}
    set seen [dict create]
    foreach word [textWords $text] {
        set token [grammarToken $word]
        if {$token eq "" || ![regexp {[[:alpha:]]} [normalizeWord $token]]} {
            continue
        }
        lappend tokens $token
        if {![dict exists $seen $token]} {
            dict set seen $token 1
            lappend words [list $token [pronounce $token]]
        }
    }
    if {![llength $tokens]} {
        return ""
    }
    lappend words [list *sil {. .pau .}] [list *any {. .any .}]
    set grammar "demo=*sil%% ([join $tokens { [*sil%%] }]) *sil%%;"
    puts $grammar
    set search [usearch create [list $grammar] $words $Recog(names) $Recog(phonology) $Recog(framesize) \
        -crossmodel $Recog(crossmodel) -bestknownphonology -fastsearch]
    saveDict
    return $search
}

# ---- alignment ------------------------------------------------------------------

# alignVoice --
#	Aligns the recording with the text (without a text, finds its phones).
# Results:
#	1, and Data(trans) holds the alignment; 0 without a recording.
proc alignVoice {} {
    global Data Recog
    if {$Data(wave) eq ""} {
        warning "You provide a voice recording first"
        return 0
    }
    set search [buildGrammar $Data(text)]
    if {$search ne ""} {
        set short $Recog(shortpen)
        set long $Recog(longpen)
    } else {
        set search [object clone $Recog(phonemeSearch)]
        set short 0.4
        set long 0.4
    }
    set made [list $search]
    try {
        if {int([wave info -rate $Data(wave)]) != $Recog(rate)} {
            set wave [wave sampleconvert $Data(wave) $Recog(rate)]
        } else {
            set wave [object clone $Data(wave)]
        }
        lappend made $wave
        set rt [usearch init $search $Recog(names) -pruning 1.0 -backtrace words+phonemes -beam 500 \
            -shortpen $short -longpen $long]
        lappend made $rt
        set features [imfccdd update $Recog(fe) $wave -shortout]
        lappend made $features
        usearch updatefromifeats $rt $Recog(net) $Recog(garbage) $features
        set best [usearch getbest $rt]
    } finally {
        imfccdd reset $Recog(fe)
        foreach object [lreverse $made] {
            catch {nuke $object}
        }
    }
    puts "forcealign: $best"
    set phones {}
    foreach entry [string map {d_( {dc d}} [lindex $best 3]] {
        lassign $entry start end name
        lappend phones [list $start $end [mouthPhone $name]]
    }
    set words {}
    foreach entry [lindex $best 2] {
        lappend words [lrange $entry 0 2]
    }
    formatAlignment $words $phones
    return 1
}

# The name under which the mouth knows a phone: pauses and garbage are
# "pau"; a stressed vowel is its vowel and ";" the glide "j" (the
# coarticulation table keys neither the letter-to-sound stress marks nor
# that spelling).
proc mouthPhone {name} {
    if {$name in {.pau .garbage}} {
        return pau
    }
    if {$name eq ";"} {
        return j
    }
    if {[string index $name 0] ne "." && [regexp {^(.+)[12]$} $name -> vowel]} {
        return $vowel
    }
    return $name
}

proc formatAlignment {words phones} {
    global Data
    set plabel {}
    set stress {}
    set target {}
    set wpos {}
    foreach phone $phones {
        lassign $phone start end name
        lappend plabel [list $start $end $name]
        lappend stress 1
        lappend target 0
        lappend wpos {}
    }
    set Data(trans) [list plabel $plabel wlabel $words stress $stress target $target wpos $wpos \
        Pitch 100 SpeechRate 1.0]
    set Data(changed) 1
}

# ---- tracks -----------------------------------------------------------------------

# createTracks ?batch? --
#	Mouth tracks from the alignment, shaped by the smoothing and
#	exaggeration counts; outside batch mode the text is the text area's.
#	Results: 1, or 0 without phones.
proc createTracks {{batch 0}} {
    global Data Render
    if {!$batch && $Data(textID) ne "" && [winfo exists $Data(textID)]} {
        set Data(text) [string trim [$Data(textID) get 1.0 end]]
    }
    set plabel {}
    if {$Data(trans) ne "" && [dict exists $Data(trans) plabel]} {
        set plabel [dict get $Data(trans) plabel]
    }
    if {![llength $plabel]} {
        warning "No force align data"
        return 0
    }
    set align(phoneme) {}
    set align(duration) {}
    foreach phone $plabel {
        lassign $phone start end name
        lappend align(phoneme) $name
        lappend align(duration) [expr {($end - $start) / 1000.0}]
    }
    computeTargets align face
    set Data(tracks) [shapeTracks $face(rrdata) $Data(smoothIter) $Data(exagIter)]
    set Render(duration) [expr {int($Data(length))}]
    return 1
}

