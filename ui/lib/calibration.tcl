# calibration.tcl --
#
#	Energy and efficiency calibrations from peaks, without widgets, over
#	vorlen::fitpoly. A calibration is a dict (kind, degree,
#	coefficients, covariance, residuals, chisq, ndf, status); it holds
#	only numbers and names, so it can be saved as text and read back
#	without evaluating anything.

namespace eval ::vorlen::calibration {
    variable vx ::vorlen::calibration::x
    variable vy ::vorlen::calibration::y
    variable vs ::vorlen::calibration::s
    # Effective-variance passes: each re-weights with the slope of the
    # previous fit; three leave the chi-square steady to many digits.
    variable passes 4
}

# Points as lists of decimal numbers of a fixed length.
proc ::vorlen::calibration::points {points length names} {
    set rows {}
    foreach point $points {
	if {[llength $point] != $length} {
	    return -code error "a calibration point is {$names}: got \"$point\""
	}
	set row {}
	foreach value $point name $names {
	    lappend row [::vorlen::analysis::decimal $value $name]
	}
	lappend rows $row
    }
    return $rows
}

# Fits ys against xs with errors ss through the compiled fit.
proc ::vorlen::calibration::fit {xs ys ss degree} {
    variable vx
    variable vy
    variable vs
    foreach v [list $vx $vy $vs] values [list $xs $ys $ss] {
	::vorlen::vec::ensure $v
	::vorlen::vec::assign $v $values
    }
    return [PolyFit [list $vx $vy $vs] $degree]
}

# The value and derivative of sum c_k x^k at x.
proc ::vorlen::calibration::evaluate {coefficients x} {
    set value 0.0
    set slope 0.0
    for {set k [expr {[llength $coefficients] - 1}]} {$k >= 0} {incr k -1} {
	set slope [expr {$slope * $x + $value}]
	set value [expr {$value * $x + [lindex $coefficients $k]}]
    }
    return [list $value $slope]
}

proc ::vorlen::calibration::result {kind degree fit xs ys} {
    set residuals {}
    foreach x $xs y $ys {
	lappend residuals [expr {$y - [lindex [evaluate [dict get $fit coefficients] $x] 0]}]
    }
    return [dict create kind $kind degree $degree status [dict get $fit status] \
	coefficients [dict get $fit coefficients] covariance [dict get $fit covariance] \
	residuals $residuals chisq [dict get $fit chisq] ndf [dict get $fit ndf]]
}

proc ::vorlen::calibration::degreeOption {args allowed default} {
    set degree $default
    foreach {option value} $args {
	if {$option ne "-degree" || $value ni $allowed} {
	    return -code error "bad option \"$option $value\": must be -degree [join $allowed |]"
	}
	set degree $value
    }
    if {[llength $args] % 2} {
	return -code error "bad option \"[lindex $args end]\": must be -degree [join $allowed |]"
    }
    return $degree
}

# vorlen::calibrate energy POINTS ?-degree 1|2? --
# vorlen::calibrate efficiency POINTS ?-degree D? --
#
#	energy: POINTS are {position dposition energy denergy}; fits
#	E = sum c_k p^k with the effective variance denergy^2 +
#	(dE/dp dposition)^2. efficiency: POINTS are {energy area darea
#	intensity dintensity}; fits ln(area / intensity) = sum a_k (ln E)^k,
#	D from 1 to 5 (2 by default), with the relative errors combined.
#
# Results:
#	The calibration dict; residuals are the data minus the fit (in
#	energy, or in ln efficiency).
proc ::vorlen::calibrate {kind points args} {
    variable ::vorlen::calibration::passes
    switch -- $kind {
	energy {
	    set degree [::vorlen::calibration::degreeOption $args {1 2} 1]
	    set rows [::vorlen::calibration::points $points 4 {position dposition energy denergy}]
	    set xs {}; set dxs {}; set ys {}; set dys {}; set ss {}
	    foreach row $rows {
		lassign $row p dp e de
		if {$dp < 0 || $de < 0 || ($dp == 0 && $de == 0)} {
		    return -code error "a calibration point needs errors of at least 0, not both 0: got \"$row\""
		}
		# The first pass, unweighted, only gives the slope.
		lappend ss 1.0
		lappend xs $p
		lappend dxs $dp
		lappend ys $e
		lappend dys $de
	    }
	    for {set pass 0} {$pass <= $passes} {incr pass} {
		set fit [::vorlen::calibration::fit $xs $ys $ss $degree]
		if {$pass == $passes} {
		    break
		}
		set ss {}
		foreach x $xs dx $dxs dy $dys {
		    set slope [lindex [::vorlen::calibration::evaluate [dict get $fit coefficients] $x] 1]
		    lappend ss [expr {sqrt($dy * $dy + $slope * $slope * $dx * $dx)}]
		}
	    }
	    return [::vorlen::calibration::result energy $degree $fit $xs $ys]
	}
	efficiency {
	    set degree [::vorlen::calibration::degreeOption $args {1 2 3 4 5} 2]
	    set rows [::vorlen::calibration::points $points 5 {energy area darea intensity dintensity}]
	    set xs {}; set ys {}; set ss {}
	    foreach row $rows {
		lassign $row e a da i di
		if {$e <= 0 || $a <= 0 || $i <= 0} {
		    return -code error "energy, area and intensity must be positive: got \"$row\""
		}
		lappend xs [expr {log($e)}]
		lappend ys [expr {log($a / $i)}]
		lappend ss [expr {hypot($da / $a, $di / $i)}]
	    }
	    set fit [::vorlen::calibration::fit $xs $ys $ss $degree]
	    return [::vorlen::calibration::result efficiency $degree $fit $xs $ys]
	}
    }
    return -code error "bad calibration \"$kind\": must be energy or efficiency"
}

# vorlen::energy CALIBRATION POSITION DPOSITION --
#
#	The energy at a position and its error, from the position's error
#	and the calibration's covariance (they are independent).
#
# Results:
#	{energy denergy}
proc ::vorlen::energy {calibration position dposition} {
    set p [::vorlen::analysis::decimal $position position]
    set dp [::vorlen::analysis::decimal $dposition dposition]
    if {![dict exists $calibration kind] || [dict get $calibration kind] ne "energy"} {
	return -code error "not an energy calibration"
    }
    set c [dict get $calibration coefficients]
    set cov [dict get $calibration covariance]
    lassign [::vorlen::calibration::evaluate $c $p] e slope
    set var [expr {$slope * $slope * $dp * $dp}]
    set n [llength $c]
    for {set k 0} {$k < $n} {incr k} {
	for {set l 0} {$l < $n} {incr l} {
	    set var [expr {$var + $p ** $k * $p ** $l * [lindex $cov $k $l]}]
	}
    }
    return [list $e [expr {sqrt($var)}]]
}

# vorlen::efficiency CALIBRATION ENERGY --
#
#	The efficiency at an energy and its error from the calibration's
#	covariance: eps = exp(sum a_k (ln E)^k), deps = eps sqrt(g' C g) with
#	g_k = (ln E)^k.
#
# Results:
#	{efficiency defficiency}
proc ::vorlen::efficiency {calibration energy} {
    set e [::vorlen::analysis::decimal $energy energy]
    if {![dict exists $calibration kind] || [dict get $calibration kind] ne "efficiency"} {
	return -code error "not an efficiency calibration"
    }
    if {$e <= 0} {
	return -code error "the energy must be positive: got \"$energy\""
    }
    set l [expr {log($e)}]
    set c [dict get $calibration coefficients]
    set cov [dict get $calibration covariance]
    set value [lindex [::vorlen::calibration::evaluate $c $l] 0]
    set var 0.0
    set n [llength $c]
    for {set k 0} {$k < $n} {incr k} {
	for {set j 0} {$j < $n} {incr j} {
	    set var [expr {$var + $l ** $k * $l ** $j * [lindex $cov $k $j]}]
	}
    }
    set eps [expr {exp($value)}]
    return [list $eps [expr {$eps * sqrt($var > 0 ? $var : 0.0)}]]
}
