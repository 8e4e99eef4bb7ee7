# app_scale.tcl --
#
#	The application on a full matrix: a generated side x side matrix
#	(4096 by default, written once as a RadWare .m4b in /tmp; other sides
#	as triplet text) opened through File > Open into a 1024 x 1024 map,
#	then the map's redraws: the whole matrix (from its reduced view, and
#	from every point as the map drew it before), level changes, zooms to
#	windows of 300, 1024 and 3072 channels with the reduction made when
#	idle and the level changes after it. Medians beside the floor of the
#	same run (see benchlib.tcl), and the resident size (VmRSS) loaded and
#	drawn, zoomed, and with "all" gated with the 50-vertex staircase of
#	scale.tcl through the gate view.
#
#	Usage: tests/with_display.sh build/vorlen bench/app_scale.tcl ?draw|all? ?side?

source [file join [file dirname [info script]] benchlib.tcl]

# A child process writes the file, so that none of its memory stays here.
if {[lindex $argv 0] eq "--write"} {
    package require BLT
    lassign $argv - file side
    channelGrid $side ::x ::y
    blt::vector create ::z
    # A ripple over every level, with some empty channels.
    ::z expr {((::x * 7 + ::y * 3) % 97) * ((::x + ::y) % 11 > 0)}
    SpectrumFile write $file {::x ::y ::z} \
	-format [expr {$side == 4096 ? "radware-m4b" : "text"}]
    exit
}

set phase [expr {[llength $argv] ? [lindex $argv 0] : "draw"}]
set side [expr {[llength $argv] > 1 ? [lindex $argv 1] : 4096}]
set runs 7
set file /tmp/vorlen_app_scale_$side[expr {$side == 4096 ? ".m4b" : ".txt"}]
if {![file exists $file]} {
    exec [info nameofexecutable] [info script] --write $file $side
}

source [file join [file dirname [info script]] .. ui load.tcl]
# No dialog waits for an answer here.
proc tk_getOpenFile {args} { return $::file }
proc tk_messageBox {args} {
    puts stderr "dialog: [dict get $args -message]"
    exit 1
}

proc line {what ms {extra ""} {kind median}} {
    puts [format "%-52s %-6s %8s ms%s%s" $what $kind $ms [ratio $ms] $extra]
}
proc resident {what} {
    puts [format "%-52s VmRSS %7s MB" "resident, $what" [memMB VmRSS]]
}
proc drawn {} {
    if {![info exists ::vorlen::map::drawn]} {
	return "  (from all points)"
    }
    return "  (from $::vorlen::map::drawn points)"
}
# Median of runs redraws, each with another number of levels (through the
# map's settings, or in a build without them as the tool bar did).
proc levelChanges {} {
    set t {}
    set settings [llength [info commands ::vorlen::map::settings]]
    for {set k 0} {$k < $::runs} {incr k} {
	set levels [expr {24 + $k % 2 * 8}]
	set t0 [clock microseconds]
	if {$settings} {
	    ::vorlen::map::settings [list levels $levels]
	} else {
	    set ::vorlen::map::levels $levels
	    ::vorlen::app::redraw
	}
	update idletasks
	lappend t [expr {([clock microseconds] - $t0) / 1000.0}]
    }
    return [format %.1f [median $t]]
}

puts "vorlen application benchmark ($phase, $side x $side), medians of $runs runs"
set floorMs [expr {$side == 4096 ? [scaleFloor $runs] : ""}]
puts "floor (x, y and z of 4096 x 4096 read once, one thread): [expr {$floorMs eq {} ? {not measured} : "$floorMs ms"}]"

# A map that cannot be resized (the one before reduced views, for
# comparison) is made at that size.
set resizable [llength [info commands ::vorlen::map::resize]]
if {!$resizable} {
    set ::vorlen::map::pw 1024
    set ::vorlen::map::ph 1024
}
::vorlen::app::build
if {$resizable} {
    ::vorlen::map::resize 1024 1024
}
update
resident "the window built"

set t0 [clock microseconds]
::vorlen::app::open2D
update
line "File > Open, read and drawn" \
    [format %.1f [expr {([clock microseconds] - $t0) / 1000.0}]] [drawn] once
resident "matrix loaded and drawn"

line "redraw, whole matrix" [timeMs {::vorlen::map::redraw; update idletasks} $runs] [drawn]
line "level change, whole matrix" [levelChanges] [drawn]

# The map as it drew before: every point at every redraw.
if {$resizable} {
    rename ::Wave2DReduce ::realWave2DReduce
    proc ::Wave2DReduce {args} { return 0 }
    ::vorlen::map::dataChanged
    line "redraw, whole matrix, every point" [timeMs {::vorlen::map::redraw; update idletasks} $runs] [drawn]
    rename ::Wave2DReduce {}
    rename ::realWave2DReduce ::Wave2DReduce
    ::vorlen::map::dataChanged
    line "the whole matrix reduced and drawn" \
	[timeMs {::vorlen::map::dataChanged; ::vorlen::map::redraw} $runs]
}

set s [expr {$side / 4096.0}]
foreach {what x0 y0 w} {
    "300 channels" 1000 1200 300
    "1024 channels" 1536 1536 1024
    "3072 channels" 512 512 3072
} {
    lassign [lmap v [list $x0 $y0 $w] {expr {int($v * $s)}}] x0 y0 w
    # Each zoom a window of its own: one channel further each time.
    set zooms {}
    set idles {}
    for {set k 0} {$k < $runs} {incr k} {
	set x [expr {$x0 + $k}]
	set t0 [clock microseconds]
	::vorlen::map::zoom $x $y0 [expr {$x + $w}] [expr {$y0 + $w}]
	update idletasks
	set t1 [clock microseconds]
	update
	lappend zooms [expr {($t1 - $t0) / 1000.0}]
	lappend idles [expr {([clock microseconds] - $t1) / 1000.0}]
    }
    line "zoom to a window of $what" [format %.1f [median $zooms]] [drawn]
    line "  its reduction, when idle" [format %.1f [median $idles]]
    line "  level change in it" [levelChanges] [drawn]
}
resident "matrix loaded, drawn and zoomed"
::vorlen::map::resetZoom
update
resident "zoom reset"

if {$phase eq "all"} {
    # The 50-vertex staircase of scale.tcl, scaled to the side.
    set xs [list [expr {4 * $s}] [expr {3844 * $s}]]
    set ys [list [expr {4 * $s}] [expr {4 * $s}]]
    for {set k 1} {$k <= 24} {incr k} {
	lappend xs [expr {(3844 - 160 * ($k - 1)) * $s}] [expr {(3844 - 160 * $k) * $s}]
	lappend ys [expr {(4 + 160 * $k) * $s}] [expr {(4 + 160 * $k) * $s}]
    }
    ::vorlen::gate::define stairs $xs $ys
    set t0 [clock microseconds]
    ::vorlen::gateview::applyGate stairs
    update
    line "gate applied (50 vertices)" \
	[format %.1f [expr {([clock microseconds] - $t0) / 1000.0}]] \
	"  $::vorlen::gateview::summary" once
    resident "matrix loaded, drawn and gated"
}
puts "end: VmHWM [memMB VmHWM] MB"
exit
