# fititerate.tcl --
#
#	Time per FitIterate iterate: a gaussian on a sloped background fitted
#	to convergence from a script, at 1,000, 10,000 and 100,000 points,
#	with -quiet 1 (no curve) and -quiet 0 (the curve drawn at every step
#	over all points). Prints the median, minimum and mean microseconds per
#	iterate over all iterates of several fits.
#
#	Usage: tests/with_display.sh build/vorlen bench/fititerate.tcl ?fits?

package require BLT

set fits [expr {[llength $argv] ? [lindex $argv 0] : 7}]

# y = 10 + 0.02 (x - c) + 100 exp(-(x - c)^2 / (2 w^2)) plus fixed
# pseudo-noise, on x = 0 .. n-1 with c = n/2 and w = n/20.
proc makeData {n} {
    foreach v {::x ::y ::s ::a ::e ::h ::fx ::fy} {
	catch {blt::vector destroy $v}
	blt::vector create $v
    }
    set c [expr {$n / 2.0}]
    set w [expr {$n / 20.0}]
    set xs {}; set ys {}; set ss {}
    for {set i 0} {$i < $n} {incr i} {
	set u [expr {$i - $c}]
	lappend xs [expr {double($i)}]
	lappend ys [expr {10 + 0.02 * $u + 100 * exp(-($u * $u) / (2 * $w * $w))
			  + 2 * sin(1.7 * $i)}]
	lappend ss 1.0
    }
    ::x set $xs; ::y set $ys; ::s set $ss
    ::fx set $xs; ::fy set $ys
    ::e set {0 0 0 0 0}; ::h set {0 0 0 0 0}
    return [list 8 0 80 [expr {$c * 0.97}] [expr {$w * 1.2}]]
}

proc median {list} {
    set s [lsort -real $list]
    set n [llength $s]
    if {$n % 2} {
	return [lindex $s [expr {$n / 2}]]
    }
    expr {([lindex $s [expr {$n / 2 - 1}]] + [lindex $s [expr {$n / 2}]]) / 2.0}
}

# One fit to convergence: iterates until the chi-square text has not
# changed for five calls (at most 60). Returns the microseconds of each
# iterate.
proc timedFit {start} {
    ::a set $start
    FitIterate init -input ::x ::y ::s
    FitIterate init -coefficient ::a ::e ::h
    FitIterate init -output ::fx ::fy
    FitIterate init -fit
    set times {}
    set last {}
    set same 0
    for {set k 0} {$k < 60 && $same < 5} {incr k} {
	set t0 [clock microseconds]
	set chi [FitIterate iterate]
	lappend times [expr {[clock microseconds] - $t0}]
	if {$chi eq $last} {
	    incr same
	} else {
	    set same 0
	}
	set last $chi
    }
    FitIterate finish
    return $times
}

FitIterate configure -function gaussian
puts [format "%8s %6s %12s %12s %12s %6s" points quiet median_us min_us mean_us steps]
foreach n {1000 10000 100000} {
    set start [makeData $n]
    foreach quiet {1 0} {
	FitIterate configure -quiet $quiet
	timedFit $start
	set all {}
	for {set f 0} {$f < $fits} {incr f} {
	    lappend all {*}[timedFit $start]
	}
	set mean [expr {[tcl::mathop::+ {*}$all] / double([llength $all])}]
	puts [format "%8d %6d %12.1f %12.1f %12.1f %6d" $n $quiet [median $all] \
	    [lindex [lsort -real $all] 0] $mean [expr {[llength $all] / $fits}]]
    }
}
exit
