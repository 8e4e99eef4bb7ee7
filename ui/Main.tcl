# Main.tcl --
#
#	Start-up script of Vorlen: loads the application (load.tcl)
#	beside this file and opens the main window. The shell runs its first
#	argument as a script, so data files follow this script's name:
#
#	vorlen ui/Main.tcl ?FILE2D ...?     the window, on the samples, then
#	                                    on the 2D spectra named
#	vorlen ?ui/Main.tcl? --snapshot FILE.png
#	                                    headless: draw, gate, fit, save, exit
#	vorlen ?ui/Main.tcl? --help         the usage
#	vorlen ?ui/Main.tcl? --batch SCRIPT.tcl ?ARG ...?
#	                                    runs the script with the analysis
#	                                    layer loaded, no window; exits with
#	                                    the script's status
#
#	./run.sh FILE2D ... starts it so.

source [file join [file dirname [file normalize [info script]]] load.tcl]
if {[lindex $argv 0] eq "--batch"} {
    ::vorlen::batch::main [lrange $argv 1 end]
}
::vorlen::app::main $argv
