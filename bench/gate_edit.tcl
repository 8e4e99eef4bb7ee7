# gate_edit.tcl --
#
#	A gate edit in the application on full square matrices of 1024 x
#	1024 and 4096 x 4096 channels: the gate's vertices or windows
#	change and the views show its sum, its projections (background
#	subtracted), the gated spectrum and the outline, as after a drag.
#	Beside them the total projections made once per matrix, and the
#	floor of one plain pass over the three vectors, all in one run.
#	Prints medians of 7 edits in ms.
#
#	Usage: tests/with_display.sh build/vorlen bench/gate_edit.tcl ?sides?

source [file join [file dirname [info script]] .. ui load.tcl]
source [file join [file dirname [info script]] benchlib.tcl]

set sides [expr {[llength $argv] ? $argv : {1024 4096}}]
set runs 7

# Median over the runs of script (given the run's index k), in ms, with
# the idle redraws each edit schedules; unlike benchlib's, not rounded.
proc timeMs {script} {
    set t {}
    for {set k 0} {$k < $::runs} {incr k} {
	set t0 [clock microseconds]
	apply [list k $script] $k
	update idletasks
	lappend t [expr {([clock microseconds] - $t0) / 1000.0}]
    }
    return [median $t]
}

# The map's vectors hold a full side x side matrix.
proc matrix {side} {
    lassign $::vorlen::map::wave wx wy wz
    channelGrid $side $wx $wy
    $wz expr "1 + (($wx * 7 + $wy * 3) % 61)"
    set ::vorlen::map::nx $side
    set ::vorlen::map::ny $side
    set ::vorlen::map::limits [list 0 0 $side $side]
}

# A 50-vertex star about (cx, cy) in units of a 1024-channel side, s the
# scale, turned by a small angle so that each edit moves every vertex.
proc star {cx cy s turn} {
    set xs {}; set ys {}
    for {set k 0} {$k < 50} {incr k} {
	set r [expr {(($k % 2) ? 120.0 : 200.0) * $s}]
	set t [expr {$k * acos(-1) / 25 + $turn}]
	lappend xs [expr {$cx * $s + $r * cos($t)}]
	lappend ys [expr {$cy * $s + $r * sin($t)}]
    }
    list $xs $ys
}

::vorlen::app::build
foreach v $::vorlen::map::wave { ::vorlen::vec::ensure $v }
update
puts "a gate edit in the application, medians of $runs edits"
foreach side $sides {
    matrix $side
    set s [expr {$side / 1024.0}]
    set n [expr {$side * $side}]
    lassign $::vorlen::map::wave wx wy wz
    set floor [timeMs "blt::vector expr {sum($wx) + sum($wy) + sum($wz)}"]
    set totals [timeMs {::vorlen::gateview::dataChanged}]
    # the polygon selects about 2.4 M points of 16.7 M
    ::vorlen::gate::define edit {*}[star 512 512 $s 0]
    set polygon [timeMs {
	::vorlen::gate::define edit {*}[star 512 512 $::s [expr {$k * 0.01}]]
	::vorlen::gateview::applyGate edit
    }]
    ::vorlen::gate::setBackground edit {*}[star 280 280 [expr {$s * 0.5}] 0]
    set withBackground [timeMs {
	::vorlen::gate::define edit {*}[star 512 512 $::s [expr {$k * 0.01}]]
	::vorlen::gate::setBackground edit {*}[star 280 280 [expr {$::s * 0.5}] 0]
	::vorlen::gateview::applyGate edit
    }]
    set ::vorlen::gateview::cutAxis x
    set g0 [expr {int(500 * $s)}]
    set cut [timeMs {
	set lo [expr {$::g0 + $k}]
	::vorlen::gateview::EditCut cutedit [list [list $lo [expr {$lo + int(20 * $::s)}]]] \
	    [list [list [expr {int(440 * $::s)}] [expr {int(460 * $::s)}]] \
		 [list [expr {int(560 * $::s)}] [expr {int(580 * $::s)}]]]
    }]
    set info [::vorlen::gateview::applyGate edit]
    puts [format "%d x %d (%d points): floor %.1f ms (one pass over x, y and z)" \
	      $side $side $n $floor]
    foreach {what ms} [list \
	"total projections (once per matrix)" $totals \
	"polygon gate edit, 50 vertices" $polygon \
	"polygon gate edit less a background polygon" $withBackground \
	"cut gate edit, 2 background windows" $cut] {
	puts [format "  %-46s %8.1f ms  %5.1fx floor" $what $ms [expr {$ms / $floor}]]
    }
    puts [format "  (the polygon's sum %.6g)" [dict get $info sum]]
    ::vorlen::gate::remove edit
    ::vorlen::gate::remove cutedit
}
exit
