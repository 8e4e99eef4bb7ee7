# stats.tcl --
#
#	How good a fit is, in numbers and in words: the p-value of a
#	chi-square as the compiled fits give it (SpectrumMath pvalue).

namespace eval ::vorlen::stats {
    # Below this p-value a fit is poor (the fits' compiled core says the
    # same: kPoorPValue).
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
    return [SpectrumMath pvalue $chisq $ndf]
}

# verdict P --
#	The word for a p-value, as every fit says it: poor below 0.001,
#	good at or above, untested when empty (no degree of freedom).
proc ::vorlen::stats::verdict {p} {
    variable poor
    if {$p eq ""} {
	return untested
    }
    return [expr {$p < $poor ? "poor" : "good"}]
}
