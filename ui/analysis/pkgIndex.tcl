# The analysis layer of Vorlen as the package "vorlen" (ui/analysis/vorlen.tcl).
package ifneeded vorlen 1.0 [list source [file join $dir vorlen.tcl]]
