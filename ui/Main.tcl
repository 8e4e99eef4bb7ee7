# Main.tcl --
#
#	Start-up script of Vorlen: loads the application's modules from lib/
#	beside this file and opens the main window.
#
#	vorlen ?FILE2D ...?          the window, on the bundled samples
#	vorlen --snapshot FILE.png   headless: draw, gate, fit, save, exit

source [file join [file dirname [file normalize [info script]]] lib load.tcl]
::vorlen::app::main $argv
