# walkthrough.tcl --
#
#	The README's first analysis done in the window as a user does it:
#	the bundled Eu-152 spectrum opened with its file's calibration, its
#	peaks found, the 1085.8/1089.7 keV doublet fitted, the energy
#	calibration from the known lines applied, and the cascade matrix
#	gated on its 160 line with background, the gated doublet fitted.
#	Each step goes through the views' APIs, their buttons and gestures
#	generated as events (drags, keys over the plot), and ends with a
#	picture of the window, so the README's pictures show what its words
#	say. ./run.sh --snapshot makes them beside its own picture.
#
#	::vorlen::walkthrough::pictures dir ?-each cmd?
#	    Does the steps, from the window as it starts on the samples, and
#	    writes dir/walkthrough-NAME.png for NAME in
#	    ::vorlen::walkthrough::steps: the window, or for the gate the
#	    Gates tab beside the Fit tab. After each picture cmd is called
#	    as "cmd NAME file" (to look at the step's state). Returns a dict
#	    NAME -> file. A step whose result is not there (a fit that did
#	    not converge, no peaks) raises {VORLEN WALKTHROUGH NAME} and
#	    writes no more.
#	::vorlen::walkthrough::steps
#	    The steps' names, in order.
#	::vorlen::walkthrough::known
#	    The known energies assigned, {energy error} each, in keV.

namespace eval ::vorlen::walkthrough {
    variable samples [file join [file dirname [file dirname [file normalize [info script]]]] samples]
    variable steps {open peaks doublet calibrated gate}
    # the Eu-152 lines the README assigns, all but the weak 1089.7 keV
    variable known {
	121.7817 0.0003  244.6974 0.0008  344.2785 0.0012  411.1165 0.0012
	778.9045 0.0024  867.380 0.003    964.057 0.005    1085.837 0.010
	1112.076 0.003   1212.948 0.011   1299.142 0.008   1408.013 0.003
    }
    # a peak found is a known line's when the file's calibration puts it
    # this near (keV): the file's energies are 0.1 to 0.4 keV low, the
    # nearest other line, 1089.7 beside 1085.8, is 3.9 away
    variable matchKeV 1.5
    # the step being done, which a failure names
    variable current ""
}

proc ::vorlen::walkthrough::steps {} {
    variable steps
    return $steps
}

proc ::vorlen::walkthrough::known {} {
    variable known
    return [lmap {e de} $known {list $e $de}]
}

# pictures dir --
#	Every step in turn, each followed by its picture.

proc ::vorlen::walkthrough::pictures {dir args} {
    variable steps; variable bindingErrors {}; variable current
    set each ""
    foreach {key value} $args {
	if {$key ne "-each" || [llength $args] != 2} {
	    return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::walkthrough::pictures dir ?-each cmd?"
	}
	set each $value
    }
    set files [dict create]
    # An error in a binding the events run would open Tk's dialog and
    # wait for a click; it fails the step instead.
    set handler [interp bgerror {}]
    interp bgerror {} ::vorlen::walkthrough::BindingError
    try {
	set current start
	Fresh
	foreach step $steps {
	    set current $step
	    set file [file join $dir walkthrough-$step.png]
	    set parts [Step[string totitle $step]]
	    Settle
	    if {[llength $parts]} {
		Beside $file $parts
	    } else {
		::vorlen::app::writePicture $file
	    }
	    dict set files $step $file
	    if {$each ne ""} {
		uplevel #0 [list {*}$each $step $file]
	    }
	}
    } finally {
	interp bgerror {} $handler
    }
    return $files
}

proc ::vorlen::walkthrough::BindingError {msg opts} {
    variable bindingErrors
    lappend bindingErrors $msg
}

# The events' work done; an error a binding raised is the step's.
proc ::vorlen::walkthrough::Settle {} {
    variable bindingErrors
    update
    if {[llength $bindingErrors]} {
	set text [join $bindingErrors "; "]
	set bindingErrors {}
	Fail "in a binding: $text"
    }
}

# Fresh --
#	The window as it starts on the samples, whatever was done in it
#	before: the sample files read again, no gate but the samples', the
#	1D spectrum fitted, and the Multiplet page's settings as they come
#	(the README keeps them).

proc ::vorlen::walkthrough::Fresh {} {
    foreach name [::vorlen::gate::names] {
	::vorlen::gate::remove $name
    }
    ::vorlen::gateview::select ""
    ::vorlen::app::loadSamples
    ::vorlen::app::gatesChanged
    ::vorlen::fitpanel::dataSource spectrum
    ::vorlen::fitpanel::multipletSettings {bgdegree 1 shape gaussian width free weights auto}
    ::vorlen::history::reset
    Settle
}

# Beside file parts --
#
#	One picture of several states of the right side: each part is
#	{tab} (a page of .right), shown in turn and put left to right.

proc ::vorlen::walkthrough::Beside {file parts} {
    set gap 8
    set snaps {}
    try {
	foreach tab $parts {
	    .right select $tab
	    update
	    set img [image create photo]
	    lappend snaps $img
	    blt::winop snap .right $img
	}
	set width [expr {$gap * ([llength $snaps] - 1)}]
	set height 0
	foreach img $snaps {
	    incr width [image width $img]
	    set height [expr {max($height, [image height $img])}]
	}
	set all [image create photo -width $width -height $height]
	lappend snaps $all
	$all put [ttk::style lookup . -background] -to 0 0 $width $height
	set x 0
	foreach img [lrange $snaps 0 end-1] {
	    $all copy $img -to $x 0
	    incr x [expr {[image width $img] + $gap}]
	}
	::vorlen::files::saveBytes $file [$all data -format png]
    } finally {
	image delete {*}$snaps
    }
}

# ---- gestures --------------------------------------------------------

# The pixel column of x and a row in the lower part of the plot area
# (below the legend, which a press would take along) of a view's graph.
proc ::vorlen::walkthrough::Px {g x} {
    return [expr {round([$g axis transform x $x])}]
}

proc ::vorlen::walkthrough::Py {g} {
    return [expr {round([$g extents topmargin] + 0.85 * [$g extents plotheight])}]
}

# A drag of the first button on graph g from x0 to x1, level (a zoom of
# x alone), with the modifiers mod (Control, Control-Shift) held.
proc ::vorlen::walkthrough::Drag {g x0 x1 {mod ""}} {
    set m [expr {$mod eq "" ? "" : "$mod-"}]
    set y [Py $g]
    set p0 [Px $g $x0]
    set p1 [Px $g $x1]
    event generate $g <${m}ButtonPress-1> -x $p0 -y $y
    foreach f {0.25 0.5 0.75 1.0} {
	event generate $g <${m}B1-Motion> -x [expr {round($p0 + $f * ($p1 - $p0))}] -y $y
    }
    event generate $g <${m}ButtonRelease-1> -x $p1 -y $y
    Settle
}

# Keys pressed with the pointer over the plot at x, one after the other.
proc ::vorlen::walkthrough::Keys {g args} {
    focus -force $g
    update
    foreach {keysym x} $args {
	event generate $g <KeyPress-$keysym> -x [Px $g $x] -y [Py $g]
	Settle
    }
}

proc ::vorlen::walkthrough::Fail {text} {
    variable current
    return -code error -errorcode [list VORLEN WALKTHROUGH $current] "walk-through, $current: $text"
}

# ---- the steps -------------------------------------------------------

# A sample opened as Ctrl+O does, its file's calibration accepted.
proc ::vorlen::walkthrough::Open {name} {
    variable samples
    ::vorlen::app::offerCalibrations yes
    try {
	::vorlen::app::loadFile [file join $samples $name]
    } finally {
	::vorlen::app::offerCalibrations 1
    }
}

# 1. The spectrum opened (as Ctrl+O does) with its file's calibration
# accepted, in the Fit tab, the log scale on by its key.
proc ::vorlen::walkthrough::StepOpen {} {
    Open eu152.dat
    .right select .right.fit
    ::vorlen::fitpanel::showPage multiplet
    update
    set view [::vorlen::fitpanel::view]
    if {![::vorlen::specview::logy $view]} {
	lassign [$view.g axis limits x] x0 x1
	Keys $view.g l [expr {($x0 + $x1) / 2.0}]
    }
    if {[::vorlen::fitpanel::xunit] eq "channel"} {
	Fail "the spectrum is not drawn in energy"
    }
    return {}
}

# 2. Find peaks on the Calibrate tab's Energy page.
proc ::vorlen::walkthrough::StepPeaks {} {
    .right select .right.cal
    .right.cal.nb select .right.cal.nb.energy
    update
    # the words the guarded buttons run: a failure is raised, not shown
    # in a dialog that would wait
    ::vorlen::calpanel::findPeaks
    update
    if {![llength [::vorlen::calpanel::peaks]]} {
	Fail "Find peaks found none"
    }
    return {}
}

# 3. In the Fit tab: a level drag zooms to 1070-1105 keV, r r sets the
# region, p p the two peaks, Fit on the Multiplet page with its settings
# as they come.
proc ::vorlen::walkthrough::StepDoublet {} {
    .right select .right.fit
    ::vorlen::fitpanel::showPage multiplet
    update
    set view [::vorlen::fitpanel::view]
    set g $view.g
    ::vorlen::specview::markers $view clear
    Drag $g 1070 1105
    Keys $g r 1078 r 1097 p 1085.8 p 1089.7
    [::vorlen::fitpanel::widget].act.fit invoke
    update
    set r [::vorlen::fitpanel::result]
    if {![llength $r] || [dict get $r status] ne "converged"} {
	Fail "the multiplet fit did not converge: [::vorlen::fitpanel::summary]"
    }
    return {}
}

# 4. Each known energy typed for its peak (selected in the table, the
# energy and its error typed, Return), degree 1, Calibrate, then Apply
# to the 1D spectrum.
proc ::vorlen::walkthrough::StepCalibrated {} {
    variable known; variable matchKeV
    set page .right.cal.nb.energy
    .right select .right.cal
    .right.cal.nb select $page
    update
    set t $page.peaks.t
    # the file's calibration, which the positions in channels are read in
    set c [::vorlen::fitpanel::axis]
    lassign [dict get $c coefficients] c0 c1
    set peaks [::vorlen::calpanel::peaks]
    foreach {e de} $known {
	set k -1
	set best $matchKeV
	foreach p $peaks {
	    incr k
	    set d [expr {abs($c0 + $c1 * [dict get $p position] - $e)}]
	    if {$d < $best} {
		set best $d
		set row $k
	    }
	}
	if {$best == $matchKeV} {
	    Fail "no peak found at $e keV"
	}
	$t selection set p$row
	update
	foreach entry [list $page.as.v $page.as.dv] value [list $e $de] {
	    $entry delete 0 end
	    $entry insert 0 $value
	}
	# what Return in the entry does
	::vorlen::calpanel::assignSelected energy
	update
    }
    $page.bar.d1 invoke
    ::vorlen::calpanel::calibrateEnergy
    if {![$page.ap.spec instate selected]} {
	$page.ap.spec invoke
    }
    ::vorlen::calpanel::apply
    return {}
}

# 6. The cascade matrix opened; on the Gates tab a cut on y, a drag
# zooming to 130-190, Ctrl+drag over channels 156 to 164 (a new gate),
# Ctrl+Shift+drag over 146-150 and 170-174 (its background); then in the
# Fit tab the gated spectrum on a linear scale, r r, p p, b b b b and
# Fit.
proc ::vorlen::walkthrough::StepGate {} {
    Open cascade2d.dat
    .right select .right.gates
    update
    set f .right.gates
    $f.cutbar.y invoke
    # the windows dragged next make a gate of their own
    $f.cutbar.new invoke
    $f.pages select $f.pages.gated
    update
    set g $f.cut.g
    Drag $g 130 190
    # a window takes the channels whose centres the drag covers
    Drag $g 155.6 164.4 Control
    set gate [::vorlen::gateview::current]
    if {$gate eq ""} {
	Fail "the drag made no gate window"
    }
    Drag $g 145.6 150.4 Control-Shift
    Drag $g 169.6 174.4 Control-Shift

    .right select .right.fit
    [::vorlen::fitpanel::widget].src.gated invoke
    ::vorlen::fitpanel::showPage multiplet
    update
    set view [::vorlen::fitpanel::view]
    set g $view.g
    ::vorlen::specview::markers $view clear
    # the log scale of step 1 off again: the subtracted spectrum goes
    # below 0
    if {[::vorlen::specview::logy $view]} {
	Keys $g l 100
    }
    Drag $g 70 135
    # edges half a channel beyond the channels 91-117, 82-90 and 118-126,
    # so that each region takes those whole, wherever the pixel falls
    Keys $g r 90.6 r 117.4 p 100 p 108 b 81.6 b 90.4 b 117.6 b 126.4
    [::vorlen::fitpanel::widget].act.fit invoke
    update
    set r [::vorlen::fitpanel::result]
    if {![llength $r] || [dict get $r status] ne "converged"} {
	Fail "the gated doublet's fit did not converge: [::vorlen::fitpanel::summary]"
    }
    # the windows shaded and the gated spectrum, beside its fit
    return {.right.gates .right.fit}
}
