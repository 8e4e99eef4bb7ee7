# identify.tcl --
#
#	Time of vorlen::identify over 60 fitted peaks (the lines of Eu-152,
#	Ba-133, the Th-232 and U-238 chains and Co-60, a few shifted, and
#	unknown peaks between them) against the whole bundled library, with
#	and without an efficiency: median and minimum of 51 calls. Goal:
#	10 ms.
#
#	Usage: tests/with_display.sh build/vorlen bench/identify.tcl

source [file join [file dirname [file dirname [file normalize [info script]]]] ui load.tcl]
wm withdraw .

proc median {list} {
    set s [lsort -real $list]
    return [lindex $s [expr {[llength $s] / 2}]]
}

set efficiency [dict create kind efficiency degree 2 status given \
    coefficients {-1.0 -0.2 -0.05} covariance {{1e-4 0 0} {0 1e-5 0} {0 0 1e-6}}]
expr {srand(60)}
set peaks {}
foreach nuclide {Eu-152 Ba-133 Pb-212 Bi-212 Tl-208 Ac-228 Pb-214 Bi-214 Co-60 Cs-137 K-40} {
    foreach line [vorlen::lines $nuclide] {
	if {[llength $peaks] >= 50} {
	    break
	}
	set e [expr {[dict get $line energy] + 0.2 * (rand() - 0.5)}]
	set area [expr {1e6 * [dict get $line probability] * [lindex [vorlen::efficiency $efficiency $e] 0]}]
	lappend peaks [list $e 0.05 $area [expr {sqrt($area)}]]
    }
}
while {[llength $peaks] < 60} {
    lappend peaks [list [expr {50 + 2500 * rand()}] 0.1 500 25]
}
vorlen::identify $peaks  ;# reads the library

foreach {label options} [list plain {} efficiency [list -efficiency $efficiency]] {
    set times {}
    for {set r 0} {$r < 51} {incr r} {
	set t [lindex [time {set result [vorlen::identify $peaks {*}$options]}] 0]
	lappend times [expr {$t / 1000.0}]
    }
    puts [format "identify %d peaks, %-10s median %.2f ms  min %.2f ms  (%d candidates, first %s)" \
	[llength $peaks] $label [median $times] [lindex [lsort -real $times] 0] \
	[llength $result] [dict get [lindex $result 0] nuclide]]
}
exit
