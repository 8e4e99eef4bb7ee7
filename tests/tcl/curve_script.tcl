# curve_script.tcl --
#
#	A CurveFit that answers a script, for driving the one-peak page
#	through outcomes real data seldom give: one chi-square a step, as
#	the compiled fit reports them (-1 a singular matrix, a value that is
#	not a number as such, the last one where the fit converged, the
#	200th step its limit); finish answers final as the chi-square and,
#	when given, the errors. The stopping rule itself is the core's
#	(tests/unit/peakcore_test.cpp).

namespace eval ::curveScript {}

proc ::curveScript::run {answers final errors body} {
    set ::curveScript::answers $answers
    set ::curveScript::final $final
    set ::curveScript::errors $errors
    proc ::vorlen::fit::CurveFit {args} {
	switch -- [lindex $args 0] {
	    start {
		set ::curveScript::steps 0
		set ::curveScript::status running
		set ::curveScript::coefficients [lindex $args 5]
		set ::curveScript::free [llength [lsearch -all -exact [lindex $args 6] 0]]
		set ::curveScript::npt [llength [lindex $args 2]]
		return {status running steps 0 chisq {}}
	    }
	    step {
		set ::curveScript::answers [lassign $::curveScript::answers c]
		set n [incr ::curveScript::steps]
		if {![::vorlen::num::isFinite $c]} {
		    set s nan
		} elseif {$c == -1} {
		    set s singular
		} elseif {![llength $::curveScript::answers]} {
		    set s converged
		} elseif {$n >= 200} {
		    set s limit
		} else {
		    set s running
		}
		set ::curveScript::status $s
		return [dict create status $s steps $n chisq $c]
	    }
	    finish {
		set s $::curveScript::status
		set chisq $::curveScript::final
		if {$s ne "singular" && ![::vorlen::num::isFinite $chisq]} {
		    set s nan
		}
		set na [llength $::curveScript::coefficients]
		set ndf [expr {$::curveScript::npt - $::curveScript::free}]
		set errors $::curveScript::errors
		if {![llength $errors]} {
		    set errors [lrepeat $na 0.1]
		}
		set per NaN
		if {[::vorlen::num::isFinite $chisq]} {
		    set per [expr {$chisq / double($ndf)}]
		}
		return [dict create status $s message "" steps $::curveScript::steps \
			    chisq $chisq ndf $ndf chisqndf $per pvalue NaN quality good \
			    warning "" weights data coefficients $::curveScript::coefficients \
			    errors $errors covariance [lrepeat $na [lrepeat $na 0.0]]]
	    }
	}
    }
    try {
	uplevel 1 $body
    } finally {
	rename ::vorlen::fit::CurveFit {}
    }
}
