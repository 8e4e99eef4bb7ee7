# peakcore.tcl --
#
#	The peak core's speed goals, each beside its peer in one run:
#	  step      one fit step of the hypermet triplet at 100,000 points
#	            (BM_PeakCoreStep of vorlen_bench) against a numpy LM step
#	            that forms J'WJ with BLAS (bench/peers/step.py), and the
#	            floor of one exp and one erfc per peak and point;
#	  gauss4    vorlen::fitpeaks of a 4-gaussian multiplet (shared width,
#	            linear background, 1,000 channels, starts 0.3 sigma and
#	            15% off) to convergence against scipy's curve_fit;
#	  hypermet  the 4-peak hypermet multiplet over 1,000 channels;
#	  search    vorlen::findpeaks over 16,384 channels against scipy's
#	            find_peaks, and whether it finds every line find_peaks
#	            finds.
#	The peers need python3 with numpy and scipy; without them they are
#	said to be skipped.
#
#	Usage: tests/with_display.sh build/vorlen bench/peakcore.tcl ?step|gauss4|hypermet|search|all?

set here [file dirname [file normalize [info script]]]
source [file join [file dirname $here] ui load.tcl]
source [file join $here benchlib.tcl]
wm withdraw .
set what [expr {[llength $argv] ? [lindex $argv 0] : "all"}]
# absolute, so that no open takes the name for a pipeline
set tmp [file normalize [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] vorlen-peakcore-[pid]]]
file mkdir $tmp

# The python that has numpy and scipy, or "".
proc peerPython {} {
    foreach p {/usr/bin/python3 python3} {
	if {![catch {exec $p -c "import numpy, scipy" 2>@1}]} {
	    return $p
	}
    }
    return ""
}
set python [peerPython]
proc peer {script args} {
    if {$::python eq ""} {
	return ""
    }
    return [exec $::python [file join $::here peers $script] {*}$args 2>/dev/null]
}

proc poisson {m} {
    if {$m > 50} {
	return [expr {round($m + sqrt($m) * sqrt(-2 * log(1 - rand())) * cos(6.283185307179586 * rand()))}]
    }
    set k 0; set p [expr {exp(-$m)}]; set c $p; set u [expr {rand()}]
    while {$u > $c && $k < 1000} {
	incr k
	set p [expr {$p * $m / $k}]
	set c [expr {$c + $p}]
    }
    return $k
}

if {$what in {step all}} {
    set bench [file join [file dirname [info nameofexecutable]] bench vorlen_bench]
    set core ""; set floor ""
    if {[file executable $bench]} {
	set out [exec $bench {--benchmark_filter=BM_(PeakCoreStep|FloorHypermet)/100000} \
		     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>@1]
	regexp {BM_PeakCoreStep/100000_median.*?per_point_step=([0-9.]+)(ns|ps)} $out -> core unit
	regexp {BM_FloorHypermet/100000_median.*?per_point_step=([0-9.]+)ns} $out -> floor
    }
    set numpy [peer step.py 100000 7]
    puts [format "step: hypermet triplet, 100,000 points: %s ns a point; floor %s ns; numpy LM %s" \
	$core $floor [expr {$numpy eq "" ? "skipped (no python3 with numpy and scipy)" \
			       : "$numpy ns ([format %.2f [expr {$core / $numpy}]] of it)"}]]
}

if {$what in {gauss4 all}} {
    expr {srand(4000)}
    catch {blt::vector destroy gx gy}
    blt::vector create gx gy
    gx seq 0 999
    set sigma 6.0
    set lines {{400 9000} {430 5000} {455 7000} {490 4000}}
    set ys {}
    foreach x [gx range 0 end] {
	set m [expr {30 - 0.01 * $x}]
	foreach l $lines {
	    lassign $l mu a
	    set m [expr {$m + $a / ($sigma * 2.5066282746310002) * exp(-0.5 * (($x - $mu) / $sigma) ** 2)}]
	}
	lappend ys [poisson $m]
    }
    gy set $ys
    # starts 0.3 sigma off in position; the areas and width 15% off for
    # curve_fit (fitpeaks takes its own from the data and the spectrum)
    set starts [lmap l $lines {expr {[lindex $l 0] + 0.3 * $sigma}}]
    set times {}
    for {set r 0} {$r < 21} {incr r} {
	lappend times [expr {[lindex [time {
	    set fit [vorlen::fitpeaks {gx gy} -region {0 999} -peaks $starts -width shared -fwhm 14.1]
	}] 0] / 1000.0}]
    }
    set ours [median $times]
    set f [open $tmp/gauss4.txt w]
    foreach x [gx range 0 end] y [gy range 0 end] { puts $f "$x $y" }
    close $f
    set f [open $tmp/gauss4.txt.start w]
    puts $f [concat 30 -0.01 [expr {$sigma * 1.15}] {*}[lmap l $lines {
	list [expr {[lindex $l 0] + 0.3 * $sigma}] [expr {[lindex $l 1] * 1.15}]}]]
    close $f
    set scipy [peer fit.py $tmp/gauss4.txt 21]
    puts [format "gauss4: vorlen::fitpeaks %.2f ms (%s, %d steps); scipy curve_fit %s" $ours \
	[dict get $fit status] [dict get $fit steps] \
	[expr {$scipy eq "" ? "skipped (no python3 with numpy and scipy)" \
		   : "$scipy ms ([format %.2f [expr {$ours / $scipy}]] of it)"}]]
}

if {$what in {hypermet all}} {
    expr {srand(1000)}
    catch {blt::vector destroy hx hy hc ht}
    blt::vector create hx hy ht
    hx seq 0 999
    set coeffs {40 -0.01 300 20000 2.5 1.5 0.02 420 12000 2.6 1.5 0.02
	440 8000 2.6 1.5 0.02 700 15000 2.8 1.4 0.02}
    PeakFit evaluate $coeffs hx ht -background 1 -shape hypermet -width free
    hy set [lmap m [ht range 0 end] {poisson $m}]
    set times {}
    for {set r 0} {$r < 11} {incr r} {
	lappend times [expr {[lindex [time {
	    set fit [vorlen::fitpeaks {hx hy} -region {0 999} -peaks {300 420 440 700} -shape hypermet]
	}] 0] / 1000.0}]
    }
    puts [format "hypermet: 4 peaks, 1000 channels: median %.2f ms (%s, %d steps)" \
	[median $times] [dict get $fit status] [dict get $fit steps]]
}

if {$what in {search all}} {
    set n 16384
    expr {srand(16384)}
    set ys {}
    for {set i 0} {$i < $n} {incr i} {
	set mean [expr {20 + 2000 * exp(-$i / 3000.0)}]
	for {set j 0} {$j < 40} {incr j} {
	    set z [expr {($i - (300 + 400 * $j)) / 2.548}]
	    if {abs($z) < 20} {
		set mean [expr {$mean + 20000.0 / ($j + 1) / (2.548 * 2.5066) * exp(-0.5 * $z * $z)}]
	    }
	}
	lappend ys [poisson $mean]
    }
    catch {blt::vector destroy sx sy}
    blt::vector create sx sy
    sx seq 0 [expr {$n - 1}]
    sy set $ys
    foreach {label options} {given {-fwhm 6} measured {}} {
	set times {}
	for {set r 0} {$r < 21} {incr r} {
	    lappend times [expr {[lindex [time {set found($label) [vorlen::findpeaks {sx sy} {*}$options]}] 0] / 1000.0}]
	}
	set ms($label) [median $times]
    }
    set f [open $tmp/search.txt w]
    puts $f [join $ys \n]
    close $f
    set out [peer findpeaks.py $tmp/search.txt 21]
    if {$out eq ""} {
	set scipy "skipped (no python3 with numpy and scipy)"
	set missed ""
    } else {
	set lines [split $out \n]
	set scipyMs [lindex $lines 0]
	set theirs [lindex $lines 1]
	set missed 0
	foreach p $theirs {
	    set hit 0
	    foreach q $found(measured) {
		if {abs($q - $p) <= 3} { set hit 1; break }
	    }
	    incr missed [expr {!$hit}]
	}
	set scipy "$scipyMs ms, [llength $theirs] found ([format %.2f [expr {$ms(measured) / $scipyMs}]] of it measured, [format %.2f [expr {$ms(given) / $scipyMs}]] given); of those, $missed not found by findpeaks"
    }
    puts [format "search: 16384 channels: width given %.2f ms (%d lines), measured %.2f ms (%d lines); scipy find_peaks %s" \
	$ms(given) [llength $found(given)] $ms(measured) [llength $found(measured)] $scipy]
}
file delete -force $tmp
exit
