# Lyre: the time-aligned display widgets; the static package is loaded at the
# first use of one of its commands.
package ifneeded Lyre 1.0 [list tclPkgSetup $dir Lyre 1.0 {{liblyre1.0.so load {llola lscale ltwod lwave}}}]
