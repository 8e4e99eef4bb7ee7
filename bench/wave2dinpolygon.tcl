# wave2dinpolygon.tcl --
#
#	Times the whole Wave2DInPolygon command on 1,000,000 random points
#	for polygons of 4, 20 (concave) and 200 vertices, against a plain
#	pass over the same input in C (see polygon_bench.cpp). Prints the
#	median of several runs for each polygon.
#
#	Usage: tests/with_display.sh build/vorlen bench/wave2dinpolygon.tcl

package require BLT

set n 1000000
set runs 15
foreach name {x y z px py pz} {
    blt::vector create ::$name
}

# Channel coordinates over 0 .. 1000; calibration x = 10 + 0.5 ch,
# y = -20 + 2 ch.
expr {srand(2024)}
set xs {}
set ys {}
set zs {}
for {set i 0} {$i < $n} {incr i} {
    lappend xs [expr {rand() * 1000.0}]
    lappend ys [expr {rand() * 1000.0}]
    lappend zs $i
}
x set $xs
y set $ys
z set $zs
unset xs ys zs
set scale {10 -20 0.5 2}

proc calibrated {chx chy} {
    list [lmap v $chx {expr {10 + 0.5 * $v}}] [lmap v $chy {expr {-20 + 2 * $v}}]
}

proc outline {np radius {inner {}}} {
    set pi [expr {acos(-1)}]
    set chx {}
    set chy {}
    for {set k 0} {$k < $np} {incr k} {
	set a [expr {2 * $pi * $k / $np}]
	set r $radius
	if {$inner ne "" && $k % 2} {
	    set r $inner
	}
	lappend chx [expr {500 + $r * cos($a)}]
	lappend chy [expr {500 + $r * sin($a)}]
    }
    calibrated $chx $chy
}

set polygons [list \
    square4 [calibrated {250 750 750 250} {250 250 750 750}] \
    star20 [outline 20 400 150] \
    circle200 [outline 200 282] \
    star200 [outline 200 400 150] \
]

proc median {values} {
    set s [lsort -real $values]
    lindex $s [expr {[llength $s] / 2}]
}

puts [format "%-10s %10s %14s %9s" polygon median_ms points_per_s selected]
foreach {name poly} $polygons {
    lassign $poly xpoly ypoly
    set times {}
    for {set r 0} {$r < $runs} {incr r} {
	lappend times [lindex [time {
	    Wave2DInPolygon $xpoly $ypoly $scale {x y z} {px py pz}
	}] 0]
    }
    set ms [expr {[median $times] / 1000.0}]
    puts [format "%-10s %10.2f %14.3g %9d" $name $ms [expr {$n / $ms * 1000}] [px length]]
}
exit
