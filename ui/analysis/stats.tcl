# stats.tcl --
#
#	How good a fit is, in numbers and in words: the p-value of a
#	chi-square through tcllib's math::statistics (loaded at the first
#	use, which is the only one that pays for it).

namespace eval ::vorlen::stats {
    # p-values at or above good are "good", at or above poor "poor".
    variable good 0.05
    variable poor 0.001
}

# pvalue CHISQ NDF --
#	The probability of a chi-square at least CHISQ with NDF degrees of
#	freedom; empty when NDF is below 1 (nothing tested).
proc ::vorlen::stats::pvalue {chisq ndf} {
    if {$ndf < 1} {
	return ""
    }
    if {!($chisq > 0)} {
	return 1.0
    }
    package require math::statistics
    set p [expr {1.0 - [::math::statistics::cdf-chisquare $ndf $chisq]}]
    return [expr {$p < 0 ? 0.0 : $p}]
}

# verdict P --
#	The word for a p-value: good, poor, bad, or untested when empty.
proc ::vorlen::stats::verdict {p} {
    variable good
    variable poor
    if {$p eq ""} {
	return untested
    }
    if {$p >= $good} {
	return good
    }
    if {$p >= $poor} {
	return poor
    }
    return bad
}
