# fitpanel.tcl --
#
#	The fit panel: a 1D spectrum (loaded, or a projection of the gate),
#	the fit region chosen by dragging on the graph, the model with its
#	coefficients, start values and hold boxes, the fit driven step by
#	step from the event loop, the fitted curve and the residuals.

namespace eval ::vorlen::fitpanel {
    variable spectrum {::vorlen::spectrum1d::x ::vorlen::spectrum1d::y ::vorlen::spectrum1d::sig}
    variable shown {::vorlen::fitpanel::dx ::vorlen::fitpanel::dy}
    variable source spectrum
    variable model gaussian
    variable degree 2
    variable region {150 210}
    variable coef
    variable hold
    variable err
    array set coef {}; array set hold {}; array set err {}
    variable progress ""
    variable summary ""
    variable result {}
    variable done 0
    variable graph ""
    variable rgraph ""
    variable rows ""
    variable dragFrom ""
    variable specFile ""
    # Longest stretch of steps taken in one go, so the window stays live.
    variable sliceMs 30
}
namespace eval ::vorlen::spectrum1d {}

# Reads a 1D spectrum of any format into the panel's vectors; returns the
# file's dict (see ::vorlen::data::read1D).
proc ::vorlen::fitpanel::loadSpectrum {file {progress {}}} {
    variable spectrum; variable specFile
    set info [::vorlen::data::read1D $file $spectrum $progress]
    set specFile $file
    return $info
}

# The selected source as {xs ys sigmas}; a projection's sigmas are
# sqrt(max(counts, 1)) as for a spectrum read without them.
proc ::vorlen::fitpanel::sourceData {} {
    variable source; variable spectrum
    switch -- $source {
	spectrum {
	    lassign $spectrum vx vy vs
	    if {![llength [info commands $vx]]} {
		return {{} {} {}}
	    }
	    return [list [::vorlen::vec::values $vx] [::vorlen::vec::values $vy] \
			[::vorlen::vec::values $vs]]
	}
	gated {
	    return [lmap v [::vorlen::gateview::gatedSpectrum] {::vorlen::vec::values $v}]
	}
	xproj - yproj {
	    lassign $::vorlen::gateview::proj pxx pxy pyx pyy
	    if {$source eq "xproj"} {
		set xs [::vorlen::vec::values $pxx]; set ys [::vorlen::vec::values $pxy]
	    } else {
		set xs [::vorlen::vec::values $pyx]; set ys [::vorlen::vec::values $pyy]
	    }
	    set ss {}
	    foreach y $ys {
		lappend ss [expr {sqrt($y > 1.0 ? $y : 1.0)}]
	    }
	    return [list $xs $ys $ss]
	}
    }
}

# The points of the source inside the region lo <= x <= hi.
proc ::vorlen::fitpanel::regionData {lo hi} {
    lassign [sourceData] xs ys ss
    set rx {}; set ry {}; set rs {}
    foreach x $xs y $ys s $ss {
	if {$x >= $lo && $x <= $hi} {
	    lappend rx $x; lappend ry $y; lappend rs $s
	}
    }
    return [list $rx $ry $rs]
}

proc ::vorlen::fitpanel::create {w} {
    variable graph $w.g
    variable rgraph $w.r
    variable shown
    ttk::frame $w
    ttk::frame $w.src
    ttk::label $w.src.l -text "Data:"
    foreach {v t} {spectrum "1D spectrum" xproj "x projection" yproj "y projection"
	gated "gated spectrum"} {
	ttk::radiobutton $w.src.$v -text $t -value $v -variable ::vorlen::fitpanel::source \
	    -command ::vorlen::fitpanel::showSource
	pack $w.src.$v -side left
    }
    pack $w.src.l -side left -before $w.src.spectrum
    pack $w.src -fill x
    ttk::frame $w.mod
    ttk::label $w.mod.m -text "Model:"
    ttk::combobox $w.mod.model -values $::vorlen::fit::models -state readonly -width 11 \
	-textvariable ::vorlen::fitpanel::model
    bind $w.mod.model <<ComboboxSelected>> ::vorlen::fitpanel::modelChanged
    ttk::label $w.mod.dl -text "degree"
    ttk::spinbox $w.mod.deg -from 0 -to 8 -width 3 -textvariable ::vorlen::fitpanel::degree \
	-command ::vorlen::fitpanel::modelChanged
    pack $w.mod.m $w.mod.model $w.mod.dl $w.mod.deg -side left
    pack $w.mod -fill x

    foreach v [concat $shown $::vorlen::fit::vfx $::vorlen::fit::vfy $::vorlen::fit::vres] {
	::vorlen::vec::ensure $v
    }
    lassign $shown dx dy
    blt::graph $graph -height 230 -width 440 -plotbackground white -title ""
    $graph element create data -xdata $dx -ydata $dy -symbol circle -pixels 2 \
	-linewidth 0 -color black -label data
    $graph element create curve -xdata $::vorlen::fit::vfx -ydata $::vorlen::fit::vfy \
	-symbol "" -color red -linewidth 2 -label fit
    $graph marker create polygon -name region -coords {0 0 0 0 0 0 0 0} \
	-fill "" -outline blue -dashes {4 2} -linewidth 1
    $graph legend configure -position plotarea -anchor ne
    blt::graph $rgraph -height 110 -width 440 -plotbackground white
    $rgraph element create res -xdata $::vorlen::fit::vfx -ydata $::vorlen::fit::vres \
	-symbol square -pixels 2 -linewidth 0 -color red -label residuals
    $rgraph legend configure -hide 1
    $rgraph axis configure y -title residual
    pack $graph -fill both -expand 1
    pack $rgraph -fill x
    bind $graph <ButtonPress-1> {::vorlen::fitpanel::RegionPress %x}
    bind $graph <B1-Motion> {::vorlen::fitpanel::RegionDrag %x}
    bind $graph <ButtonRelease-1> {::vorlen::fitpanel::RegionDrag %x}

    variable rows $w.rows
    ttk::frame $rows
    pack $rows -fill x
    ttk::frame $w.act
    ttk::button $w.act.est -text "Start values" \
	-command {::vorlen::app::guard "Start values" ::vorlen::fitpanel::estimate}
    ttk::button $w.act.fit -text "Fit" -command {::vorlen::app::guard Fit ::vorlen::fitpanel::fit}
    ttk::label $w.act.p -textvariable ::vorlen::fitpanel::progress -width 30
    pack $w.act.est $w.act.fit $w.act.p -side left -padx 2
    pack $w.act -fill x
    ttk::label $w.sum -textvariable ::vorlen::fitpanel::summary -justify left
    pack $w.sum -fill x
    buildRows
    return $w
}

proc ::vorlen::fitpanel::names {} {
    variable model; variable degree
    return [::vorlen::fit::coefficientNames $model $degree]
}

# One row per coefficient: name, value (start or fitted), hold, error.
proc ::vorlen::fitpanel::buildRows {} {
    variable rows; variable coef; variable hold; variable err
    foreach c [winfo children $rows] {
	destroy $c
    }
    set i 0
    grid [ttk::label $rows.hd0 -text coefficient] [ttk::label $rows.hd1 -text value] \
	[ttk::label $rows.hd2 -text hold] [ttk::label $rows.hd3 -text error] -sticky w
    foreach name [names] {
	foreach a {coef hold err} d {0 0 ""} {
	    if {![info exists ${a}($i)]} { set ${a}($i) $d }
	}
	grid [ttk::label $rows.n$i -text $name] \
	    [ttk::entry $rows.v$i -width 14 -textvariable ::vorlen::fitpanel::coef($i)] \
	    [ttk::checkbutton $rows.h$i -variable ::vorlen::fitpanel::hold($i)] \
	    [ttk::label $rows.e$i -textvariable ::vorlen::fitpanel::err($i) -width 12] -sticky w
	incr i
    }
}

# New coefficient rows, with start values when the region allows them.
# The degree is decimal and bounded like its spin box, since the rows are
# built one per coefficient.
proc ::vorlen::fitpanel::modelChanged {} {
    variable degree
    if {[catch {::vorlen::num::count $degree 0 8 "the degree"} d]} {
	::vorlen::app::status "$d; 2 taken"
	set d 2
    }
    set degree $d
    buildRows
    catch estimate
}

proc ::vorlen::fitpanel::showSource {} {
    variable shown
    lassign [sourceData] xs ys
    lassign $shown dx dy
    ::vorlen::vec::assign $dx $xs
    ::vorlen::vec::assign $dy $ys
    ShowRegion
}

proc ::vorlen::fitpanel::setRegion {lo hi} {
    variable region
    if {$lo > $hi} { lassign [list $hi $lo] lo hi }
    set region [list $lo $hi]
    ShowRegion
}

proc ::vorlen::fitpanel::ShowRegion {} {
    variable graph; variable region
    if {$graph eq ""} { return }
    lassign $region lo hi
    $graph marker configure region -coords [list $lo -Inf $hi -Inf $hi Inf $lo Inf]
}

proc ::vorlen::fitpanel::RegionPress {px} {
    variable dragFrom; variable graph
    set dragFrom [$graph axis invtransform x $px]
}

proc ::vorlen::fitpanel::RegionDrag {px} {
    variable dragFrom; variable graph
    if {$dragFrom eq ""} { return }
    setRegion $dragFrom [$graph axis invtransform x $px]
}

proc ::vorlen::fitpanel::estimate {} {
    variable region; variable model; variable degree; variable coef; variable err
    lassign [regionData {*}$region] xs ys
    set start [::vorlen::fit::estimate $model $xs $ys $degree]
    set i 0
    foreach a $start {
	set coef($i) [format %.6g $a]
	set err($i) ""
	incr i
    }
    return $start
}

# fit --
#
#	Starts the fit on the region and lets the event loop drive it: each
#	turn takes steps for at most sliceMs, shows the step count and the
#	chi-square, and yields.

proc ::vorlen::fitpanel::fit {} {
    variable region; variable model; variable coef; variable hold; variable done
    variable progress; variable summary
    lassign [regionData {*}$region] xs ys ss
    set n [llength [names]]
    set coeffs {}; set holds {}
    for {set i 0} {$i < $n} {incr i} {
	if {[catch {::vorlen::num::decimal $coef($i)} a opts]} {
	    set what [expr {[lindex [dict get $opts -errorcode] 2] eq "NOTFINITE" ? "a finite number" : "a number"}]
	    return -code error "the start value of [lindex [names] $i] is not $what: \"$coef($i)\""
	}
	lappend coeffs $a
	lappend holds [expr {$hold($i) ? 1 : 0}]
    }
    set done 0
    set summary ""
    ::vorlen::fit::start $model $xs $ys $ss $coeffs $holds
    set progress "step 0"
    after idle ::vorlen::fitpanel::Tick
}

proc ::vorlen::fitpanel::Tick {} {
    variable progress; variable sliceMs
    set until [expr {[clock milliseconds] + $sliceMs}]
    while {1} {
	set run [::vorlen::fit::step]
	if {[dict get $run status] ne "running" || [clock milliseconds] >= $until} {
	    break
	}
    }
    set progress [format "step %d  chisq %s" [dict get $run steps] \
		      [::vorlen::fit::Number [dict get $run chisq] %.6g]]
    if {[dict get $run status] eq "running"} {
	after 1 ::vorlen::fitpanel::Tick
    } else {
	Finish
    }
}

# Shows the result. Its coefficients go into the rows only when these
# still belong to the model fitted (the model may change during a fit);
# the result keeps its own model and names for the report.
proc ::vorlen::fitpanel::Finish {} {
    variable result; variable coef; variable err; variable summary; variable done
    variable progress
    try {
	set result [::vorlen::fit::finish]
	set status [dict get $result status]
	set failure [::vorlen::fit::failure $status]
	set number ::vorlen::fit::Number
	if {$status eq "singular"} {
	    set summary "The fit stopped: the matrix was singular (step answered -1).\nHold a coefficient (for example the slope) and fit again."
	    set progress "singular matrix"
	    ::vorlen::app::status "Fit failed: singular matrix; hold a coefficient"
	} elseif {$failure ne ""} {
	    set summary "The fit stopped: $failure."
	    set progress "chisq not a number"
	    ::vorlen::app::status "Fit failed: the chi-square is not a number"
	} else {
	    set own [expr {[dict get $result names] eq [names]}]
	    if {$own} {
		set i 0
		foreach a [dict get $result coefficients] e [dict get $result errors] {
		    set coef($i) [$number $a %.6g]
		    set err($i) "+- [$number $e %.3g]"
		    incr i
		}
	    }
	    set summary [format "chisq %s   chisq/ndf %s (ndf %d)   %s after %d steps" \
		[$number [dict get $result chisq] %.6g] [$number [dict get $result chisqPerDof] %.4g] \
		[dict get $result ndf] $status [dict get $result steps]]
	    if {!$own} {
		append summary "\nThe rows show another model; the [dict get $result model] fit gave:\n" \
		    [join [::vorlen::fit::coefficientLines $result] \n]
	    }
	    ::vorlen::app::status "Fit $status: chisq/ndf [$number [dict get $result chisqPerDof] %.4g]"
	}
    } on error {msg} {
	set progress "fit failed"
	::vorlen::app::status "Fit failed: $msg"
    } finally {
	set done 1
    }
}

proc ::vorlen::fitpanel::saveResults {file} {
    variable result
    if {![llength $result]} {
	return -code error "no fit result to save yet"
    }
    ::vorlen::files::save $file [list apply {{text f} {puts $f $text}} \
				    [::vorlen::fit::report $result]]
}
