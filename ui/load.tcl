# load.tcl --
#
#	Loads the application: the analysis layer as the package vorlen
#	(ui/analysis/), then the views (ui/views/) and the window's wiring
#	(ui/window/). Main.tcl and the tests both start here.

package require Tk
package require BLT

namespace eval ::vorlen {
    variable ui [file dirname [file normalize [info script]]]
}
if {[lsearch -exact $::auto_path [file join $::vorlen::ui analysis]] < 0} {
    lappend ::auto_path [file join $::vorlen::ui analysis]
}
package require vorlen
foreach {folder modules} {
    views {feedback progress tables mapview gateview specview fitpanel calpanel activity spectrumlist export}
    window {batch workspace history matrixops keys app walkthrough}
} {
    foreach module $modules {
	source [file join $::vorlen::ui $folder $module.tcl]
    }
}
unset folder modules module
