# spectrumfile.tcl --
#
#	Times the whole SpectrumFile read command and measures its peak
#	memory: a 4096 x 4096 .m4b into a Wave2D (every channel, and with
#	-skipzero 1 the non-empty ones), 192 MB of triplet text, a
#	16,384-channel .Chn. The files are made in /tmp by a child process
#	(and kept for the next run); each workload then runs in a fresh child,
#	whose first read into new vectors, after a warm-up read, gives the
#	peak memory (VmHWM less the VmRSS before it, against the bytes of the
#	vectors it produced) and whose further reads give the median time.
#	The floor is one plain pass that makes vectors of the same length and
#	writes them (BLT's length change). Beside the .m4b with -skipzero,
#	numpy reads the same file in the same run (fromfile, then x, y and z
#	of the non-empty channels), when a python3 with numpy is found.
#
#	Usage: tests/with_display.sh build/vorlen bench/spectrumfile.tcl ?runs?

package require BLT

set dir /tmp
set m4b $dir/vorlen_bench_4096.m4b
set triplets $dir/vorlen_bench_4096_triplets.txt
set chn $dir/vorlen_bench_16384.chn

proc status {key} {
    set f [open /proc/self/status r]
    set text [read $f]
    close $f
    regexp "$key:\\s+(\\d+) kB" $text -> kb
    return [expr {$kb * 1024}]
}

proc median {values} {
    set sorted [lsort -real $values]
    return [lindex $sorted [expr {[llength $sorted] / 2}]]
}

# Child: make the files, 4096 x 4096 channels with counts 0..9.
proc generate {} {
    global m4b triplets chn
    if {![file exists $m4b] || ![file exists $triplets]} {
	blt::vector create ::i ::x ::y ::z
	::i seq 0 [expr {4096 * 4096 - 1}]
	::y expr {floor(::i / 4096)}
	::x expr {::i - 4096 * ::y}
	::z expr {floor(abs(sin(::i)) * 10)}
	SpectrumFile write $m4b {::x ::y ::z} -format radware-m4b
	SpectrumFile write $triplets {::x ::y ::z} -format text
    }
    if {![file exists $chn]} {
	set counts {}
	for {set k 0} {$k < 16384} {incr k} {
	    lappend counts [expr {int(1000 * exp(-$k / 3000.0))}]
	}
	set f [open $chn wb]
	puts -nonewline $f [binary format sssa2iia8a4ssi* -1 1 1 00 500 450 \
		01Jan241 1200 0 16384 $counts]
	close $f
    }
}

# Child: one workload; prints {name median_ms floor_ms peak_ratio points}.
proc measure {name file vectors runs options} {
    # A first read into other vectors (kept, so that the measured read
    # cannot reuse their memory) pages in the code; then the peak is reset
    # (Linux: 5 into clear_refs), so that it counts the read alone.
    set warm {}
    foreach v $vectors {
	lappend warm ${v}w
    }
    SpectrumFile read $file $warm {*}$options
    set f [open /proc/self/clear_refs w]
    puts -nonewline $f 5
    close $f
    set before [status VmRSS]
    set t [lindex [time {SpectrumFile read $file $vectors {*}$options} 1] 0]
    set peak [expr {[status VmHWM] - $before}]
    blt::vector destroy {*}$warm
    set n [[lindex $vectors 0] length]
    set bytes [expr {8.0 * $n * [llength $vectors]}]
    set times [list $t]
    for {set r 1} {$r < $runs} {incr r} {
	lappend times [lindex [time {SpectrumFile read $file $vectors {*}$options} 1] 0]
    }
    set floors {}
    for {set r 0} {$r < $runs} {incr r} {
	foreach v $vectors {
	    catch {blt::vector destroy ${v}f}
	    blt::vector create ${v}f
	}
	lappend floors [lindex [time {
	    foreach v $vectors {
		${v}f length $n
	    }
	} 1] 0]
    }
    puts [format "%-14s median %9.3f ms   floor %9.3f ms   ratio %5.2f   peak/vectors %4.2f   points %d" \
	$name [expr {[median $times] / 1000.0}] [expr {[median $floors] / 1000.0}] \
	[expr {double([median $times]) / max(1, [median $floors])}] \
	[expr {$peak / $bytes}] $n]
}

# The first python3 (on the path, then Debian's) that has numpy, or "".
proc numpyPython {} {
    foreach py [list [auto_execok python3] /usr/bin/python3] {
	if {$py ne "" && ![catch {exec {*}$py -c {import numpy}}]} {
	    return $py
	}
    }
    return ""
}

# numpy's reading of the .m4b: fromfile, then x, y and z of the non-empty
# channels, as numpy gives them and as doubles (what a Wave2D holds);
# prints the medians in ms.
set numpyScript {
import sys, time, numpy as np
path, runs = sys.argv[1], int(sys.argv[2])
def once(double):
    t = time.perf_counter()
    a = np.fromfile(path, dtype='<i4').reshape(4096, 4096)
    y, x = np.nonzero(a)
    z = a[y, x]
    if double:
        x, y, z = x.astype(np.float64), y.astype(np.float64), z.astype(np.float64)
    return (time.perf_counter() - t) * 1e3
for double in (False, True):
    once(double)
    times = sorted(once(double) for _ in range(runs))
    print("%.3f" % times[len(times) // 2])
}

set self [info script]
set exe [info nameofexecutable]
switch -- [lindex $argv 0] {
    generate {
	generate
    }
    measure {
	lassign [lrange $argv 1 end] name file vectors runs options
	measure $name $file $vectors $runs $options
    }
    default {
	set runs [expr {[llength $argv] ? [lindex $argv 0] : 5}]
	exec $exe $self generate
	foreach {name file vectors options} [list \
	    m4b $m4b {::x ::y ::z} {} \
	    m4b-skipzero $m4b {::x ::y ::z} {-skipzero 1} \
	    triplets $triplets {::x ::y ::z} {} \
	    chn $chn {::x ::y} {}] {
	    set line [exec $exe $self measure $name $file $vectors $runs $options]
	    puts $line
	    if {$name ne "m4b-skipzero"} {
		continue
	    }
	    set py [numpyPython]
	    if {$py eq ""} {
		puts "numpy          skipped: no python3 with numpy"
		continue
	    }
	    lassign [exec {*}$py -c $numpyScript $m4b $runs] native double
	    regexp {median\s+([0-9.]+) ms} $line -> ours
	    puts [format "numpy          median %9.3f ms   as doubles %9.3f ms   m4b-skipzero/numpy %5.2f" \
		$native $double [expr {$ours / $native}]]
	}
    }
}
exit 0
