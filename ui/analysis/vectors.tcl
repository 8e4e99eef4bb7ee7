# vectors.tcl --
#
#	Small helpers over BLT vectors shared by the modules.

package require BLT

namespace eval ::vorlen::vec {}

# Creates the vector when it does not exist yet; returns its name.
proc ::vorlen::vec::ensure {name} {
    if {![llength [info commands $name]]} {
	blt::vector create $name
    }
    return $name
}

# The vector's values as a list ([$v range 0 end] fails on an empty one).
proc ::vorlen::vec::values {name} {
    if {[$name length] == 0} {
	return {}
    }
    return [$name range 0 end]
}

# to = from: the vector to takes from's values ([vector set] of an empty
# vector fails, so an empty from empties to).
proc ::vorlen::vec::copy {from to} {
    if {[$from length]} {
	$to set $from
    } else {
	$to length 0
    }
}

# Replaces the vector's contents (an empty list empties it). [vector set]
# evaluates every element as an expression, so the list goes through
# [binary format] first: that reads each element as a number, never runs
# it, and fails on anything else.
proc ::vorlen::vec::assign {name list} {
    if {![llength $list]} {
	$name length 0
	return
    }
    binary scan [binary format q* $list] q* values
    $name set $values
}

# Fills the vector sigma with the error of each channel of the spectrum
# {x y ?sigma?} as the fits take it: its own sigma where positive, else
# that of counts, sqrt(max(y, 1)) (the compiled SpectrumMath sigma, the
# same rule the readers apply). sigma may be the spectrum's own.
proc ::vorlen::vec::fitSigma {spectrum sigma} {
    SpectrumMath sigma $spectrum $sigma
}
