# activity.tcl --
#
#	From peak areas to activities, without widgets: the decay of a
#	nuclide between dates and during the count, absolute efficiencies
#	from a certified source, activities from a measured spectrum with
#	their uncertainties carried through (the efficiency's covariance
#	included), and Currie's detection limits. Dates are ISO 8601 texts;
#	every number given is checked as decimal.

namespace eval ::vorlen::activity {
    # A peak is taken for a line of its nuclide within this many keV.
    variable tolerance 1.0
    # Iterations of the weighted mean, whose weights depend on it.
    variable maxRounds 50
}

proc ::vorlen::activity::Fail {code message} {
    return -code error -level 2 -errorcode [list VORLEN ACTIVITY $code] $message
}

# seconds DATE WHAT --
#
#	The date as seconds since 1970 (UTC), fractions kept: YYYY-MM-DD,
#	with a time hh:mm or hh:mm:ss(.s) after "T" or a blank, and a zone
#	Z or +hh:mm / -hh:mm. A time without a zone is taken as UTC, so
#	dates compared must be given the same way.
proc ::vorlen::activity::seconds {date what} {
    set re {^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?)?(Z|[+-]\d{2}:?\d{2})?$}
    if {![regexp $re [string trim $date] -> y mo d h mi s frac zone]} {
	Fail DATE "$what: \"$date\" is not a date (ISO 8601, such as 2024-03-01T12:00:00)"
    }
    foreach v {h mi s} {
	if {[set $v] eq ""} {
	    set $v 00
	}
    }
    set text "$y-$mo-$d $h:$mi:$s"
    if {[catch {clock scan $text -format "%Y-%m-%d %H:%M:%S" -gmt 1} t]
	    || [clock format $t -format "%Y-%m-%d %H:%M:%S" -gmt 1] ne $text} {
	Fail DATE "$what: \"$date\" is not a date of the calendar"
    }
    set t [expr {double($t)}]
    if {$frac ne ""} {
	set t [expr {$t + [scan "0$frac" %g]}]
    }
    if {$zone ne "" && $zone ne "Z"} {
	scan [string map {: ""} $zone] %1s%2d%2d sign zh zm
	set offset [expr {($zh * 60 + $zm) * 60}]
	set t [expr {$sign eq "+" ? $t - $offset : $t + $offset}]
    }
    return $t
}

# Counting WORD WHAT --
#	A live or real time: a positive decimal number of seconds.
proc ::vorlen::activity::Duration {word what} {
    set t [::vorlen::analysis::decimal $word $what]
    if {!($t > 0)} {
	Fail TIME "$what must be a positive number of seconds, not \"$word\""
    }
    return $t
}

# decay HALFLIFE ELAPSED REALTIME --
#
#	The fraction of the activity at a reference date that is seen, on
#	average, while counting for REALTIME seconds from ELAPSED seconds
#	after it: e^(-l ELAPSED) (1 - e^(-l REALTIME)) / (l REALTIME), l =
#	ln 2 / T, and the relative error of that fraction from the
#	half-life's error.
#
# Results:
#	{factor relerror}
proc ::vorlen::activity::decay {halflife elapsed realtime} {
    lassign $halflife t dt
    set l [expr {log(2.0) / $t}]
    set le [expr {$l * $elapsed}]
    if {abs($le) > 700} {
	Fail DECAY "[format %.6g [expr {$elapsed / $t}]] half-lives lie between the dates: nothing is left to measure"
    }
    set x [expr {$l * $realtime}]
    if {$x > 700} {
	Fail DECAY "the count lasts [format %.6g [expr {$realtime / $t}]] half-lives: nothing is left to measure"
    }
    # (1 - e^-x) / x and 1/(e^x - 1) - 1/x, by series where they cancel.
    if {$x < 1e-3} {
	set during [expr {1 - $x / 2 + $x * $x / 6 - $x ** 3 / 24 + $x ** 4 / 120}]
	set g [expr {-0.5 + $x / 12 - $x ** 3 / 720}]
    } else {
	set during [expr {(1 - exp(-$x)) / $x}]
	set g [expr {1.0 / (exp($x) - 1) - 1.0 / $x}]
    }
    set factor [expr {exp(-$le) * $during}]
    # d ln(factor) / d l = -elapsed + realtime g(x); dl / l = dT / T.
    set rel [expr {abs(-$elapsed + $realtime * $g) * $l * $dt / $t}]
    return [list $factor $rel]
}

# match NUCLIDE ENERGY TOLERANCE --
#	The nuclide's line with a probability nearest ENERGY, within the
#	tolerance; an error naming the peak otherwise.
proc ::vorlen::activity::match {nuclide energy tolerance} {
    set best {}
    foreach line [::vorlen::lines $nuclide] {
	if {[dict get $line probability] eq ""} {
	    continue
	}
	set d [expr {abs([dict get $line energy] - $energy)}]
	if {$d <= $tolerance && ($best eq "" || $d < abs([dict get $best energy] - $energy))} {
	    set best $line
	}
    }
    if {$best eq ""} {
	Fail NOLINE "no line of [::vorlen::nuclides::name $nuclide] lies within $tolerance keV of $energy keV"
    }
    return $best
}

# Options ARGS REQUIRED OPTIONAL USAGE --
#	The options as a dict, each given once, the required ones present.
proc ::vorlen::activity::Options {arguments required optional usage} {
    if {[llength $arguments] % 2} {
	Fail USAGE $usage
    }
    set opts [dict create]
    foreach {option value} $arguments {
	if {$option ni $required && $option ni $optional} {
	    Fail USAGE "unknown option \"$option\": $usage"
	}
	if {[dict exists $opts $option]} {
	    Fail USAGE "$option given twice"
	}
	dict set opts $option $value
    }
    foreach option $required {
	if {![dict exists $opts $option]} {
	    Fail USAGE "$option is missing: $usage"
	}
    }
    return $opts
}

# Peaks VALUE --
#	{{ENERGY AREA DAREA} ...} checked: decimals, area and error positive.
proc ::vorlen::activity::Peaks {value} {
    if {![llength $value]} {
	Fail PEAKS "-peaks lists no peak"
    }
    lmap peak $value {
	if {[llength $peak] != 3} {
	    Fail PEAKS "a peak is {ENERGY AREA DAREA}: got \"$peak\""
	}
	lassign [lmap v $peak what {energy area darea} {::vorlen::analysis::decimal $v "a peak's $what"}] e a da
	if {!($e > 0 && $a > 0 && $da > 0)} {
	    Fail PEAKS "a peak's energy, area and its error must be positive: got \"$peak\""
	}
	list $e $a $da
    }
}

# The decay seen in a count: {factor relerror} for the options' nuclide,
# -start, -reference (the start when not given) and -realtime (the live
# time when not given).
proc ::vorlen::activity::Decay {opts livetime} {
    set nuclide [dict get $opts -nuclide]
    set start [seconds [dict get $opts -start] -start]
    set reference $start
    if {[dict exists $opts -reference]} {
	set reference [seconds [dict get $opts -reference] -reference]
    }
    set realtime $livetime
    if {[dict exists $opts -realtime]} {
	set realtime [Duration [dict get $opts -realtime] -realtime]
	if {$realtime < $livetime} {
	    Fail TIME "the real time, $realtime s, is shorter than the live time, $livetime s"
	}
    }
    return [decay [::vorlen::halflife $nuclide] [expr {$start - $reference}] $realtime]
}

proc ::vorlen::activity::Tolerance {opts} {
    variable tolerance
    if {![dict exists $opts -tolerance]} {
	return $tolerance
    }
    set tol [::vorlen::analysis::decimal [dict get $opts -tolerance] -tolerance]
    if {!($tol > 0)} {
	Fail USAGE "-tolerance must be positive, not \"[dict get $opts -tolerance]\""
    }
    return $tol
}

# ---- efficiency from a certified source ---------------------------------

# vorlen::efficiencysource -nuclide N -activity A -dactivity DA
#	-reference DATE -start DATE -livetime T -peaks {{E AREA DAREA} ...}
#	?-realtime T? ?-tolerance KEV? --
#
#	The absolute efficiency at each peak of a source of activity A (Bq)
#	at the reference date: eps = AREA / (A D P T), D the decay from the
#	reference date to the count and during it (vorlen::decayfactor), P
#	the probability of the nuclide's line the peak is (the nearest
#	within the tolerance, 1 keV by default), T the live time.
#
# Results:
#	A dict: points, a list of {ENERGY EFFICIENCY DEFFICIENCY} (the
#	line's energy; errors from the area, the activity, the probability
#	and the half-life), shared (the relative error common to all points:
#	the activity's and the decay's, for vorlen::calibrate efficiency
#	-shared), decay (D) and lines (the library's line of each point).
proc ::vorlen::efficiencysource {args} {
    set usage "should be \"vorlen::efficiencypoints|efficiencysource -nuclide N -activity A -dactivity DA -reference DATE -start DATE -livetime T -peaks {{ENERGY AREA DAREA} ...} ?-realtime T? ?-tolerance KEV?\""
    set opts [::vorlen::activity::Options $args \
		  {-nuclide -activity -dactivity -reference -start -livetime -peaks} \
		  {-realtime -tolerance} $usage]
    set nuclide [::vorlen::nuclides::name [dict get $opts -nuclide]]
    set a [::vorlen::analysis::decimal [dict get $opts -activity] -activity]
    set da [::vorlen::analysis::decimal [dict get $opts -dactivity] -dactivity]
    if {!($a > 0) || $da < 0} {
	::vorlen::activity::Fail USAGE "the activity must be positive and its error at least 0"
    }
    set livetime [::vorlen::activity::Duration [dict get $opts -livetime] -livetime]
    set tol [::vorlen::activity::Tolerance $opts]
    set peaks [::vorlen::activity::Peaks [dict get $opts -peaks]]
    lassign [::vorlen::activity::Decay $opts $livetime] d rd
    set shared [expr {hypot($da / $a, $rd)}]
    set points {}
    set lines {}
    foreach peak $peaks {
	lassign $peak e area darea
	set line [::vorlen::activity::match $nuclide $e $tol]
	set p [dict get $line probability]
	set eps [expr {$area / ($a * $d * $p * $livetime)}]
	set rel [expr {sqrt(($darea / $area) ** 2 + ([dict get $line dprobability] / $p) ** 2 + $shared ** 2)}]
	lappend points [list [dict get $line energy] $eps [expr {$eps * $rel}]]
	lappend lines $line
    }
    return [dict create points $points shared $shared decay $d lines $lines]
}

# vorlen::efficiencypoints ... --
#	The points of vorlen::efficiencysource alone, with the same options.
proc ::vorlen::efficiencypoints {args} {
    return [dict get [::vorlen::efficiencysource {*}$args] points]
}

# vorlen::decayfactor -nuclide N -start DATE ?-reference DATE? ?-realtime T? --
#
#	What is left of an activity at the reference date, on average,
#	during a count from the start date lasting the real time (0 for an
#	instant): e^(-l (start - reference)) (1 - e^(-l T)) / (l T).
#
# Results:
#	A dict: factor, dfactor (from the half-life's error), elapsed
#	(start less reference, seconds).
proc ::vorlen::decayfactor {args} {
    set usage "should be \"vorlen::decayfactor -nuclide N -start DATE ?-reference DATE? ?-realtime T?\""
    set opts [::vorlen::activity::Options $args {-nuclide -start} {-reference -realtime} $usage]
    set realtime 0.0
    if {[dict exists $opts -realtime]} {
	set realtime [::vorlen::analysis::decimal [dict get $opts -realtime] -realtime]
	if {$realtime < 0} {
	    ::vorlen::activity::Fail TIME "-realtime must be at least 0, not \"[dict get $opts -realtime]\""
	}
    }
    set start [::vorlen::activity::seconds [dict get $opts -start] -start]
    set reference $start
    if {[dict exists $opts -reference]} {
	set reference [::vorlen::activity::seconds [dict get $opts -reference] -reference]
    }
    set elapsed [expr {$start - $reference}]
    lassign [::vorlen::activity::decay [::vorlen::halflife [dict get $opts -nuclide]] $elapsed $realtime] d rd
    return [dict create factor $d dfactor [expr {$d * $rd}] elapsed $elapsed]
}
