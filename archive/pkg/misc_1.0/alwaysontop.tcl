# Keeps the top-level of a window above the others (or not).
proc alwaysontop {window boolean} {
    topmost [wm frame [winfo toplevel $window]] $boolean
}
