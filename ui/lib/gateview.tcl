# gateview.tcl --
#
#	Drawing gates on the map (click the vertices, a rubber band follows
#	the pointer, double-click or Return closes, Escape cancels), applying
#	them, and the x and y projections of the gated points.

namespace eval ::vorlen::gateview {
    variable vertices {}
    variable current ""
    variable summary ""
    variable gated {::vorlen::gate::gx ::vorlen::gate::gy ::vorlen::gate::gz}
    variable proj {::vorlen::gate::pxx ::vorlen::gate::pxy ::vorlen::gate::pyx ::vorlen::gate::pyy}
    variable graph ""
    variable counter 0
}

proc ::vorlen::gateview::init {graph} {
    variable gated; variable proj
    set ::vorlen::gateview::graph $graph
    foreach v [concat $gated $proj] {
	::vorlen::vec::ensure $v
    }
    lassign $proj pxx pxy pyx pyy
    $graph element create xproj -xdata $pxx -ydata $pxy -symbol "" -color blue \
	-label "x projection" -smooth step
    $graph element create yproj -xdata $pyx -ydata $pyy -symbol "" -color red \
	-label "y projection" -smooth step
    $graph axis configure x -title channel
    $graph axis configure y -title counts
    set c $::vorlen::map::canvas
    bind $c <Double-Button-1> {::vorlen::gateview::closePolygon; break}
    bind $c <Return> ::vorlen::gateview::closePolygon
    bind $c <Escape> ::vorlen::gateview::cancel
}

# Starts drawing a new gate: the next clicks on the map are its vertices.
proc ::vorlen::gateview::begin {} {
    variable vertices {}
    set ::vorlen::map::mode gate
    focus $::vorlen::map::canvas
    $::vorlen::map::canvas delete rubber
    ::vorlen::app::status "Gate: click the vertices; double-click or Return closes, Escape cancels"
}

proc ::vorlen::gateview::click {x y} {
    variable vertices
    set c $::vorlen::map::canvas
    focus $c
    if {![llength [::vorlen::map::ImagePixel $x $y]]} {
	return
    }
    # A double-click's first click already put this vertex.
    if {[llength $vertices] && [lrange $vertices end-1 end] eq [list $x $y]} {
	return
    }
    lappend vertices $x $y
    Rubber $x $y
}

proc ::vorlen::gateview::motion {x y} {
    variable vertices
    if {$::vorlen::map::mode eq "gate" && [llength $vertices]} {
	Rubber $x $y
    }
}

proc ::vorlen::gateview::Rubber {x y} {
    variable vertices
    set c $::vorlen::map::canvas
    $c delete rubber
    set pts [concat $vertices $x $y]
    if {[llength $pts] >= 4} {
	$c create line {*}$pts -fill white -dash {3 3} -tags rubber
    }
}

proc ::vorlen::gateview::cancel {} {
    variable vertices {}
    $::vorlen::map::canvas delete rubber
    set ::vorlen::map::mode zoom
    ::vorlen::app::status "Gate cancelled"
}

# Canvas positions to channel coordinates, through the image pixel.
proc ::vorlen::gateview::toChannels {canvasPoints} {
    set xs {}; set ys {}
    foreach {x y} $canvasPoints {
	set col [expr {[$::vorlen::map::canvas canvasx $x] - $::vorlen::map::ox}]
	set row [expr {[$::vorlen::map::canvas canvasy $y] - $::vorlen::map::oy}]
	lassign [::vorlen::map::pixelToChannel $col $row] cx cy
	lappend xs $cx
	lappend ys $cy
    }
    return [list $xs $ys]
}

# Closes the polygon being drawn, keeps it under a new name and applies it.
proc ::vorlen::gateview::closePolygon {} {
    variable vertices; variable counter
    if {$::vorlen::map::mode ne "gate"} {
	return
    }
    set pts $vertices
    set vertices {}
    $::vorlen::map::canvas delete rubber
    set ::vorlen::map::mode zoom
    if {[llength $pts] < 6} {
	::vorlen::app::status "A gate needs at least 3 vertices"
	return
    }
    lassign [toChannels $pts] xs ys
    while {[lsearch -exact [::vorlen::gate::names] gate[incr counter]] >= 0} {}
    ::vorlen::gate::define gate$counter $xs $ys
    applyGate gate$counter
}

# applyGate name --
#
#	Selects the gate's points, shows the count and sum, and projects them.
#
# Results:
#	{count sum}

proc ::vorlen::gateview::applyGate {name} {
    variable gated; variable proj; variable current; variable summary
    lassign [::vorlen::gate::vertices $name] xs ys
    lassign [::vorlen::gate::select $xs $ys $::vorlen::map::wave $gated] count sum
    set current $name
    set summary [format "%s: %d channels, sum %.6g" $name $count $sum]
    lassign $gated gx gy gz
    set z [::vorlen::vec::values $gz]
    lassign $proj pxx pxy pyx pyy
    set nx $::vorlen::map::nx
    set ny $::vorlen::map::ny
    ::vorlen::vec::assign $pxx [Range $nx]
    ::vorlen::vec::assign $pxy [::vorlen::gate::project [::vorlen::vec::values $gx] $z $nx]
    ::vorlen::vec::assign $pyx [Range $ny]
    ::vorlen::vec::assign $pyy [::vorlen::gate::project [::vorlen::vec::values $gy] $z $ny]
    redrawOutline
    ::vorlen::app::status $summary
    event generate . <<VorlenGates>>
    return [list $count $sum]
}

# refresh --
#
#	Selects the current gate again, or clears the count, the sum, the
#	projections and the outline when it is gone: called whenever a gate,
#	the data or the calibration changed, so nothing shown is stale.

proc ::vorlen::gateview::refresh {} {
    variable current; variable summary; variable proj
    if {$current ne "" && $current in [::vorlen::gate::names]} {
	return [applyGate $current]
    }
    set current ""
    set summary ""
    foreach v $proj {
	$v length 0
    }
    redrawOutline
    event generate . <<VorlenGates>>
    return {}
}

proc ::vorlen::gateview::Range {n} {
    set r {}
    for {set i 0} {$i < $n} {incr i} {
	lappend r $i
    }
    return $r
}

# The current gate's outline on the map, at the current zoom.
proc ::vorlen::gateview::redrawOutline {} {
    variable current
    set c $::vorlen::map::canvas
    $c delete outline
    if {$current eq "" || [lsearch -exact [::vorlen::gate::names] $current] < 0} {
	return
    }
    set pts {}
    lassign [::vorlen::gate::vertices $current] xs ys
    foreach x $xs y $ys {
	lassign [::vorlen::map::channelToPixel $x $y] col row
	lappend pts [expr {$col + $::vorlen::map::ox}] [expr {$row + $::vorlen::map::oy}]
    }
    $c create polygon {*}$pts -outline white -fill "" -width 2 -tags outline
}
