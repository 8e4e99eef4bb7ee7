# project.tcl --
#
#	The coincidence words on full square matrices of 1024 x 1024 and
#	4096 x 4096 channels: a gate update (the gated, background-
#	subtracted spectrum, or a polygon's projections onto x and y, in two
#	calls or in one) and the
#	total projections, beside the floor of one plain pass over the three
#	vectors, all in one run. Prints medians of 7 calls in ms.
#
#	Usage: tests/with_display.sh build/vorlen bench/project.tcl ?sides?

source [file join [file dirname [info script]] .. ui load.tcl]
source [file join [file dirname [info script]] benchlib.tcl]

set sides [expr {[llength $argv] ? $argv : {1024 4096}}]
set runs 7

# Median of the runs of script, in ms; each run's results are released.
proc timeMs {script} {
    timeReleasing $script $::runs
}

proc matrix {side} {
    channelGrid $side ::x ::y
    blt::vector create ::z
    ::z expr {1 + ((::x * 7 + ::y * 3) % 61)}
}

proc star {cx cy s} {
    set xs {}
    set ys {}
    for {set k 0} {$k < 24} {incr k} {
	set r [expr {(($k % 2) ? 60.0 : 140.0) * $s}]
	set t [expr {$k * acos(-1) / 12}]
	lappend xs [expr {$cx * $s + $r * cos($t)}]
	lappend ys [expr {$cy * $s + $r * sin($t)}]
    }
    list $xs $ys
}

puts "coincidence words, medians of $runs calls"
foreach side $sides {
    matrix $side
    set s [expr {$side / 1024.0}]
    set w {::x ::y ::z}
    set g [list [expr {int(500 * $s)}] [expr {int(520 * $s)}]]
    set b1 [list [expr {int(460 * $s)}] [expr {int(480 * $s)}]]
    set b2 [list [expr {int(540 * $s)}] [expr {int(560 * $s)}]]
    set poly [star 700 512 $s]
    set bgpoly [star 300 512 $s]

    set floor [timeMs {blt::vector expr {sum(::x) + sum(::y) + sum(::z)}}]
    set rows [list \
	"cut gate, 2 background windows, onto x" \
	    [timeMs {vorlen::project $w x -gate $g -background $b1 -background $b2}] \
	"polygon gate less polygon, onto x and y" \
	    [timeMs {list [vorlen::project $w x -polygon $poly -bgpolygon $bgpoly] \
		[vorlen::project $w y -polygon $poly -bgpolygon $bgpoly]}] \
	"the same, one call (xy)" \
	    [timeMs {vorlen::project $w xy -polygon $poly -bgpolygon $bgpoly}] \
	"polygon gate, no background, xy" \
	    [timeMs {vorlen::project $w xy -polygon $poly}] \
	"total projections onto x and y (xy)" \
	    [timeMs {vorlen::totalprojections $w}]]
    puts [format "%d x %d (%d points): floor %.1f ms (sum over x, y and z)" \
	$side $side [expr {$side * $side}] $floor]
    foreach {what ms} $rows {
	puts [format "  %-42s %8.1f ms  %5.1fx floor" $what $ms [expr {$ms / $floor}]]
    }
    blt::vector destroy ::x ::y ::z
}
exit
