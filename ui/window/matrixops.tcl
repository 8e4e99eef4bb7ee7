# matrixops.tcl --
#
#	The operations on the loaded matrix (Matrix ▸ Symmetrise, Matrix ▸
#	Subtract background): run under the progress window, where Cancel
#	changes nothing; kept in the session as the list of operations
#	applied since the file was read, replayed when it is opened; and
#	undoable. A step of the history holds the matrix it replaced, and
#	undoing or redoing it swaps that matrix with the one shown, so each
#	step keeps one matrix whichever way it was last taken.
#
#	Matrices are large (a full 4096 x 4096 one with its variance is
#	512 MB), so the matrices kept are bounded by budgetBytes: beyond it
#	the oldest are let go, always but the newest, and their steps (and
#	so the steps before them) can no longer be undone.

namespace eval ::vorlen::matrixops {
    # the operations applied to the matrix read from the map's file
    variable operations {}
    # id -> {vectors} of the matrices the history keeps
    variable kept [dict create]
    variable counter 0
    variable budgetBytes [expr {768 * 1024 * 1024}]
    variable names {symmetrise Symmetrise background "Subtract background"}
}

# init --
#
#	The session part, the undo kind, and the matrix read afresh from a
#	file (which starts with no operation); once the history is set up.

proc ::vorlen::matrixops::init {} {
    set ns ::vorlen::matrixops
    ::vorlen::session::provide matrix -collect ${ns}::Collect \
	-restore ${ns}::Restore -default {operations {}}
    ::vorlen::undo::handler matrix ${ns}::Swap ${ns}::Check
    bind [::vorlen::map::widget] <<MapLoaded>> +${ns}::FileRead
    bind . <<VorlenUndo>> +${ns}::Release
}

proc ::vorlen::matrixops::FileRead {} {
    variable operations {}
    # the steps of the matrix before can no longer be taken: say so
    if {[winfo exists .]} {
	event generate . <<VorlenUndo>>
    }
}

# What names the matrix shown: its file and the operations since.
proc ::vorlen::matrixops::Key {} {
    variable operations
    return [list [::vorlen::map::fileName] $operations]
}

# apply op --
#
#	Applies op (symmetrise or background) to the matrix shown and
#	records it as a step; Cancel in the progress window leaves
#	everything as it was.

proc ::vorlen::matrixops::apply {op} {
    variable operations; variable names; variable counter; variable kept
    set before [Key]
    # One window for the whole step: keeping the matrix before and
    # showing the new one take longer than the operation itself on a
    # large matrix, and cannot be cancelled once begun.
    ::vorlen::progress::run [Label $op] {
	set new [Compute $op]
	::vorlen::progress::finishing "Keeping the matrix before, for undo"
	set id [incr counter]
	dict set kept $id [Copy [::vorlen::map::gatingWave]]
	set was $operations
	::vorlen::progress::finishing "Showing the new matrix"
	Show $new $op
    }
    set operations [concat $was [list $op]]
    ::vorlen::undo::record matrix [dict get $names $op] \
	[dict create id $id key [Key] operations $was] \
	[dict create id $id key $before operations $operations]
    set dropped [Bound]
    if {$dropped} {
	::vorlen::feedback::status "[::vorlen::feedback::status]; the matrices of $dropped older\
	    step(s) were let go (undo keeps at most [expr {$::vorlen::matrixops::budgetBytes >> 20}] MB\
	    of matrices): those steps can no longer be undone"
    }
}

# What the progress window says of op on the matrix shown.
proc ::vorlen::matrixops::Label {op} {
    variable names
    return "[dict get $names $op]: [join [::vorlen::map::size] { x }] channels"
}

# The new Wave2D op makes of the matrix shown, under the progress window.
proc ::vorlen::matrixops::Compute {op} {
    if {[lindex [::vorlen::map::size] 0] == 0} {
	return -code error -errorcode {VORLEN MISSING MATRIX} "no matrix loaded"
    }
    set wave [::vorlen::map::gatingWave]
    ::vorlen::progress::run [Label $op] {
	switch -- $op {
	    symmetrise {
		set new [::vorlen::symmetrise $wave -progress ::vorlen::progress::step]
	    }
	    background {
		set new [::vorlen::gateview::subtractedMatrix $wave -progress ::vorlen::progress::step]
	    }
	    default {
		return -code error -errorcode {VORLEN USAGE} "no matrix operation \"$op\""
	    }
	}
    }
    return $new
}

# Shows the new Wave2D (and destroys it) as the matrix op made.
proc ::vorlen::matrixops::Show {new op} {
    ::vorlen::gateview::replaceMatrix $new [expr {$op eq "symmetrise" ? "Symmetrised"
					       : $op eq "background" ? "Background subtracted" : $op}]
}

proc ::vorlen::matrixops::Copy {wave} {
    variable counter
    set copy {}
    set k [incr counter]
    foreach v $wave role [lrange {x y z v} 0 [llength $wave]-1] {
	set c [blt::vector create ::vorlen::matrixops::k$k$role]
	$c set $v
	lappend copy $c
    }
    return $copy
}

# Swap data / Check data --
#
#	The undo handler: the matrix kept as data's id and the one shown
#	change places, with the operations of data. Check says why it
#	cannot: the matrix let go, or another one shown since.

proc ::vorlen::matrixops::Check {data} {
    variable kept
    if {![dict exists $kept [dict get $data id]]} {
	return "the matrix before it was let go to bound memory"
    }
    if {[Key] ne [dict get $data key]} {
	return "another matrix was loaded since"
    }
    return ""
}

proc ::vorlen::matrixops::Swap {data} {
    variable kept; variable operations
    set why [Check $data]
    if {$why ne ""} {
	return -code error -errorcode {VORLEN UNDO BLOCKED} $why
    }
    set id [dict get $data id]
    set other [dict get $kept $id]
    ::vorlen::progress::run "Putting the matrix back" {
	::vorlen::progress::finishing "Keeping the matrix shown, for redo"
	set shown [Copy [::vorlen::map::gatingWave]]
	dict set kept $id $shown
	::vorlen::progress::finishing "Showing the matrix"
	::vorlen::gateview::replaceMatrix $other "Matrix"
    }
    set operations [dict get $data operations]
}

# Lets go of the oldest matrices beyond the budget (never the newest).
# Results: how many were let go.
proc ::vorlen::matrixops::Bound {} {
    variable kept; variable budgetBytes
    set bytes [bytesKept]
    set dropped 0
    foreach id [lrange [lsort -integer [dict keys $kept]] 0 end-1] {
	if {$bytes <= $budgetBytes} {
	    break
	}
	incr bytes -[Bytes $id]
	Drop $id
	incr dropped
    }
    if {$dropped} {
	# the Edit menu says which steps can no longer be taken
	event generate . <<VorlenUndo>>
    }
    return $dropped
}

proc ::vorlen::matrixops::Drop {id} {
    variable kept
    blt::vector destroy {*}[dict get $kept $id]
    dict unset kept $id
}

# The matrices of steps the history no longer holds go (a new change
# drops what could be redone; the history is cleared or trimmed).
proc ::vorlen::matrixops::Release {} {
    variable kept
    set held [lmap data [::vorlen::undo::held matrix] {dict get $data id}]
    foreach id [dict keys $kept] {
	if {$id ni $held} {
	    Drop $id
	}
    }
}

# bytesKept --
#	The memory the kept matrices take, in bytes.

proc ::vorlen::matrixops::bytesKept {} {
    variable kept
    set bytes 0
    foreach id [dict keys $kept] {
	incr bytes [Bytes $id]
    }
    return $bytes
}

# The bytes of the matrix kept as id.
proc ::vorlen::matrixops::Bytes {id} {
    variable kept
    set bytes 0
    foreach v [dict get $kept $id] {
	incr bytes [expr {8 * [$v length]}]
    }
    return $bytes
}

# ---- the session ---------------------------------------------------

proc ::vorlen::matrixops::Collect {} {
    variable operations
    return [dict create operations $operations]
}

# Restore d --
#
#	Replays the operations that the matrix read (the session's files
#	come first) lacks, recording no step; the map's zoom stays as the
#	session set it. Operations that are not a continuation of those
#	applied are refused.

proc ::vorlen::matrixops::Restore {d} {
    variable operations
    set wanted [dict get $d operations]
    if {$wanted eq $operations} {
	return
    }
    set n [llength $operations]
    if {[lrange $wanted 0 $n-1] ne $operations} {
	return -code error -errorcode {VORLEN SESSION FIELD} "the matrix has had [Described $operations], which is not the start of\
	    [Described $wanted]"
    }
    set zoom [::vorlen::map::zoom]
    foreach op [lrange $wanted $n end] {
	Show [Compute $op] $op
	lappend operations $op
    }
    lassign $zoom x0 y0 x1 y1
    lassign [::vorlen::map::size] nx ny
    if {$x1 <= $nx && $y1 <= $ny && $x0 >= 0 && $y0 >= 0} {
	::vorlen::map::zoom {*}$zoom
    }
}

proc ::vorlen::matrixops::Described {ops} {
    variable names
    if {![llength $ops]} {
	return "no operation"
    }
    return [join [lmap op $ops {string tolower [dict get $names $op]}] ", then "]
}
