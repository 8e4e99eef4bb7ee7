# Main.tcl --
#
#	Start-up script of Vorlen: loads the application (load.tcl)
#	beside this file and opens the main window. The shell runs its first
#	argument as a script, so data files follow this script's name:
#
#	vorlen ui/Main.tcl ?FILE ...?       the window, on the samples, then
#	                                    on the spectra named: 2D in the
#	                                    map, 1D in the fit panel
#	vorlen ?ui/Main.tcl? --snapshot FILE.png
#	                                    headless: draw, gate, fit, save, exit
#	vorlen ?ui/Main.tcl? --help         the usage
#	vorlen ?ui/Main.tcl? --batch SCRIPT.tcl ?ARG ...?
#	                                    runs the script with the analysis
#	                                    layer loaded, no window; exits with
#	                                    the script's status
#
#	./run.sh FILE ... starts it so.

# The usage is printed before Tk is loaded, so that --help needs no
# display (the shell starts without Tk for it).
if {[lindex $argv 0] eq "--help"} {
    source [file join [file dirname [file normalize [info script]]] window usage.tcl]
    puts $::vorlen::usage::text
    exit 0
}
source [file join [file dirname [file normalize [info script]]] load.tcl]
if {[lindex $argv 0] eq "--batch"} {
    ::vorlen::batch::main [lrange $argv 1 end]
}
::vorlen::app::main $argv
