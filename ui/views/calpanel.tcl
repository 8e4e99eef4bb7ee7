# calpanel.tcl --
#
#	The calibration panel: peaks (the fit panel's last multiplet, or
#	found and fitted here) in channels, known energies assigned to them,
#	an energy calibration of degree 1 or 2 with its residuals, applied to
#	the 1D spectrum and the map's axes; known relative intensities
#	assigned to the same lines, an efficiency calibration and the
#	efficiency-corrected intensities. Calibrations are saved and loaded
#	as text (::vorlen::calibration::save/load). The numbers are all the
#	analysis layer's (vorlen::calibrate, vorlen::energy, ...).
#
#	Its API, for the window and the other views:
#	  create w ?-mapcommand cmd?    the tab in a new frame w; Apply to the
#	                                map's axes calls cmd axis low inc
#	  energyTitle                   the title of a calibrated x axis
#	  peaks, setPeaks list, assign index what ?value error?, report
#	  takeFitPeaks, findPeaks       the peaks, from the fit panel's data
#	                                (From fit adds to those listed)
#	  matchLine energy              the line of the source chosen there
#	  calibrateEnergy, calibrateEfficiency, setCalibration cal,
#	  calibration kind, apply, applySpectrum cal, spectrumCalibration,
#	  spectrumLoaded, adoptFile coefficients
#	  state ?dict?, check dict      its work as plain data (sessions)
#	  saveCalibration kind file, loadCalibration file
#	It reads the fit panel through the fit panel's API, and announces
#	each change of its work with <<VorlenCalPanel>> on ".".

namespace eval ::vorlen::calpanel {
    # Peaks in channels: dicts of position dposition area darea and, once
    # assigned, energy denergy (known) and intensity dintensity.
    variable peaks {}
    variable energyCal {}
    variable efficiencyCal {}
    variable degree 1
    variable effDegree 2
    variable unit keV
    variable threshold 5
    # The calibration the 1D spectrum's x shows, {} while it shows the
    # channels kept in chVector.
    variable applied1D {}
    variable chVector ::vorlen::calpanel::ch1d
    # Where Apply puts the energy calibration.
    variable to
    array set to {spectrum 1 mapx 0 mapy 0}
    variable entry
    array set entry {energy "" denergy "" intensity "" dintensity ""}
    # the source whose lines an energy typed is matched to ("": none)
    variable source ""
    variable energySummary "No energy calibration."
    variable efficiencySummary "No efficiency calibration."
    variable mapNote "The map's axes are straight lines: a degree-2 calibration applies to the 1D spectrum and the reports only."
    variable w ""
    # what Apply calls to put a straight line on a map axis
    variable mapCommand ""
    # Peaks closer than this many FWHM are fitted together.
    variable groupFwhm 3.0
    variable maxPeaks 200
    variable spec {::vorlen::calpanel::sx ::vorlen::calpanel::sy ::vorlen::calpanel::ss}
    variable resVectors {::vorlen::calpanel::erx ::vorlen::calpanel::ery
	::vorlen::calpanel::frx ::vorlen::calpanel::fry}
}

# create w ?-mapcommand cmd? --
#
#	Builds the panel in the new frame w: an energy page and an
#	efficiency page. Apply puts a calibration on a map axis by calling
#	cmd axis low inc.

proc ::vorlen::calpanel::create {frame args} {
    variable w $frame
    variable resVectors; variable chVector; variable spec; variable mapCommand
    foreach {key value} $args {
	if {$key ne "-mapcommand"} {
	    return -code error -errorcode {VORLEN USAGE} "unknown option \"$key\": must be -mapcommand"
	}
	set mapCommand $value
    }
    foreach v [concat $resVectors $chVector $spec] {
	::vorlen::vec::ensure $v
    }
    ttk::frame $w
    ttk::notebook $w.nb
    $w.nb add [EnergyPage $w.nb.energy] -text Energy
    $w.nb add [EfficiencyPage $w.nb.eff] -text Efficiency
    pack $w.nb -fill both -expand 1
    # whoever sets the unit (the entry, a calibration file, a session)
    # relabels the tables and plots with it
    trace add variable ::vorlen::calpanel::unit write ::vorlen::calpanel::ShowUnit
    ShowUnit
    ShowPeaks
    return $w
}

# The title of a calibrated spectrum's x axis.
proc ::vorlen::calpanel::energyTitle {} {
    variable unit
    return "energy ($unit)"
}

proc ::vorlen::calpanel::ShowUnit {args} {
    variable w; variable unit
    if {$w eq "" || ![winfo exists $w.nb.energy.peaks.t]} {
	return
    }
    set e $w.nb.energy; set f $w.nb.eff
    foreach {id text} [list known "known energy ($unit)" energy "energy ($unit)" \
			   residual "residual ($unit)"] {
	$e.peaks.t heading $id -text $text
    }
    $e.res axis configure y -title "residual ($unit)"
    $f.lines.t heading energy -text "energy ($unit)"
    $f.res axis configure x -title "energy ($unit)"
    FitHeadings $e.peaks.t
    FitHeadings $f.lines.t
}

# Sizes each column of a table to its heading and cells, so that no
# heading or number is cut off (a unit can make a heading longer).
proc ::vorlen::calpanel::FitHeadings {t} {
    ::vorlen::tables::fit $t
}

proc ::vorlen::calpanel::EnergyPage {f} {
    variable resVectors
    ttk::frame $f
    ttk::frame $f.bar
    ttk::button $f.bar.from -text "From fit" \
	-command {::vorlen::feedback::guard "Peaks from fit" ::vorlen::calpanel::takeFitPeaks}
    ttk::button $f.bar.find -text "Find peaks" \
	-command {::vorlen::feedback::guard "Find peaks" ::vorlen::calpanel::findPeaks}
    ttk::label $f.bar.dl -text degree
    ttk::radiobutton $f.bar.d1 -text 1 -value 1 -variable ::vorlen::calpanel::degree
    ttk::radiobutton $f.bar.d2 -text 2 -value 2 -variable ::vorlen::calpanel::degree
    ttk::button $f.bar.cal -text Calibrate \
	-command {::vorlen::feedback::guard Calibration ::vorlen::calpanel::calibrateEnergy}
    # an energy typed near a line of the source chosen is that line's
    ttk::label $f.bar.sl -text "lines of"
    ttk::combobox $f.bar.src -state readonly -width 9 -textvariable ::vorlen::calpanel::source \
	-values [concat [list ""] [::vorlen::nuclides]]
    pack $f.bar.from $f.bar.find $f.bar.dl $f.bar.d1 $f.bar.d2 $f.bar.cal $f.bar.sl $f.bar.src \
	-side left -padx 2
    pack $f.bar -fill x
    Table $f.peaks {position "channel" known "known energy" energy "energy" residual "residual"}
    pack $f.peaks -fill both -expand 1
    # the peak selected in the spectrum, so an energy is assigned to what
    # is seen
    ::vorlen::specview::create $f.spec -width 440 -height 130 -residualheight 0 -xtitle channel \
	-ytitle "" -legend 0
    pack $f.spec -fill x
    AssignRow $f.as "Known energy" energy
    ttk::entry $f.as.unit -width 5 -textvariable ::vorlen::calpanel::unit
    pack $f.as.unit -side left -padx 2 -before $f.as.set
    # a unit typed is one change once it is entered, not one a letter
    foreach seq {<Return> <FocusOut>} {
	bind $f.as.unit $seq ::vorlen::calpanel::ShowPeaks
    }
    lassign $resVectors ex ey
    Residuals $f.res $ex $ey channel residual
    pack $f.res -fill x
    ttk::label $f.sum -textvariable ::vorlen::calpanel::energySummary -justify left -wraplength 440
    pack $f.sum -fill x
    ttk::frame $f.ap
    ttk::label $f.ap.l -text "Apply to"
    ttk::checkbutton $f.ap.spec -text "1D spectrum" -variable ::vorlen::calpanel::to(spectrum)
    ttk::checkbutton $f.ap.x -text "map x" -variable ::vorlen::calpanel::to(mapx)
    ttk::checkbutton $f.ap.y -text "map y" -variable ::vorlen::calpanel::to(mapy)
    ttk::button $f.ap.apply -text Apply -command {::vorlen::feedback::guard Calibration ::vorlen::calpanel::apply}
    pack $f.ap.l $f.ap.spec $f.ap.x $f.ap.y $f.ap.apply -side left -padx 2
    pack $f.ap -fill x
    FileRow $f.file energy
    ttk::label $f.note -textvariable ::vorlen::calpanel::mapNote -font TkSmallCaptionFont \
	-wraplength 440 -justify left
    pack $f.note -fill x
    return $f
}

proc ::vorlen::calpanel::EfficiencyPage {f} {
    variable resVectors
    ttk::frame $f
    ttk::frame $f.bar
    ttk::label $f.bar.dl -text "ln \u03b5 = \u03a3 a\u1d62 (ln E)\u2071, degree"
    ttk::spinbox $f.bar.deg -from 1 -to 5 -width 3 -textvariable ::vorlen::calpanel::effDegree
    ttk::button $f.bar.fit -text "Fit efficiency" \
	-command {::vorlen::feedback::guard Efficiency ::vorlen::calpanel::calibrateEfficiency}
    pack $f.bar.dl $f.bar.deg $f.bar.fit -side left -padx 2
    pack $f.bar -fill x
    Table $f.lines {energy energy area area intensity "intensity" efficiency "\u03b5" corrected "corrected"}
    pack $f.lines -fill both -expand 1
    AssignRow $f.as "Relative intensity" intensity
    lassign $resVectors - - fx fy
    Residuals $f.res $fx $fy energy residual
    pack $f.res -fill x
    ttk::label $f.sum -textvariable ::vorlen::calpanel::efficiencySummary -justify left -wraplength 440
    pack $f.sum -fill x
    FileRow $f.file efficiency
    return $f
}

# The entries of a known value (what: energy or intensity) and its error
# with Assign; Return in either assigns.
proc ::vorlen::calpanel::AssignRow {f label what} {
    ttk::frame $f
    ttk::label $f.l -text $label
    ttk::entry $f.v -width 10 -textvariable ::vorlen::calpanel::entry($what)
    ttk::label $f.pm -text \u00b1
    ttk::entry $f.dv -width 7 -textvariable ::vorlen::calpanel::entry(d$what)
    ttk::button $f.set -text Assign \
	-command [list ::vorlen::feedback::guard Assign [list ::vorlen::calpanel::assignSelected $what]]
    foreach e {v dv} {
	bind $f.$e <Return> [list $f.set invoke]
    }
    pack $f.l $f.v $f.pm $f.dv $f.set -side left -padx 2
    pack $f -fill x
}

# Save (the page's calibration) and Load (either kind, as the file says).
proc ::vorlen::calpanel::FileRow {f kind} {
    ttk::frame $f
    ttk::button $f.save -text Save... -command [list ::vorlen::calpanel::saveDialog $kind]
    ttk::button $f.load -text Load... -command ::vorlen::calpanel::loadDialog
    pack $f.save $f.load -side left -padx 2
    pack $f -fill x
}

# A table of peaks with a scroll bar: columns are {id heading ...}.
proc ::vorlen::calpanel::Table {f columns} {
    ttk::frame $f
    set ids [dict keys $columns]
    ttk::treeview $f.t -columns $ids -show headings -height 4 -selectmode browse \
	-yscrollcommand [list $f.s set] -xscrollcommand [list $f.x set]
    foreach {id heading} $columns {
	$f.t heading $id -text $heading
	$f.t column $id -anchor e
    }
    FitHeadings $f.t
    # columns as wide as their numbers: a narrow tab scrolls them
    ttk::scrollbar $f.s -orient vertical -command [list $f.t yview]
    ttk::scrollbar $f.x -orient horizontal -command [list $f.t xview]
    pack $f.s -side right -fill y
    pack $f.x -side bottom -fill x
    pack $f.t -side left -fill both -expand 1
    bind $f.t <<TreeviewSelect>> [list ::vorlen::calpanel::Selected $f.t]
}

proc ::vorlen::calpanel::Residuals {g xv yv xtitle ytitle} {
    blt::graph $g -height 150 -width 440 -plotbackground white
    $g element create res -xdata $xv -ydata $yv -symbol circle -pixels 3 -linewidth 0 -color red
    $g marker create line -name zero -coords {-Inf 0 Inf 0} -outline grey50 -dashes {4 2}
    $g legend configure -hide 1
    $g axis configure x -title $xtitle
    $g axis configure y -title $ytitle
}

# ---- peaks -----------------------------------------------------------

# The fit panel's spectrum as {xs ys ss} in channels: a 1D spectrum
# shown calibrated is taken on the channels it was read with.
proc ::vorlen::calpanel::SourceChannels {} {
    variable applied1D; variable chVector
    lassign [::vorlen::fitpanel::sourceData] xs ys ss
    if {[FitSource] eq "spectrum" && [llength $applied1D]} {
	set xs [::vorlen::vec::values $chVector]
    }
    return [list $xs $ys $ss]
}

# The source the fit panel fits.
proc ::vorlen::calpanel::FitSource {} {
    return [::vorlen::fitpanel::dataSource]
}

# fitResult --
#
#	The fit panel's last multiplet fit (the dict vorlen::fitpeaks
#	returned, with the panel's additions), or {} when it has none.

proc ::vorlen::calpanel::fitResult {} {
    set r [::vorlen::fitpanel::result]
    if {[catch {dict exists $r peaks} has] || !$has} {
	return {}
    }
    return $r
}

# The peaks of a fitpeaks result in the panel's form, positions in the
# x the fit was made in.
proc ::vorlen::calpanel::PeaksOf {fit} {
    set out {}
    foreach p [dict get $fit peaks] {
	set q {}
	foreach key {position dposition area darea} {
	    dict set q $key [dict get $p $key]
	}
	lappend out $q
    }
    return $out
}

# takeFitPeaks --
#
#	Adds the peaks of the fit panel's last multiplet fit, in channels
#	(taken back through the calibration of the x the fit was made on): a
#	peak already listed within a tenth of the new one's FWHM is updated,
#	keeping its known energy and intensity; the others are added.
#
# Results:
#	The number of peaks taken.

proc ::vorlen::calpanel::takeFitPeaks {} {
    set fit [fitResult]
    if {![llength $fit]} {
	return -code error -errorcode {VORLEN MISSING FIT} "the fit panel has no multiplet fit: fit the peaks there first (or use Find peaks)"
    }
    set status [dict get $fit status]
    if {$status ne "converged"} {
	return -code error -errorcode {VORLEN MISSING FIT} "the fit panel's last fit did not converge ($status): its peaks are not taken"
    }
    lassign [AddPeaks [ChannelPeaks $fit]] added updated
    set words {}
    if {$added} {
	lappend words "$added added"
    }
    if {$updated} {
	lappend words "$updated updated"
    }
    ::vorlen::feedback::status "Peaks from the fit: [join $words {, }]"
    return [expr {$added + $updated}]
}

# The peaks of a multiplet fit in channels, with their FWHM: through the
# calibration of the x the fit was made on (the fit says which), or that
# of the data shown for a fit that does not say.
proc ::vorlen::calpanel::ChannelPeaks {fit} {
    variable applied1D
    set c {}
    if {[dict exists $fit axis coefficients]} {
	set c [dict get $fit axis coefficients]
    } elseif {[FitSource] eq "spectrum"} {
	if {[llength $applied1D]} {
	    set c [dict get $applied1D coefficients]
	}
    } else {
	set axis [lindex [::vorlen::gateview::spectrum [FitSource]] 0]
	set c [list [set ::vorlen::calib::${axis}low] [set ::vorlen::calib::${axis}inc]]
    }
    set cal [expr {[llength $c] ? [::vorlen::calibration::fromPolynomial $c] : {}}]
    set out {}
    foreach p [PeaksOf $fit] q [dict get $fit peaks] {
	set fwhm [expr {[dict exists $q fwhm] && [::vorlen::num::isFinite [dict get $q fwhm]] ? [dict get $q fwhm] : 0}]
	if {[llength $cal]} {
	    lassign [::vorlen::channel $cal [dict get $p position] [dict get $p dposition]] ch dch
	    set slope [lindex [::vorlen::calibration::evaluate $c $ch] 1]
	    set p [dict merge $p [dict create position $ch dposition $dch]]
	    set fwhm [expr {$fwhm / abs($slope)}]
	}
	lappend out [list $p $fwhm]
    }
    return $out
}

# AddPeaks list --
#
#	Adds peaks {peak fwhm} (in channels) to the list: one within a tenth
#	of its FWHM of a listed peak updates that peak (its position and
#	area; its known values stay), the others are added.
#
# Results:
#	{added updated}

proc ::vorlen::calpanel::AddPeaks {list} {
    variable peaks
    set all $peaks
    set added 0
    set updated 0
    foreach item $list {
	lassign $item p fwhm
	set near [expr {0.1 * $fwhm}]
	set best -1
	set k 0
	foreach old $all {
	    set d [expr {abs([dict get $old position] - [dict get $p position])}]
	    if {$d <= $near && ($best < 0 || $d < $bestD)} {
		set best $k
		set bestD $d
	    }
	    incr k
	}
	if {$best >= 0} {
	    lset all $best [dict merge [lindex $all $best] $p]
	    incr updated
	} else {
	    lappend all $p
	    incr added
	}
    }
    setPeaks $all
    return [list $added $updated]
}

# findPeaks --
#
#	Searches the fit panel's spectrum for peaks and fits them, peaks
#	nearer than groupFwhm FWHM together, each group over groupFwhm FWHM
#	beyond its outer peaks. Groups that do not converge are left out
#	and counted in the status line.

proc ::vorlen::calpanel::findPeaks {} {
    variable spec; variable threshold; variable groupFwhm; variable maxPeaks
    lassign [SourceChannels] xs ys ss
    if {[llength $xs] < 8} {
	return -code error -errorcode {VORLEN MISSING SPECTRUM} "the fit panel shows no spectrum to search"
    }
    foreach v $spec values [list $xs $ys $ss] {
	::vorlen::vec::assign $v $values
    }
    set search [::vorlen::peaksearch $spec -threshold $threshold]
    set found [lrange [dict get $search positions] 0 [expr {$maxPeaks - 1}]]
    set fwhm [dict get $search fwhm]
    set reach [expr {$groupFwhm * $fwhm}]
    set groups {}
    set group {}
    foreach p $found {
	if {[llength $group] && $p - [lindex $group end] > $reach} {
	    lappend groups $group
	    set group {}
	}
	lappend group $p
    }
    if {[llength $group]} {
	lappend groups $group
    }
    set lo [lindex $xs 0]
    set hi [lindex $xs end]
    set new {}
    set failed 0
    foreach group $groups {
	set region [list [expr {max($lo, [lindex $group 0] - $reach)}] \
			[expr {min($hi, [lindex $group end] + $reach)}]]
	if {[catch {::vorlen::fitpeaks $spec -region $region -peaks $group -weights poisson} fit]
		|| [dict get $fit status] ne "converged"} {
	    incr failed [llength $group]
	    continue
	}
	lappend new {*}[PeaksOf $fit]
    }
    setPeaks [Merge $new]
    set text "[llength $new] peaks fitted"
    if {$failed} {
	append text ", $failed left out (their fits did not converge)"
    }
    ::vorlen::feedback::status "Calibration: $text"
    return [llength $new]
}

# The new peaks, each with the known energy and intensity of an old peak
# at the same place.
proc ::vorlen::calpanel::Merge {new} {
    variable peaks
    set out {}
    foreach p $new {
	set c [dict get $p position]
	set near [expr {max(0.1, 3 * [dict get $p dposition])}]
	foreach old $peaks {
	    if {abs([dict get $old position] - $c) <= $near} {
		foreach key {energy denergy intensity dintensity} {
		    if {[dict exists $old $key]} {
			dict set p $key [dict get $old $key]
		    }
		}
		break
	    }
	}
	lappend out $p
    }
    return $out
}

# setPeaks list --
#
#	Replaces the peaks (dicts of position dposition area darea and
#	optionally energy denergy intensity dintensity, positions in
#	channels, every value a decimal number).

proc ::vorlen::calpanel::setPeaks {list} {
    variable peaks
    set checked {}
    foreach p $list {
	set q {}
	foreach key {position dposition area darea} {
	    dict set q $key [::vorlen::analysis::decimal [dict get $p $key] $key]
	}
	foreach key {energy denergy intensity dintensity} {
	    if {[dict exists $p $key]} {
		dict set q $key [::vorlen::analysis::decimal [dict get $p $key] $key]
	    }
	}
	lappend checked $q
    }
    set peaks [lsort -real -command ::vorlen::calpanel::ByPosition $checked]
    ShowPeaks
}

proc ::vorlen::calpanel::ByPosition {a b} {
    return [expr {[dict get $a position] < [dict get $b position] ? -1 :
		  [dict get $a position] > [dict get $b position]}]
}

proc ::vorlen::calpanel::peaks {} {
    variable peaks
    return $peaks
}

# assign index what ?value error? --
#
#	Assigns the known energy (what energy) or relative intensity (what
#	intensity) with its error to peak index; "clear" as value removes it.

proc ::vorlen::calpanel::assign {index what {value ""} {error ""}} {
    variable peaks
    if {![string is entier -strict $index] || $index < 0 || $index >= [llength $peaks]} {
	return -code error -errorcode {VORLEN USAGE} "no peak $index"
    }
    set p [lindex $peaks $index]
    set keys [dict get {energy {energy denergy} intensity {intensity dintensity}} $what]
    if {$value eq "clear"} {
	set p [dict remove $p {*}$keys]
    } else {
	set v [::vorlen::analysis::decimal $value "the known $what"]
	set e [::vorlen::analysis::decimal $error "its error"]
	if {$e < 0 || ($what eq "intensity" && ($v <= 0 || $e == 0))} {
	    return -code error -errorcode {VORLEN CALIBRATION POINT} [expr {$what eq "intensity"
		? "an intensity must be positive with an error above 0"
		: "an energy's error must not be negative"}]
	}
	dict set p [lindex $keys 0] $v
	dict set p [lindex $keys 1] $e
    }
    lset peaks $index $p
    ShowPeaks
}

# The Assign buttons: the entries' values to the peak selected in the
# page's table; an empty value removes what the peak had.
proc ::vorlen::calpanel::assignSelected {what} {
    variable w; variable entry; variable source; variable unit
    set t [expr {$what eq "energy" ? "$w.nb.energy.peaks.t" : "$w.nb.eff.lines.t"}]
    set item [lindex [$t selection] 0]
    if {$item eq ""} {
	return -code error -errorcode {VORLEN MISSING SELECTION} "select a peak in the table first"
    }
    set index [string range $item 1 end]
    set e [expr {$what eq "energy" ? "denergy" : "dintensity"}]
    if {[string trim $entry($what)] eq ""} {
	assign $index $what clear
    } elseif {$what eq "energy" && $source ne ""} {
	set line [matchLine $entry(energy)]
	if {[llength $line]} {
	    lassign $line v dv
	    assign $index energy $v $dv
	    ::vorlen::feedback::status "Peak [expr {$index + 1}]: the $source line at [PlusMinus $v $dv] $unit"
	} else {
	    assign $index energy $entry(energy) $entry(denergy)
	    ::vorlen::feedback::status "Peak [expr {$index + 1}]: no $source line near $entry(energy) $unit, the energy taken as typed"
	}
    } else {
	assign $index $what $entry($what) $entry($e)
    }
    # The next peak is selected, ready for the next line.
    set next [expr {min($index + 1, [llength [$t children {}]] - 1)}]
    $t selection set p$next
    $t see p$next
}

# matchLine energy --
#
#	The line of the source chosen nearest to energy (in the panel's
#	unit), when it lies within the line library's tolerance of it.
#
# Results:
#	{energy denergy} of the line in the panel's unit, or {} for none (no
#	source chosen, none near, or a unit other than eV, keV or MeV).

proc ::vorlen::calpanel::matchLine {energy} {
    variable source; variable unit
    if {$source eq "" || ![dict exists {eV 1 keV 1 MeV 1} $unit]} {
	return {}
    }
    set perKeV [dict get {eV 1000.0 keV 1.0 MeV 0.001} $unit]
    set e [expr {[::vorlen::analysis::decimal $energy "the known energy"] / $perKeV}]
    set best {}
    foreach line [::vorlen::lines $source] {
	set d [expr {abs([dict get $line energy] - $e)}]
	if {$d <= $::vorlen::nuclides::tolerance && (![llength $best] || $d < [lindex $best 0])} {
	    set best [list $d [dict get $line energy] [dict get $line denergy]]
	}
    }
    if {![llength $best]} {
	return {}
    }
    lassign $best - v dv
    return [list [expr {$v * $perKeV}] [expr {$dv * $perKeV}]]
}

# The selected peak's assigned values into the entries.
proc ::vorlen::calpanel::Selected {t} {
    variable peaks; variable entry
    set item [lindex [$t selection] 0]
    if {$item eq ""} {
	return
    }
    set p [lindex $peaks [string range $item 1 end]]
    foreach key {energy denergy intensity dintensity} {
	set entry($key) [expr {[dict exists $p $key] ? [dict get $p $key] : ""}]
    }
    ShowInSpectrum
}

# ShowInSpectrum --
#
#	The Energy page's strip: the fit panel's data in channels with the
#	peaks listed marked, about the peak selected.

proc ::vorlen::calpanel::ShowInSpectrum {} {
    variable w; variable peaks
    set v $w.nb.energy.spec
    if {![winfo exists $v]} {
	return
    }
    lassign [ChannelVectors] xv yv
    if {$xv eq "" || ![llength [info commands $xv]] || [$xv length] < 2} {
	::vorlen::specview::setData $v "" ""
	::vorlen::specview::markers $v clear
	::vorlen::specview::header $v "The fit panel shows no spectrum"
	return
    }
    ::vorlen::specview::setData $v $xv $yv
    ::vorlen::specview::markers $v set peaks [lmap p $peaks {dict get $p position}]
    set item [lindex [$w.nb.energy.peaks.t selection] 0]
    if {$item eq ""} {
	::vorlen::specview::header $v "The peaks in the fit panel's spectrum, in channels"
	return
    }
    set k [string range $item 1 end]
    set c [dict get [lindex $peaks $k] position]
    set reach [expr {max(20.0, 0.01 * abs([$xv index end] - [$xv index 0]))}]
    ::vorlen::specview::zoom $v to [expr {$c - $reach}] [expr {$c + $reach}]
    ::vorlen::specview::header $v "Peak [expr {$k + 1}] at channel [format %.2f $c]"
}

# The fit panel's data as vectors {x y}, x in channels.
proc ::vorlen::calpanel::ChannelVectors {} {
    variable applied1D; variable chVector
    if {[FitSource] eq "spectrum"} {
	lassign [::vorlen::fitpanel::spectrum] x y
	if {[llength $applied1D]} {
	    set x $chVector
	}
	return [list $x $y]
    }
    lrange [::vorlen::gateview::spectrum [FitSource]] 1 2
}

# ---- energy ----------------------------------------------------------

# calibrateEnergy --
#
#	Fits the energy calibration of the panel's degree through the
#	peaks with known energies.

proc ::vorlen::calpanel::calibrateEnergy {} {
    variable peaks; variable degree
    set points {}
    foreach p $peaks {
	if {[dict exists $p energy]} {
	    lappend points [list [dict get $p position] [dict get $p dposition] \
				[dict get $p energy] [dict get $p denergy]]
	}
    }
    return [Calibrate energy $points $degree "calibration" "peaks with known energies" \
		"choose lines further apart"]
}

# Calibrate kind points degree what items hint --
#
#	Fits the calibration through points, which must be more than the
#	degree, and makes it the panel's; the messages name what it is, the
#	items it needs and what to try when the fit fails.

proc ::vorlen::calpanel::Calibrate {kind points degree what items hint} {
    if {[llength $points] < $degree + 1} {
	return -code error -errorcode {VORLEN CALIBRATION POINT} "a degree-$degree $what needs at least [expr {$degree + 1}] $items; [llength $points] have one"
    }
    set cal [::vorlen::calibrate $kind $points -degree $degree]
    if {[dict get $cal status] ne "converged"} {
	return -code error -errorcode {VORLEN CALIBRATION FIT} "the $what fit is [dict get $cal status]: $hint"
    }
    setCalibration $cal
    return $cal
}

# setCalibration cal --
#
#	Makes cal the panel's energy or efficiency calibration, as its kind
#	says (shown, used in the tables); Apply puts an energy calibration
#	on the spectra.

proc ::vorlen::calpanel::setCalibration {cal} {
    set cal [::vorlen::calibration::check $cal]
    variable [dict get $cal kind]Cal $cal
    ShowPeaks
}

# calibration kind --
#
#	The panel's energy or efficiency calibration, {} when it has none.

proc ::vorlen::calpanel::calibration {kind} {
    variable energyCal; variable efficiencyCal
    return [set [dict get {energy energyCal efficiency efficiencyCal} $kind]]
}

# The energy of a peak {energy denergy}: calibrated when there is a
# calibration, else the known energy, else {}.
proc ::vorlen::calpanel::PeakEnergy {p} {
    variable energyCal
    if {[llength $energyCal]} {
	return [::vorlen::energy $energyCal [dict get $p position] [dict get $p dposition]]
    }
    if {[dict exists $p energy]} {
	return [list [dict get $p energy] [dict get $p denergy]]
    }
    return {}
}

# The polynomial with errors, chi-square and a note for the map.
proc ::vorlen::calpanel::Summary {cal symbol} {
    set c [dict get $cal coefficients]
    set terms {}
    set k 0
    foreach v $c row [dict get $cal covariance] {
	set e [expr {sqrt(max(0.0, [lindex $row $k]))}]
	lappend terms "${symbol}$k = [PlusMinus $v $e]"
	incr k
    }
    set text "[join $terms {   }]\n"
    set ndf [dict get $cal ndf]
    set chisq [dict get $cal chisq]
    append text [format "chisq %s  ndf %d" [::vorlen::num::show $chisq %.4g] $ndf]
    if {$ndf > 0} {
	append text [format "  chisq/ndf %.3g" [expr {$chisq / double($ndf)}]]
    }
    append text "  ([dict get $cal status])"
    return $text
}

# "value ± error", the error to two significant digits.
proc ::vorlen::calpanel::PlusMinus {value error} {
    if {![::vorlen::num::isFinite $error] || $error <= 0} {
	return "[::vorlen::num::show $value %.6g] \u00b1 [::vorlen::num::show $error %.2g]"
    }
    set exp [expr {int(floor(log10($error)))}]
    if {$exp < -6 || $exp > 6} {
	return [format "%.*e \u00b1 %.1e" [expr {max(1, int(floor(log10(abs($value) + 1e-300))) - $exp + 1)}] $value $error]
    }
    set places [expr {max(0, 1 - $exp)}]
    return [format "%.*f \u00b1 %.*f" $places $value $places $error]
}

# apply --
#
#	Puts the energy calibration on what the check boxes name: the 1D
#	spectrum's x (from its channels, so applying again replaces it) and
#	the map's x and y (straight lines only).

proc ::vorlen::calpanel::apply {} {
    variable energyCal; variable to; variable mapCommand
    if {![llength $energyCal]} {
	return -code error -errorcode {VORLEN MISSING CALIBRATION} "no energy calibration to apply: calibrate or load one first"
    }
    set map [expr {$to(mapx) || $to(mapy)}]
    set degree [expr {[llength [dict get $energyCal coefficients]] - 1}]
    if {$map && $degree > 1} {
	return -code error -errorcode {VORLEN CALIBRATION KIND} "the map's axes take a straight line only: this calibration is of degree $degree (untick map x and map y to apply it to the 1D spectrum)"
    }
    if {!$to(spectrum) && !$map} {
	return -code error -errorcode {VORLEN MISSING SELECTION} "tick what to apply the calibration to"
    }
    if {$map && $mapCommand eq ""} {
	return -code error -errorcode {VORLEN CALIBRATION NOMAP} "there is no map to calibrate"
    }
    set done {}
    # the spectrum and the map's axes calibrated are one change to undo
    ::vorlen::undo::group "apply calibration" {
	if {$to(spectrum)} {
	    applySpectrum $energyCal
	    lappend done "1D spectrum"
	}
	lassign [dict get $energyCal coefficients] c0 c1
	foreach axis {x y} {
	    if {$to(map$axis)} {
		uplevel #0 [list {*}$mapCommand $axis $c0 $c1]
		lappend done "map $axis"
	    }
	}
    }
    ::vorlen::feedback::status "Energy calibration applied to [join $done {, }]"
    return $done
}

# applySpectrum cal --
#
#	The 1D spectrum's x becomes the energies of its channels (cal {}
#	puts the channels back); the fit panel takes its markers along.

proc ::vorlen::calpanel::applySpectrum {cal} {
    ApplySpectrum $cal
    Announce
}

proc ::vorlen::calpanel::ApplySpectrum {cal} {
    variable applied1D; variable chVector
    set x [lindex [::vorlen::fitpanel::spectrum] 0]
    if {![llength [info commands $x]] || [$x length] == 0} {
	return -code error -errorcode {VORLEN MISSING SPECTRUM} "there is no 1D spectrum to calibrate"
    }
    if {[llength $applied1D]} {
	$chVector dup $x
    } else {
	$x dup $chVector
    }
    set applied1D {}
    ::vorlen::fitpanel::spectrumAxis {} ""
    if {[llength $cal]} {
	::vorlen::data::calibrate $x [dict get $cal coefficients]
	set applied1D $cal
	::vorlen::fitpanel::spectrumAxis [dict get $cal coefficients] [energyTitle]
    }
    ::vorlen::fitpanel::showSource
}

# What the 1D spectrum's x shows: {} for channels, else its calibration.
proc ::vorlen::calpanel::spectrumCalibration {} {
    variable applied1D
    return $applied1D
}

# spectrumLoaded --
#
#	A new 1D spectrum was read: its x are its own channels, and the
#	peaks of the one before, with a calibration its file gave, are not
#	its own (a calibration fitted or loaded stays, to be applied to it).
#	Not a step to undo: the spectrum read is none either.

proc ::vorlen::calpanel::spectrumLoaded {} {
    variable applied1D {}
    variable peaks; variable energyCal
    if {![llength $peaks] && ([llength $energyCal] == 0 || [dict get $energyCal status] ne "file")} {
	return
    }
    set peaks {}
    if {[llength $energyCal] && [dict get $energyCal status] eq "file"} {
	set energyCal {}
    }
    ::vorlen::undo::quietly ShowPeaks
}

# adoptFile coefficients --
#
#	The calibration a data file gave, accepted by the user: applied to
#	the 1D spectrum just read and made the panel's energy calibration
#	(without errors, which files do not give).

proc ::vorlen::calpanel::adoptFile {coefficients} {
    set cal [::vorlen::calibration::fromPolynomial $coefficients]
    ApplySpectrum $cal
    setCalibration $cal
}

# ---- efficiency ------------------------------------------------------

proc ::vorlen::calpanel::calibrateEfficiency {} {
    variable peaks; variable effDegree
    set d [::vorlen::num::count $effDegree 1 5 "the degree"]
    set points {}
    foreach p $peaks {
	if {![dict exists $p intensity]} {
	    continue
	}
	set e [PeakEnergy $p]
	if {![llength $e]} {
	    return -code error -errorcode {VORLEN CALIBRATION POINT} "a line with an intensity needs an energy: calibrate the energies or assign a known one"
	}
	lappend points [list [lindex $e 0] [dict get $p area] [dict get $p darea] \
			    [dict get $p intensity] [dict get $p dintensity]]
    }
    return [Calibrate efficiency $points $d efficiency "lines with known intensities" \
		"lower the degree"]
}

# report --
#
#	One dict a peak: position dposition area darea, energy denergy
#	(calibrated, or the known one) when there is one, and with an
#	efficiency calibration efficiency defficiency intensity dintensity
#	(corrected: area / efficiency).

proc ::vorlen::calpanel::report {} {
    variable peaks; variable efficiencyCal
    set out {}
    foreach p $peaks {
	set r [dict filter $p key position dposition area darea]
	set e [PeakEnergy $p]
	if {[llength $e]} {
	    dict set r energy [lindex $e 0]
	    dict set r denergy [lindex $e 1]
	    if {[llength $efficiencyCal] && [lindex $e 0] > 0} {
		lassign [::vorlen::efficiency $efficiencyCal [lindex $e 0]] eps deps
		lassign [::vorlen::intensity $efficiencyCal [lindex $e 0] [dict get $p area] \
			     [dict get $p darea]] i di
		dict set r efficiency $eps
		dict set r defficiency $deps
		dict set r intensity $i
		dict set r dintensity $di
	    }
	}
	lappend out $r
    }
    return $out
}

# ---- the tab's work as data -------------------------------------------

# state ?dict? --
#
#	The tab's work as plain data: peaks (as peaks returns them),
#	energy, efficiency and applied (the calibration the 1D spectrum
#	shows), each a calibration without its kind or {} for none, unit,
#	degree, effdegree and to (the Apply boxes, a dict). Given a dict,
#	checks all of it, then makes what it holds the tab's (keys it lacks
#	stay as they are): the 1D spectrum is shown in the applied
#	calibration, or in channels for {}.

proc ::vorlen::calpanel::state {args} {
    variable peaks; variable energyCal; variable efficiencyCal; variable applied1D
    variable unit; variable degree; variable effDegree; variable to
    if {![llength $args]} {
	return [dict create peaks $peaks energy [Bare $energyCal] \
		    efficiency [Bare $efficiencyCal] applied [Bare $applied1D] unit $unit \
		    degree $degree effdegree $effDegree to [array get to]]
    }
    if {[llength $args] != 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: state ?dict?"
    }
    set d [check [lindex $args 0]]
    foreach {key var} {unit unit degree degree effdegree effDegree peaks peaks
	energy energyCal efficiency efficiencyCal} {
	if {[dict exists $d $key]} {
	    set $var [dict get $d $key]
	}
    }
    if {[dict exists $d to]} {
	array set to [dict get $d to]
    }
    if {[dict exists $d applied] && [Bare [dict get $d applied]] ne [Bare $applied1D]} {
	set x [lindex [::vorlen::fitpanel::spectrum] 0]
	if {[llength [info commands $x]] && [$x length]} {
	    ApplySpectrum [dict get $d applied]
	} else {
	    set applied1D {}
	}
    }
    ShowPeaks
    return [state]
}

# check dict --
#
#	A state for the tab (as state takes it) checked and in the tab's
#	form, calibrations with their kind; raises the first problem in the
#	user's words and changes nothing.

proc ::vorlen::calpanel::check {d} {
    if {[catch {dict size $d}]} {
	return -code error -errorcode {VORLEN USAGE} "the Calibrate tab's state is a dict: \"$d\""
    }
    set out [dict create]
    if {[dict exists $d peaks]} {
	set list {}
	foreach p [dict get $d peaks] {
	    set q {}
	    if {[catch {dict size $p}]} {
		return -code error -errorcode {VORLEN USAGE} "a peak is a dict: \"$p\""
	    }
	    foreach key {position dposition area darea} {
		if {![dict exists $p $key]} {
		    return -code error -errorcode {VORLEN USAGE} "a peak needs its $key"
		}
		dict set q $key [::vorlen::analysis::decimal [dict get $p $key] "a peak's $key"]
	    }
	    foreach key {energy denergy intensity dintensity} {
		if {[dict exists $p $key]} {
		    dict set q $key [::vorlen::analysis::decimal [dict get $p $key] "a peak's $key"]
		}
	    }
	    if {[dict exists $q energy] != [dict exists $q denergy]
		    || [dict exists $q intensity] != [dict exists $q dintensity]} {
		return -code error -errorcode {VORLEN USAGE} "a peak's known value needs its error"
	    }
	    lappend list $q
	}
	dict set out peaks [lsort -command ::vorlen::calpanel::ByPosition $list]
    }
    foreach {key kind} {energy energy efficiency efficiency applied energy} {
	if {![dict exists $d $key]} {
	    continue
	}
	set cal [dict get $d $key]
	if {[llength $cal]} {
	    if {[catch {::vorlen::calibration::check [dict merge $cal [dict create kind $kind]]} cal]} {
		return -code error -errorcode {VORLEN CALIBRATION INVALID} "the $key calibration: $cal"
	    }
	}
	dict set out $key $cal
    }
    if {[dict exists $d unit]} {
	set u [dict get $d unit]
	if {![regexp {^[^[:cntrl:]]{0,64}$} $u]} {
	    return -code error -errorcode {VORLEN USAGE} "a unit is a short text: \"$u\""
	}
	dict set out unit $u
    }
    foreach {key lo hi} {degree 1 2 effdegree 1 5} {
	if {[dict exists $d $key]} {
	    dict set out $key [::vorlen::num::count [dict get $d $key] $lo $hi "the $key"]
	}
    }
    if {[dict exists $d to]} {
	set boxes {}
	dict for {box on} [dict get $d to] {
	    if {$box ni {spectrum mapx mapy} || ![string is boolean -strict $on]} {
		return -code error -errorcode {VORLEN USAGE} "no Apply box \"$box\" to set to \"$on\""
	    }
	    dict set boxes $box [expr {$on ? 1 : 0}]
	}
	dict set out to $boxes
    }
    return $out
}

# A calibration without its kind, which the key it is kept under says.
proc ::vorlen::calpanel::Bare {cal} {
    if {![llength $cal]} {
	return {}
    }
    return [dict filter $cal key degree coefficients covariance residuals chisq ndf status]
}

# ---- display ---------------------------------------------------------

# Both tables, both residual graphs and both summaries from the peaks
# and the calibrations.
proc ::vorlen::calpanel::ShowPeaks {} {
    variable w; variable peaks; variable energyCal; variable efficiencyCal
    variable energySummary; variable efficiencySummary; variable unit; variable resVectors
    if {$w eq "" || ![winfo exists $w]} {
	return
    }
    set et $w.nb.energy.peaks.t
    set ft $w.nb.eff.lines.t
    set keep [list [$et selection] [$ft selection]]
    $et delete [$et children {}]
    $ft delete [$ft children {}]
    set report [report]
    set ex {}; set ey {}; set fx {}; set fy {}
    set k 0
    foreach p $peaks r $report {
	set known ""
	set residual ""
	if {[dict exists $p energy]} {
	    set known [PlusMinus [dict get $p energy] [dict get $p denergy]]
	    if {[llength $energyCal]} {
		set d [expr {[dict get $p energy] - [dict get $r energy]}]
		set residual [format %.3g $d]
		lappend ex [dict get $p position]
		lappend ey $d
	    }
	}
	set energy [expr {[dict exists $r energy] ? [PlusMinus [dict get $r energy] [dict get $r denergy]] : ""}]
	$et insert {} end -id p$k -values [list [PlusMinus [dict get $p position] [dict get $p dposition]] \
					       $known $energy $residual]
	set intensity [expr {[dict exists $p intensity] ? [PlusMinus [dict get $p intensity] [dict get $p dintensity]] : ""}]
	set eps ""; set corrected ""
	if {[dict exists $r efficiency]} {
	    set eps [format %.4g [dict get $r efficiency]]
	    set corrected [PlusMinus [dict get $r intensity] [dict get $r dintensity]]
	    if {[dict exists $p intensity]} {
		lappend fx [dict get $r energy]
		lappend fy [expr {log([dict get $p area] / [dict get $p intensity] / [dict get $r efficiency])}]
	    }
	}
	$ft insert {} end -id p$k -values [list $energy [PlusMinus [dict get $p area] [dict get $p darea]] \
					       $intensity $eps $corrected]
	incr k
    }
    foreach t [list $et $ft] sel $keep {
	FitHeadings $t
	foreach item $sel {
	    if {[$t exists $item]} {
		$t selection set $item
	    }
	}
    }
    ShowInSpectrum
    foreach v $resVectors values [list $ex $ey $fx $fy] {
	::vorlen::vec::assign $v $values
    }
    set energySummary "No energy calibration."
    if {[llength $energyCal]} {
	set energySummary "E = [::vorlen::data::polynomialText [dict get $energyCal coefficients]] $unit\n[Summary $energyCal c]"
    }
    set efficiencySummary "No efficiency calibration."
    if {[llength $efficiencyCal]} {
	set efficiencySummary "ln \u03b5 = \u03a3 a\u1d62 (ln E)\u2071:\n[Summary $efficiencyCal a]"
    }
    Announce
}

# Every change of the tab's work ends here, or in applySpectrum: the
# window hears of it by <<VorlenCalPanel>> on ".".
proc ::vorlen::calpanel::Announce {} {
    variable w
    if {$w ne "" && [winfo exists $w]} {
	event generate . <<VorlenCalPanel>>
    }
}

# ---- files -----------------------------------------------------------

proc ::vorlen::calpanel::saveCalibration {kind file} {
    variable energyCal; variable efficiencyCal; variable unit
    set cal [expr {$kind eq "energy" ? $energyCal : $efficiencyCal}]
    if {![llength $cal]} {
	return -code error -errorcode {VORLEN MISSING CALIBRATION} "no $kind calibration to save"
    }
    ::vorlen::calibration::save $file $cal [expr {$kind eq "energy" ? $unit : ""}]
    ::vorlen::feedback::status "The $kind calibration saved in [file tail $file]"
}

# loadCalibration file --
#
#	Reads a calibration file into the panel (energy or efficiency, as
#	the file says); a refused file changes nothing.

proc ::vorlen::calpanel::loadCalibration {file} {
    variable unit
    set cal [::vorlen::calibration::load $file]
    set checked [::vorlen::calibration::check [dict remove $cal unit]]
    # the unit first: setCalibration shows (and announces) both at once
    if {[dict get $cal kind] eq "energy" && [dict exists $cal unit]} {
	set unit [dict get $cal unit]
    }
    setCalibration $checked
    ::vorlen::feedback::status "Loaded the [dict get $cal kind] calibration of [file tail $file]"
    return [dict get $cal kind]
}

proc ::vorlen::calpanel::saveDialog {kind} {
    set file [tk_getSaveFile -parent . -title "Save the $kind calibration" -defaultextension .cal \
		  -filetypes {{Calibrations .cal} {{All files} *}}]
    if {$file ne ""} {
	::vorlen::feedback::guard "Cannot save the calibration" [list ::vorlen::calpanel::saveCalibration $kind $file]
    }
}

proc ::vorlen::calpanel::loadDialog {} {
    set file [tk_getOpenFile -parent . -title "Load a calibration" \
		  -filetypes {{Calibrations .cal} {{All files} *}}]
    if {$file ne ""} {
	::vorlen::feedback::guard "Cannot load [file tail $file]" [list ::vorlen::calpanel::loadCalibration $file]
    }
}
