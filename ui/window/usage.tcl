# usage.tcl --
#
#	The command line's usage, for --help and for mistakes. It needs
#	neither Tk nor a display: Main.tcl prints it for --help before
#	anything else is loaded, and the shell starts without Tk for it.

namespace eval ::vorlen::usage {
    # The shell runs its first argument as a Tcl script, so data files
    # come after the start-up script.
    variable text {usage: vorlen ui/Main.tcl ?FILE ...?
       vorlen ui/Main.tcl --session FILE ?FILE ...?
       vorlen ?ui/Main.tcl? --snapshot FILE.png
       vorlen ?ui/Main.tcl? --batch SCRIPT.tcl ?ARG ...?
       vorlen ?ui/Main.tcl? --help
  FILE ...            open the window on the samples, then open these
                      spectra of any format: 2D in the map, 1D in the fit
                      panel (the last one read of each is shown)
  --session FILE      open the window on this session (its files, gates,
                      calibration, fit and view) instead of the samples
  --snapshot FILE.png headless: samples, gate, fit, write the window, exit
  --batch SCRIPT.tcl  run the script with the analysis layer loaded and
                      no window; exit with its status (after a "--"
                      Tk takes none of the script's arguments as its own)
  --help              this text
The shell runs its first argument as a Tcl script: name ui/Main.tcl before
any data file, or use ./run.sh FILE ..., which does. All but --help need an
X display; without one, give it a virtual one: xvfb-run -a vorlen ...
(./run.sh --batch and --snapshot start their own).}
}
