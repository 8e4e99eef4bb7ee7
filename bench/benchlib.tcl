# benchlib.tcl --
#
#	What the scale benchmarks share: a full matrix made with vector
#	operations, medians of timed calls, the
#	process's memory from /proc/self/status, and the floor of one plain
#	pass over a 4096 x 4096 Wave2D (BM_ScaleFloor of vorlen_bench, run as
#	a process of its own so that its 400 MB are not counted here).

proc memKb {field} {
    set f [open /proc/self/status]
    set s [read $f]
    close $f
    regexp "$field:\\s+(\\d+)" $s -> kb
    return $kb
}

proc memMB {field} {
    return [format %.1f [expr {[memKb $field] * 1024 / 1e6}]]
}

# Sets VmHWM back to the present resident size (Linux 4.0 on), so that
# the peak of one command is seen apart from the data generation.
proc resetPeak {} {
    if {[catch {
	set f [open /proc/self/clear_refs w]
	puts -nonewline $f 5
	close $f
    }]} {
	puts "(cannot reset VmHWM: peaks include the data generation)"
    }
}

proc median {list} {
    set s [lsort -real $list]
    return [lindex $s [expr {[llength $s] / 2}]]
}

# Median of RUNS timings of SCRIPT, in milliseconds.
proc timeMs {script runs} {
    set t {}
    for {set i 0} {$i < $runs} {incr i} {
	set us [lindex [time {uplevel #0 $script}] 0]
	lappend t [expr {$us / 1000.0}]
    }
    return [format %.1f [median $t]]
}

# Median of RUNS timings of SCRIPT, in milliseconds, where each run's
# result names vectors (or lists of them) that are destroyed after it.
proc timeReleasing {script runs} {
    set t {}
    for {set i 0} {$i < $runs} {incr i} {
	set t0 [clock microseconds]
	set result [uplevel #0 $script]
	lappend t [expr {([clock microseconds] - $t0) / 1000.0}]
	foreach v [concat {*}$result] {
	    if {[llength [info commands $v]]} {
		blt::vector destroy $v
	    }
	}
    }
    return [median $t]
}

# scaleFloor runs --
#
#	The median of BM_ScaleFloor over runs repetitions, in ms, or "" when
#	vorlen_bench is not built. VORLEN_BENCH_BIN names another one.

proc scaleFloor {runs} {
    set benchBin [file join [file dirname [info nameofexecutable]] bench vorlen_bench]
    if {[info exists ::env(VORLEN_BENCH_BIN)]} {
	set benchBin $::env(VORLEN_BENCH_BIN)
    }
    set floorMs ""
    if {[file executable $benchBin] && ![catch {
	exec $benchBin --benchmark_filter=BM_ScaleFloor --benchmark_repetitions=$runs \
	    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>@1
    } out]} {
	foreach line [split $out \n] {
	    if {[string match {"BM_ScaleFloor_median"*} $line]} {
		set floorMs [format %.1f [lindex [split $line ,] 2]]
	    }
	}
    }
    return $floorMs
}

# "  = R x floor" for a time in ms, or "" without a floor.
proc ratio {ms} {
    if {$::floorMs eq ""} {
	return ""
    }
    return [format "  = %.2f x floor" [expr {$ms / $::floorMs}]]
}

# channelGrid side x y --
#
#	Fills the vectors x and y (created when missing) with the channels of
#	a full side x side matrix, row by row, with vector operations.

proc channelGrid {side x y} {
    set n [expr {$side * $side}]
    blt::vector create ::benchIndex($n)
    try {
	::benchIndex seq 0 [expr {$n - 1}]
	foreach v [list $x $y] {
	    if {![llength [info commands $v]]} {
		blt::vector create $v
	    }
	}
	$x expr "::benchIndex % $side"
	$y expr "floor(::benchIndex / $side)"
    } finally {
	blt::vector destroy ::benchIndex
    }
}
