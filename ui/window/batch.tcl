# batch.tcl --
#
#	vorlen --batch SCRIPT.tcl ?ARG ...?: runs a script with the analysis
#	layer loaded and no window shown, and exits with its status.

namespace eval ::vorlen::batch {}

# main argv --
#
#	Hides the main window, sets argv0, argv and argc for the script and
#	sources it at global level. A script that returns exits 0; one that
#	fails exits 1 with its error on standard error; [exit N] in the
#	script exits N. The first failure of an autosave the script started
#	is said on standard error, as the window says it in its status line.
proc ::vorlen::batch::main {argv} {
    if {![llength $argv]} {
	puts stderr "usage: vorlen --batch SCRIPT.tcl ?ARG ...?"
	exit 2
    }
    wm withdraw .
    ::vorlen::autosave::configure -report ::vorlen::batch::Warn
    set script [lindex $argv 0]
    set ::argv0 $script
    set ::argv [lrange $argv 1 end]
    set ::argc [llength $::argv]
    if {[catch {uplevel #0 [list source $script]} msg options]} {
	puts stderr [dict get $options -errorinfo]
	exit 1
    }
    exit 0
}

proc ::vorlen::batch::Warn {msg} {
    puts stderr "vorlen: $msg"
}
