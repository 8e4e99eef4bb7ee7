# Main.tcl --
#
#	Start-up script of Vorlen: loads the application's modules from lib/
#	beside this file and opens the main window. The shell runs its first
#	argument as a script, so data files follow this script's name:
#
#	vorlen ui/Main.tcl ?FILE2D ...?     the window, on the samples, then
#	                                    on the 2D spectra named
#	vorlen ?ui/Main.tcl? --snapshot FILE.png
#	                                    headless: draw, gate, fit, save, exit
#	vorlen ?ui/Main.tcl? --help         the usage
#
#	./run.sh FILE2D ... starts it so.

source [file join [file dirname [file normalize [info script]]] lib load.tcl]
::vorlen::app::main $argv
