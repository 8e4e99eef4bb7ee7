# fitcore.tcl --
#
#	The one-peak fit without widgets: coefficient names, start values
#	from the data, and thin words over the compiled CurveFit, which
#	steps the fit (one stopping rule, the weights the data call for, an
#	honest status) so that the fit panel can show every step from the
#	event loop; the tests call them directly.

namespace eval ::vorlen::fit {
    variable models {gaussian lorentzian exponential polynomial}

    # The fit's vectors: the data (numbers checked on their way in), and
    # the curve of a result, drawn by FitIterate evaluate.
    variable vx ::vorlen::fit::x
    variable vy ::vorlen::fit::y
    variable vsig ::vorlen::fit::sig
    variable va ::vorlen::fit::a
    variable vfx ::vorlen::fit::fx
    variable vfy ::vorlen::fit::fy

    # The running fit: model, names (its coefficients', fixed at the
    # start), steps, chisq, status, free, npt
    variable run [dict create status idle]
}

proc ::vorlen::fit::coefficientNames {model {degree 2}} {
    switch -- $model {
	gaussian {
	    return {background slope height centroid sigma}
	}
	lorentzian {
	    return {background slope scale centroid hwhm^2}
	}
	exponential {
	    return {constant slope amplitude decay}
	}
	polynomial {
	    set names {}
	    for {set i 0} {$i <= $degree} {incr i} {
		lappend names "x^$i"
	    }
	    return $names
	}
    }
    return -code error -errorcode {VORLEN FIT USAGE} "unknown model \"$model\": must be [join $::vorlen::fit::models {, }]"
}

# estimate model xs ys ?degree? --
#
#	Start values from the data of the fit region: the background is the
#	line through the mean of a few channels at each edge of the region;
#	the peak's height is the largest excess over it, its centroid and
#	width the first and second moments of the positive excess.
#
# Results:
#	The list of start coefficients in the model's order.

proc ::vorlen::fit::estimate {model xs ys {degree 2}} {
    set n [llength $xs]
    if {$n < 2} {
	return -code error -errorcode {VORLEN FIT POINTS} "the fit region holds $n points: too few for start values"
    }
    set m [expr {$n / 10}]
    if {$m < 2} { set m 2 }
    if {$m > $n / 3 && $n >= 3} { set m [expr {$n / 3}] }
    if {$m < 1} { set m 1 }
    lassign [Mean [lrange $xs 0 $m-1]] xl
    lassign [Mean [lrange $ys 0 $m-1]] yl
    lassign [Mean [lrange $xs end-[expr {$m - 1}] end]] xr
    lassign [Mean [lrange $ys end-[expr {$m - 1}] end]] yr
    set slope [expr {$xr != $xl ? ($yr - $yl) / double($xr - $xl) : 0.0}]

    switch -- $model {
	gaussian - lorentzian {
	    lassign [Moments $xs $ys $xl $yl $slope] height centroid sigma
	    set background [expr {$yl + $slope * ($centroid - $xl)}]
	    if {$model eq "gaussian"} {
		return [list $background $slope $height $centroid $sigma]
	    }
	    # A gaussian's half width at half maximum is sigma * sqrt(2 ln 2).
	    set hw2 [expr {pow($sigma * 1.1774100225154747, 2)}]
	    return [list $background $slope [expr {$height * $hw2}] $centroid $hw2]
	}
	exponential {
	    return [Exponential $xs $ys $yr]
	}
	polynomial {
	    set coeffs [list [expr {$yl - $slope * $xl}]]
	    if {$degree >= 1} {
		lappend coeffs $slope
	    }
	    for {set i 2} {$i <= $degree} {incr i} {
		lappend coeffs 0.0
	    }
	    return $coeffs
	}
    }
    return -code error -errorcode {VORLEN FIT USAGE} "unknown model \"$model\": must be [join $::vorlen::fit::models {, }]"
}

proc ::vorlen::fit::Mean {list} {
    set s 0.0
    foreach v $list {
	set s [expr {$s + $v}]
    }
    return [expr {$s / [llength $list]}]
}

# Height, centroid and standard deviation of the excess over the line
# through (xl, yl) with the given slope.
proc ::vorlen::fit::Moments {xs ys xl yl slope} {
    set w 0.0; set wx 0.0; set height 0.0; set xpeak [lindex $xs 0]
    foreach x $xs y $ys {
	set net [expr {$y - ($yl + $slope * ($x - $xl))}]
	if {$net > $height} {
	    set height $net
	    set xpeak $x
	}
	if {$net > 0} {
	    set w [expr {$w + $net}]
	    set wx [expr {$wx + $net * $x}]
	}
    }
    set spacing [expr {abs([lindex $xs end] - [lindex $xs 0]) / double([llength $xs] - 1)}]
    if {$w <= 0} {
	return [list 0.0 $xpeak [expr {abs([lindex $xs end] - [lindex $xs 0]) / 6.0}]]
    }
    set centroid [expr {$wx / $w}]
    set wxx 0.0
    foreach x $xs y $ys {
	set net [expr {$y - ($yl + $slope * ($x - $xl))}]
	if {$net > 0} {
	    set wxx [expr {$wxx + $net * ($x - $centroid) * ($x - $centroid)}]
	}
    }
    set sigma [expr {sqrt($wxx / $w)}]
    if {$sigma < $spacing / 2.0} {
	set sigma [expr {$spacing / 2.0}]
    }
    return [list $height $centroid $sigma]
}

# a1 + a2 x + a3 exp(-a4 x): the constant from the right edge, the decay
# from a straight line through log(y - a1) weighted by the excess.
proc ::vorlen::fit::Exponential {xs ys yr} {
    set sw 0.0; set sx 0.0; set sy 0.0; set sxx 0.0; set sxy 0.0
    foreach x $xs y $ys {
	set e [expr {$y - $yr}]
	if {$e > 0} {
	    set l [expr {log($e)}]
	    set sw [expr {$sw + $e}]
	    set sx [expr {$sx + $e * $x}]
	    set sy [expr {$sy + $e * $l}]
	    set sxx [expr {$sxx + $e * $x * $x}]
	    set sxy [expr {$sxy + $e * $x * $l}]
	}
    }
    set det [expr {$sw * $sxx - $sx * $sx}]
    if {$sw > 0 && $det > 0} {
	set b [expr {($sw * $sxy - $sx * $sy) / $det}]
	set c [expr {($sy - $b * $sx) / $sw}]
	set decay [expr {-$b}]
	set amplitude [expr {exp($c)}]
    } else {
	set decay [expr {3.0 / (abs([lindex $xs end] - [lindex $xs 0]) + 1.0)}]
	set amplitude [expr {([lindex $ys 0] - $yr) * exp($decay * [lindex $xs 0])}]
    }
    return [list $yr 0.0 $amplitude $decay]
}

# start model xs ys sigmas coeffs holds --
#
#	Starts the fit in CurveFit from the start values; a hold value of 0
#	frees a coefficient, anything else holds it at its start value.
#	Counts with the readers' default sigma are fitted by Poisson
#	likelihood, anything else by chi-square with the sigmas. No curve
#	is drawn while stepping.

proc ::vorlen::fit::start {model xs ys sigmas coeffs holds} {
    variable vx; variable vy; variable vsig; variable va
    variable vfx; variable vfy; variable run
    if {[dict get $run status] eq "running"} {
	return -code error -errorcode {VORLEN FIT RUNNING} "a fit is already running"
    }
    set npt [llength $xs]
    set free 0
    foreach h $holds {
	if {$h == 0} { incr free }
    }
    if {[llength $coeffs] != [llength $holds]} {
	return -code error -errorcode {VORLEN FIT USAGE} "the hold list must have one value per coefficient"
    }
    if {$free == 0} {
	return -code error -errorcode {VORLEN FIT USAGE} "every coefficient is held: free at least one"
    }
    if {$npt <= $free} {
	return -code error -errorcode {VORLEN FIT POINTS} "the region holds $npt points: too few for $free free coefficients"
    }
    foreach v [list $vx $vy $vsig $va $vfx $vfy] {
	::vorlen::vec::ensure $v
    }
    ::vorlen::vec::assign $vx $xs
    ::vorlen::vec::assign $vy $ys
    ::vorlen::vec::assign $vsig $sigmas
    ::vorlen::vec::assign $va $coeffs
    set state [CurveFit start $model [::vorlen::vec::values $vx] \
		   [::vorlen::vec::values $vy] [::vorlen::vec::values $vsig] \
		   [::vorlen::vec::values $va] $holds]
    set names [coefficientNames $model [expr {[llength $coeffs] - 1}]]
    set run [dict create status running model $model names $names steps 0 chisq {} \
		 free $free npt $npt]
    if {[dict get $state status] ne "running"} {
	# the start is already where the fit ends
	dict set run status [dict get $state status]
	dict set run chisq [dict get $state chisq]
    }
    return
}

# step --
#
#	One CurveFit step. The fit ends by CurveFit's one stopping rule
#	(the next Gauss-Newton step would gain next to nothing), a singular
#	matrix, a chi-square that is not a number (as from a width held at
#	0), or its step limit.
#
# Results:
#	The run dict: status (running, converged, limit, singular, nan),
#	steps, chisq.

proc ::vorlen::fit::step {} {
    variable run
    if {[dict get $run status] ne "running"} {
	return $run
    }
    set state [CurveFit step]
    dict set run steps [dict get $state steps]
    dict set run chisq [dict get $state chisq]
    dict set run status [dict get $state status]
    return $run
}

# finish --
#
#	Ends the fit (also one that stopped with a status of its own) and
#	draws its curve.
#
# Results:
#	The run dict with status (converged only with finite coefficients,
#	a positive width and height and the centroid inside the region;
#	else diverged, illconditioned, singular, nan, limit, stopped),
#	message, coefficients, errors, covariance, chisq, ndf, chisqPerDof
#	("nan" when chisq is not a number), pvalue, quality (good, or poor
#	below a p-value of 0.001), warning (words of a poor fit) and
#	weights.

proc ::vorlen::fit::finish {} {
    variable run; variable va; variable vx; variable vfx; variable vfy
    set status [dict get $run status]
    if {$status eq "idle"} {
	return -code error -errorcode {VORLEN FIT NONE} "no fit to finish"
    }
    set r [CurveFit finish]
    if {$status eq "running"} {
	dict set r status stopped
    }
    foreach key {status message chisq ndf pvalue quality warning weights coefficients
	errors covariance} {
	dict set run $key [dict get $r $key]
    }
    if {![::vorlen::num::isFinite [dict get $r chisq]]} {
	# as %g writes it, the way it has always been shown
	dict set run chisq [string tolower [dict get $r chisq]]
    }
    dict set run steps [dict get $r steps]
    if {[::vorlen::num::isFinite [dict get $r chisqndf]]} {
	dict set run chisqPerDof [dict get $r chisqndf]
    } else {
	# expr refuses NaN: the ratio is not a number either.
	dict set run chisqPerDof nan
    }
    ::vorlen::vec::assign $va [dict get $r coefficients]
    ::vorlen::vec::copy $vx $vfx
    # coefficients that make no curve leave none drawn
    catch {
	FitIterate configure -function [dict get $run model]
	FitIterate evaluate $va $vfx $vfy
    }
    set result $run
    dict set run status idle
    return $result
}

# curve model coefficients xs --
#
#	The model's curve with the coefficients given at the points xs, into
#	the curve vectors vfx and vfy as a fit leaves them. FitIterate holds
#	one model, so no fit may be running.

proc ::vorlen::fit::curve {model coefficients xs} {
    variable run; variable va; variable vfx; variable vfy
    if {[dict get $run status] eq "running"} {
	return -code error -errorcode {VORLEN FIT RUNNING} "a fit is running"
    }
    coefficientNames $model
    if {[llength $xs] < 3} {
	return -code error -errorcode {VORLEN FIT POINTS} "the region holds [llength $xs] points"
    }
    foreach a $coefficients {
	if {![::vorlen::num::isFinite $a]} {
	    return -code error -errorcode {VORLEN FIT INVALID} "the coefficients are not finite"
	}
    }
    foreach v [list $va $vfx $vfy] {
	::vorlen::vec::ensure $v
    }
    ::vorlen::vec::assign $va $coefficients
    ::vorlen::vec::assign $vfx $xs
    FitIterate configure -function $model
    FitIterate evaluate $va $vfx $vfy
    return
}

# The whole fit in one call, for scripts and tests.
proc ::vorlen::fit::runToEnd {model xs ys sigmas coeffs holds} {
    start $model $xs $ys $sigmas $coeffs $holds
    while {[dict get [step] status] eq "running"} {}
    return [finish]
}

# A number in the given format; a failed fit leaves NaN, shown as nan.
proc ::vorlen::fit::Number {value fmt} {
    return [::vorlen::num::show $value $fmt]
}

# What went wrong, for the statuses that end a fit without a result.
proc ::vorlen::fit::failure {status} {
    switch -- $status {
	singular {
	    return "the curvature matrix is singular; hold a coefficient (for example the slope) and fit again"
	}
	nan {
	    return "the chi-square is not a number; check the start values, and free or change any width held at 0"
	}
    }
    return ""
}

# The names with the unit of x on those measured along it.
proc ::vorlen::fit::unitNames {names unit} {
    lmap name $names {
	switch -- $name {
	    centroid - sigma - decay { string cat $name " ($unit)" }
	    hwhm^2 { string cat $name " ($unit^2)" }
	    default { set name }
	}
    }
}

# One line "name value \u00b1 error" per coefficient of the result.
proc ::vorlen::fit::coefficientLines {result {names {}}} {
    if {![llength $names]} {
	set names [dict get $result names]
    }
    set lines {}
    foreach name $names a [dict get $result coefficients] e [dict get $result errors] {
	lappend lines [format "%-12s %14s \u00b1 %s" $name [Number $a %.6g] [Number $e %.4g]]
    }
    return $lines
}

# report result ?names? --
#
#	The text of a finished fit, as shown and as saved. The coefficients
#	are named as the model fitted names them, unless names are given.

proc ::vorlen::fit::report {result {names {}}} {
    if {![llength $names]} {
	set names [dict get $result names]
    }
    set lines {}
    lappend lines "model [dict get $result model]"
    set outcome [dict get $result status]
    if {[failure $outcome] ne ""} {
	lappend lines "status $outcome: [failure $outcome]"
    } elseif {$outcome ni {converged} && [dict exists $result message]} {
	lappend lines "status $outcome after [dict get $result steps] steps: [dict get $result message]"
    } else {
	lappend lines "status $outcome after [dict get $result steps] steps"
    }
    lappend lines {*}[coefficientLines $result $names]
    lappend lines [format "chisq        %14s" [Number [dict get $result chisq] %.6g]]
    set line [format "chisq/ndf    %14s   (ndf %d" \
	[Number [dict get $result chisqPerDof] %.6g] [dict get $result ndf]]
    if {[dict exists $result pvalue]} {
	append line [format ", p-value %s, %s weights" \
	    [Number [dict get $result pvalue] %.3g] [dict get $result weights]]
    }
    lappend lines "$line)"
    if {[dict exists $result warning] && [dict get $result warning] ne ""} {
	lappend lines "warning: [dict get $result warning]"
    }
    return [join $lines \n]
}
