# spectra.tcl --
#
#	Region integrals of 1D spectra {x y ?sigma?}, without widgets, over
#	the compiled SpectrumMath. Vector names are resolved in the
#	caller's namespace; every number given is checked as decimal before
#	it reaches the command.

namespace eval ::vorlen::spectra {}

# Fail code message --
#	An error of this module, -errorcode {VORLEN SPECTRUM CODE}.
proc ::vorlen::spectra::Fail {code message} {
    return -code error -level 2 -errorcode [list VORLEN SPECTRUM $code] $message
}

# inputs SPEC LEVEL --
#	The spectrum's vectors, fully qualified as seen LEVEL frames up,
#	each of which must exist.
proc ::vorlen::spectra::inputs {spectrum level} {
    if {[catch {llength $spectrum} n] || $n ni {2 3}} {
	Fail USAGE "a spectrum is {x y ?sigma?}, not \"$spectrum\""
    }
    set all [blt::vector names]
    set out {}
    foreach v $spectrum {
	set full [uplevel [expr {$level + 1}] [list namespace which -command $v]]
	if {$full eq "" || $full ni $all} {
	    Fail NOVECTOR "\"$v\" is not a vector"
	}
	lappend out $full
    }
    return $out
}

# interval VALUE WHAT --
#	{low high} as two doubles, checked decimal.
proc ::vorlen::spectra::interval {value what} {
    if {[catch {llength $value} n] || $n != 2} {
	Fail USAGE "a $what is {low high}, not \"$value\""
    }
    return [lmap v $value {::vorlen::analysis::decimal $v $what}]
}

# Runs SpectrumMath, its refusals raised with this module's code.
proc ::vorlen::spectra::Run {code args} {
    if {[catch {SpectrumMath {*}$args} result]} {
	Fail $code $result
    }
    return $result
}

# vorlen::integrate SPEC -region {LOW HIGH} ?-background {{L1 H1} ...}? --
#
#	The channels whose x lies in the region (ends included) summed, and
#	the straight line through the background regions' mean contents
#	under them (a weighted fit through the means of two or more, the
#	mean of one, none without); the net area's error includes the
#	line's. Variances are sigma^2, or max(y, 1) without a sigma vector.
#	Centroid and FWHM come from the first and second moments of the net
#	contents (the second less w^2/12, w the channel width). No channel
#	may lie in two regions. Positions are in the spectrum's x.
#
# Results:
#	A dict: gross, dgross, background, dbackground, net, dnet,
#	centroid, dcentroid, fwhm (the last three empty when the net is not
#	positive or has no width), channels, region (x of the first and
#	last channel), bgline {a b} (the background per channel, a + b x),
#	bgchisq and bgndf (how well three or more regions' means follow the
#	line).
proc ::vorlen::integrate {spectrum args} {
    set usage "wrong # args: should be \"vorlen::integrate SPEC -region {LOW HIGH} ?-background {{L1 H1} ...}?\""
    if {[llength $args] % 2} {
	::vorlen::spectra::Fail USAGE $usage
    }
    set region {}
    set backgrounds {}
    foreach {option value} $args {
	switch -- $option {
	    -region {
		set region [::vorlen::spectra::interval $value region]
	    }
	    -background {
		set backgrounds [lmap r $value {::vorlen::spectra::interval $r "background region"}]
	    }
	    default {
		::vorlen::spectra::Fail USAGE $usage
	    }
	}
    }
    if {![llength $region]} {
	::vorlen::spectra::Fail USAGE "vorlen::integrate needs -region {LOW HIGH}"
    }
    set vectors [::vorlen::spectra::inputs $spectrum 1]
    return [::vorlen::spectra::Run INTEGRAL integrate $vectors $region $backgrounds]
}
