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

# ---- gates typed in the axis's unit, and sums of gated spectra ------

namespace eval ::vorlen::coincidence {
    # Defaults of a typed gate's background windows, in FWHM.
    variable gap 1.0
    variable bgwidth 2.0
    # Most gates one sum takes, as many as a gate list holds, and most
    # pieces their windows cut the cut axis into.
    variable sumMax 100
    variable windowsMax 2000
}

# Value Options WHAT OPTIONS DEFAULTS --
#	"-option value" pairs checked against a dict of defaults.
proc ::vorlen::coincidence::Options {what words defaults} {
    if {[llength $words] % 2} {
	return -code error -level 2 -errorcode {VORLEN USAGE} \
	    "$what: options come in pairs, not \"$words\""
    }
    foreach {key value} $words {
	if {![dict exists $defaults $key]} {
	    return -code error -level 2 -errorcode {VORLEN USAGE} \
		"$what: unknown option \"$key\": must be [join [dict keys $defaults] {, }]"
	}
	dict set defaults $key $value
    }
    return $defaults
}

# The whole channels whose centres lie between two positions, or the
# nearest one when no centre does; {} when that is below lo or above hi.
proc ::vorlen::coincidence::Channels {a b lo hi} {
    if {$a > $b} {
	lassign [list $b $a] a b
    }
    # an edge on a channel's centre takes that channel
    set first [expr {entier(ceil($a - 1e-9))}]
    set last [expr {entier(floor($b + 1e-9))}]
    if {$first > $last} {
	set first [set last [expr {entier(round(($a + $b) / 2.0))}]]
    }
    set first [expr {max($first, $lo)}]
    set last [expr {min($last, $hi)}]
    if {$first > $last} {
	return {}
    }
    return [list $first $last]
}

# vorlen::gatewindows CENTRE HALFWIDTH ?-calibration CAL? ?-fwhm F?
#	?-fwhmcal WIDTHCAL? ?-gap G? ?-bgwidth W? ?-channels {LO HI}?
#
#	The channel windows of a gate typed in the unit of an axis: the gate
#	CENTRE +- HALFWIDTH and a background window on each side of it, G
#	FWHM from its edge and W FWHM wide (1 and 2 unless given; W 0 for
#	none, and none by default without a FWHM). The FWHM is WIDTHCAL's at CENTRE (vorlen::fwhm) when it is
#	given, else F. CAL turns the axis's channels into its values: a
#	list of coefficients, c0 first, or an energy calibration ({0 1},
#	channels, by default). A window takes the whole channels whose
#	centres it covers (the nearest one when it covers none); background
#	windows keep clear of the gate's channels, and every window of the
#	channels outside LO .. HI (the axis's channels, 0 .. 65535 unless
#	given): a background window left without a channel is dropped.
#
# Results:
#	A dict: gate {lo hi}, background {{lo hi} ...} (the low side
#	first), fwhm (the FWHM used, "" without one) and edges, the windows'
#	ends in the axis's unit {gate {a b} background {{a b} {a b}}}.

proc ::vorlen::gatewindows {centre halfwidth args} {
    variable ::vorlen::coincidence::gap
    variable ::vorlen::coincidence::bgwidth
    set o [coincidence::Options vorlen::gatewindows $args [dict create -calibration {0 1} \
	-fwhm "" -fwhmcal "" -gap $gap -bgwidth $bgwidth \
	-channels [list 0 [expr {$::vorlen::channels - 1}]]]]
    set c [::vorlen::analysis::decimal $centre "the gate's centre"]
    set h [::vorlen::analysis::decimal $halfwidth "the gate's half-width"]
    if {!($h > 0)} {
	return -code error -errorcode {VORLEN GATE WINDOW} "the gate's half-width must be above 0, not \"$halfwidth\""
    }
    set g [::vorlen::analysis::decimal [dict get $o -gap] -gap]
    set w [::vorlen::analysis::decimal [dict get $o -bgwidth] -bgwidth]
    if {$g < 0 || $w < 0} {
	return -code error -errorcode {VORLEN GATE WINDOW} "the background's gap and width are FWHM of at least 0, not [dict get $o -gap] and [dict get $o -bgwidth]"
    }
    set span [dict get $o -channels]
    if {[llength $span] != 2} {
	return -code error -errorcode {VORLEN USAGE} "-channels is {LO HI}, not \"$span\""
    }
    lassign [lmap e $span {::vorlen::num::count $e 0 [expr {$::vorlen::channels - 1}] "a channel of -channels"}] lo hi
    if {$lo > $hi} {
	lassign [list $hi $lo] lo hi
    }
    set fwhm ""
    if {[dict get $o -fwhmcal] ne ""} {
	set fwhm [lindex [::vorlen::fwhm [dict get $o -fwhmcal] $c] 0]
    } elseif {[dict get $o -fwhm] ne ""} {
	set fwhm [::vorlen::analysis::decimal [dict get $o -fwhm] -fwhm]
	if {!($fwhm > 0)} {
	    return -code error -errorcode {VORLEN GATE WINDOW} "the FWHM must be above 0, not \"[dict get $o -fwhm]\""
	}
    }
    if {$w > 0 && $fwhm eq ""} {
	# the default background needs a width to be placed by
	if {"-bgwidth" ni $args} {
	    set w 0.0
	} else {
	    return -code error -errorcode {VORLEN GATE WINDOW} "background windows are placed in FWHM: give -fwhm or -fwhmcal, or -bgwidth 0 for none"
	}
    }
    # the axis's values to channel positions
    set cal [::vorlen::calibration::fromPolynomial [::vorlen::spectra::coefficients [dict get $o -calibration]]]
    set position {{cal v} {lindex [::vorlen::channel $cal $v] 0}}
    set edges [list [expr {$c - $h}] [expr {$c + $h}]]
    set gate [coincidence::Channels {*}[lmap v $edges {apply $position $cal $v}] $lo $hi]
    if {![llength $gate]} {
	return -code error -errorcode {VORLEN GATE WINDOW} "the gate $centre \u00b1 $halfwidth lies outside the channels $lo to $hi"
    }
    set backgrounds {}
    set bgEdges {}
    if {$w > 0} {
	set near [expr {$h + $g * $fwhm}]
	set far [expr {$near + $w * $fwhm}]
	foreach side {-1 1} {
	    set ends [list [expr {$c + $side * $near}] [expr {$c + $side * $far}]]
	    lappend bgEdges [lsort -real $ends]
	    set window [coincidence::Channels {*}[lmap v $ends {apply $position $cal $v}] $lo $hi]
	    if {![llength $window]} {
		continue
	    }
	    # clear of the gate's channels, whatever the rounding did
	    lassign $window a b
	    lassign $gate ga gb
	    if {$b >= $ga && $a <= $gb} {
		if {$a < $ga} {
		    set b [expr {$ga - 1}]
		} else {
		    set a [expr {$gb + 1}]
		}
	    }
	    if {$a <= $b} {
		lappend backgrounds [list $a $b]
	    }
	}
	set backgrounds [lsort -integer -index 0 $backgrounds]
	set bgEdges [lsort -real -index 0 $bgEdges]
    }
    return [dict create gate $gate background $backgrounds fwhm $fwhm \
		edges [dict create gate $edges background $bgEdges]]
}

# vorlen::gatesum WAVE2D GATES
#
#	The sum of the gated spectra of cut gates on the Wave2D. GATES is a
#	list of dicts {axis x|y windows {{lo hi} ...} ?background {...}?}
#	(as vorlen::gate::cut gives them); a gate's spectrum is the
#	projection of its windows onto the other axis less that of its
#	background windows scaled by r, the ratio of their channels, as
#	vorlen::project makes it. The gates lie on one axis: gates on x and
#	on y select some points twice over, which no sum of variances
#	shows. The sum is taken over the cut axis's channels, each
#	projected once with the weight the gates give it (1 for each gate
#	holding it in a gate window, less r for each holding it in a
#	background window), so its variance is the gated spectra's added
#	where their windows are apart, and counts shared channels once where
#	they overlap.
#
# Results:
#	A spectrum {x y sigma} of new vectors, as vorlen::project gives:
#	channels, the sum and the root of its variance (1 where nothing was
#	summed).

proc ::vorlen::gatesum {wave gates} {
    variable ::vorlen::coincidence::sumMax
    variable ::vorlen::coincidence::windowsMax
    if {[catch {llength $gates} n] || $n == 0 || $n > $sumMax} {
	return -code error -errorcode {VORLEN USAGE} "vorlen::gatesum takes a list of 1 to $sumMax cut gates, not \"[string range $gates 0 80]\""
    }
    set byAxis [dict create]
    foreach gate $gates {
	if {[catch {dict size $gate}] || ![dict exists $gate axis] || ![dict exists $gate windows]} {
	    return -code error -errorcode {VORLEN USAGE} "a gate of a sum is a dict {axis x|y windows {{lo hi} ...} ?background {...}?}, not \"$gate\""
	}
	set axis [dict get $gate axis]
	if {$axis ni {x y}} {
	    return -code error -errorcode {VORLEN GATE AXIS} "a cut gate lies on axis x or y, not \"$axis\""
	}
	set windows [::vorlen::gate::checkWindows [dict get $gate windows] gate]
	set backs [::vorlen::gate::checkWindows [expr {[dict exists $gate background] ? [dict get $gate background] : {}}] background]
	if {![llength $windows]} {
	    return -code error -errorcode {VORLEN GATE WINDOW} "a gate of a sum needs a gate window"
	}
	if {[dict size $byAxis] && ![dict exists $byAxis $axis]} {
	    return -code error -errorcode {VORLEN GATE AXIS} "the gates of a sum lie on one axis: gates on x and on y select some points twice"
	}
	set onto [expr {$axis eq "x" ? "y" : "x"}]
	set r 0.0
	if {[llength $backs]} {
	    set opts {}
	    foreach w $windows { lappend opts -gate $w }
	    foreach w $backs { lappend opts -background $w }
	    set r [dict get [::vorlen::projectinfo $wave $onto {*}$opts] ratio]
	}
	dict lappend byAxis $axis [list $windows $backs $r]
    }
    # the channels of each cut axis cut into pieces at every window's
    # ends; the pieces of one weight are projected together
    set groups {}
    dict for {axis items} $byAxis {
	set ends {}
	foreach item $items {
	    foreach w [concat [lindex $item 0] [lindex $item 1]] {
		lappend ends [lindex $w 0] [expr {[lindex $w 1] + 1}]
	    }
	}
	set ends [lsort -integer -unique $ends]
	set n [expr {[llength $ends] - 1}]
	if {$n > $windowsMax} {
	    return -code error -errorcode {VORLEN GATE LIMIT} "the windows of a sum cut the axis into at most $windowsMax pieces, not $n: sum fewer gates at a time"
	}
	# each gate's weight on every piece: 1 in a gate window (windows of
	# one kind merge), else -r in a background window
	set weight [lrepeat $n 0.0]
	foreach item $items {
	    lassign $item windows backs r
	    set mine [lrepeat $n 0.0]
	    foreach list [list $backs $windows] value [list [expr {-$r}] 1.0] {
		foreach w $list {
		    set first [lsearch -exact -integer -sorted $ends [lindex $w 0]]
		    set last [lsearch -exact -integer -sorted $ends [expr {[lindex $w 1] + 1}]]
		    for {set k $first} {$k < $last} {incr k} {
			lset mine $k $value
		    }
		}
	    }
	    set weight [lmap a $weight b $mine {expr {$a + $b}}]
	}
	set weights [dict create]
	foreach a [lrange $ends 0 end-1] b [lrange $ends 1 end] w $weight {
	    if {$w != 0} {
		dict lappend weights [format %.17g $w] [list $a [expr {$b - 1}]]
	    }
	}
	if {![dict size $weights]} {
	    # every channel weighs 0: the sum is 0 on the gated channels
	    dict set weights 0.0 [list [lindex $items 0 0 0]]
	}
	dict for {weight pieces} $weights {
	    lappend groups [expr {$axis eq "x" ? "y" : "x"}] $weight $pieces
	}
    }
    set made {}
    try {
	set sum {}
	foreach {onto weight pieces} $groups {
	    set p [coincidence::NewVectors 3]
	    lappend made {*}$p
	    set opts {}
	    foreach piece $pieces { lappend opts -gate $piece }
	    coincidence::Run {} project $wave $onto $p {*}$opts
	    set var [lindex $p 2]
	    if {[$var length] && [blt::vector expr "min($var)"] < 0} {
		return -code error -errorcode {VORLEN COINCIDENCE} \
		    "a negative variance: a Wave2D whose contents are not counts\
		    needs its variance vector, {x y z variance}"
	    }
	    $var expr "sqrt($var)"
	    set part [coincidence::NewVectors 3]
	    lappend made {*}$part
	    ::vorlen::spectrum scale $p $weight $part
	    if {![llength $sum]} {
		set sum $part
		continue
	    }
	    set next [coincidence::NewVectors 3]
	    lappend made {*}$next
	    ::vorlen::spectrum add $sum $part $next
	    set sum $next
	}
	set out [coincidence::NewVectors 3]
	foreach to $out from $sum {
	    ::vorlen::vec::copy $from $to
	}
	set s [lindex $out 2]
	if {[$s length]} {
	    $s expr "sqrt($s * $s + ($s == 0))"
	}
	return $out
    } finally {
	blt::vector destroy {*}$made
    }
}

