# coincidence.tcl --
#
#	Coincidence analysis on a Wave2D {x y z ?variance?}, all in channel
#	coordinates: total projections, projections through cut windows or
#	a polygon with background subtraction, the matrix background of
#	symmetric matrices, and symmetrisation. The sums are Wave2DProject's;
#	these words make the vectors, name the results and turn variances
#	into errors. No widgets: views and batch scripts call the same words.
#
#	Every word returns new vectors, which the caller owns (release them
#	with [blt::vector destroy {*}$result]); a failing word leaves no
#	vector behind and raises -errorcode {VORLEN COINCIDENCE}.

package require BLT

namespace eval ::vorlen::coincidence {
    variable counter 0
}

# Creates count new vectors under this namespace; returns their names.
proc ::vorlen::coincidence::NewVectors {count} {
    variable counter
    incr counter
    set names {}
    foreach role [lrange {a b c d} 0 $count-1] {
	lappend names [blt::vector create ::vorlen::coincidence::r${counter}$role]
    }
    return $names
}

# Runs Wave2DProject with the new vectors outs as its last vectors;
# destroys them and raises the command's message when it fails, or
# -errorcode {VORLEN CANCELLED} when its progress command stopped it.
proc ::vorlen::coincidence::Run {outs args} {
    try {
	return [Wave2DProject {*}$args]
    } on error {message opts} {
	blt::vector destroy {*}$outs
	if {[dict get $opts -errorcode] eq {WAVE2DPROJECT CANCELLED}} {
	    return -code error -errorcode {VORLEN CANCELLED} "cancelled"
	}
	return -code error -errorcode {VORLEN COINCIDENCE} $message
    }
}

# The words of a matrix operation's -progress option, checked.
proc ::vorlen::coincidence::ProgressOption {args} {
    if {![llength $args]} {
	return {}
    }
    if {[llength $args] != 2 || [lindex $args 0] ne "-progress"} {
	return -code error -errorcode {VORLEN COINCIDENCE} \
	    "expected ?-progress command?, not \"$args\""
    }
    return $args
}

# The variance vectors of the new spectra made become errors:
# sqrt(variance), and 1 (one count's error, as 1D files get) where nothing
# was summed. A negative variance (contents that are not counts, without
# a variance vector) destroys them all and raises an error.
proc ::vorlen::coincidence::ToSigma {made} {
    foreach spec $made {
	set name [lindex $spec 2]
	if {[$name length] && [blt::vector expr "min($name)"] < 0} {
	    blt::vector destroy {*}[concat {*}$made]
	    return -code error -errorcode {VORLEN COINCIDENCE} \
		"a negative variance: a Wave2D whose contents are not counts\
		needs its variance vector, {x y z variance}"
	}
    }
    foreach spec $made {
	set name [lindex $spec 2]
	$name expr "sqrt($name + ($name == 0))"
    }
}

# The new spectra of a projection onto axis: one, or two for xy.
proc ::vorlen::coincidence::Made {axis} {
    set made [list [NewVectors 3]]
    if {$axis eq "xy"} {
	lappend made [NewVectors 3]
    }
    return $made
}

# vorlen::project WAVE2D AXIS ?-gate {lo hi}? ... ?-background {lo hi}? ...
#	?-polygon {xs ys}? ?-bgpolygon {xs ys}? ?-range {lo hi}?
#	?-scale channels|projected?
#
#	The projection onto AXIS (x or y) of the whole matrix, or of what
#	the cut windows (whole channel ranges on the other axis, both ends
#	included) or the polygon (vertices in channel coordinates) select;
#	background-subtracted when background windows or a background
#	polygon are given, scaled by the ratio of the selections' channels
#	(or, with -scale projected, of their Px(i)·Py(j) sums).
#
# Results:
#	A spectrum {x y sigma} of new vectors: the channels, the contents
#	G - r·B and sqrt(var G + r²·var B). AXIS xy (a polygon, or the whole
#	matrix) gives {XSPEC YSPEC} from one selection.

proc ::vorlen::project {wave axis args} {
    set made [coincidence::Made $axis]
    coincidence::Run [concat {*}$made] project $wave $axis [concat {*}$made] {*}$args
    coincidence::ToSigma $made
    if {$axis eq "xy"} {
	return $made
    }
    return [lindex $made 0]
}

# vorlen::projectinto SPEC WAVE2D AXIS ?options?
#
#	As vorlen::project, into the existing vectors SPEC {x y sigma}
#	({XSPEC YSPEC} for xy): a view refills the vectors its graph shows
#	when a gate moves. A failing call leaves them as they were.
#
# Results:
#	The dict of vorlen::projectinfo.

proc ::vorlen::projectinto {spec wave axis args} {
    set targets [expr {$axis eq "xy" ? $spec : [list $spec]}]
    if {[llength [concat {*}$targets]] != 3 * [llength $targets]} {
	return -code error -errorcode {VORLEN COINCIDENCE} \
	    "a spectrum to fill is {x y sigma} ({XSPEC YSPEC} for xy),\
	    not \"$spec\""
    }
    set made [coincidence::Made $axis]
    set flat [concat {*}$made]
    set info [coincidence::Run $flat project $wave $axis $flat {*}$args]
    coincidence::ToSigma $made
    foreach to [concat {*}$targets] from $flat {
	$to set $from
    }
    blt::vector destroy {*}$flat
    return $info
}

# vorlen::projectinfo WAVE2D AXIS ?options?
#
#	What vorlen::project would scale by, without keeping the spectrum.
#
# Results:
#	A dict: ratio r, gatesize and backgroundsize (channels or projected
#	weight; all 0 without a background).

proc ::vorlen::projectinfo {wave axis args} {
    set flat [concat {*}[coincidence::Made $axis]]
    set info [coincidence::Run $flat project $wave $axis $flat {*}$args]
    blt::vector destroy {*}$flat
    return $info
}

# vorlen::totalprojections WAVE2D
#
# Results:
#	{XSPEC YSPEC}: the whole matrix projected onto x and onto y.

proc ::vorlen::totalprojections {wave} {
    project $wave xy
}

# vorlen::matrixbackground WAVE2D BACKGROUND ?-progress COMMAND?
#
#	The matrix less the background built from its projections,
#	B(i, j) = (Px(i)·Py(j) - qx(i)·qy(j)) / T with q = P - p, which for
#	a symmetric matrix is (P(i)·p(j) + p(i)·P(j) - p(i)·p(j)) / T.
#	BACKGROUND is a spectrum {x y ?sigma?} of p, the background part of
#	the total projection, on consecutive whole channels; a channel it
#	does not cover has none. COMMAND, when given, is called with the
#	fraction done as the work goes on; a break from it stops the work
#	(-errorcode {VORLEN CANCELLED}). It must leave WAVE2D alone.
#
# Results:
#	A new Wave2D {x y z variance}, one point per channel of the
#	matrix, row by row; the variance is that of the counts.

proc ::vorlen::matrixbackground {wave background args} {
    set progress [coincidence::ProgressOption {*}$args]
    set out [coincidence::NewVectors 4]
    coincidence::Run $out background $wave [lrange $background 0 1] $out {*}$progress
    return $out
}

# vorlen::symmetrise WAVE2D ?-progress COMMAND?
#
#	-progress as for vorlen::matrixbackground.
#
# Results:
#	A new Wave2D {x y z variance} holding (x, y) + (y, x) over the
#	square of channels that holds both axes, row by row.

proc ::vorlen::symmetrise {wave args} {
    set progress [coincidence::ProgressOption {*}$args]
    set out [coincidence::NewVectors 4]
    coincidence::Run $out symmetrise $wave $out {*}$progress
    return $out
}
