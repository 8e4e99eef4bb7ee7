# findpeaks.tcl --
#
#	Time of vorlen::findpeaks over a 16,384-channel spectrum (40 lines of
#	FWHM 6 on a falling continuum), with the width given and estimated:
#	median and minimum milliseconds of 21 calls. The floor is the search
#	core alone, BM_FindPeaks in vorlen_bench.
#
#	Usage: tests/with_display.sh build/vorlen bench/findpeaks.tcl

source [file join [file dirname [file dirname [file normalize [info script]]]] ui load.tcl]
wm withdraw .

set n 16384
set xs {}
set ys {}
expr {srand(16384)}
for {set i 0} {$i < $n} {incr i} {
    set mean [expr {20 + 2000 * exp(-$i / 3000.0)}]
    for {set j 0} {$j < 40} {incr j} {
	set z [expr {($i - (300 + 400 * $j)) / 2.548}]
	if {abs($z) < 20} {
	    set mean [expr {$mean + 20000.0 / ($j + 1) / (2.548 * 2.5066) * exp(-0.5 * $z * $z)}]
	}
    }
    lappend xs $i
    lappend ys [expr {round($mean + sqrt($mean) * sqrt(-2 * log(1 - rand())) * cos(6.2831853 * rand()))}]
}
blt::vector create x y
x set $xs
y set $ys

proc median {list} {
    set s [lsort -real $list]
    return [lindex $s [expr {[llength $s] / 2}]]
}

foreach {label options} {given {-fwhm 6} estimated {}} {
    set times {}
    for {set r 0} {$r < 21} {incr r} {
	set t [lindex [time {set found [vorlen::findpeaks {x y} {*}$options]}] 0]
	lappend times [expr {$t / 1000.0}]
    }
    puts [format "findpeaks 16384 channels, width %-9s median %.2f ms  min %.2f ms  (%d peaks)" \
	$label [median $times] [lindex [lsort -real $times] 0] [llength $found]]
}
exit
