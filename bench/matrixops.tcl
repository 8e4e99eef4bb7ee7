# matrixops.tcl --
#
#	The matrix operations on full (dense) and sparse (one channel in
#	16) square matrices: Symmetrise and the background subtraction,
#	plain and with a progress command that does what the window's does
#	when nothing is pressed (an update), and a polygon gate's projections
#	onto x and y. The ratio progress / plain should be close to 1. The
#	floor is a plain pass copying the triplets into new vectors (BLT's
#	dup of x, y and z), measured in the same run: the least a matrix
#	operation that writes new vectors can cost.
#	Prints medians of runs calls (5 by default) in ms.
#
#	Usage: tests/with_display.sh build/vorlen bench/matrixops.tcl
#	           ?-runs N? ?sides?

source [file join [file dirname [info script]] .. ui load.tcl]
source [file join [file dirname [info script]] benchlib.tcl]

set runs 5
if {[lindex $argv 0] eq "-runs"} {
    set runs [lindex $argv 1]
    set argv [lrange $argv 2 end]
}
set sides [expr {[llength $argv] ? $argv : {4096 8192}}]

proc tick {fraction} { update }

proc timed {script} {
    format %.1f [timeReleasing $script $::runs]
}

puts "matrix operations, medians of $runs calls (ms)"
foreach side $sides {
    foreach kind {dense sparse} {
	channelGrid $side ::x ::y
	blt::vector create ::z
	::z expr {1 + ((::x * 7 + ::y * 3) % 61)}
	if {$kind eq "sparse"} {
	    # one channel in 16 kept
	    ::z expr {::z * ((::x * 5 + ::y * 11) % 16 == 0)}
	}
	set w {::x ::y ::z}
	blt::vector create ::bc ::bp
	::bc seq 0 [expr {$side - 1}]
	::bp expr {::bc * 0 + 10}
	set s [expr {$side / 1024.0}]
	set poly [list [list [expr {100 * $s}] [expr {900 * $s}] [expr {900 * $s}] [expr {100 * $s}]] \
		      [list [expr {100 * $s}] [expr {200 * $s}] [expr {800 * $s}] [expr {700 * $s}]]]
	puts "$side x $side $kind:"
	set floor [timed {::x dup ::fx; ::y dup ::fy; ::z dup ::fz; list ::fx ::fy ::fz}]
	puts [format "  %-11s %8.1f" "floor" $floor]
	foreach {name plain progress} {
	    symmetrise {::vorlen::symmetrise $w} {::vorlen::symmetrise $w -progress tick}
	    background {::vorlen::matrixbackground $w {::bc ::bp}} {::vorlen::matrixbackground $w {::bc ::bp} -progress tick}
	} {
	    if {[catch {timed $plain} a]} {
		puts [format "  %-11s refused: %s" $name $a]
		continue
	    }
	    set b [timed $progress]
	    puts [format "  %-11s plain %8.1f  progress %8.1f  ratio %.3f  plain = %.2f x floor" \
		      $name $a $b [expr {$b / $a}] [expr {$a / $floor}]]
	}
	puts [format "  %-11s %8.1f" "polygon xy" [timed {::vorlen::project $w xy -polygon $poly}]]
	blt::vector destroy ::x ::y ::z ::bc ::bp
    }
}
exit
