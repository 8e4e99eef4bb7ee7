# undo.tcl --
#
#	The undo and redo history. A change is data: its kind, a label for
#	the Edit menu, and two values, one that puts the state back and one
#	that makes the change again. Each kind has a handler command,
#	registered by the code that owns the state, which is called with one
#	of the two values; the history never holds a script. Changes made
#	between begin and end are one step. A saved point tells whether the
#	work has unsaved changes. Every change of what Undo and Redo would
#	do is announced by the virtual event <<VorlenUndo>> on the window
#	given by -window (".").

namespace eval ::vorlen::undo {
    # kind -> handler command prefix
    variable handlers [dict create]
    # kind -> command telling why a change cannot be replayed now ("": it can)
    variable checks [dict create]
    # Steps, oldest first; a step is {serial label changes}, a change
    # {kind undoData redoData}.
    variable done {}
    variable undone {}
    variable depth 100
    variable window .
    # Serial of the state reached by undoing every kept step.
    variable base 0
    variable serial 0
    # Serial of the state last saved; -1 after a change that cannot be undone.
    variable saved 0
    # The open group: nesting count, label and changes gathered.
    variable open 0
    variable groupLabel ""
    variable groupChanges {}
    # Set while handlers replay a change, so that they record nothing.
    variable replaying 0
}

# configure ?-depth n? ?-window w? --
#
#	Without options, the settings as a dict. A smaller depth drops the
#	oldest steps at once.

proc ::vorlen::undo::configure {args} {
    variable depth; variable window
    if {![llength $args]} {
	return [dict create -depth $depth -window $window]
    }
    if {[llength $args] % 2} {
	return -code error -errorcode {VORLEN USAGE} "usage: configure ?-depth n? ?-window w?"
    }
    foreach {opt value} $args {
	switch -- $opt {
	    -depth {
		if {![string is integer -strict $value] || $value < 1 || $value > 100000} {
		    return -code error -errorcode {VORLEN USAGE} "the undo depth is a number of steps from 1 to 100000, not \"$value\""
		}
	    }
	    -window {}
	    default {
		return -code error -errorcode {VORLEN USAGE} "unknown option \"$opt\": must be -depth or -window"
	    }
	}
    }
    foreach {opt value} $args {
	set [string range $opt 1 end] $value
    }
    Trim
    Announce
    return
}

# handler kind cmd ?check? --
#
#	Registers the command that applies changes of kind: it is called
#	as cmd data, with the undo or the redo data of a change. check,
#	when given, is called the same way and returns why that data cannot
#	be applied now (a state let go), or "" when it can.

proc ::vorlen::undo::handler {kind cmd {check ""}} {
    variable handlers; variable checks
    dict set handlers $kind $cmd
    dict set checks $kind $check
    return
}

# held kind --
#
#	The undo and redo data of every change of kind in the history, as
#	one list: what a handler's owner must keep.

proc ::vorlen::undo::held {kind} {
    variable done; variable undone
    set data {}
    foreach step [concat $done $undone] {
	foreach change [lindex $step 2] {
	    if {[lindex $change 0] eq $kind} {
		lappend data [lindex $change 1] [lindex $change 2]
	    }
	}
    }
    return $data
}

# blocked undo|redo --
#	Why the step Undo (or Redo) would take cannot be taken now, or "".

proc ::vorlen::undo::blocked {verb} {
    variable done; variable undone
    if {$verb eq "undo"} {
	return [Blocked $done 1]
    }
    return [Blocked $undone 2]
}

# Why the newest step of a stack cannot be applied with its data at
# index use, or "".
proc ::vorlen::undo::Blocked {stack use} {
    variable checks
    if {![llength $stack]} {
	return ""
    }
    foreach change [lindex $stack end 2] {
	set check [dict get $checks [lindex $change 0]]
	if {$check ne ""} {
	    set why [uplevel #0 [list {*}$check [lindex $change $use]]]
	    if {$why ne ""} {
		return $why
	    }
	}
    }
    return ""
}

# record kind label undoData redoData --
#
#	Records a change already made. While a change is being replayed
#	nothing is recorded, so handlers may go through the same paths as
#	the user's actions. A new change drops what could be redone.

proc ::vorlen::undo::record {kind label undoData redoData} {
    variable handlers; variable replaying; variable open
    variable groupChanges; variable groupLabel
    if {$replaying} {
	return
    }
    if {![dict exists $handlers $kind]} {
	return -code error -errorcode {VORLEN UNDO HANDLER} "no undo handler for changes of kind \"$kind\""
    }
    set change [list $kind $undoData $redoData]
    if {$open} {
	lappend groupChanges $change
	if {$groupLabel eq ""} {
	    set groupLabel $label
	}
	return
    }
    Push $label [list $change]
    return
}

# perform kind label undoData redoData --
#
#	Makes a change through its handler (with redoData) and records it.

proc ::vorlen::undo::perform {kind label undoData redoData} {
    variable handlers
    if {![dict exists $handlers $kind]} {
	return -code error -errorcode {VORLEN UNDO HANDLER} "no undo handler for changes of kind \"$kind\""
    }
    Apply $kind $redoData
    record $kind $label $undoData $redoData
    return
}

# begin ?label? / end --
#
#	Changes recorded between begin and the matching end are one step,
#	labelled by the outermost label (or the first change's). Groups
#	nest; an empty group makes no step.

proc ::vorlen::undo::begin {{label ""}} {
    variable open; variable groupLabel; variable groupChanges
    if {$open == 0} {
	set groupLabel $label
	set groupChanges {}
    }
    incr open
    return
}

proc ::vorlen::undo::end {} {
    variable open; variable groupLabel; variable groupChanges
    if {$open == 0} {
	return -code error -errorcode {VORLEN UNDO NOGROUP} "no group of changes is open"
    }
    if {[incr open -1] == 0 && [llength $groupChanges]} {
	set changes $groupChanges
	set groupChanges {}
	Push $groupLabel $changes
    }
    return
}

# group label body --
#
#	Runs body in the caller's scope as one step; the group is closed
#	even when body fails.

proc ::vorlen::undo::group {label body} {
    begin $label
    try {
	uplevel 1 $body
    } finally {
	end
    }
}

# undo / redo --
#
#	Takes the last step back, or makes the last step undone again.
#
# Results:
#	The step's label. Should a handler fail, the step's changes already
#	applied are reverted, the history stays as it was and the error is
#	raised.

proc ::vorlen::undo::undo {} {
    tailcall Step done undone undo 1 2
}

proc ::vorlen::undo::redo {} {
    tailcall Step undone done redo 2 1
}

# Moves the newest step of the stack from onto the stack to, applying
# each change's data at index use (undo data 1, redo data 2).
proc ::vorlen::undo::Step {from to verb use back} {
    variable open
    upvar #0 ::vorlen::undo::$from source ::vorlen::undo::$to target
    if {$open} {
	return -code error -errorcode {VORLEN UNDO BUSY} "a change is still in progress"
    }
    if {![llength $source]} {
	return -code error -errorcode {VORLEN UNDO EMPTY} "nothing to $verb"
    }
    set step [lindex $source end]
    lassign $step serial label changes
    set why [Blocked $source $use]
    if {$why ne ""} {
	return -code error -errorcode {VORLEN UNDO BLOCKED} "cannot $verb \"$label\": $why"
    }
    if {$verb eq "undo"} {
	set changes [lreverse $changes]
    }
    Replay "$verb \"$label\"" $changes $use $back
    set source [lrange $source 0 end-1]
    lappend target $step
    Announce
    return $label
}

# Applies each change's data at index use; on a failure applies the
# data at index back to the changes already applied, newest first.
proc ::vorlen::undo::Replay {what changes use back} {
    set applied {}
    foreach change $changes {
	if {[catch {Apply [lindex $change 0] [lindex $change $use]} msg]} {
	    foreach c [lreverse $applied] {
		catch {Apply [lindex $c 0] [lindex $c $back]}
	    }
	    return -code error -errorcode {VORLEN UNDO FAILED} "cannot $what: $msg"
	}
	lappend applied $change
    }
}

proc ::vorlen::undo::Apply {kind data} {
    variable handlers; variable replaying
    incr replaying
    try {
	uplevel #0 [list {*}[dict get $handlers $kind] $data]
    } finally {
	incr replaying -1
    }
}

proc ::vorlen::undo::Push {label changes} {
    variable done; variable undone; variable serial
    lappend done [list [incr serial] $label $changes]
    set undone {}
    Trim
    Announce
}

# Drops the oldest steps beyond the depth. Serials are never reused, so
# a saved point among the dropped states stays unreachable by itself.
proc ::vorlen::undo::Trim {} {
    variable done; variable depth; variable base
    set excess [expr {[llength $done] - $depth}]
    if {$excess > 0} {
	set base [lindex $done $excess-1 0]
	set done [lrange $done $excess end]
    }
}

# The serial of the state shown now.
proc ::vorlen::undo::Position {} {
    variable done; variable base
    if {[llength $done]} {
	return [lindex $done end 0]
    }
    return $base
}

# markSaved --
#
#	The state shown now is the saved one.

proc ::vorlen::undo::markSaved {} {
    variable saved [Position]
    Announce
}

# touch --
#
#	A change that cannot be undone (a data file loaded) leaves the work
#	unsaved until the next save.

proc ::vorlen::undo::touch {} {
    variable saved -1
    Announce
}

proc ::vorlen::undo::dirty {} {
    variable saved
    return [expr {[Position] != $saved}]
}

# clear --
#
#	Forgets the history (a session was opened): the state shown is the
#	saved one.

proc ::vorlen::undo::clear {} {
    variable done {}; variable undone {}
    variable open 0; variable groupChanges {}; variable groupLabel ""
    variable base; variable serial; variable saved
    set base [incr serial]
    set saved $base
    Announce
}

# quietly script --
#
#	Runs script in the caller's scope recording nothing, as while a
#	change is replayed: for work that is put back or forgotten as a
#	whole (a session restored, or rolled back when that fails).

proc ::vorlen::undo::quietly {script} {
    variable replaying
    incr replaying
    try {
	uplevel 1 $script
    } finally {
	incr replaying -1
    }
}

proc ::vorlen::undo::replaying {} {
    variable replaying
    return [expr {$replaying > 0}]
}

# state --
#
#	What the Edit menu shows: a dict undo (the label of the step Undo
#	would take back, or ""), redo (likewise), dirty (1 with unsaved
#	changes), steps and redoSteps (how many).

proc ::vorlen::undo::state {} {
    variable done; variable undone
    return [dict create \
		undo [expr {[llength $done] ? [lindex $done end 1] : ""}] \
		redo [expr {[llength $undone] ? [lindex $undone end 1] : ""}] \
		dirty [dirty] steps [llength $done] redoSteps [llength $undone]]
}

proc ::vorlen::undo::Announce {} {
    variable window
    if {$window ne "" && [winfo exists $window]} {
	# Tk drops an event for a window it has not made yet; winfo id makes it.
	winfo id $window
	event generate $window <<VorlenUndo>>
    }
}
