# spectrum.tcl --
#
#	Time of vorlen::spectrum gainmatch and sum (two and four runs) and
#	vorlen::integrate over 16,384-channel spectra, as medians of 51
#	calls, beside the floor measured in the same run: one pass copying
#	the spectrum {x y sigma} into three other vectors (BLT's set from
#	vectors), which any word writing a new spectrum pays at least. Goal:
#	gain match and sum within 1 ms each. The cores alone are
#	BM_GainMatch, BM_SumOfRuns and BM_SpectrumCopyFloor in vorlen_bench.
#
#	Usage: tests/with_display.sh build/vorlen bench/spectrum.tcl

source [file join [file dirname [file dirname [file normalize [info script]]]] ui load.tcl]
wm withdraw .

proc median {list} {
    set s [lsort -real $list]
    return [lindex $s [expr {[llength $s] / 2}]]
}

proc timeMs {script} {
    set t {}
    for {set i 0} {$i < 51} {incr i} {
	lappend t [expr {[lindex [time {uplevel #0 $script}] 0] / 1000.0}]
    }
    return [median $t]
}

# Four runs: lines on a falling continuum, Poisson counts.
blt::vector create ::x ::model ::d ::m
::x seq 0 16383
::model expr {20 + 2000 * exp(-::x / 3000)}
for {set j 0} {$j < 40} {incr j} {
    set c [expr {300 + 400 * $j}]
    ::d expr "(::x - $c) * (::x - $c) / 6.25"
    ::m expr {::d < 1400}
    ::model expr {::model + 3000 * exp(-0.5 * ::d * ::m) * ::m}
}
foreach k {1 2 3 4} {
    vorlen::spectrum poisson {::x ::model} -seed $k [list ::x$k ::y$k ::s$k]
}

blt::vector create ::cx ::cy ::cs
set floor [timeMs {::cx set ::x1; ::cy set ::y1; ::cs set ::s1}]
puts [format "floor: copy {x y sigma} of 16384 channels   %.3f ms" $floor]
foreach {label script} {
    "gainmatch, linear"
	{vorlen::spectrum gainmatch {::x1 ::y1 ::s1} {0.3 0.25} {0 0.2437} {::gx ::gy ::gs}}
    "gainmatch, quadratic"
	{vorlen::spectrum gainmatch {::x1 ::y1 ::s1} {0.3 0.25 1e-7} {-0.5 0.2437 2e-7} {::gx ::gy ::gs}}
    "sum of 2 runs"
	{vorlen::spectrum sum {{::x1 ::y1 ::s1} {::x2 ::y2 ::s2}} {{0 0.25} {0.1 0.2505}} {0 0.25} {::gx ::gy ::gs}}
    "sum of 4 runs"
	{vorlen::spectrum sum {{::x1 ::y1 ::s1} {::x2 ::y2 ::s2} {::x3 ::y3 ::s3} {::x4 ::y4 ::s4}} {{0 0.25} {0.1 0.2505} {-0.2 0.2491} {0.05 0.2512}} {0 0.25} {::gx ::gy ::gs}}
    "integrate one line"
	{vorlen::integrate {::x1 ::y1 ::s1} -region {4090 4110} -background {{4070 4085} {4115 4130}}}
} {
    set ms [timeMs $script]
    puts [format "%-24s %8.3f ms  = %5.2f x floor" $label $ms [expr {$ms / $floor}]]
}
exit
