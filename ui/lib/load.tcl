# load.tcl --
#
#	Sources the application's modules in dependency order; Main.tcl and
#	the tests both start here.

package require Tk
package require BLT

namespace eval ::vorlen {
    variable lib [file dirname [file normalize [info script]]]
}
foreach module {numbers files vectors datafile levels calib gates coincidence fitcore analysis stats calibration nuclides spectra activity peaks batch progress session undo autosave mapview gateview specview fitpanel calpanel workspace history matrixops keys app} {
    source [file join $::vorlen::lib $module.tcl]
}
unset module
