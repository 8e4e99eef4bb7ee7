# levels.tcl --
#
#	Colour levels of the map: the z thresholds (linear or logarithmic
#	spacing) and the palettes. No widgets.

namespace eval ::vorlen::levels {
    # Anchor colours of each palette, low to high; levels interpolate.
    variable anchors {
	rainbow {{0 0 160} {0 120 255} {0 220 220} {0 200 0} {240 240 0} {255 140 0} {255 0 0} {255 255 255}}
	heat    {{60 0 0} {180 0 0} {255 80 0} {255 180 0} {255 255 80} {255 255 255}}
	grey    {{40 40 40} {255 255 255}}
    }
    # Most levels the map takes: far more than the eye tells apart, and a
    # bound on the loops over levels.
    variable maxLevels 1024
}

# The number of levels from an entry or a script: whole, decimal, from 1
# to maxLevels.
proc ::vorlen::levels::count {word} {
    variable maxLevels
    return [::vorlen::num::count $word 1 $maxLevels "the number of levels"]
}

proc ::vorlen::levels::palettes {} {
    variable anchors
    return [dict keys $anchors]
}

# thresholds spacing count zmin zmax --
#
#	count thresholds from zmin up to below zmax: linear steps, or equal
#	ratios for "log". zmin is the smallest content that shows (a log
#	scale needs zmin > 0; a smaller one is raised to 1, or to zmax/1e6
#	when zmax is below 1).
#
# Results:
#	An ascending list of count numbers, the first being zmin.

proc ::vorlen::levels::thresholds {spacing count zmin zmax} {
    set count [count $count]
    if {$zmax <= $zmin} {
	set zmax [expr {$zmin + 1.0}]
    }
    set t {}
    if {$spacing eq "log"} {
	if {$zmin <= 0} {
	    set zmin [expr {$zmax > 1.0 ? 1.0 : $zmax * 1e-6}]
	}
	set ratio [expr {log(double($zmax) / $zmin) / $count}]
	for {set k 0} {$k < $count} {incr k} {
	    lappend t [expr {$zmin * exp($ratio * $k)}]
	}
    } else {
	set step [expr {(double($zmax) - $zmin) / $count}]
	for {set k 0} {$k < $count} {incr k} {
	    lappend t [expr {$zmin + $step * $k}]
	}
    }
    return $t
}

# colours name count --
#
#	count colours #rrggbb along the palette's anchors.

proc ::vorlen::levels::colours {name count} {
    variable anchors
    if {![dict exists $anchors $name]} {
	return -code error -errorcode {VORLEN USAGE} "unknown palette \"$name\": must be [join [palettes] {, }]"
    }
    set count [count $count]
    set a [dict get $anchors $name]
    set segments [expr {[llength $a] - 1}]
    set out {}
    for {set k 0} {$k < $count} {incr k} {
	set pos [expr {$count > 1 ? double($k) / ($count - 1) * $segments : 0.0}]
	# BLT replaces expr's min(): compare by hand.
	set i [expr {int($pos) < $segments - 1 ? int($pos) : $segments - 1}]
	set f [expr {$pos - $i}]
	set rgb {}
	foreach c0 [lindex $a $i] c1 [lindex $a [expr {$i + 1}]] {
	    lappend rgb [expr {round($c0 + ($c1 - $c0) * $f)}]
	}
	lappend out [format #%02x%02x%02x {*}$rgb]
    }
    return $out
}
