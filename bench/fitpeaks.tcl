# fitpeaks.tcl --
#
#	vorlen::fitpeaks as a spectroscopist runs it:
#	  bias    300 generated spectra (background 2 counts per channel, one
#	          gaussian of area 300 and sigma 3, region +-6 sigma, Poisson
#	          weights): mean area and background against the truth, mean
#	          reported errors against the observed spread;
#	  time    a 4-peak hypermet multiplet on a linear background over
#	          1,000 channels fitted to convergence: median and minimum
#	          milliseconds of 11 fits.
#
#	Usage: tests/with_display.sh build/vorlen bench/fitpeaks.tcl ?bias|time|all?

source [file join [file dirname [file dirname [file normalize [info script]]]] ui load.tcl]
wm withdraw .
set what [expr {[llength $argv] ? [lindex $argv 0] : "all"}]

proc poisson {m} {
    if {$m > 50} {
	return [expr {round($m + sqrt($m) * sqrt(-2 * log(1 - rand())) * cos(6.283185307179586 * rand()))}]
    }
    set k 0
    set p [expr {exp(-$m)}]
    set c $p
    set u [expr {rand()}]
    while {$u > $c && $k < 1000} {
	incr k
	set p [expr {$p * $m / $k}]
	set c [expr {$c + $p}]
    }
    return $k
}

# Poisson spectrum {sx sy} of the peaks model with these settings.
proc spectrum {n degree shape coeffs} {
    foreach v {sx sy truthA truthY} {
	catch {blt::vector destroy $v}
	blt::vector create $v
    }
    sx seq 0 [expr {$n - 1}]
    truthA set $coeffs
    FitIterate configure -function peaks
    FitIterate configure -background $degree
    FitIterate configure -shape $shape
    FitIterate configure -width free
    FitIterate evaluate truthA sx truthY
    set counts {}
    foreach m [truthY range 0 end] {
	lappend counts [poisson $m]
    }
    sy set $counts
}

proc meanSd {list} {
    set n [llength $list]
    set m [expr {[tcl::mathop::+ {*}$list] / double($n)}]
    set s 0.0
    foreach v $list {
	set s [expr {$s + ($v - $m) ** 2}]
    }
    return [list $m [expr {sqrt($s / ($n - 1))}]]
}

if {$what in {bias all}} {
    expr {srand(300)}
    set areas {}; set dareas {}; set bgs {}; set dbgs {}; set failed 0
    for {set r 0} {$r < 300} {incr r} {
	spectrum 200 0 gaussian {2 100 300 3}
	set fit [vorlen::fitpeaks {sx sy} -region {82 118} -peaks {100} -background 0]
	if {[dict get $fit status] ne "converged"} {
	    incr failed
	    continue
	}
	set p [lindex [dict get $fit peaks] 0]
	lappend areas [dict get $p area]
	lappend dareas [dict get $p darea]
	lappend bgs [lindex [dict get $fit background coefficients] 0]
	lappend dbgs [lindex [dict get $fit background errors] 0]
    }
    lassign [meanSd $areas] ma sa
    lassign [meanSd $bgs] mb sb
    lassign [meanSd $dareas] mda
    lassign [meanSd $dbgs] mdb
    puts [format "bias: %d fits (%d not converged)" [llength $areas] $failed]
    puts [format "  area        mean %.2f (truth 300, %+.2f%%), spread %.2f, mean error %.2f (ratio %.3f)" \
	$ma [expr {100 * ($ma / 300 - 1)}] $sa $mda [expr {$mda / $sa}]]
    puts [format "  background  mean %.4f (truth 2, %+.2f%%), spread %.4f, mean error %.4f (ratio %.3f)" \
	$mb [expr {100 * ($mb / 2 - 1)}] $sb $mdb [expr {$mdb / $sb}]]
}

if {$what in {time all}} {
    expr {srand(1000)}
    spectrum 1000 1 hypermet {
	40 -0.01
	300 20000 2.5 1.5 0.02
	420 12000 2.6 1.5 0.02
	440 8000 2.6 1.5 0.02
	700 15000 2.8 1.4 0.02
    }
    set times {}
    for {set r 0} {$r < 11} {incr r} {
	set t [lindex [time {
	    set fit [vorlen::fitpeaks {sx sy} -region {0 999} -peaks {300 420 440 700} -shape hypermet]
	}] 0]
	lappend times [expr {$t / 1000.0}]
    }
    set sorted [lsort -real $times]
    puts [format "time: 4-peak hypermet, 1000 channels: median %.1f ms, min %.1f ms (%s, %d steps)" \
	[lindex $sorted 5] [lindex $sorted 0] [dict get $fit status] [dict get $fit steps]]
}
exit
