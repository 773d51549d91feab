# The engine's settings, pointing into the archive this program carries.
# Sourced by init.tcl as its last line.

set env(MARVISH_PREFIX) $::wrap::root
set env(MARVISH_EXEC_PREFIX) $env(MARVISH_PREFIX)
set env(MARVISH_VERSION) 1.0
set env(MARVISH_PATCHLEVEL) a0
set env(TCLLIBPATH) [list [file join $env(MARVISH_PREFIX) script] [file join $env(MARVISH_EXEC_PREFIX) pkg]]
set env(MARVISH_CONTAINER_PATH) [file join $env(MARVISH_EXEC_PREFIX) containers]
set ::auto_path [concat $env(TCLLIBPATH) $::auto_path]

# The directory service's address and passwords stay in this process (child
# processes inherit the environment): host, port, password, port, password,
# from a per-user file that only its owner may read.
namespace eval ::wrap {
    proc DirectoryDefault {} {
        set conf(host) localhost
        set conf(port1) 7777
        set conf(password1) ""
        set conf(port2) 7778
        set conf(password2) ""
        if {[info exists ::env(XDG_CONFIG_HOME)] && [string match /* $::env(XDG_CONFIG_HOME)]} {
            set dir $::env(XDG_CONFIG_HOME)
        } elseif {[info exists ::env(HOME)]} {
            set dir [file join $::env(HOME) .config]
        } else {
            set dir ""
        }
        set file [file join $dir glossaly directory.conf]
        if {$dir ne "" && [file isfile $file]} {
            if {![file owned $file] || ([file attributes $file -permissions] & 077) != 0} {
                puts stderr "glossaly: $file is not used: only its owner may read it (chmod 600)"
            } elseif {[catch {
                set f [open $file r]
                try {
                    foreach line [split [read $f] \n] {
                        set line [string trim $line]
                        if {$line eq "" || [string index $line 0] eq "#"} continue
                        regexp {^(\S+)\s*(.*)$} $line -> key value
                        if {[info exists conf($key)]} {
                            set conf($key) $value
                        }
                    }
                } finally {
                    close $f
                }
            } msg]} {
                puts stderr "glossaly: $file: $msg"
            }
        }
        return [list $conf(host) $conf(port1) $conf(password1) $conf(port2) $conf(password2)]
    }
}
set ::MARVISH_DIR_DEFAULT [::wrap::DirectoryDefault]
unset -nocomplain env(MARVISH_DIR_DEFAULT)
