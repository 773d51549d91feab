# Started when no script is named on the command line: runs the application.
catch {console hide}
puts "ARGS: $argv0 $argv"
catch {splashdown}
source [file join $env(MARVISH_PREFIX) apps run.tcl]
