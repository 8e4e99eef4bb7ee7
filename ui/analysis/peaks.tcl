# peaks.tcl --
#
#	Multiplet fits without widgets: vorlen::fitpeaks checks its
#	arguments and hands the fit to the compiled PeakFit (the peak core:
#	weights, width, search, starts, descents, status and every quantity
#	with its error in the spectrum's own x).

namespace eval ::vorlen::peaks {}

# The allowed values of an option, as a refusal states them.
proc ::vorlen::peaks::Choices {name allowed} {
    if {$name eq "-background"} {
	return "-1 to 6"
    }
    return [join $allowed " or "]
}

# The options of fitpeaks, checked, with their defaults.
proc ::vorlen::peaks::Options {arguments} {
    set choices {
	-background {-1 0 1 2 3 4 5 6}
	-shape {gaussian hypermet}
	-width {free shared}
	-weights {poisson data}
	-errors {statistical scaled}
    }
    set opts [dict create -region {} -peaks {} -background 1 -bgregions {} \
	-shape gaussian -width free -weights {} -progress {} -fwhm {} -fwhmcal {} \
	-threshold 5 -errors statistical]
    if {[llength $arguments] % 2} {
	return -code error -errorcode {VORLEN FITPEAKS USAGE} "wrong # args: should be \"vorlen::fitpeaks spectrum -region {lo hi} ?-peaks {mu ...}? ?-background D? ?-bgregions {{lo hi} ...}? ?-shape gaussian|hypermet? ?-width free|shared? ?-weights poisson|data? ?-fwhm F? ?-fwhmcal {a b c}? ?-threshold T? ?-errors statistical|scaled? ?-progress cmd?\""
    }
    foreach {name value} $arguments {
	switch -- $name {
	    -region {
		dict set opts -region [Interval $value region]
	    }
	    -bgregions {
		set list {}
		foreach r $value {
		    lappend list [Interval $r "background region"]
		}
		dict set opts -bgregions $list
	    }
	    -peaks {
		set list {}
		foreach p $value {
		    lappend list [::vorlen::analysis::decimal $p "a peak position"]
		}
		dict set opts -peaks $list
	    }
	    -progress {
		dict set opts -progress $value
	    }
	    -fwhm {
		set f [::vorlen::analysis::decimal $value "-fwhm"]
		if {!($f > 0)} {
		    return -code error -errorcode {VORLEN FITPEAKS USAGE} "the FWHM must be a positive number"
		}
		dict set opts -fwhm $f
	    }
	    -fwhmcal {
		dict set opts -fwhmcal [::vorlen::analysis::widthCalibration $value]
	    }
	    -threshold {
		dict set opts -threshold [::vorlen::analysis::decimal $value "-threshold"]
	    }
	    -background - -shape - -width - -weights - -errors {
		set allowed [dict get $choices $name]
		if {$value ni $allowed} {
		    return -code error -errorcode {VORLEN FITPEAKS USAGE} "bad $name \"$value\": must be [Choices $name $allowed]"
		}
		dict set opts $name $value
	    }
	    default {
		return -code error -errorcode {VORLEN FITPEAKS USAGE} "bad option \"$name\": must be -region, -peaks, -background, -bgregions, -shape, -width, -weights, -fwhm, -fwhmcal, -threshold, -errors or -progress"
	    }
	}
    }
    if {![llength [dict get $opts -region]]} {
	return -code error -errorcode {VORLEN FITPEAKS USAGE} "vorlen::fitpeaks needs -region {lo hi}"
    }
    return $opts
}

proc ::vorlen::peaks::Interval {value what} {
    if {[llength $value] != 2} {
	return -code error -errorcode {VORLEN FITPEAKS USAGE} "a $what must be {lo hi}: got \"$value\""
    }
    lassign $value lo hi
    set lo [::vorlen::analysis::decimal $lo $what]
    set hi [::vorlen::analysis::decimal $hi $what]
    if {$lo > $hi} {
	return [list $hi $lo]
    }
    return [list $lo $hi]
}

# vorlen::fitpeaks SPEC -region {lo hi} ?-peaks {mu ...}? ?-background D?
#	?-bgregions {{lo hi} ...}? ?-shape gaussian|hypermet?
#	?-width free|shared? ?-weights poisson|data? ?-fwhm F?
#	?-fwhmcal {a b c}? ?-threshold T? ?-errors statistical|scaled?
#	?-progress CMD? --
#
#	Fits the peaks (those the search finds in the region at threshold T
#	when -peaks is not given) on a polynomial background of degree D (1
#	by default, -1 for none) to the region and the background regions.
#	Counts (whole numbers with no sigma or the readers' default sigma)
#	get the Poisson likelihood, anything else chi-square with its
#	sigma; -weights poisson on contents that are not counts is refused.
#	The width is F, the calibration FWHM^2 = a + b x + c x^2 (a list,
#	or a dict with coefficients), or measured over the whole spectrum.
#
# Results:
#	A dict: status (converged, diverged, singular, illconditioned,
#	limit), message, steps, chisq, ndf, chisqndf, pvalue, quality (good,
#	or poor below a p-value of 0.001), warning, weights, errorscale,
#	fwhm and fwhmsource, held (what the data did not determine),
#	background (coefficients and errors in the spectrum's x, x^0
#	first), peaks (by position, each a dict of position, area, fwhm,
#	sigma, height, counts with their errors dposition ..., widthheld
#	(held at the spectrum's width: the data did not determine it), and
#	tail, step, tailheld, stepheld for hypermet), coefficients, errors and
#	covariance (all in the spectrum's x).
proc ::vorlen::fitpeaks {spectrum args} {
    if {[dict get $::vorlen::fit::run status] eq "running"} {
	return -code error -errorcode {VORLEN FITPEAKS RUNNING} "a fit is running: let it end first"
    }
    set opts [::vorlen::peaks::Options $args]
    if {[llength $spectrum] != 2 && [llength $spectrum] != 3} {
	return -code error -errorcode {VORLEN FITPEAKS USAGE} "a spectrum is a list of two or three vector names {x y ?sigma?}"
    }
    lassign [dict get $opts -region] lo hi
    foreach mu [dict get $opts -peaks] {
	if {$mu < $lo || $mu > $hi} {
	    return -code error -errorcode {VORLEN FITPEAKS PEAKS} "the peak position $mu is outside the region"
	}
    }
    set call [list PeakFit fit $spectrum]
    foreach key {-region -peaks -background -bgregions -shape -width -weights -fwhm
	-fwhmcal -threshold -errors -progress} {
	lappend call $key [dict get $opts $key]
    }
    return [uplevel 1 $call]
}
