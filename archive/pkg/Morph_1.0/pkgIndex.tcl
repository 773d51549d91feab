# The widget script loads the compiled class, then builds the widget on it.
package ifneeded Morph 1.0 [list source [file join $dir morph]]
