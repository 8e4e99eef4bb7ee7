# set2dimage.tcl --
#
#	Times the whole Set2DImage command: 1,000,000 points of a 1024x1024
#	channel grid into a 1024x1024 photo image, 16 and 256 ascending
#	thresholds, points in channel order and shuffled. Prints the median of
#	seven runs of each case, in milliseconds; compare with the core's
#	medians from vorlen_bench (BM_Set2DImageCore).
#
#	Usage: tests/with_display.sh build/vorlen bench/set2dimage.tcl

package require BLT

set side 1024
set count 1000000
expr {srand(7)}

# The same points as the core benchmark: x fastest, contents uniform.
set xs {}; set ys {}; set zs {}
for {set i 0} {$i < $count} {incr i} {
    lappend xs [expr {$i % $side}]
    lappend ys [expr {$i / $side}]
    lappend zs [expr {rand() * 1000.0}]
}
blt::vector create ::bx ::by ::bz ::sx ::sy ::sz
::bx set $xs; ::by set $ys; ::bz set $zs

# Shuffled copy (Fisher-Yates on an index list).
set order {}
for {set i 0} {$i < $count} {incr i} {lappend order $i}
for {set i [expr {$count - 1}]} {$i > 0} {incr i -1} {
    set j [expr {int(rand() * ($i + 1))}]
    set t [lindex $order $i]
    lset order $i [lindex $order $j]
    lset order $j $t
}
set sxs {}; set sys {}; set szs {}
foreach i $order {
    lappend sxs [lindex $xs $i]; lappend sys [lindex $ys $i]; lappend szs [lindex $zs $i]
}
::sx set $sxs; ::sy set $sys; ::sz set $szs
unset xs ys zs sxs sys szs order

image create photo bench -width $side -height $side

proc median {values} {
    set sorted [lsort -real $values]
    return [lindex $sorted [expr {[llength $sorted] / 2}]]
}

foreach levels {16 256} {
    set thresholds {}
    set palette {}
    for {set k 0} {$k < $levels} {incr k} {
	lappend thresholds [expr {1.0 + $k * (1000.0 / $levels)}]
	lappend palette [format #%02x%02x80 [expr {$k % 256}] [expr {255 - $k % 256}]]
    }
    foreach {name vectors} {ordered {::bx ::by ::bz} shuffled {::sx ::sy ::sz}} {
	Set2DImage bench $vectors [list 0 0 $side $side] $thresholds $palette
	set runs {}
	for {set r 0} {$r < 7} {incr r} {
	    set us [lindex [time {
		Set2DImage bench $vectors [list 0 0 $side $side] $thresholds $palette
	    } 1] 0]
	    lappend runs [expr {$us / 1000.0}]
	}
	puts [format "Set2DImage levels:%-4d %-9s median %7.2f ms" \
	    $levels $name [median $runs]]
    }
}
exit 0
