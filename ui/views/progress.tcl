# progress.tcl --
#
#	The progress window of long work (a file read, a matrix operation, a
#	session opened): a label, a bar and Cancel, shown once the work has
#	run for a moment. The work runs inside ::vorlen::progress::run and
#	hands ::vorlen::progress::step to the compiled commands it calls as
#	their progress command. Runs nest: the work inside another shares
#	its window and only changes the label and the bar. The events let
#	through while the window shows keep it drawn; its grab keeps them
#	from starting anything else.
#
#	Cancel is one request: the next step breaks, so the command running
#	stops and changes nothing; the steps after it go on unbroken, since
#	they belong to work putting things back as they were.
#
#	Its API: run label script, step fraction (the progress command),
#	finishing label, cancelled. It announces nothing: the work it runs
#	says how it ended.

namespace eval ::vorlen::progress {
    # Work that has run this long gets the window.
    variable delayMs 300
    variable depth 0
    # start (ms), label, fraction, cancel (asked), stopped (the break given)
    variable run
    array set run {start 0 label "" fraction 0.0 cancel 0 stopped 0 drawn 0}
}

# run label script --
#
#	Runs script in the caller's scope as work described by label (such
#	as "Reading matrix.dat"); the window goes when the outermost run
#	ends, however it ends.
#
# Results:
#	The script's result; its error is raised as it came.

proc ::vorlen::progress::run {label script} {
    variable depth; variable run
    set outer [array get run]
    if {$depth == 0} {
	array set run [list start [clock milliseconds] cancel 0 stopped 0 drawn 0]
    }
    array set run [list label $label fraction 0.0]
    incr depth
    try {
	uplevel 1 $script
    } finally {
	incr depth -1
	if {$depth == 0} {
	    catch {grab release .progress}
	    destroy .progress
	} else {
	    array set run [list label [dict get $outer label] fraction [dict get $outer fraction]]
	}
    }
}

# step fraction --
#
#	The progress command: shows the fraction done (0 .. 1) of the work
#	running, with the window once the work has lasted past the delay.
#
# Results:
#	A break once, at the first step after Cancel was pressed.

proc ::vorlen::progress::step {fraction} {
    variable run
    if {![Shown]} {
	return
    }
    set run(fraction) $fraction
    # Work that reports often is not slowed by drawing: the window and
    # Cancel are seen to every few hundredths of a second.
    set now [clock milliseconds]
    if {$now - $run(drawn) < 40 && !$run(cancel)} {
	return
    }
    set run(drawn) $now
    .progress.l configure -text [expr {$run(stopped) ? "Cancelling..." : $run(label)}]
    update
    if {$run(cancel) && !$run(stopped)} {
	set run(stopped) 1
	.progress.l configure -text "Cancelling..."
	.progress.cancel state disabled
	return -code break
    }
}

# finishing label --
#
#	The work running is past the point where it could stop: from now on
#	the window (shown once the work has lasted past the delay) says
#	label, and Cancel is off. Never breaks.

proc ::vorlen::progress::finishing {label} {
    variable run; variable depth
    if {$depth == 0} {
	return
    }
    set run(label) $label
    set run(fraction) 1.0
    # a Cancel pressed now is too late: the work goes on to its end
    set run(cancel) 0
    if {![Shown]} {
	return
    }
    .progress.l configure -text $label
    .progress.cancel state disabled
    update
}

# cancelled --
#	1 when the work running was told to stop.

proc ::vorlen::progress::cancelled {} {
    variable run; variable depth
    return [expr {$depth > 0 && $run(stopped)}]
}

# 1 when work runs and its window shows, made now once the work has
# lasted past the delay.
proc ::vorlen::progress::Shown {} {
    variable run; variable delayMs; variable depth
    if {$depth == 0} {
	return 0
    }
    if {![winfo exists .progress]} {
	if {[clock milliseconds] - $run(start) < $delayMs} {
	    return 0
	}
	Window
    }
    return 1
}

proc ::vorlen::progress::Window {} {
    variable run
    toplevel .progress
    wm title .progress Vorlen
    wm transient .progress .
    ttk::label .progress.l -text $run(label) -width 40
    ttk::progressbar .progress.bar -length 320 -maximum 1.0 \
	-variable ::vorlen::progress::run(fraction)
    ttk::button .progress.cancel -text Cancel -command {set ::vorlen::progress::run(cancel) 1}
    pack .progress.l .progress.bar .progress.cancel -padx 8 -pady 4
    catch {grab .progress}
}
