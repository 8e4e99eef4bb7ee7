# peaks.tcl --
#
#	Multiplet fits without widgets: vorlen::fitpeaks drives FitIterate's
#	peaks model to convergence, with Poisson weights by iterative
#	reweighting, in a centred and scaled x whose results are
#	transformed back to the spectrum's own x.

namespace eval ::vorlen::peaks {
    # The fit's vectors (FitIterate finds them again by name at each use).
    variable fx ::vorlen::peaks::fxVector
    variable fy ::vorlen::peaks::fyVector
    variable fs ::vorlen::peaks::fsVector
    variable fm ::vorlen::peaks::fmVector
    variable ca ::vorlen::peaks::caVector
    variable ce ::vorlen::peaks::ceVector
    variable ch ::vorlen::peaks::chVector
    variable cx ::vorlen::peaks::cxVector
    variable cy ::vorlen::peaks::cyVector
    variable maxSteps 200
    # A step that lowers the chi-square by less than this fraction ends
    # the descent; so do maxRejected rejected steps in a row (the damping
    # is then 1e8 times what it was).
    variable tolerance 1e-9
    variable maxRejected 8
    # Reweighting rounds for Poisson weights; they stop earlier when the
    # coefficients move by less than 1e-4 of their errors.
    variable maxRounds 12
    variable fwhmPerSigma 2.3548200450309493
    # The progress command of the fit running and its steps so far.
    variable progress {}
    variable stepsDone 0
}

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
    }
    set opts [dict create -region {} -peaks {} -background 1 -bgregions {} \
	-shape gaussian -width free -weights {} -progress {}]
    if {[llength $arguments] % 2} {
	return -code error "wrong # args: should be \"vorlen::fitpeaks spectrum -region {lo hi} ?-peaks {mu ...}? ?-background D? ?-bgregions {{lo hi} ...}? ?-shape gaussian|hypermet? ?-width free|shared? ?-weights poisson|data? ?-progress cmd?\""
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
	    -background - -shape - -width - -weights {
		set allowed [dict get $choices $name]
		if {$value ni $allowed} {
		    return -code error "bad $name \"$value\": must be [Choices $name $allowed]"
		}
		dict set opts $name $value
	    }
	    default {
		return -code error "bad option \"$name\": must be -region, -peaks, -background, -bgregions, -shape, -width, -weights or -progress"
	    }
	}
    }
    if {![llength [dict get $opts -region]]} {
	return -code error "vorlen::fitpeaks needs -region {lo hi}"
    }
    return $opts
}

proc ::vorlen::peaks::Interval {value what} {
    if {[llength $value] != 2} {
	return -code error "a $what must be {lo hi}: got \"$value\""
    }
    lassign $value lo hi
    set lo [::vorlen::analysis::decimal $lo $what]
    set hi [::vorlen::analysis::decimal $hi $what]
    if {$lo > $hi} {
	return [list $hi $lo]
    }
    return [list $lo $hi]
}

# Index ranges {first last} of the spectrum's x within the intervals,
# merged where they overlap; x ascends.
proc ::vorlen::peaks::Ranges {x intervals} {
    set ranges {}
    foreach iv [lsort -real -index 0 $intervals] {
	lassign $iv lo hi
	set hits [$x search $lo $hi]
	if {![llength $hits]} {
	    continue
	}
	set first [lindex $hits 0]
	set last [lindex $hits end]
	if {[llength $ranges] && $first <= [lindex $ranges end 1] + 1} {
	    set prev [lindex $ranges end]
	    lset ranges end [list [lindex $prev 0] [expr {[lindex $prev 1] > $last ? [lindex $prev 1] : $last}]]
	} else {
	    lappend ranges [list $first $last]
	}
    }
    return $ranges
}

# The fit vectors from the spectrum over the ranges, x centred and scaled.
proc ::vorlen::peaks::Select {spectrum ranges centre scale} {
    variable fx
    variable fy
    variable fs
    lassign $spectrum x y s
    foreach v [list $fx $fy $fs] {
	::vorlen::vec::ensure $v
	$v length 0
    }
    foreach r $ranges {
	lassign $r first last
	$fx append [$x range $first $last]
	$fy append [$y range $first $last]
	if {$s ne ""} {
	    $fs append [$s range $first $last]
	}
    }
    $fx expr "($fx - $centre) / $scale"
}

# The first index of the ascending list whose value is at least u (the
# last index when none is).
proc ::vorlen::peaks::Bisect {xs u} {
    set lo 0
    set hi [expr {[llength $xs] - 1}]
    while {$lo < $hi} {
	set mid [expr {($lo + $hi) / 2}]
	if {[lindex $xs $mid] < $u} {
	    set lo [expr {$mid + 1}]
	} else {
	    set hi $mid
	}
    }
    return $lo
}

# Start coefficients in the scaled x: background from the edges (or the
# background regions), then the peaks' positions, areas from the height
# over the background, the width from the search.
proc ::vorlen::peaks::Start {opts positions sigma centre scale} {
    variable fx
    variable fy
    set degree [dict get $opts -background]
    set xs [::vorlen::vec::values $fx]
    set ys [::vorlen::vec::values $fy]
    set n [llength $xs]
    set bg {}
    if {$degree >= 0} {
	set m [expr {$n / 10 > 3 ? $n / 10 : 3}]
	set ex [concat [lrange $xs 0 $m-1] [lrange $xs end-[expr {$m - 1}] end]]
	set ey [concat [lrange $ys 0 $m-1] [lrange $ys end-[expr {$m - 1}] end]]
	set d [expr {$degree < 1 ? $degree : 1}]
	blt::vector create ::vorlen::peaks::ex ::vorlen::peaks::ey
	::vorlen::peaks::ex set $ex
	::vorlen::peaks::ey set $ey
	set line [PolyFit {::vorlen::peaks::ex ::vorlen::peaks::ey} $d]
	blt::vector destroy ::vorlen::peaks::ex ::vorlen::peaks::ey
	set bg [dict get $line coefficients]
	while {[llength $bg] < $degree + 1} {
	    lappend bg 0.0
	}
    }
    set s [expr {$sigma / $scale}]
    set shared [expr {[dict get $opts -width] eq "shared"}]
    set shape [dict get $opts -shape]
    # A start height for a peak not above the background: a little of the
    # data's top, whatever the data's units.
    set floor [expr {1e-3 * abs([lindex [lsort -real $ys] end])}]
    set coeffs $bg
    if {$shared} {
	lappend coeffs $s
	if {$shape eq "hypermet"} {
	    lappend coeffs 2.0
	}
    }
    foreach mu $positions {
	set u [expr {($mu - $centre) / $scale}]
	# height over the background at the first point from the position on
	# (the fit's x ascend)
	set best [Bisect $xs $u]
	set b 0.0
	for {set k [expr {[llength $bg] - 1}]} {$k >= 0} {incr k -1} {
	    set b [expr {$b * $u + [lindex $bg $k]}]
	}
	set height [expr {[lindex $ys $best] - $b}]
	if {$height <= $floor} {
	    set height [expr {$floor > 0 ? $floor : 1.0}]
	}
	set area [expr {$height * $s * sqrt(2 * 3.141592653589793)}]
	lappend coeffs $u $area
	if {!$shared} {
	    lappend coeffs $s
	    if {$shape eq "hypermet"} {
		lappend coeffs 2.0
	    }
	}
	if {$shape eq "hypermet"} {
	    lappend coeffs 0.001
	}
    }
    return $coeffs
}

# Hypermet start coefficients from a gaussian fit of the same layout: a
# moderate tail (it joins 1.5 sigma below the centre) and no step.
proc ::vorlen::peaks::Tailed {opts gauss npeaks} {
    set degree [dict get $opts -background]
    set out [lrange $gauss 0 $degree]
    set i [expr {$degree + 1}]
    if {[dict get $opts -width] eq "shared"} {
	lappend out [lindex $gauss $i] 1.5
	incr i
	for {set p 0} {$p < $npeaks} {incr p} {
	    lappend out [lindex $gauss $i] [lindex $gauss [expr {$i + 1}]] 0.0
	    incr i 2
	}
	return $out
    }
    for {set p 0} {$p < $npeaks} {incr p} {
	lassign [lrange $gauss $i [expr {$i + 2}]] mu area s
	lappend out $mu $area $s 1.5 0.0
	incr i 3
    }
    return $out
}

# One descent: init -fit from the coefficients in ca, steps until the
# chi-square settles, finish. Returns {state steps chisq}, state one of
# converged, singular, limit.
proc ::vorlen::peaks::Descend {} {
    variable fx; variable fy; variable fs; variable ca; variable ce; variable ch
    variable cx; variable cy; variable maxSteps; variable tolerance; variable maxRejected
    FitIterate configure -quiet 1
    FitIterate init -input $fx $fy $fs
    FitIterate init -coefficient $ca $ce $ch
    FitIterate init -output $cx $cy
    FitIterate init -fit
    set chisq [FitIterate cget -chisquare]
    set rejected 0
    set steps 0
    set state limit
    while {$steps < $maxSteps} {
	set text [FitIterate iterate]
	incr steps
	Progress
	if {$text == -1} {
	    set state singular
	    break
	}
	set next [FitIterate cget -chisquare]
	if {$next < $chisq} {
	    set done [expr {$chisq - $next <= $tolerance * $chisq}]
	    set chisq $next
	    set rejected 0
	    if {$done} {
		set state converged
		break
	    }
	} elseif {[incr rejected] >= $maxRejected} {
	    set state converged
	    break
	}
    }
    if {$state eq "singular"} {
	catch {FitIterate finish}
	return [list singular $steps $chisq]
    }
    FitIterate finish
    return [list $state $steps [FitIterate cget -chisquare]]
}

# Poisson weights: sigma^2 = the model of the previous round, less nothing
# below 0 and plus 1e-3, so that an empty channel weighs like one of 1e-3
# expected counts. The fixed point of these rounds solves the Poisson
# likelihood equations.
proc ::vorlen::peaks::Reweight {} {
    variable fx; variable fs; variable fm; variable ca
    ::vorlen::vec::ensure $fm
    FitIterate evaluate $ca $fx $fm
    $fs expr "sqrt(($fm + abs($fm)) / 2 + 0.001)"
}

# BLT writes NaN and Inf as nan, -nan, inf; Tcl's [expr] refuses them.
proc ::vorlen::peaks::Finite {value} {
    return [expr {[string is double -strict $value] && ![string match -nocase *n* $value]}]
}

# erf(x): the Taylor series below 3 (terms stay below e^9, so 13 digits
# survive), 1 - erfc by its continued fraction above. Tcl has no erf.
proc ::vorlen::peaks::Erf {x} {
    set ax [expr {abs($x)}]
    if {$ax < 3.0} {
	set term $x
	set sum $x
	for {set n 1} {$n < 100} {incr n} {
	    set term [expr {-$term * $x * $x / $n}]
	    set add [expr {$term / (2 * $n + 1)}]
	    set sum [expr {$sum + $add}]
	    if {abs($add) < 1e-17 * abs($sum)} {
		break
	    }
	}
	return [expr {2.0 / sqrt(3.141592653589793) * $sum}]
    }
    # erfc(x) = exp(-x^2)/sqrt(pi) * 1/(x + 1/2/(x + 1/(x + 3/2/(x + ...))))
    set f $ax
    for {set k 60} {$k >= 1} {incr k -1} {
	set f [expr {$ax + $k / 2.0 / $f}]
    }
    set erfc [expr {exp(-$ax * $ax) / sqrt(3.141592653589793) / $f}]
    return [expr {$x > 0 ? 1.0 - $erfc : $erfc - 1.0}]
}

# The standard error of a variance: NaN when the variance is negative or
# not finite.
proc ::vorlen::peaks::Root {variance} {
    if {[Finite $variance] && $variance >= 0} {
	return [expr {sqrt($variance)}]
    }
    return NaN
}

# The background block of the back transformation: x-power k from
# t-power j, t = (x - centre) / scale.
proc ::vorlen::peaks::PowerRows {degree centre scale} {
    set rows {}
    for {set k 0} {$k <= $degree} {incr k} {
	set row {}
	for {set j 0} {$j <= $degree} {incr j} {
	    if {$j < $k} {
		lappend row 0.0
		continue
	    }
	    set binom 1.0
	    for {set i 0} {$i < $k} {incr i} {
		set binom [expr {$binom * ($j - $i) / ($i + 1)}]
	    }
	    lappend row [expr {$binom * (-$centre) ** ($j - $k) / double($scale) ** $j}]
	}
	lappend rows $row
    }
    return $rows
}

# The Jacobian from the scaled coefficients to the spectrum's own x, as
# sparse rows ({column value ...}); roles gives each coefficient's role
# (bg, mu, area, sigma, tail, step).
proc ::vorlen::peaks::Jacobian {roles degree centre scale} {
    set bg [PowerRows $degree $centre $scale]
    set rows {}
    set i 0
    foreach role $roles {
	switch -- $role {
	    bg {
		set row {}
		for {set k $i} {$k <= $degree} {incr k} {
		    lappend row $k [lindex $bg $i $k]
		}
	    }
	    mu - area - sigma {
		set row [list $i $scale]
	    }
	    default {
		set row [list $i 1.0]
	    }
	}
	lappend rows $row
	incr i
    }
    return $rows
}

# J C J^T with C as a list of rows and J as sparse rows, each a list of
# {column value} pairs: J is diagonal but for the background block.
proc ::vorlen::peaks::Congruence {j c} {
    set jc {}
    foreach row $j {
	set out {}
	set n [llength $c]
	for {set l 0} {$l < $n} {incr l} {
	    set s 0.0
	    foreach {k v} $row {
		set s [expr {$s + $v * [lindex $c $k $l]}]
	    }
	    lappend out $s
	}
	lappend jc $out
    }
    set result {}
    foreach row $jc {
	set out {}
	foreach jr $j {
	    set s 0.0
	    foreach {k v} $jr {
		set s [expr {$s + [lindex $row $k] * $v}]
	    }
	    lappend out $s
	}
	lappend result $out
    }
    return $result
}

# Roles of the coefficients and, per peak, the index of each of its
# quantities.
proc ::vorlen::peaks::Roles {opts npeaks} {
    set degree [dict get $opts -background]
    set shape [dict get $opts -shape]
    set roles [lrepeat [expr {$degree + 1}] bg]
    set index [llength $roles]
    set shared {}
    if {[dict get $opts -width] eq "shared"} {
	dict set shared sigma $index
	lappend roles sigma
	incr index
	if {$shape eq "hypermet"} {
	    dict set shared tail $index
	    lappend roles tail
	    incr index
	}
    }
    set peaks {}
    for {set p 0} {$p < $npeaks} {incr p} {
	set at [dict create mu $index area [expr {$index + 1}]]
	lappend roles mu area
	incr index 2
	if {[dict exists $shared sigma]} {
	    dict set at sigma [dict get $shared sigma]
	    if {$shape eq "hypermet"} {
		dict set at tail [dict get $shared tail]
	    }
	} else {
	    dict set at sigma $index
	    lappend roles sigma
	    incr index
	    if {$shape eq "hypermet"} {
		dict set at tail $index
		lappend roles tail
		incr index
	    }
	}
	if {$shape eq "hypermet"} {
	    dict set at step $index
	    lappend roles step
	    incr index
	}
	lappend peaks $at
    }
    return [list $roles $peaks]
}

# One peak's quantities and errors from the transformed coefficients.
# Quantities that cannot be formed (a fit gone to NaN or a zero width)
# are NaN; the status says why.
proc ::vorlen::peaks::Peak {at a cov shape} {
    variable fwhmPerSigma
    set v {}
    foreach q [dict keys $at] {
	set i [dict get $at $q]
	dict set v $q [lindex $a $i]
	dict set v d$q [Root [lindex $cov $i $i]]
    }
    set out [dict create position [dict get $v mu] dposition [dict get $v dmu] \
	area [dict get $v area] darea [dict get $v darea] \
	fwhm NaN dfwhm NaN sigma [dict get $v sigma] dsigma [dict get $v dsigma] \
	height NaN dheight NaN]
    if {$shape eq "hypermet"} {
	foreach q {tail dtail step dstep} {
	    dict set out $q [dict get $v $q]
	}
    }
    catch {
	dict set out fwhm [expr {$fwhmPerSigma * [dict get $v sigma]}]
	dict set out dfwhm [expr {$fwhmPerSigma * [dict get $v dsigma]}]
    }
    catch {
	dict set out height [Height $at $a $cov $shape]
    }
    catch {
	dict set out dheight [HeightError $at $a $cov $shape]
    }
    return $out
}

# The peak part's normalisation N (height = A / N) and dN/dt.
proc ::vorlen::peaks::Norm {at a shape} {
    set s [lindex $a [dict get $at sigma]]
    if {$shape eq "hypermet"} {
	set t [lindex $a [dict get $at tail]]
	set n [expr {$s * (sqrt(3.141592653589793 / 2) * (1 + [Erf [expr {$t / sqrt(2)}]]) + exp(-$t * $t / 2) / $t)}]
	return [list $n [expr {-$s * exp(-$t * $t / 2) / ($t * $t)}]]
    }
    return [list [expr {$s * sqrt(2 * 3.141592653589793)}] 0.0]
}

proc ::vorlen::peaks::Height {at a cov shape} {
    lassign [Norm $at $a $shape] n
    return [expr {[lindex $a [dict get $at area]] / $n}]
}

# dh/dA = 1/N, dh/dsigma = -h/sigma, dh/dt = -h/N dN/dt.
proc ::vorlen::peaks::HeightError {at a cov shape} {
    lassign [Norm $at $a $shape] n dndt
    set h [expr {[lindex $a [dict get $at area]] / $n}]
    set grad [dict create [dict get $at area] [expr {1.0 / $n}] \
		  [dict get $at sigma] [expr {-$h / [lindex $a [dict get $at sigma]]}]]
    if {$shape eq "hypermet"} {
	dict set grad [dict get $at tail] [expr {-$h / $n * $dndt}]
    }
    set var 0.0
    dict for {i gi} $grad {
	dict for {k gk} $grad {
	    set var [expr {$var + $gi * $gk * [lindex $cov $i $k]}]
	}
    }
    return [Root $var]
}

# What the fit's numbers say about it: a status and a message.
proc ::vorlen::peaks::Judge {state steps a errors cov peaks region} {
    lassign $region lo hi
    foreach v $a {
	if {![Finite $v]} {
	    return [list diverged "coefficients are not finite: fit fewer peaks or start from other positions"]
	}
    }
    # Where a fit went says more than the matrix it ended on.
    set k 0
    foreach p $peaks {
	incr k
	set mu [dict get $p position]
	if {$mu < $lo || $mu > $hi} {
	    return [list diverged "peak $k left the region (at $mu): fit fewer peaks or give its position"]
	}
	set s [dict get $p sigma]
	if {$s <= 0 || $s > $hi - $lo} {
	    return [list diverged "peak $k has a width that makes no sense ($s): hold a width (-width shared) or fit fewer peaks"]
	}
	if {[dict get $p area] <= 0} {
	    return [list diverged "peak $k has no positive area: fit fewer peaks"]
	}
    }
    if {$state eq "singular"} {
	return [list singular "the fit's matrix is singular: hold a width (-width shared), fit fewer peaks or start from other positions"]
    }
    foreach v $errors {
	if {![Finite $v]} {
	    return [list diverged "errors are not finite: fit fewer peaks or start from other positions"]
	}
    }
    if {$state eq "limit"} {
	return [list limit "no convergence in $steps steps: start from other positions or fit fewer peaks"]
    }
    set n [llength $cov]
    for {set i 0} {$i < $n} {incr i} {
	set d [lindex $cov $i $i]
	if {![Finite $d] || $d < 0} {
	    return [list illconditioned "the covariance has a negative or undefined variance: hold a width or fit fewer peaks"]
	}
    }
    return [list converged "converged in $steps steps"]
}

# vorlen::fitpeaks SPEC -region {lo hi} ?-peaks {mu ...}? ?-background D?
#	?-bgregions {{lo hi} ...}? ?-shape gaussian|hypermet?
#	?-width free|shared? ?-weights poisson|data? --
#
#	Fits the peaks (those found in the region when -peaks is not given)
#	on a polynomial background of degree D (1 by default, -1 for none)
#	to the region and the background regions. Poisson weights, the
#	default without a sigma vector, give the Poisson maximum-likelihood
#	fit; data weights use the sigma vector.
#
# Results:
#	A dict: status (converged, diverged, singular, illconditioned,
#	limit), message, steps, chisq, ndf, background (coefficients and
#	errors in the spectrum's x, x^0 first), peaks (by position, each a
#	dict of position, area, fwhm, sigma, height with their errors
#	dposition ..., and tail, step for hypermet), coefficients, errors
#	and covariance (all in the spectrum's x).
proc ::vorlen::fitpeaks {spectrum args} {
    if {[dict get $::vorlen::fit::run status] eq "running"} {
	return -code error "a fit is running: let it end first"
    }
    set opts [::vorlen::peaks::Options $args]
    set setup [::vorlen::peaks::Setup $spectrum $opts]
    set start [::vorlen::peaks::Prepare $spectrum $opts $setup]
    set ::vorlen::peaks::progress [dict get $opts -progress]
    set ::vorlen::peaks::stepsDone 0
    try {
	lassign [::vorlen::peaks::Run $opts $setup $start] state steps chisq
    } finally {
	set ::vorlen::peaks::progress {}
    }
    return [::vorlen::peaks::Report $opts $setup $state $steps $chisq]
}

# After each step: the progress command gets a fraction that rises
# towards 1 (how many steps a fit takes is not known ahead); its break
# or error ends the fit, which then changes nothing of the caller's.
proc ::vorlen::peaks::Progress {} {
    variable progress; variable stepsDone
    incr stepsDone
    if {![llength $progress]} {
	return
    }
    set code [catch {uplevel #0 [list {*}$progress [expr {$stepsDone / ($stepsDone + 30.0)}]]} msg]
    if {$code == 1 || $code == 3} {
	catch {FitIterate finish}
	return -code error -errorcode {VORLEN CANCELLED} "the fit was cancelled"
    }
}

# The fit's plan from the spectrum and the options: weights, region and
# the index ranges fitted, the peaks' positions (found when not given)
# and a start width, the centre and scale of the fit's x.
proc ::vorlen::peaks::Setup {spectrum opts} {
    variable fwhmPerSigma
    if {[llength $spectrum] != 2 && [llength $spectrum] != 3} {
	return -code error "a spectrum is a list of two or three vector names {x y ?sigma?}"
    }
    set weights [dict get $opts -weights]
    if {$weights eq ""} {
	set weights [expr {[llength $spectrum] == 3 ? "data" : "poisson"}]
    }
    if {$weights eq "data" && [llength $spectrum] != 3} {
	return -code error "-weights data needs a sigma vector in the spectrum"
    }
    set region [dict get $opts -region]
    lassign $region lo hi
    set x [lindex $spectrum 0]
    set ranges [Ranges $x [concat [list $region] [dict get $opts -bgregions]]]
    if {![llength [Ranges $x [list $region]]]} {
	return -code error "the region holds no channel of the spectrum"
    }

    # A search can refuse a region too narrow for it; given positions do
    # without it.
    set positions [dict get $opts -peaks]
    set sigma [expr {($hi - $lo) / 20.0}]
    if {[catch {vorlen::peaksearch $spectrum -region $region} found]} {
	if {![llength $positions]} {
	    return -code error "no peak search possible in the region ($found): give -peaks"
	}
    } else {
	set sigma [expr {[dict get $found fwhm] / $fwhmPerSigma}]
	if {![llength $positions]} {
	    set positions [dict get $found positions]
	}
    }
    if {![llength $positions]} {
	return -code error "no peak found in the region: give -peaks"
    }
    foreach mu $positions {
	if {$mu < $lo || $mu > $hi} {
	    return -code error "the peak position $mu is outside the region"
	}
    }
    set positions [lsort -real $positions]
    # A width found on a merged multiplet is too wide for its members;
    # peaks given twice at one place get no width from their distance.
    set gap [expr {$hi - $lo}]
    foreach p0 [lrange $positions 0 end-1] p1 [lrange $positions 1 end] {
	if {$p1 - $p0 < $gap} {
	    set gap [expr {$p1 - $p0}]
	}
    }
    if {$sigma > $gap / 2.5 && $gap > 0} {
	set sigma [expr {$gap / 2.5}]
    }
    return [dict create weights $weights region $region ranges $ranges \
	positions $positions sigma $sigma centre [expr {($lo + $hi) / 2.0}] \
	scale [expr {$hi > $lo ? ($hi - $lo) / 2.0 : 1.0}]]
}

# The fit's vectors and FitIterate's model set up; returns the start
# coefficients.
proc ::vorlen::peaks::Prepare {spectrum opts setup} {
    variable ca; variable ce; variable ch; variable cx; variable cy
    variable fy; variable fs
    dict with setup {}
    Select $spectrum $ranges $centre $scale
    if {$weights eq "poisson"} {
	# The first round's weights: the counts, an empty channel as one.
	$fs expr "sqrt(($fy + 1 + abs($fy - 1)) / 2)"
    }
    set start [Start $opts $positions $sigma $centre $scale]
    set ma [llength $start]
    set npoints [$fy length]
    if {$npoints <= $ma} {
	return -code error "the fit holds $npoints points: too few for $ma coefficients"
    }
    foreach v [list $ca $ce $ch $cx $cy] {
	::vorlen::vec::ensure $v
    }
    FitIterate configure -function peaks
    FitIterate configure -background [dict get $opts -background]
    FitIterate configure -width [dict get $opts -width]
    return $start
}

# Coefficients to start a descent from, nothing held.
proc ::vorlen::peaks::SetStart {coefficients} {
    variable ca; variable ce; variable ch
    $ca set $coefficients
    $ce set [lrepeat [llength $coefficients] 0.0]
    $ch set [lrepeat [llength $coefficients] 0]
}

# The descents: gaussians first for a hypermet fit, then the shape asked
# for, reweighting rounds for Poisson weights, the polish. Returns
# {state steps chisq}.
proc ::vorlen::peaks::Run {opts setup start} {
    variable ca
    dict with setup {}
    set steps 0
    if {[dict get $opts -shape] eq "hypermet"} {
	# From a poor start the tail parameter can run off to where its
	# derivative vanishes and the matrix is singular.
	FitIterate configure -shape gaussian
	SetStart [Start [dict replace $opts -shape gaussian] $positions $sigma $centre $scale]
	lassign [Descend] state more chisq
	incr steps $more
	if {$state eq "converged"} {
	    set start [Tailed $opts [::vorlen::vec::values $ca] [llength $positions]]
	}
    }
    SetStart $start
    FitIterate configure -shape [dict get $opts -shape]
    lassign [Descend] state more chisq
    incr steps $more
    if {$weights eq "poisson" && $state eq "converged"} {
	lassign [Rounds] state more chisq
	incr steps $more
    }
    if {$state eq "converged"} {
	# The polish: once more from the result with the damping reset, so
	# that damping grown on rounding noise does not leave the fit short
	# of its minimum.
	lassign [Descend] state more chisq
	incr steps $more
    }
    return [list $state $steps $chisq]
}

# Reweighting rounds until the coefficients stand still against their
# errors; a fit gone to NaN stops them and is judged later. Returns
# {state steps chisq}.
proc ::vorlen::peaks::Rounds {} {
    variable ca; variable ce; variable maxRounds
    set steps 0
    for {set round 1} {$round < $maxRounds} {incr round} {
	set before [::vorlen::vec::values $ca]
	Reweight
	lassign [Descend] state more chisq
	incr steps $more
	if {$state ne "converged"} {
	    break
	}
	set moved 0
	foreach a0 $before a1 [::vorlen::vec::values $ca] e [::vorlen::vec::values $ce] {
	    if {![Finite $a1] || ![Finite $e]} {
		set moved 0
		break
	    }
	    if {abs($a1 - $a0) > 1e-4 * $e} {
		set moved 1
	    }
	}
	if {!$moved} {
	    break
	}
    }
    return [list $state $steps $chisq]
}

# FitIterate's covariance as rows, NaN when it has none.
proc ::vorlen::peaks::CovarianceRows {ma} {
    set flat {}
    catch {set flat [FitIterate cget -covariance]}
    set c {}
    for {set i 0} {$i < $ma} {incr i} {
	if {[llength $flat] == $ma * $ma} {
	    lappend c [lrange $flat [expr {$i * $ma}] [expr {$i * $ma + $ma - 1}]]
	} else {
	    lappend c [lrepeat $ma NaN]
	}
    }
    return $c
}

# The result dict: the fit's coefficients and covariance back in the
# spectrum's own x, the peaks sorted by position, the status.
proc ::vorlen::peaks::Report {opts setup state steps chisq} {
    variable ca; variable ce; variable fy
    dict with setup {}
    set a [::vorlen::vec::values $ca]
    set ma [llength $a]
    set ndf [expr {[$fy length] - $ma}]
    foreach v $a {
	if {![Finite $v]} {
	    return [dict create status diverged \
		message "coefficients are not finite: fit fewer peaks or start from other positions" \
		steps $steps chisq $chisq ndf $ndf weights $weights \
		background {} peaks {} coefficients $a errors [::vorlen::vec::values $ce] covariance {}]
	}
    }
    lassign [Roles $opts [llength $positions]] roles peakIndex
    set degree [dict get $opts -background]
    set j [Jacobian $roles $degree $centre $scale]
    set coefficients {}
    foreach row $j role $roles value $a {
	if {$role eq "mu"} {
	    lappend coefficients [expr {$centre + $scale * $value}]
	} else {
	    set s 0.0
	    foreach {k jk} $row {
		set s [expr {$s + $jk * [lindex $a $k]}]
	    }
	    lappend coefficients $s
	}
    }
    set c [CovarianceRows $ma]
    if {[catch {Congruence $j $c} cov]} {
	set cov $c
    }
    set errors {}
    for {set i 0} {$i < $ma} {incr i} {
	lappend errors [Root [lindex $cov $i $i]]
    }
    set peaks {}
    foreach at $peakIndex {
	lappend peaks [Peak $at $coefficients $cov [dict get $opts -shape]]
    }
    set peaks [lsort -command {apply {{p q} {
	expr {[dict get $p position] < [dict get $q position] ? -1 : [dict get $p position] > [dict get $q position]}
    }}} $peaks]
    lassign [Judge $state $steps $a $errors $cov $peaks $region] status message
    return [dict create status $status message $message steps $steps \
	chisq $chisq ndf $ndf weights $weights \
	background [dict create coefficients [lrange $coefficients 0 $degree] \
			errors [lrange $errors 0 $degree]] \
	peaks $peaks coefficients $coefficients errors $errors covariance $cov]
}
