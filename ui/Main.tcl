# Main.tcl --
#
#	Start-up script of Vorlen: loads the application's modules from lib/
#	beside this file and opens the main window.
#
#	vorlen ?FILE2D ...?          the window, on the bundled samples
#	vorlen --snapshot FILE.png   headless: draw, gate, fit, save, exit

package require Tk
package require BLT

namespace eval ::vorlen {
    variable home [file dirname [file normalize [info script]]]
}
foreach module {vectors datafile levels calib gates fitcore mapview gateview fitpanel app} {
    source [file join $::vorlen::home lib $module.tcl]
}
::vorlen::app::main $argv
