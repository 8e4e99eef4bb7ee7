# scale.tcl --
#
#	The commands at the largest size users have: a 4096 x 4096 channel
#	spectrum (16,777,216 points) rendered into a 1024 x 1024 image (the
#	whole matrix, a zoomed window, an empty window, from its reduced
#	view) and into 2048 x 2048, gated with a 50-vertex polygon, and a
#	gaussian fitted to 1,000,000 points. Prints medians beside the floor
#	measured in the same run (one plain pass over x, y and z of the same
#	matrix, BM_ScaleFloor of vorlen_bench, run from here), and the memory
#	of the process.
#
#	Usage: tests/with_display.sh build/vorlen bench/scale.tcl ?render|gate|fit|all?
#	VORLEN_BENCH_BIN names the vorlen_bench to take the floor from (by
#	default the one built beside this vorlen). Run one phase under
#	/usr/bin/time -v for its peak resident size.

package require BLT

set phase [expr {[llength $argv] ? [lindex $argv 0] : "all"}]
set runs 5

source [file join [file dirname [info script]] benchlib.tcl]

# One line per command: its median, the bytes its inputs take, the peak
# resident size while it ran and the ratio of that peak to the inputs.
proc report {what ms inputBytes} {
    set peak [expr {[memKb VmHWM] * 1024.0}]
    puts [format "%-44s median %8s ms  inputs %6.1f MB  peak %6.1f MB  peak/inputs %.2f" \
	$what $ms [expr {$inputBytes / 1e6}] [expr {$peak / 1e6}] [expr {$peak / $inputBytes}]]
}

proc wave2D {} {
    set n [expr {4096 * 4096}]
    channelGrid 4096 ::x ::y
    blt::vector create ::z
    # A broad peak over a ripple: every level of the map is used.
    ::z expr {1 + ((::x * 7 + ::y * 3) % 97)}
    return [expr {3 * 8 * $n}]
}

# The 50-vertex staircase of tests/tcl/scale.test, 8 times larger.
proc staircase {} {
    set cx {4 3844}
    set cy {4 4}
    for {set k 1} {$k <= 24} {incr k} {
	lappend cx [expr {3844 - 160 * ($k - 1)}] [expr {3844 - 160 * $k}]
	lappend cy [expr {4 + 160 * $k}] [expr {4 + 160 * $k}]
    }
    return [list $cx $cy]
}

set thresholds {}
set palette {}
for {set k 0} {$k < 16} {incr k} {
    lappend thresholds [expr {1 + 6 * $k}]
    lappend palette [format #%02x%02x%02x [expr {16 * $k}] [expr {255 - 16 * $k}] 128]
}

puts "vorlen scale benchmark ($phase), medians of $runs runs"
puts [format "start: VmHWM %.1f MB" [expr {[memKb VmHWM] * 1024 / 1e6}]]

# The floor, from the core benchmarks: a process of its own, so that its
# 400 MB are not counted here.
set floorMs ""
if {$phase in {render gate all}} {
    set floorMs [scaleFloor $runs]
    puts "floor (x, y and z read once, one thread): [expr {$floorMs eq {} ? {not measured} : "$floorMs ms"}]"
}

if {$phase in {render gate all}} {
    set waveBytes [wave2D]
    puts [format "Wave2D of 4096 x 4096 points made: VmHWM %.1f MB" [expr {[memKb VmHWM] * 1024 / 1e6}]]
}

if {$phase in {render all}} {
    image create photo map -width 1024 -height 1024
    set mapBytes [expr {$waveBytes + 1024 * 1024 * 4}]
    foreach {what limits} {
	"Set2DImage whole matrix -> 1024 x 1024" {0 0 4096 4096}
	"Set2DImage window 300 x 300 -> 1024 x 1024" {1000 1200 1300 1500}
	"Set2DImage window 1024 x 1024 -> 1024 x 1024" {1536 1536 2560 2560}
	"Set2DImage empty window (BLT look-ups)" {0 0 0 0}
    } {
	resetPeak
	set ms [timeMs [list Set2DImage map {::x ::y ::z} $limits $::thresholds $::palette] $runs]
	report $what $ms $mapBytes
	puts "  [ratio $ms]"
    }

    # The reduced view of the whole matrix, built once; every change of
    # levels or palette then redraws from it.
    if {[llength [info commands Wave2DReduce]]} {
	blt::vector create ::rx ::ry ::rz
	resetPeak
	set ms [timeMs {Wave2DReduce {::x ::y ::z} {0 0 4096 4096} 1024 1024 {::rx ::ry ::rz}} $runs]
	report "Wave2DReduce whole matrix for 1024 x 1024" $ms $mapBytes
	puts "  [ratio $ms], [::rx length] points kept"
	set ms [timeMs {Set2DImage map {::rx ::ry ::rz} {0 0 4096 4096} $::thresholds $::palette} $runs]
	report "Set2DImage reduced view -> 1024 x 1024" $ms $mapBytes
	if {$phase eq "render"} {
	    # [map data] makes a Tcl object per pixel, which Tcl keeps for
	    # good: not in the run that reports the resident size.
	    set reduced [map data]
	    Set2DImage map {::x ::y ::z} {0 0 4096 4096} $::thresholds $::palette
	    puts "  same image as every point: [expr {$reduced eq [map data]}]"
	    unset reduced
	}
	puts "  [ratio $ms]"
	blt::vector destroy ::rx ::ry ::rz
    }
    image delete map

    image create photo map -width 2048 -height 2048
    resetPeak
    # Inputs: the Wave2D and the 4 bytes a pixel that Tk keeps.
    set ms [timeMs {Set2DImage map {::x ::y ::z} {0 0 4096 4096} $::thresholds $::palette} $runs]
    report "Set2DImage whole matrix -> 2048 x 2048" $ms [expr {$waveBytes + 2048 * 2048 * 4}]
    puts "  [ratio $ms]"
    image delete map
    if {$phase eq "all"} {
	# Drawn, for the resident size with the matrix loaded, drawn and gated.
	image create photo map -width 1024 -height 1024
	Set2DImage map {::x ::y ::z} {0 0 4096 4096} $::thresholds $::palette
    }
}

if {$phase in {gate all}} {
    lassign [staircase] xp yp
    blt::vector create ::px ::py ::pz
    resetPeak
    set ms [timeMs {Wave2DInPolygon $::xp $::yp {0 0 1 1} {::x ::y ::z} {::px ::py ::pz}} $runs]
    report "Wave2DInPolygon 16.8 M points, 50 vertices" $ms $waveBytes
    puts "  [ratio $ms], selected [::px length] points"
    # A gate edit: the outline moved by one channel each call, so that the
    # outputs change length every time (BLT then reallocates them).
    set t {}
    for {set i 0} {$i < $runs} {incr i} {
	set shift [expr {$i % 2}]
	set xs {}
	foreach v $xp {lappend xs [expr {$v + $shift}]}
	lappend t [expr {[lindex [time {Wave2DInPolygon $xs $yp {0 0 1 1} {::x ::y ::z} {::px ::py ::pz}}] 0] / 1000.0}]
    }
    set ms [format %.1f [median $t]]
    report "Wave2DInPolygon gate edits (count changes)" $ms $waveBytes
    puts "  [ratio $ms], selected [::px length] points"
    puts [format "resident with the matrix loaded, drawn and gated: VmRSS %.1f MB" \
	[expr {[memKb VmRSS] * 1024 / 1e6}]]
    blt::vector destroy ::px ::py ::pz
}

if {$phase in {render gate all}} {
    blt::vector destroy ::x ::y ::z
}

if {$phase in {fit all}} {
    set n 1000000
    blt::vector create ::fx($n) ::fy ::fs ::cy ::a ::e ::h
    ::fx seq 0 [expr {$n - 1}]
    ::fx expr "::fx * (100.0 / $n)"
    ::fy expr {3 + 0.02 * (::fx - 50) + 80 * exp(-0.5 * ((::fx - 50) / 4.0) ^ 2)}
    ::fs expr {::fx * 0 + 1}
    ::cy expr {::fx * 0}
    FitIterate configure -function gaussian
    FitIterate configure -quiet 1
    resetPeak
    # Inputs: x, y, sig and the curve (x serves as the curve's abscissae).
    set fits {}
    set steps {}
    for {set r 0} {$r < $runs} {incr r} {
	::a set {1 0 60 47 6}
	::e set {0 0 0 0 0}
	::h set {0 0 0 0 0}
	set t0 [clock microseconds]
	FitIterate init -input ::fx ::fy ::fs
	FitIterate init -coefficient ::a ::e ::h
	FitIterate init -output ::fx ::cy
	FitIterate init -fit
	set k 0
	set last -1
	while {$k < 100} {
	    set t1 [clock microseconds]
	    set chi [FitIterate iterate]
	    lappend steps [expr {([clock microseconds] - $t1) / 1000.0}]
	    incr k
	    if {$chi == $last || $chi < 1e-20} {
		break
	    }
	    set last $chi
	}
	set chi [FitIterate finish]
	lappend fits [expr {([clock microseconds] - $t0) / 1000.0}]
    }
    report "FitIterate iterate, 1 M points (one step)" [format %.1f [median $steps]] [expr {4 * 8 * $n}]
    report "FitIterate whole fit ($k steps), 1 M points" [format %.1f [median $fits]] [expr {4 * 8 * $n}]
    puts "  final chi-square $chi, coefficients [::a range 0 end]"
}

puts [format "end: VmHWM %.1f MB" [expr {[memKb VmHWM] * 1024 / 1e6}]]
exit
