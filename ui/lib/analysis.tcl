# analysis.tcl --
#
#	The scripting interface for spectra, without widgets: polynomial
#	fits and peak search over the compiled PolyFit and PeakFind. A
#	spectrum SPEC is a list of two or three BLT vector names
#	{x y ?sigma?}.

namespace eval ::vorlen::analysis {}

# decimal value what --
#
#	The value as a double when it is one finite decimal number (see
#	::vorlen::num::decimal), an error that names what it was otherwise.
proc ::vorlen::analysis::decimal {value what} {
    if {[catch {::vorlen::num::decimal $value} word options]} {
	return -code error -errorcode [dict get $options -errorcode] "$what: $word"
    }
    return [expr {double($word)}]
}

# vorlen::fitpoly SPEC DEGREE ?-nointercept? ?-errors given|residual? --
#
#	Least squares sum b_k x^k, k = 0..DEGREE (b_0 held at 0 with
#	-nointercept), weighted by 1/sigma, or 1 without a sigma vector.
#
# Results:
#	A dict: status (converged, illconditioned, singular), coefficients
#	and errors (x^0 first), covariance, chisq, ndf, residualsd and the
#	condition estimate. -errors residual scales errors and covariance
#	by chisq/ndf.
proc ::vorlen::fitpoly {spectrum degree args} {
    return [PolyFit $spectrum $degree {*}$args]
}

# vorlen::findpeaks SPEC ?-region {lo hi}? ?-fwhm F? ?-threshold T? --
#
#	Peak search: SNIP continuum, zero-area correlation, significance T
#	in standard deviations (5 by default); F estimated when not given.
#	Region and F are in the spectrum's x.
#
# Results:
#	The positions found, ascending, in x.
proc ::vorlen::findpeaks {spectrum args} {
    return [dict get [::vorlen::peaksearch $spectrum {*}$args] positions]
}

# vorlen::peaksearch SPEC ?options? --
#
#	As findpeaks, returning the dict: positions, significance of each
#	and the fwhm used.
proc ::vorlen::peaksearch {spectrum args} {
    if {[llength $args] % 2} {
	return -code error "wrong # args: should be \"vorlen::findpeaks spectrum ?-region {lo hi}? ?-fwhm F? ?-threshold T?\""
    }
    return [PeakFind $spectrum {*}$args]
}
