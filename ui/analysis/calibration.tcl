# calibration.tcl --
#
#	Energy, efficiency and width calibrations from peaks, without
#	widgets, over vorlen::fitpoly. A calibration is a dict (kind,
#	degree, coefficients, covariance, residuals, chisq, ndf, status); it
#	holds only numbers and names, so it can be saved as text and read
#	back without evaluating anything.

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
	    return -code error -errorcode {VORLEN CALIBRATION POINT} "a calibration point is {$names}: got \"$point\""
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

# keVPer unit --
#	The keV in one unit of an energy axis, "" for a unit that is no
#	energy's (the units energies are written in: eV, keV and MeV).
proc ::vorlen::calibration::keVPer {unit} {
    if {[dict exists {eV 0.001 keV 1.0 MeV 1000.0} $unit]} {
	return [dict get {eV 0.001 keV 1.0 MeV 1000.0} $unit]
    }
    return ""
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

# The calibration with its fit's quality: chisqndf and pvalue, the
# covariance scaled by chisq/ndf when that exceeds 1 (scaled 1), poor
# with a warning below a p-value of 0.001.
proc ::vorlen::calibration::judged {cal fit} {
    set ndf [dict get $fit ndf]
    set chisq [dict get $fit chisq]
    dict set cal scaled 0
    dict set cal quality untested
    dict set cal warning ""
    dict set cal pvalue [dict get $fit pvalue]
    dict set cal chisqndf ""
    if {$ndf < 1} {
	return $cal
    }
    set perDof [expr {$chisq / $ndf}]
    dict set cal chisqndf $perDof
    if {$perDof > 1} {
	dict set cal covariance [lmap row [dict get $cal covariance] {
	    lmap v $row {expr {$v * $perDof}}
	}]
	dict set cal scaled 1
    }
    dict set cal quality [::vorlen::stats::verdict [dict get $fit pvalue]]
    if {[dict get $cal quality] eq "poor"} {
	set shown [expr {$perDof >= 100 ? [format %.0f $perDof] : [format %.3g $perDof]}]
	dict set cal warning "\u03c7\u00b2/ndf $shown: the lines do not lie on a degree-[dict get $cal degree] calibration within their errors; check the energies and positions, or raise the degree"
    }
    return $cal
}

proc ::vorlen::calibration::degreeOption {args allowed default} {
    set degree $default
    foreach {option value} $args {
	if {$option ne "-degree" || $value ni $allowed} {
	    return -code error -errorcode {VORLEN CALIBRATION USAGE} "bad option \"$option $value\": must be -degree [join $allowed |]"
	}
	set degree $value
    }
    if {[llength $args] % 2} {
	return -code error -errorcode {VORLEN CALIBRATION USAGE} "bad option \"[lindex $args end]\": must be -degree [join $allowed |]"
    }
    return $degree
}

# vorlen::calibrate energy POINTS ?-degree 1|2|3|4? --
# vorlen::calibrate efficiency POINTS ?-degree D? ?-shared R? --
# vorlen::calibrate width POINTS --
#
#	energy: POINTS are {position dposition energy denergy}; fits
#	E = sum c_k p^k with the effective variance denergy^2 +
#	(dE/dp dposition)^2, of degree 1 to 4. When the chi-square per
#	degree of freedom exceeds 1 the errors are scaled by its root
#	(scaled 1): the lines scatter more than their errors say.
#	efficiency: POINTS are {energy efficiency defficiency} (as
#	vorlen::efficiencypoints gives them) or {energy area darea
#	intensity dintensity} (efficiency area / intensity, the relative
#	errors combined); fits ln eps = sum a_k (ln E)^k, D from 1 to 5 (2
#	by default). R is the relative error all points share (a source's
#	activity and decay): it is taken out of each point's error and given
#	to a_0, whose variance then holds it whole. width: POINTS are
#	{energy fwhm dfwhm}; fits FWHM^2 = a + b E + c E^2.
#
# Results:
#	The calibration dict; residuals are the data minus the fit (in
#	energy, ln efficiency or FWHM^2). Every kind says how good the fit
#	is: pvalue and quality; an energy calibration also has chisqndf,
#	scaled and warning.
proc ::vorlen::calibrate {kind points args} {
    variable ::vorlen::calibration::passes
    switch -- $kind {
	energy {
	    set degree [::vorlen::calibration::degreeOption $args {1 2 3 4} 1]
	    set rows [::vorlen::calibration::points $points 4 {position dposition energy denergy}]
	    set xs {}; set dxs {}; set ys {}; set dys {}; set ss {}
	    foreach row $rows {
		lassign $row p dp e de
		if {$dp < 0 || $de < 0 || ($dp == 0 && $de == 0)} {
		    return -code error -errorcode {VORLEN CALIBRATION POINT} "a calibration point needs errors of at least 0, not both 0: got \"$row\""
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
	    return [::vorlen::calibration::judged \
			[::vorlen::calibration::result energy $degree $fit $xs $ys] $fit]
	}
	efficiency {
	    return [::vorlen::calibration::Efficiency $points $args]
	}
	width {
	    return [::vorlen::calibration::Width $points $args]
	}
    }
    return -code error -errorcode {VORLEN CALIBRATION USAGE} \
	"bad calibration \"$kind\": must be energy, efficiency or width"
}

# Efficiency POINTS OPTIONS --
#	vorlen::calibrate efficiency.
proc ::vorlen::calibration::Efficiency {points options} {
    set usage "must be -degree 1|2|3|4|5 or -shared R"
    set degree 2
    set shared 0.0
    if {[llength $options] % 2} {
	Usage "bad option \"[lindex $options end]\": $usage"
    }
    foreach {option value} $options {
	switch -- $option {
	    -degree {
		if {$value ni {1 2 3 4 5}} {
		    Usage "bad option \"$option $value\": $usage"
		}
		set degree $value
	    }
	    -shared {
		set shared [::vorlen::analysis::decimal $value -shared]
		if {$shared < 0} {
		    Usage "-shared is a relative error of at least 0, not \"$value\""
		}
	    }
	    default {
		Usage "bad option \"$option $value\": $usage"
	    }
	}
    }
    set xs {}; set ys {}; set ss {}
    foreach point $points {
	switch -- [llength $point] {
	    3 {
		lassign [points [list $point] 3 {energy efficiency defficiency}] row
		lassign $row e eps deps
		if {$e <= 0 || $eps <= 0 || $deps <= 0} {
		    Refused "energy, efficiency and its error must be positive: got \"$row\""
		}
		set value [expr {log($eps)}]
		set rel [expr {$deps / $eps}]
	    }
	    5 {
		lassign [points [list $point] 5 {energy area darea intensity dintensity}] row
		lassign $row e a da i di
		if {$e <= 0 || $a <= 0 || $i <= 0} {
		    Refused "energy, area and intensity must be positive: got \"$row\""
		}
		set value [expr {log($a / $i)}]
		set rel [expr {hypot($da / $a, $di / $i)}]
	    }
	    default {
		Refused "an efficiency point is {energy efficiency defficiency} or {energy area darea intensity dintensity}: got \"$point\""
	    }
	}
	if {$shared > 0} {
	    if {!($rel > $shared)} {
		Refused "the shared relative error $shared is not below the point's own, [format %.6g $rel], at $e"
	    }
	    set rel [expr {sqrt($rel * $rel - $shared * $shared)}]
	}
	lappend xs [expr {log($e)}]
	lappend ys $value
	lappend ss $rel
    }
    set fit [FitOrRefuse $xs $ys $ss $degree]
    # Every ln eps moves together by the shared error: only a_0 takes it.
    if {$shared > 0} {
	set cov [dict get $fit covariance]
	lset cov 0 0 [expr {[lindex $cov 0 0] + $shared * $shared}]
	dict set fit covariance $cov
    }
    return [Quality [result efficiency $degree $fit $xs $ys]]
}

# Width POINTS OPTIONS --
#	vorlen::calibrate width: FWHM^2 = a + b E + c E^2, the squares'
#	errors 2 FWHM dFWHM.
proc ::vorlen::calibration::Width {points options} {
    if {[llength $options] && $options ne {-degree 2}} {
	Usage "bad option \"[join $options]\": a width calibration is FWHM^2 = a + b E + c E^2"
    }
    foreach point $points {
	if {[llength $point] != 3} {
	    Refused "a calibration point is {energy fwhm dfwhm}: got \"$point\""
	}
    }
    set xs {}; set ys {}; set ss {}
    foreach row [points $points 3 {energy fwhm dfwhm}] {
	lassign $row e f df
	if {$e <= 0 || $f <= 0 || $df <= 0} {
	    Refused "energy, FWHM and its error must be positive: got \"$row\""
	}
	lappend xs $e
	lappend ys [expr {$f * $f}]
	lappend ss [expr {2.0 * $f * $df}]
    }
    return [Quality [result width 2 [FitOrRefuse $xs $ys $ss 2] $xs $ys]]
}

# fit, its refusals (too few points) with this module's error code.
proc ::vorlen::calibration::FitOrRefuse {xs ys ss degree} {
    if {[catch {fit $xs $ys $ss $degree} result]} {
	return -code error -errorcode {VORLEN CALIBRATION FIT} $result
    }
    return $result
}

# The calibration with the p-value of its chi-square and its word.
proc ::vorlen::calibration::Quality {cal} {
    set p [::vorlen::stats::pvalue [dict get $cal chisq] [dict get $cal ndf]]
    dict set cal pvalue $p
    dict set cal quality [::vorlen::stats::verdict $p]
    return $cal
}

proc ::vorlen::calibration::Usage {message} {
    return -code error -level 2 -errorcode {VORLEN CALIBRATION USAGE} $message
}

proc ::vorlen::calibration::Refused {message} {
    return -code error -level 2 -errorcode {VORLEN CALIBRATION POINT} $message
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
	return -code error -errorcode {VORLEN CALIBRATION KIND} "not an energy calibration"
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

# Spread cov x --
#	The variance g' C g of a polynomial at x whose coefficients have the
#	covariance C, g = (1, x, x^2, ...).
proc ::vorlen::calibration::Spread {cov x} {
    set var 0.0
    set n [llength $cov]
    for {set k 0} {$k < $n} {incr k} {
	for {set j 0} {$j < $n} {incr j} {
	    set var [expr {$var + $x ** $k * $x ** $j * [lindex $cov $k $j]}]
	}
    }
    return $var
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
	return -code error -errorcode {VORLEN CALIBRATION KIND} "not an efficiency calibration"
    }
    if {$e <= 0} {
	return -code error -errorcode {VORLEN CALIBRATION RANGE} "the energy must be positive: got \"$energy\""
    }
    set l [expr {log($e)}]
    set c [dict get $calibration coefficients]
    set cov [dict get $calibration covariance]
    set value [lindex [::vorlen::calibration::evaluate $c $l] 0]
    set var [::vorlen::calibration::Spread $cov $l]
    set eps [expr {exp($value)}]
    return [list $eps [expr {$eps * sqrt($var > 0 ? $var : 0.0)}]]
}

# vorlen::fwhm CALIBRATION ENERGY --
#
#	The FWHM a width calibration gives at an energy, sqrt(a + b E +
#	c E^2), and its error from the calibration's covariance:
#	dFWHM = sqrt(g' C g) / (2 FWHM) with g = (1, E, E^2).
#
# Results:
#	{fwhm dfwhm}; an error where the polynomial is not positive.
proc ::vorlen::fwhm {calibration energy} {
    set e [::vorlen::analysis::decimal $energy energy]
    if {![dict exists $calibration kind] || [dict get $calibration kind] ne "width"} {
	return -code error -errorcode {VORLEN CALIBRATION KIND} "not a width calibration"
    }
    set c [dict get $calibration coefficients]
    set cov [dict get $calibration covariance]
    set square [lindex [::vorlen::calibration::evaluate $c $e] 0]
    if {!($square > 0)} {
	return -code error -errorcode {VORLEN CALIBRATION RANGE} \
	    "the width calibration gives no width at $energy (FWHM^2 = [format %.6g $square])"
    }
    set var [::vorlen::calibration::Spread $cov $e]
    set f [expr {sqrt($square)}]
    return [list $f [expr {sqrt($var > 0 ? $var : 0.0) / (2.0 * $f)}]]
}

# vorlen::channel CALIBRATION ENERGY ?DENERGY? --
#
#	The position at which an energy calibration gives ENERGY, by Newton
#	steps from the straight line through its first two terms, and the
#	position error DENERGY / (dE/dp); the calibration's own covariance is
#	not counted (what comes back is where a fit in energy would have put
#	the peak in position).
#
# Results:
#	{position dposition}; an error where the calibration has no slope.
proc ::vorlen::channel {calibration energy {denergy 0}} {
    set e [::vorlen::analysis::decimal $energy energy]
    set de [::vorlen::analysis::decimal $denergy denergy]
    if {![dict exists $calibration kind] || [dict get $calibration kind] ne "energy"} {
	return -code error -errorcode {VORLEN CALIBRATION KIND} "not an energy calibration"
    }
    set c [dict get $calibration coefficients]
    lassign [concat $c 0 0] c0 c1
    if {$c1 == 0} {
	return -code error -errorcode {VORLEN CALIBRATION RANGE} "the calibration has no slope at its origin"
    }
    set p [expr {($e - $c0) / double($c1)}]
    # Quadratic terms are small corrections: a few steps settle p.
    set settled 0
    for {set step 0} {$step < 50 && !$settled} {incr step} {
	lassign [::vorlen::calibration::evaluate $c $p] value slope
	if {$slope == 0} {
	    return -code error -errorcode {VORLEN CALIBRATION RANGE} "the calibration has no slope at position $p"
	}
	set move [expr {($value - $e) / $slope}]
	set p [expr {$p - $move}]
	set settled [expr {abs($move) <= 1e-12 * max(1.0, abs($p))}]
    }
    if {!$settled} {
	return -code error -errorcode {VORLEN CALIBRATION RANGE} "no position has the energy $energy in this calibration"
    }
    set slope [lindex [::vorlen::calibration::evaluate $c $p] 1]
    return [list $p [expr {abs($de / $slope)}]]
}

# vorlen::intensity CALIBRATION ENERGY AREA DAREA --
#
#	The efficiency-corrected intensity area / eps of a line, its
#	relative error the area's and the efficiency's combined.
#
# Results:
#	{intensity dintensity}
proc ::vorlen::intensity {calibration energy area darea} {
    set a [::vorlen::analysis::decimal $area area]
    set da [::vorlen::analysis::decimal $darea darea]
    lassign [::vorlen::efficiency $calibration $energy] eps deps
    if {!($eps > 0)} {
	return -code error -errorcode {VORLEN CALIBRATION RANGE} "the efficiency at $energy is not positive"
    }
    set i [expr {$a / $eps}]
    if {$a == 0} {
	return [list 0.0 [expr {$da / $eps}]]
    }
    return [list $i [expr {abs($i) * hypot($da / $a, $deps / $eps)}]]
}

# ---- calibrations as text ---------------------------------------------
#
# One key and its values a line, "#" comments; read by splitting words,
# never evaluated:
#
#	vorlen-calibration 1
#	kind energy
#	degree 2
#	unit keV
#	coefficients c0 c1 c2
#	covariance (degree+1)^2 numbers, row by row
#	residuals r ...
#	chisq X
#	ndf N
#	status converged
#
# The fit's quality (chisqndf, pvalue, scaled, quality, warning) is not
# kept: chisq and ndf say it.

namespace eval ::vorlen::calibration {
    variable fileVersion 1
    # No calibration file comes near this: larger ones are refused unread.
    variable maxBytes 65536
    variable maxResiduals 1000
}

# vorlen::calibration::text CALIBRATION ?UNIT? --
#
#	The calibration in the text form above.
proc ::vorlen::calibration::text {calibration {unit ""}} {
    variable fileVersion
    set cal [check $calibration]
    set lines [list "# Vorlen calibration" "vorlen-calibration $fileVersion"]
    foreach key {kind degree} {
	lappend lines "$key [dict get $cal $key]"
    }
    if {$unit ne ""} {
	if {![regexp {^[[:graph:]]{1,32}$} $unit]} {
	    return -code error -errorcode {VORLEN CALIBRATION USAGE} "a unit is one word of up to 32 characters: got \"$unit\""
	}
	lappend lines "unit $unit"
    }
    lappend lines "coefficients [Numbers [dict get $cal coefficients]]"
    lappend lines "covariance [Numbers [concat {*}[dict get $cal covariance]]]"
    if {[llength [dict get $cal residuals]]} {
	lappend lines "residuals [Numbers [dict get $cal residuals]]"
    }
    lappend lines "chisq [Numbers [list [dict get $cal chisq]]]" "ndf [dict get $cal ndf]" \
	"status [dict get $cal status]"
    return [join $lines \n]\n
}

proc ::vorlen::calibration::Numbers {values} {
    return [join [lmap v $values {format %.17g $v}]]
}

# vorlen::calibration::save FILE CALIBRATION ?UNIT? --
#
#	Writes the calibration as text through a temporary file renamed
#	over FILE.
proc ::vorlen::calibration::save {file calibration {unit ""}} {
    set text [text $calibration $unit]
    ::vorlen::files::save $file [list apply {{text f} {puts -nonewline $f $text}} $text]
}

# vorlen::calibration::load FILE --
#
#	Reads a calibration saved by save; a malformed file is refused with
#	-errorcode {VORLEN CALIBRATION FILE LINE} and the file and line named.
#
# Results:
#	The calibration dict, with unit when the file gives one.
proc ::vorlen::calibration::load {file} {
    variable maxBytes
    set path [::vorlen::files::path $file]
    if {[file isfile $path] && [file size $path] > $maxBytes} {
	return -code error -errorcode [list VORLEN CALIBRATION $file 0] \
	    "$file: not a calibration (larger than $maxBytes bytes)"
    }
    return [parse [::vorlen::files::read $path] $file]
}

# parse TEXT NAME --
#
#	The calibration that TEXT holds; NAME names it in messages.
proc ::vorlen::calibration::parse {text name} {
    variable fileVersion; variable maxResiduals
    set cal [dict create]
    set lineNo 0
    set seen 0
    foreach line [split $text \n] {
	incr lineNo
	set words [regexp -all -inline {\S+} $line]
	if {![llength $words] || [string index [lindex $words 0] 0] eq "#"} {
	    continue
	}
	set values [lrange $words 1 end]
	set key [lindex $words 0]
	if {!$seen} {
	    if {$key ne "vorlen-calibration" || [llength $values] != 1} {
		Refuse $name $lineNo "not a Vorlen calibration (it must start with \"vorlen-calibration $fileVersion\")"
	    }
	    if {[catch {::vorlen::num::count [lindex $values 0] 1 1000000 version} v] || $v > $fileVersion} {
		Refuse $name $lineNo "calibration format \"[lindex $values 0]\": this Vorlen reads format $fileVersion"
	    }
	    set seen 1
	    continue
	}
	if {[dict exists $cal $key]} {
	    Refuse $name $lineNo "\"$key\" given twice"
	}
	switch -- $key {
	    kind {
		if {$values ni {energy efficiency width}} {
		    Refuse $name $lineNo "kind must be energy, efficiency or width, not \"[join $values]\""
		}
		dict set cal kind $values
	    }
	    degree - ndf {
		if {[llength $values] != 1 || [catch {::vorlen::num::count [lindex $values 0] 0 100000 $key} v]} {
		    Refuse $name $lineNo "$key must be one whole number, not \"[join $values]\""
		}
		dict set cal $key $v
	    }
	    unit - status {
		if {[llength $values] != 1 || [string length [lindex $values 0]] > 32} {
		    Refuse $name $lineNo "$key must be one word of up to 32 characters, not \"[join $values]\""
		}
		dict set cal $key [lindex $values 0]
	    }
	    coefficients - covariance - residuals - chisq {
		if {[llength $values] > 1000} {
		    Refuse $name $lineNo "too many values for $key"
		}
		set numbers {}
		foreach v $values {
		    if {[catch {::vorlen::num::decimal $v} d]} {
			Refuse $name $lineNo "$key: $d"
		    }
		    lappend numbers [expr {double($d)}]
		}
		dict set cal $key $numbers
	    }
	    default {
		Refuse $name $lineNo "unknown key \"$key\""
	    }
	}
    }
    # What is wrong with the whole file is said without a line.
    set lineNo ""
    if {!$seen} {
	Refuse $name $lineNo "not a Vorlen calibration (it is empty)"
    }
    foreach key {kind degree coefficients covariance} {
	if {![dict exists $cal $key]} {
	    Refuse $name $lineNo "\"$key\" is missing"
	}
    }
    set n [llength [dict get $cal coefficients]]
    if {$n != [dict get $cal degree] + 1} {
	Refuse $name $lineNo "degree [dict get $cal degree] needs [expr {[dict get $cal degree] + 1}] coefficients, the file gives $n"
    }
    set cov [dict get $cal covariance]
    if {[llength $cov] != $n * $n} {
	Refuse $name $lineNo "the covariance of $n coefficients has [expr {$n * $n}] values, the file gives [llength $cov]"
    }
    set rows {}
    for {set k 0} {$k < $n} {incr k} {
	lappend rows [lrange $cov [expr {$k * $n}] [expr {$k * $n + $n - 1}]]
    }
    dict set cal covariance $rows
    if {[llength [dict get [dict merge {residuals {}} $cal] residuals]] > $maxResiduals} {
	Refuse $name $lineNo "too many residuals"
    }
    if {[dict exists $cal chisq] && [llength [dict get $cal chisq]] != 1} {
	Refuse $name $lineNo "chisq must be one number"
    }
    set cal [dict merge {residuals {} chisq 0.0 ndf 0 status loaded} $cal]
    if {[catch {check $cal} msg]} {
	Refuse $name $lineNo $msg
    }
    return $cal
}

proc ::vorlen::calibration::Refuse {name line message} {
    set where [expr {$line eq "" ? $name : "$name, line $line"}]
    return -code error -level 2 -errorcode [list VORLEN CALIBRATION $name $line] "$where: $message"
}

# check CALIBRATION --
#
#	The calibration when it is one this module can use: energy of
#	degree 1 to 5 (a data file's polynomial may be longer than 2),
#	efficiency of degree 1 to 5 or width of degree 2, the coefficients
#	and the square covariance of matching size, finite.
proc ::vorlen::calibration::check {calibration} {
    foreach key {kind degree coefficients covariance} {
	if {![dict exists $calibration $key]} {
	    return -code error -errorcode {VORLEN CALIBRATION INVALID} "a calibration needs $key"
	}
    }
    set kind [dict get $calibration kind]
    set degree [dict get $calibration degree]
    if {$kind ni {energy efficiency width}} {
	return -code error -errorcode {VORLEN CALIBRATION INVALID} "kind must be energy, efficiency or width, not \"$kind\""
    }
    if {![string is entier -strict $degree] || $degree < 1 || $degree > 5} {
	return -code error -errorcode {VORLEN CALIBRATION INVALID} "the degree must be 1 to 5, not \"$degree\""
    }
    if {$kind eq "width" && $degree != 2} {
	return -code error -errorcode {VORLEN CALIBRATION INVALID} "a width calibration is of degree 2, not $degree"
    }
    set c [dict get $calibration coefficients]
    set n [llength $c]
    if {$n != $degree + 1} {
	return -code error -errorcode {VORLEN CALIBRATION INVALID} "degree $degree needs [expr {$degree + 1}] coefficients, not $n"
    }
    set cov [dict get $calibration covariance]
    if {[llength $cov] != $n || [llength [concat {*}$cov]] != $n * $n} {
	return -code error -errorcode {VORLEN CALIBRATION INVALID} "the covariance must be $n rows of $n"
    }
    foreach v [concat $c {*}$cov] {
	if {![::vorlen::num::isFinite $v]} {
	    return -code error -errorcode {VORLEN CALIBRATION INVALID} "a coefficient or covariance is not a finite number: \"$v\""
	}
    }
    if {$kind eq "energy" && [lindex $c 1] == 0} {
	return -code error -errorcode {VORLEN CALIBRATION INVALID} "an energy calibration needs a slope"
    }
    return [dict merge {residuals {} chisq 0.0 ndf 0 status given} $calibration]
}

# vorlen::calibration::fromPolynomial COEFFICIENTS --
#
#	An energy calibration without errors from a polynomial (a data
#	file's), c_0 first.
proc ::vorlen::calibration::fromPolynomial {coefficients} {
    set c [lmap v $coefficients {::vorlen::analysis::decimal $v coefficient}]
    if {[llength $c] == 1} {
	lappend c 0.0
    }
    set n [llength $c]
    set row [lrepeat $n 0.0]
    return [check [dict create kind energy degree [expr {$n - 1}] status file \
		       coefficients $c covariance [lrepeat $n $row]]]
}
