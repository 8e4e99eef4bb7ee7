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

# Duration WORD WHAT --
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

# ---- activities ------------------------------------------------------

# The efficiency calibration of an option, checked.
proc ::vorlen::activity::EfficiencyCal {value} {
    if {[catch {::vorlen::calibration::check $value} cal] || [dict get $cal kind] ne "efficiency"} {
	Fail EFFICIENCY "-efficiency must be an efficiency calibration (vorlen::calibrate efficiency)"
    }
    return $cal
}

# The powers of ln E an efficiency calibration's covariance is taken with.
proc ::vorlen::activity::Powers {cal energy} {
    set l [expr {log($energy)}]
    set g {}
    set v 1.0
    foreach c [dict get $cal coefficients] {
	lappend g $v
	set v [expr {$v * $l}]
    }
    return $g
}

# g' C h for the calibration's covariance C.
proc ::vorlen::activity::Quadratic {cov g h} {
    set sum 0.0
    foreach row $cov gk $g {
	foreach c $row hl $h {
	    set sum [expr {$sum + $gk * $c * $hl}]
	}
    }
    return $sum
}

# Mean VALUES VAR --
#	The generalised least-squares mean of values with covariance built
#	by the command prefix VAR (called with the mean, as the relative
#	errors scale with it): {mean variance chisq}.
proc ::vorlen::activity::Mean {values var} {
    variable maxRounds
    package require math::linearalgebra
    set ones [lrepeat [llength $values] 1.0]
    set mean {}
    # The start: the plain mean, which the first round improves on.
    set next [expr {[::tcl::mathop::+ {*}$values] / [llength $values]}]
    for {set round 0} {$round < $maxRounds} {incr round} {
	set mean $next
	set v [{*}$var $mean]
	set u [::math::linearalgebra::solvePGauss $v $ones]
	set s [::tcl::mathop::+ {*}$u]
	if {!($s > 0)} {
	    Fail MEAN "the lines' covariance is not positive definite"
	}
	set next 0.0
	foreach ui $u a $values {
	    set next [expr {$next + $ui * $a / $s}]
	}
	if {abs($next - $mean) <= 1e-12 * abs($next)} {
	    break
	}
    }
    set mean $next
    set v [{*}$var $mean]
    set s [::tcl::mathop::+ {*}[::math::linearalgebra::solvePGauss $v $ones]]
    set r [lmap a $values {expr {$a - $mean}}]
    set z [::math::linearalgebra::solvePGauss $v $r]
    set chisq 0.0
    foreach ri $r zi $z {
	set chisq [expr {$chisq + $ri * $zi}]
    }
    return [list $mean [expr {1.0 / $s}] $chisq]
}

# The covariance of the lines' activities about a mean: each line's own
# errors (area, probability) and the efficiency's covariance between
# their energies, the relative parts taken of the mean.
proc ::vorlen::activity::LineCovariance {lines cov mean} {
    set n [llength $lines]
    set rows {}
    for {set i 0} {$i < $n} {incr i} {
	set a [lindex $lines $i]
	set row {}
	for {set j 0} {$j < $n} {incr j} {
	    set v [expr {$mean * $mean * [Quadratic $cov [dict get $a g] [dict get [lindex $lines $j] g]]}]
	    if {$i == $j} {
		set v [expr {$v + [dict get $a dareaPart] ** 2 + ($mean * [dict get $a rp]) ** 2}]
	    }
	    lappend row $v
	}
	lappend rows $row
    }
    return $rows
}

# vorlen::activity -nuclide N -peaks {{ENERGY AREA DAREA} ...} -efficiency CAL
#	-livetime T -start DATE ?-reference DATE? ?-realtime T? ?-tolerance KEV? --
#
#	The activity each peak gives, A = AREA / (eps P T D) in Bq at the
#	reference date (the start when not given), D the decay to the count
#	and during it over the real time (the live time when not given), and
#	their mean. The lines share the efficiency's covariance and the
#	half-life: the mean is the generalised least-squares mean over the
#	lines' full covariance (its relative parts taken of the mean, which
#	keeps a shared error from pulling it below the lines), the
#	half-life's error added to it whole.
#
# Results:
#	A dict: lines, each a dict of energy (the line's), penergy, area,
#	darea, probability, efficiency, defficiency, activity, dactivity
#	(from the area, the efficiency, the probability and the half-life);
#	activity and dactivity of their mean; chisq, ndf, pvalue and quality
#	of the lines' agreement; decay (D).
proc ::vorlen::activity {args} {
    set usage "should be \"vorlen::activity -nuclide N -peaks {{ENERGY AREA DAREA} ...} -efficiency CAL -livetime T -start DATE ?-reference DATE? ?-realtime T? ?-tolerance KEV?\""
    set opts [::vorlen::activity::Options $args {-nuclide -peaks -efficiency -livetime -start} \
		  {-reference -realtime -tolerance} $usage]
    set nuclide [::vorlen::nuclides::name [dict get $opts -nuclide]]
    set cal [::vorlen::activity::EfficiencyCal [dict get $opts -efficiency]]
    set livetime [::vorlen::activity::Duration [dict get $opts -livetime] -livetime]
    set tol [::vorlen::activity::Tolerance $opts]
    set peaks [::vorlen::activity::Peaks [dict get $opts -peaks]]
    lassign [::vorlen::activity::Decay $opts $livetime] d rd
    set cov [dict get $cal covariance]

    set lines {}
    set seen {}
    foreach peak $peaks {
	lassign $peak pe area darea
	set line [::vorlen::activity::match $nuclide $pe $tol]
	set e [dict get $line energy]
	if {$e in $seen} {
	    ::vorlen::activity::Fail PEAKS "two peaks are the line at $e keV"
	}
	lappend seen $e
	set p [dict get $line probability]
	set rp [expr {[dict get $line dprobability] / $p}]
	lassign [::vorlen::efficiency $cal $e] eps deps
	set a [expr {$area / ($eps * $p * $livetime * $d)}]
	set da [expr {$a * sqrt(($darea / $area) ** 2 + ($deps / $eps) ** 2 + $rp ** 2 + $rd ** 2)}]
	lappend lines [dict create energy $e penergy $pe area $area darea $darea \
	    probability $p efficiency $eps defficiency $deps activity $a dactivity $da \
	    g [::vorlen::activity::Powers $cal $e] rp $rp dareaPart [expr {$a * $darea / $area}]]
    }
    set values [lmap l $lines {dict get $l activity}]
    lassign [::vorlen::activity::Mean $values \
		 [list ::vorlen::activity::LineCovariance $lines $cov]] mean var chisq
    set ndf [expr {[llength $lines] - 1}]
    set pvalue [::vorlen::stats::pvalue $chisq $ndf]
    return [dict create \
	lines [lmap l $lines {dict remove $l g rp dareaPart}] \
	activity $mean dactivity [expr {sqrt($var + ($mean * $rd) ** 2)}] \
	chisq $chisq ndf $ndf pvalue $pvalue quality [::vorlen::stats::verdict $pvalue] \
	decay $d]
}

# ---- detection limits ------------------------------------------------

# vorlen::mda (-background COUNTS | -spectrum SPEC -width CAL -energy E)
#	-efficiency EPS -probability P -livetime T --
#
#	Currie's detection limit for a line on a background of B counts,
#	L_D = 2.71 + 4.65 sqrt(B) counts (5 % false positives and
#	negatives, a background known as well as the line's region), and
#	the minimum detectable activity L_D / (eps P T) in Bq. For a line
#	not found, B is the content of the spectrum (x in energy) over
#	E +- 1.25 FWHM, the FWHM from the width calibration at E. EPS is a
#	number or an efficiency calibration (read at -energy).
#
# Results:
#	A dict: background, ld, mda; from a spectrum also region (the x of
#	its first and last channel), channels and fwhm.
proc ::vorlen::mda {args} {
    set usage "should be \"vorlen::mda -background COUNTS | -spectrum SPEC -width CAL -energy E -efficiency EPS -probability P -livetime T\""
    set opts [::vorlen::activity::Options $args {-efficiency -probability -livetime} \
		  {-background -spectrum -width -energy} $usage]
    set p [::vorlen::analysis::decimal [dict get $opts -probability] -probability]
    if {!($p > 0 && $p <= 2)} {
	::vorlen::activity::Fail USAGE "-probability is a fraction of one decay, above 0 and at most 2, not \"[dict get $opts -probability]\""
    }
    set livetime [::vorlen::activity::Duration [dict get $opts -livetime] -livetime]
    set energy ""
    if {[dict exists $opts -energy]} {
	set energy [::vorlen::analysis::decimal [dict get $opts -energy] -energy]
    }
    set effValue [dict get $opts -efficiency]
    if {[llength $effValue] == 1} {
	set eps [::vorlen::analysis::decimal $effValue -efficiency]
    } else {
	if {$energy eq ""} {
	    ::vorlen::activity::Fail USAGE "an efficiency calibration needs -energy"
	}
	set eps [lindex [::vorlen::efficiency [::vorlen::activity::EfficiencyCal $effValue] $energy] 0]
    }
    if {!($eps > 0)} {
	::vorlen::activity::Fail USAGE "the efficiency must be positive, not \"$effValue\""
    }
    set result [dict create]
    if {[dict exists $opts -background]} {
	if {[dict exists $opts -spectrum] || [dict exists $opts -width]} {
	    ::vorlen::activity::Fail USAGE "-background or -spectrum, not both: $usage"
	}
	set b [::vorlen::analysis::decimal [dict get $opts -background] -background]
	if {$b < 0} {
	    ::vorlen::activity::Fail USAGE "-background must be at least 0, not \"[dict get $opts -background]\""
	}
    } else {
	if {![dict exists $opts -spectrum] || ![dict exists $opts -width] || $energy eq ""} {
	    ::vorlen::activity::Fail USAGE "-background, or -spectrum with -width and -energy: $usage"
	}
	if {[catch {::vorlen::calibration::check [dict get $opts -width]} width]
		|| [dict get $width kind] ne "width"} {
	    ::vorlen::activity::Fail USAGE "-width must be a width calibration (vorlen::calibrate width)"
	}
	set f [lindex [::vorlen::fwhm $width $energy] 0]
	set region [list [expr {$energy - 1.25 * $f}] [expr {$energy + 1.25 * $f}]]
	set vectors [::vorlen::spectra::inputs [dict get $opts -spectrum] 1]
	set sum [::vorlen::spectra::Run INTEGRAL integrate $vectors $region {}]
	set b [dict get $sum gross]
	if {$b < 0} {
	    ::vorlen::activity::Fail USAGE "the spectrum holds [format %.6g $b] counts under the line: no background"
	}
	set result [dict create region [dict get $sum region] channels [dict get $sum channels] fwhm $f]
    }
    set ld [expr {2.71 + 4.65 * sqrt($b)}]
    return [dict merge [dict create background $b ld $ld mda [expr {$ld / ($eps * $p * $livetime)}]] $result]
}
