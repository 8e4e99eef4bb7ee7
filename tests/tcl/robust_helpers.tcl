# robust_helpers.tcl --
#
#	Shared by the robustness tests (fuzz, leaks, scale, faults, and the
#	child-process groups of set2dimage and wave2dinpolygon): raw vector
#	filling (NaN and infinities included), snapshots of every vector and
#	photo image, a checked call that enforces the contract of a failing
#	command, scripts run in a child vorlen, a seeded random source and
#	pools of hostile words.

package require BLT

namespace eval ::rh {
    variable failures {}
    variable pipe {}
    variable helpers [file normalize [info script]]
}

# ::rh::inChild --
#	Runs SCRIPT at global level in a vorlen of its own (these helpers
#	sourced first), so that a crash fails the one test that asked and
#	not the whole file. Returns {code result} of the script, or
#	{died OUTPUT} when the child did not get to report, exited with an
#	error, or a sanitizer spoke.
proc ::rh::inChild {script} {
    variable helpers
    set chan [file tempfile scriptPath child.tcl]
    set resultPath $scriptPath.result
    puts $chan [list source $helpers]
    puts $chan [list set ::rh::childScript $script]
    puts $chan [list set ::rh::resultPath $resultPath]
    puts $chan {
	set code [catch {uplevel #0 $::rh::childScript} result]
	set f [open $::rh::resultPath w]
	puts -nonewline $f [list $code $result]
	close $f
	exit 0
    }
    close $chan
    set failed [catch {exec [info nameofexecutable] $scriptPath 2>@1} out]
    set result {}
    if {[file exists $resultPath]} {
	set f [open $resultPath]
	set result [read $f]
	close $f
    }
    file delete $scriptPath $resultPath
    if {$failed || [llength $result] != 2 || [string match *Sanitizer* $out]} {
	return [list died $out]
    }
    return $result
}

# ::rh::sanitized --
#	True when this process runs with AddressSanitizer, where address
#	space limits and memory deltas mean nothing.
proc ::rh::sanitized {} {
    set f [open /proc/self/maps]
    set maps [read $f]
    close $f
    return [string match *libasan* $maps]
}

# ::rh::memKb --
#	The named field of /proc/self/status (VmRSS, VmData, VmHWM...) in kB.
proc ::rh::memKb {field} {
    set f [open /proc/self/status]
    set s [read $f]
    close $f
    regexp "$field:\\s+(\\d+)" $s -> kb
    return $kb
}

# ::rh::vfill --
#	Makes vector NAME (created when missing) hold exactly VALUES, given
#	as words that [binary format q] accepts, NaN and Inf included: BLT's
#	[set] refuses NaN, so the raw doubles go through a pipe and binread.
proc ::rh::vfill {name values} {
    variable pipe
    if {![llength [info commands $name]]} {
	blt::vector create $name
    }
    $name length 0
    if {$pipe eq ""} {
	set pipe [chan pipe]
	foreach c $pipe {
	    fconfigure $c -translation binary -buffering none
	}
    }
    lassign $pipe rd wr
    # A pipe holds 64 KiB: move the data in chunks that always fit.
    for {set i 0} {$i < [llength $values]} {incr i 4096} {
	set chunk [lrange $values $i [expr {$i + 4095}]]
	puts -nonewline $wr [binary format q* $chunk]
	$name binread $rd [llength $chunk]
    }
    return $name
}

# ::rh::vget --
#	All values of a vector (empty for an empty vector, where [range]
#	fails). Tcl prints doubles in their shortest exact form, so equal
#	texts mean equal doubles (NaN and -0.0 are kept apart too).
proc ::rh::vget {name} {
    if {[$name length] == 0} {
	return {}
    }
    return [$name range 0 end]
}

# ::rh::snapshot --
#	Every BLT vector with its values and every photo image of the
#	script with its size and pixels, for before/after comparisons.
proc ::rh::snapshot {} {
    set snap {}
    foreach v [lsort [blt::vector names]] {
	lappend snap vector $v [vget $v]
    }
    foreach img [lsort [image names]] {
	# Tk's own icons are not ours to change, and slow to read.
	if {[image type $img] eq "photo" && ![string match ::tk::* $img]} {
	    lappend snap photo $img [image width $img] [image height $img] \
		[$img data]
	}
    }
    return $snap
}

# ::rh::diffSnap --
#	A short account of what differs between two snapshots.
proc ::rh::diffSnap {a b} {
    if {$a eq $b} {
	return {}
    }
    set out {}
    set da {}
    set db {}
    foreach snap [list $a $b] var {da db} {
	set i 0
	while {$i < [llength $snap]} {
	    set kind [lindex $snap $i]
	    set name [lindex $snap [expr {$i + 1}]]
	    if {$kind eq "vector"} {
		dict set $var $kind:$name [lindex $snap [expr {$i + 2}]]
		incr i 3
	    } else {
		dict set $var $kind:$name [lrange $snap [expr {$i + 2}] [expr {$i + 4}]]
		incr i 5
	    }
	}
    }
    foreach k [lsort -unique [concat [dict keys $da] [dict keys $db]]] {
	set va [expr {[dict exists $da $k] ? [dict get $da $k] : "<absent>"}]
	set vb [expr {[dict exists $db $k] ? [dict get $db $k] : "<absent>"}]
	if {$va ne $vb} {
	    lappend out "$k: [Short $va] -> [Short $vb]"
	}
    }
    return [join $out "; "]
}

proc ::rh::Short {text {n 200}} {
    if {[string length $text] <= $n} {
	return $text
    }
    return "[string range $text 0 $n]... ([string length $text] chars)"
}

# ::rh::check --
#	Runs CALL (a list) at global level and enforces the failure
#	contract: the code is TCL_OK or TCL_ERROR, an error carries a
#	message, and an error leaves every vector and image as it was.
#	Records a failure (with the whole call) and returns {code result}.
proc ::rh::check {call {label {}}} {
    variable failures
    set before [snapshot]
    set code [catch {uplevel #0 $call} res]
    set why {}
    if {$code != 0 && $code != 1} {
	set why "return code $code"
    } elseif {$code == 1} {
	if {$res eq ""} {
	    set why "TCL_ERROR with an empty message"
	} else {
	    set d [diffSnap $before [snapshot]]
	    if {$d ne ""} {
		set why "failing call changed data ($res): $d"
	    }
	}
    }
    if {$why ne ""} {
	lappend failures "$label$why\n    call: [Short $call 2000]"
    }
    return [list $code $res]
}

# ::rh::takeFailures --
#	The failures recorded so far (at most MAX shown), and clears them.
proc ::rh::takeFailures {{max 8}} {
    variable failures
    set n [llength $failures]
    set out [lrange $failures 0 [expr {$max - 1}]]
    if {$n > $max} {
	lappend out "... and [expr {$n - $max}] more"
    }
    set failures {}
    return [join $out \n]
}

# ::rh::seed --
#	Fixes the random source and prints the seed so a failing run can
#	be repeated (VORLEN_FUZZ_SEED overrides it).
proc ::rh::seed {default} {
    set s $default
    if {[info exists ::env(VORLEN_FUZZ_SEED)]} {
	set s $::env(VORLEN_FUZZ_SEED)
    }
    expr {srand($s)}
    puts "fuzz seed $s (set VORLEN_FUZZ_SEED to repeat another)"
    return $s
}

proc ::rh::rnd {n} {
    return [expr {int(rand() * $n)}]
}

proc ::rh::pick {list} {
    return [lindex $list [rnd [llength $list]]]
}

proc ::rh::chance {p} {
    return [expr {rand() < $p}]
}

# Hostile numbers: valid forms at the edges of double and int, and words
# that are no numbers at all.
set ::rh::badNumbers [list \
    0 -0 1 -1 0.5 -0.5 3 7 1e308 -1e308 1e-320 4.9e-324 1e309 -1e309 \
    NaN nan -NaN Inf -Inf inf Infinity 0x10 010 0b11 2147483647 2147483648 \
    -2147483648 -2147483649 4294967295 4294967296 9223372036854775808 \
    99999999999999999999999 "1\0002" 1_000 \
    {} { } abc 1abc {1 2} \{ \} {"} \[ \$x {1e} {--1} 1.2.3 { 3 } \
    [string repeat 9 400] [string repeat x 300]]

# Hostile list words: malformed, empty, nested, long.
set ::rh::badLists [list \
    {} { } \{ \} {a {b} {a} b\}} "\{\{" {"a b} {{} {} {}} {{a b} c d} \
    "a\\" "\{a\} \{b" [string repeat "\{" 50] \
    [lrepeat 5000 1] [string repeat "x " 300]]

# Names that are not vectors or not images: commands, variables,
# namespaces, images of the other kind, long and odd words.
set ::rh::badNames [list \
    {} nosuch ::nosuch set ::tcl_platform ::env . :: {a b} \{ \$x \
    ::rh [string repeat n 300] "\xe9t\xe9" a(1) ::a::b "fzx\0"]

set ::rh::badColours [list \
    red #ff0000 #fff #ffffffffffff {} nosuch #12 #gg0000 {#ff 00 00} \
    [string repeat r 300] \{ black white]
