# feedback.tcl --
#
#	What the user is told of the last action: the status line, and the
#	guard that turns an action's error into a dialog and the status
#	line, so that one failing action leaves the window usable. The
#	views and the window report through it; the window makes the
#	status line's label and hands it over (attach).
#
#	An error shown stays in the status line until the next guarded
#	action succeeds.

namespace eval ::vorlen::feedback {
    namespace export attach status failed guard
    variable text ""
    # the error the status line shows, until the next action succeeds
    variable errorShown ""
}

# attach label --
#
#	Makes the label (a ttk::label or label) the status line.

proc ::vorlen::feedback::attach {label} {
    $label configure -textvariable ::vorlen::feedback::text
    return $label
}

# status ?text? --
#	Sets the status line; returns what it shows.

proc ::vorlen::feedback::status {args} {
    variable text
    if {[llength $args]} {
	set text [lindex $args 0]
    }
    return $text
}

# failed text --
#
#	Shows text in the status line as an error: it stays until the next
#	guarded action succeeds.

proc ::vorlen::feedback::failed {message} {
    variable errorShown
    set errorShown [status $message]
}

# guard title script --
#
#	Runs script at global level. An error becomes a dialog titled title
#	and the status line ("title: message"); a cancellation (error code
#	{* CANCELLED ...}) is said in the status line alone.
#
# Results:
#	1 when the script succeeded, else 0.

proc ::vorlen::feedback::guard {title script} {
    variable text; variable errorShown
    if {[catch {uplevel #0 $script} msg opts]} {
	if {[lindex [dict get $opts -errorcode] 1] eq "CANCELLED"} {
	    # The user asked for it: no dialog.
	    status "$title: cancelled"
	    return 0
	}
	failed "$title: $msg"
	tk_messageBox -parent . -icon error -title $title -message $msg
	return 0
    }
    # An error still shown is stale once an action succeeds.
    if {$errorShown ne "" && $text eq $errorShown} {
	status ""
    }
    set errorShown ""
    return 1
}
