# history.tcl --
#
#	Undo and redo in the window. The views announce their changes
#	(<<VorlenGates>>, <<SpecMarkers>>, <<VorlenCalPanel>>,
#	<<VorlenActivity>>, the fit panel's <<FitResult>>), and the window
#	calls calibrated once it set
#	the calibration; each is compared with the state last seen and, when
#	the state differs, recorded as one step holding the state before and
#	after. Replaying a step sets the state through the same paths as the
#	user's actions. The Edit menu and the window's title follow
#	<<VorlenUndo>>.

namespace eval ::vorlen::history {
    # the last state seen of each kind: gates, markers, fit, calibration,
    # calpanel, activity
    variable seen [dict create]
    # the spectrum views whose markers are followed, by their session
    # part's name (vorlen::workspace::views)
    variable views [dict create]
}

# init --
#
#	Registers the kinds' handlers and follows the views; called once the
#	window and its session providers are built.

proc ::vorlen::history::init {} {
    variable views
    set ns ::vorlen::history
    ::vorlen::undo::configure -window .
    ::vorlen::undo::handler gates ${ns}::SetGates
    ::vorlen::undo::handler markers ${ns}::SetMarkers
    ::vorlen::undo::handler fit ${ns}::SetFit
    ::vorlen::undo::handler calibration ${ns}::SetCalibration
    ::vorlen::undo::handler calpanel ${ns}::SetCalpanel
    ::vorlen::undo::handler activity ${ns}::SetActivity
    # the views record these themselves
    ::vorlen::undo::handler gatelist ::vorlen::gateview::gateList
    ::vorlen::undo::handler spectrum ${ns}::SetSpectrum ${ns}::SpectrumGone
    bind . <<VorlenGates>> +${ns}::GatesChanged
    bind . <<VorlenCalPanel>> +${ns}::CalpanelChanged
    bind . <<VorlenActivity>> +${ns}::ActivityChanged
    set views [::vorlen::workspace::views]
    dict for {name view} $views {
	bind $view <<SpecMarkers>> [list +${ns}::MarkersChanged $name %d]
    }
    bind [::vorlen::fitpanel::widget] <<FitResult>> ${ns}::FitChanged
    bind . <<VorlenUndo>> ${ns}::Show
    reset
}

# reset --
#
#	Takes the present state as the one seen, with an empty history
#	(after a session is opened, or the samples at start).

proc ::vorlen::history::reset {} {
    variable seen
    set seen [dict create gates [Gates] markers [Markers] fit [Fit] \
		  calibration [Calibration] calpanel [Calpanel] activity [Activity]]
    ::vorlen::undo::clear
    ::vorlen::undo::markSaved
    Show
}

# The gates without the one shown: selecting a gate is not a change.
proc ::vorlen::history::Gates {} {
    dict remove [::vorlen::workspace::collectGates] current
}

# Every followed view's markers, by the view's name: a step gives back
# those of the view changed, the others being as they were.
proc ::vorlen::history::Markers {} {
    variable views
    set d [dict create]
    dict for {name view} $views {
	if {[winfo exists $view]} {
	    dict set d $name [::vorlen::specview::markers $view get]
	}
    }
    return $d
}

# The panel's whole result: a step gives it back as it was, table and all.
proc ::vorlen::history::Fit {} {
    return [::vorlen::fitpanel::result]
}

proc ::vorlen::history::Calibration {} {
    concat [::vorlen::calib::scale] [list $::vorlen::calib::xunit]
}

# Records a change of kind from the state seen to now, labelled by
# labelCmd (called with the old and the new state).
proc ::vorlen::history::Changed {kind now labelCmd} {
    variable seen
    set old [dict get $seen $kind]
    if {$old eq $now} {
	return
    }
    dict set seen $kind $now
    if {[::vorlen::undo::replaying]} {
	return
    }
    ::vorlen::undo::record $kind [{*}$labelCmd $old $now] $old $now
}

proc ::vorlen::history::GatesChanged {} {
    Changed gates [Gates] ::vorlen::history::GateLabel
}

# What changed between two gate states, in the user's words.
proc ::vorlen::history::GateLabel {old new} {
    set names {}
    foreach state [list $old $new] {
	set n {}
	foreach part {polygons cuts} {
	    if {[dict exists $state $part]} {
		lappend n {*}[dict keys [dict get $state $part]]
	    }
	}
	lappend names $n
    }
    lassign $names before after
    set added {}; set removed {}
    foreach g $after { if {$g ni $before} { lappend added $g } }
    foreach g $before { if {$g ni $after} { lappend removed $g } }
    if {[llength $added] == 1 && ![llength $removed]} {
	return "new gate $added"
    } elseif {[llength $removed] == 1 && ![llength $added]} {
	return "delete gate $removed"
    } elseif {[llength $added] || [llength $removed]} {
	return "gates"
    }
    foreach g $after {
	foreach part {polygons cuts} {
	    if {[dict exists $old $part $g] && [dict get $old $part $g] ne [dict get $new $part $g]} {
		return [expr {$part eq "cuts" ? "windows of $g" : "background of $g"}]
	    }
	}
    }
    return "gates"
}

proc ::vorlen::history::SetGates {state} {
    variable seen
    set current [::vorlen::gateview::current]
    ::vorlen::workspace::setGates [dict merge $state [dict create current $current]]
    dict set seen gates [Gates]
}

proc ::vorlen::history::MarkersChanged {name kind} {
    Changed markers [Markers] [list apply {{name kind old new} {
	set what [dict get {region "fit region" background "background regions"
	    peaks "peak markers"} $kind]
	expr {$name eq "gated" ? "$what of the gated spectrum" : $what}
    }} $name $kind]
}

proc ::vorlen::history::SetMarkers {state} {
    variable seen; variable views
    dict for {name marks} $state {
	if {[dict exists $views $name] && [winfo exists [dict get $views $name]]} {
	    dict for {kind value} $marks {
		::vorlen::specview::markers [dict get $views $name] set $kind $value
	    }
	}
    }
    dict set seen markers [Markers]
}

# A fit ended, or a result was set: its result is a change.
proc ::vorlen::history::FitChanged {} {
    Changed fit [Fit] [list apply {{old new} { return "fit" }}]
}

proc ::vorlen::history::SetFit {result} {
    variable seen
    ::vorlen::fitpanel::setResult $result
    dict set seen fit [Fit]
}

# calibrated --
#
#	Called once the calibration was set: records the change.

proc ::vorlen::history::calibrated {} {
    Changed calibration [Calibration] [list apply {{old new} { return "calibration" }}]
}

proc ::vorlen::history::SetCalibration {scale} {
    variable seen
    lassign $scale xl yl xi yi unit
    ::vorlen::app::setCalibration $xl $xi $yl $yi $unit
    dict set seen calibration [Calibration]
}

# The Calibrate tab's work; its settings (degrees, Apply boxes, the
# certified source's fields, whether the width is taken) are not changes
# of it.
proc ::vorlen::history::Calpanel {} {
    dict remove [::vorlen::calpanel::state] degree effdegree to source usewidth
}

proc ::vorlen::history::CalpanelChanged {} {
    Changed calpanel [Calpanel] ::vorlen::history::CalpanelLabel
}

# What changed in the Calibrate tab, in the user's words.
proc ::vorlen::history::CalpanelLabel {old new} {
    foreach {key label} {peaks "calibration peaks" energy "energy calibration"
	efficiency "efficiency calibration" width "width calibration"
	applied "calibration of the 1D spectrum" unit "calibration unit"} {
	if {[dict get $old $key] ne [dict get $new $key]} {
	    return $label
	}
    }
    return "Calibrate tab"
}

proc ::vorlen::history::SetCalpanel {state} {
    variable seen
    ::vorlen::calpanel::state $state
    dict set seen calpanel [Calpanel]
}

# The Activity page's result with the fields it was computed from: a
# step is a Compute, which announces it; the fields alone are no change.
proc ::vorlen::history::Activity {} {
    return [::vorlen::activitypage::state]
}

proc ::vorlen::history::ActivityChanged {} {
    Changed activity [Activity] [list apply {{old new} { return "activities" }}]
}

proc ::vorlen::history::SetActivity {state} {
    variable seen
    ::vorlen::activitypage::state $state
    dict set seen activity [Activity]
}

# The spectrum shown in the fit panel, one of the open spectra ("" none).
proc ::vorlen::history::SetSpectrum {id} {
    ::vorlen::spectrumlist::choose $id
}

proc ::vorlen::history::SpectrumGone {id} {
    if {$id ne "" && $id ni [::vorlen::spectrumlist::ids]} {
	return "the spectrum was removed from the list"
    }
    return ""
}

# ---- the menu ------------------------------------------------------

proc ::vorlen::history::undo {} {
    Step undo
}

proc ::vorlen::history::redo {} {
    Step redo
}

proc ::vorlen::history::Step {verb} {
    set label [dict get [::vorlen::undo::state] $verb]
    if {$label eq ""} {
	::vorlen::feedback::status "Nothing to [string totitle $verb 0 0]"
	return
    }
    if {[::vorlen::feedback::guard [string totitle $verb] [list ::vorlen::undo::$verb]]} {
	::vorlen::feedback::status "[string totitle $verb]: $label"
    }
}

# The Edit menu's entries name what they would do; the title marks
# unsaved work.
proc ::vorlen::history::Show {} {
    set s [::vorlen::undo::state]
    if {[winfo exists .menu.edit]} {
	foreach verb {undo redo} index {0 1} {
	    set label [dict get $s $verb]
	    set blocked [::vorlen::undo::blocked $verb]
	    set text [expr {$label eq "" ? [string totitle $verb] : "[string totitle $verb] $label"}]
	    if {$blocked ne ""} {
		append text " (not possible: $blocked)"
	    }
	    .menu.edit entryconfigure $index -label $text \
		-state [expr {$label eq "" || $blocked ne "" ? "disabled" : "normal"}]
	}
    }
    set session [::vorlen::workspace::sessionFile]
    set name [expr {$session eq "" ? "" : " - [file tail $session]"}]
    wm title . "Vorlen$name[expr {[dict get $s dirty] ? { *} : {}}]"
}
