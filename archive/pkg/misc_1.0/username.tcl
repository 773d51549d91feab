# The user's name: from the environment, else "Windows".
proc username {} {
    foreach var {USERNAME USER LOGNAME} {
        if {[info exists ::env($var)] && $::env($var) ne ""} {
            return $::env($var)
        }
    }
    return Windows
}
