# autosave_child.tcl --
#
#	Run by session.test in a vorlen of its own: holds some gates, starts
#	autosaving every 100 ms into $XDG_STATE_HOME and prints "READY pid"
#	once the first autosave is on disk, then waits to be killed.
#	Usage: vorlen autosave_child.tcl

source [file join $env(VORLEN_SOURCE_DIR) ui load.tcl]
wm withdraw .

namespace eval ::child {
    variable gates {polygons {crashed {x {1 2.5 3} y {4 5 6e-3}}} current crashed}
}
::vorlen::session::provide gates -collect {set ::child::gates} \
    -restore {apply {{v} {set ::child::gates $v}}}
::vorlen::autosave::configure -interval 100
::vorlen::autosave::start

proc waitForFile {} {
    if {[file exists [::vorlen::autosave::path]]} {
	puts "READY [pid]"
	flush stdout
	return
    }
    after 20 waitForFile
}
waitForFile
vwait forever
