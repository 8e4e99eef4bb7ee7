# faults_child.tcl --
#
#	Run by faults.test in a vorlen of its own whose address space is
#	limited, so that one call of a command cannot get its memory. Usage:
#	vorlen faults_child.tcl CASE. Prints one line "RESULT {dict}" with the
#	failing call's code and message, whether its data stayed as they
#	were, and whether a small call of the same command then works.

source [file join [file dirname [info script]] robust_helpers.tcl]

proc report {args} {
    puts "RESULT [list {*}$args peakKb [::rh::memKb VmPeak]]"
    flush stdout
    exit 0
}

# Pixels of a photo at a few places, for an unchanged-image check that
# does not read hundreds of megabytes.
proc samplePixels {img} {
    set w [image width $img]
    set h [image height $img]
    set out {}
    foreach {x y} [list 0 0 [expr {$w - 1}] [expr {$h - 1}] [expr {$w / 2}] [expr {$h / 2}] 7 3] {
	lappend out [$img get $x $y]
    }
    return $out
}

proc smallWave2D {} {
    ::rh::vfill ::tx {0 1 2 3}
    ::rh::vfill ::ty {0 1 2 3}
    ::rh::vfill ::tz {5 6 7 8}
}

switch -- [lindex $argv 0] {
    set2d {
	# Tk keeps 4 bytes a pixel; the command's scratch needs 11 more.
	image create photo big -width 12000 -height 12000
	big put #123456 -to 0 0 12000 12000
	big put #ff0000 -to 7 3 8 4
	smallWave2D
	set before [samplePixels big]
	set code [catch {Set2DImage big {::tx ::ty ::tz} {0 0 4 4} {1} {red}} msg]
	set kept [expr {[samplePixels big] eq $before && [image width big] == 12000}]
	image create photo small -width 4 -height 4
	set after [catch {Set2DImage small {::tx ::ty ::tz} {0 0 4 4} {1} {#00ff00}} res]
	report code $code msg $msg kept $kept after [list $after $res [small get 0 3]]
    }
    wave2d {
	# 16 M points; the outputs cannot all be sized to hold them.
	set n 16000000
	blt::vector create ::wx($n)
	::wx seq 0 [expr {$n - 1}]
	::rh::vfill ::px {1 2 3}
	::rh::vfill ::py {4 5}
	::rh::vfill ::pz {6}
	# Only lengths and leading values are compared: a success would
	# make the outputs too long to read back as text here.
	set look {list [::px length] [::py length] [::pz length] [::wx length] \
	    [::px range 0 0] [::py range 0 0] [::pz range 0 0]}
	set before [eval $look]
	set code [catch {
	    Wave2DInPolygon {-1 2e7 2e7 -1} {-1 -1 2e7 2e7} {0 0 1 1} {::wx ::wx ::wx} {::px ::py ::pz}
	} msg]
	set kept [expr {$before eq [eval $look]}]
	blt::vector destroy ::wx
	smallWave2D
	set after [catch {
	    Wave2DInPolygon {0.5 2.5 2.5 0.5} {0.5 0.5 2.5 2.5} {0 0 1 1} {::tx ::ty ::tz} {::px ::py ::pz}
	} res]
	report code $code msg $msg kept $kept after [list $after $res [::rh::vget ::pz]]
    }
    fitcoef - fitinput {
	# A small fit prepared, then one init that cannot get its arrays:
	# 20000 coefficients need two 3.2 GB matrices, 40 M points three
	# 320 MB copies.
	set xs {}
	set ys {}
	for {set i 0} {$i < 40} {incr i} {
	    lappend xs $i
	    lappend ys [expr {1 + 0.05 * ($i - 20) + 30 * exp(-0.5 * (($i - 20) / 3.0) ** 2)}]
	}
	::rh::vfill ::fx $xs
	::rh::vfill ::fy $ys
	::rh::vfill ::fs [lrepeat 40 1]
	::rh::vfill ::fa {0 0 20 18 4}
	::rh::vfill ::fe {0 0 0 0 0}
	::rh::vfill ::fh {0 0 0 0 0}
	FitIterate configure -function gaussian
	FitIterate init -input ::fx ::fy ::fs
	FitIterate init -coefficient ::fa ::fe ::fh
	if {[lindex $argv 0] eq "fitcoef"} {
	    blt::vector create ::huge(20000)
	    set call {FitIterate init -coefficient ::huge ::huge ::huge}
	} else {
	    blt::vector create ::huge(40000000)
	    set call {FitIterate init -input ::huge ::huge ::huge}
	}
	set before [list [::rh::vget ::fa] [::rh::vget ::fe] [::huge length]]
	set code [catch $call msg]
	set kept [expr {$before eq [list [::rh::vget ::fa] [::rh::vget ::fe] [::huge length]]}]
	blt::vector destroy ::huge
	# The earlier state is intact: the small fit runs on it.
	set after [catch {
	    FitIterate init -fit
	    for {set i 0} {$i < 30} {incr i} {
		FitIterate iterate
	    }
	    FitIterate finish
	} res]
	report code $code msg $msg kept $kept \
	    after [list $after [expr {$after == 0 && $res < 1e-10}] \
		       [format %.6f [lindex [::rh::vget ::fa] 3]]]
    }
}
puts "RESULT died {unknown case [lindex $argv 0]}"
exit 1
