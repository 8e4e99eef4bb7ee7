# spectra.tcl --
#
#	Region integrals and arithmetic of 1D spectra {x y ?sigma?}, without
#	widgets, over the compiled SpectrumMath. Vector names are resolved
#	in the caller's namespace; every number given is checked as decimal
#	before it reaches the command.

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

# outputs OUT LEVEL --
#	The output vectors {x y ?sigma?} fully qualified as seen LEVEL frames
#	up, created there when missing; returns {names created}.
proc ::vorlen::spectra::outputs {out level} {
    if {[catch {llength $out} n] || $n ni {2 3}} {
	Fail USAGE "the output is {x y ?sigma?}, not \"$out\""
    }
    set all [blt::vector names]
    set names {}
    set created {}
    set frame [expr {$level + 1}]
    foreach v $out {
	set full [uplevel $frame [list namespace which -command $v]]
	if {$full ne "" && $full ni $all} {
	    Fail NOVECTOR "\"$v\" is a command, not a vector"
	}
	if {$full eq ""} {
	    if {![regexp {^[A-Za-z0-9_:]+$} $v] || [string match *: $v]} {
		Fail NOVECTOR "\"$v\" cannot name a vector"
	    }
	    set full $v
	    if {![string match ::* $v]} {
		set full [string trimright [uplevel $frame {namespace current}] :]::$v
	    }
	    if {$full in $names} {
		Fail NOVECTOR "the output vectors must be distinct: $v"
	    }
	    blt::vector create $full
	    lappend created $full
	}
	lappend names $full
    }
    return [list $names $created]
}

# coefficients CAL --
#	A calibration's coefficients, c_0 first: CAL is a list of them or a
#	calibration of vorlen::calibrate energy.
proc ::vorlen::spectra::coefficients {cal} {
    if {[llength $cal] > 1 && [llength $cal] % 2 == 0 && ![catch {dict get $cal kind} kind]} {
	if {[catch {::vorlen::calibration::check $cal} checked] || $kind ne "energy"} {
	    Fail CALIBRATION "a calibration is a list of coefficients (c0 first) or an energy calibration"
	}
	return [dict get $checked coefficients]
    }
    if {![llength $cal]} {
	Fail CALIBRATION "a calibration needs at least one coefficient"
    }
    return [lmap c $cal {::vorlen::analysis::decimal $c "a calibration coefficient"}]
}

# vorlen::spectrum add A B OUT
# vorlen::spectrum subtract A B ?-scale R | -livetime {TA TB}? OUT
# vorlen::spectrum scale A R OUT
# vorlen::spectrum rebin A K OUT
# vorlen::spectrum gainmatch A CALFROM CALTO OUT
# vorlen::spectrum sum {A ...} {CAL ...} CALTO OUT
# vorlen::spectrum poisson MODEL ?-seed N? OUT --
#
#	A new spectrum into the vectors OUT {x y ?sigma?} (created where
#	missing; sigma written when named): a + b and a - R b (R 1, the
#	-scale given or the live-time ratio TA / TB) channel by channel on
#	the same x, variances added (sigma^2 = sigmaA^2 + R^2 sigmaB^2); R a;
#	every K channels as one at their mean x (a last group of fewer is a
#	channel of its own); A, a spectrum on CALFROM's x, put onto the
#	channels of CALTO by the energy each channel shares with them, totals
#	kept, over A's whole energy range; runs of other gains summed onto
#	one calibration the same way; Poisson counts of means MODEL's y. A
#	CAL is a list of coefficients, c_0 first, or an energy calibration.
#	Without a sigma vector a spectrum's variances are max(y, 1).
#
# Results:
#	OUT's vectors, fully qualified. A failure changes no vector and
#	leaves none created.
proc ::vorlen::spectrum {operation args} {
    set usages {
	add {A B OUT}
	subtract {A B ?-scale R | -livetime {TA TB}? OUT}
	scale {A R OUT}
	rebin {A K OUT}
	gainmatch {A CALFROM CALTO OUT}
	sum {{A ...} {CAL ...} CALTO OUT}
	poisson {MODEL ?-seed N? OUT}
    }
    if {![dict exists $usages $operation]} {
	::vorlen::spectra::Fail USAGE "bad operation \"$operation\": must be [join [dict keys $usages] {, }]"
    }
    set usage "wrong # args: should be \"vorlen::spectrum $operation [dict get $usages $operation]\""
    set out [lindex $args end]
    set words [lrange $args 0 end-1]
    switch -- $operation {
	add {
	    if {[llength $words] != 2} {
		::vorlen::spectra::Fail USAGE $usage
	    }
	    lassign $words a b
	    set call [list add [::vorlen::spectra::inputs $a 1] [::vorlen::spectra::inputs $b 1]]
	}
	subtract {
	    if {[llength $words] ni {2 4}} {
		::vorlen::spectra::Fail USAGE $usage
	    }
	    lassign $words a b option value
	    set r 1.0
	    switch -- $option {
		"" {}
		-scale {
		    set r [::vorlen::analysis::decimal $value -scale]
		}
		-livetime {
		    if {[llength $value] != 2} {
			::vorlen::spectra::Fail USAGE "-livetime is {TA TB}, the live times of A and B, not \"$value\""
		    }
		    lassign [lmap t $value {::vorlen::analysis::decimal $t -livetime}] ta tb
		    if {!($ta > 0 && $tb > 0)} {
			::vorlen::spectra::Fail USAGE "live times must be positive, not \"$value\""
		    }
		    set r [expr {$ta / $tb}]
		}
		default {
		    ::vorlen::spectra::Fail USAGE $usage
		}
	    }
	    set call [list subtract [::vorlen::spectra::inputs $a 1] [::vorlen::spectra::inputs $b 1] $r]
	}
	scale {
	    if {[llength $words] != 2} {
		::vorlen::spectra::Fail USAGE $usage
	    }
	    lassign $words a r
	    set call [list scale [::vorlen::spectra::inputs $a 1] [::vorlen::analysis::decimal $r ratio]]
	}
	rebin {
	    if {[llength $words] != 2} {
		::vorlen::spectra::Fail USAGE $usage
	    }
	    lassign $words a k
	    set k [::vorlen::num::count $k 1 1000000 "the number of channels to a group"]
	    set call [list rebin [::vorlen::spectra::inputs $a 1] $k]
	}
	gainmatch {
	    if {[llength $words] != 3} {
		::vorlen::spectra::Fail USAGE $usage
	    }
	    lassign $words a from to
	    set call [list gainmatch [::vorlen::spectra::inputs $a 1] \
			  [::vorlen::spectra::coefficients $from] [::vorlen::spectra::coefficients $to]]
	}
	sum {
	    if {[llength $words] != 3} {
		::vorlen::spectra::Fail USAGE $usage
	    }
	    lassign $words spectra cals to
	    if {![llength $spectra] || [llength $spectra] != [llength $cals]} {
		::vorlen::spectra::Fail USAGE "sum needs a spectrum and one calibration for each: got [llength $spectra] spectra and [llength $cals] calibrations"
	    }
	    set call [list sum [lmap a $spectra {::vorlen::spectra::inputs $a 1}] \
			  [lmap c $cals {::vorlen::spectra::coefficients $c}] \
			  [::vorlen::spectra::coefficients $to]]
	}
	poisson {
	    if {[llength $words] ni {1 3} || ([llength $words] == 3 && [lindex $words 1] ne "-seed")} {
		::vorlen::spectra::Fail USAGE $usage
	    }
	    lassign $words model - seed
	    if {$seed eq ""} {
		set seed 1
	    }
	    set seed [::vorlen::num::count $seed 0 9223372036854775807 "the seed"]
	    set call [list poisson [::vorlen::spectra::inputs $model 1] $seed]
	}
    }
    lassign [::vorlen::spectra::outputs $out 1] names created
    if {[catch {SpectrumMath {*}$call $names} message]} {
	foreach v $created {
	    catch {blt::vector destroy $v}
	}
	::vorlen::spectra::Fail [string toupper $operation] $message
    }
    return $names
}
