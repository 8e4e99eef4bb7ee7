# calpanel.tcl --
#
#	The calibration panel: peaks (the fit panel's last multiplet, or
#	found and fitted here) in channels, known energies assigned to them,
#	an energy calibration of degree 1 to 4 with its residuals, applied to
#	the 1D spectrum and the map's axes; known relative intensities
#	assigned to the same lines, or a certified source's activity, an
#	efficiency calibration (relative or absolute) and the
#	efficiency-corrected intensities; a width calibration through the
#	peaks' FWHMs, which the searches and fits take. Each calibration is
#	drawn with the errors of its points and its own 1 sigma band.
#	Calibrations are saved and loaded as text
#	(::vorlen::calibration::save/load). The numbers are all the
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
#	  calibrateEnergy, calibrateEfficiency, calibrateWidth,
#	  setCalibration cal ?x?, calibration energy|efficiency|width,
#	  efficiencyKind, widthX, widthFor channel|energy
#	                                the width calibration for spectra
#	                                in that x, {} when not to be taken
#	  apply, applySpectrum cal, spectrumCalibration,
#	  spectrumLoaded, adoptFile coefficients
#	  state ?dict?, check dict      its work as plain data (sessions)
#	  saveCalibration kind file, loadCalibration file
#	It reads the fit panel through the fit panel's API, and announces
#	each change of its work with <<VorlenCalPanel>> on ".".

namespace eval ::vorlen::calpanel {
    # Peaks in channels: dicts of position dposition area darea, fwhm
    # dfwhm when found here and, once assigned, energy denergy (known)
    # and intensity dintensity.
    variable peaks {}
    variable energyCal {}
    variable efficiencyCal {}
    # The width calibration FWHM^2 = a + b x + c x^2 and the x it is in:
    # energy when an energy calibration gave the peaks energies, else
    # channel; useWidth: the searches and fits take it.
    variable widthCal {}
    variable widthX channel
    variable useWidth 1
    # How the efficiency was made: relative (from relative intensities),
    # absolute (from a certified source) or given (a file, a session of
    # old); and its points {energy efficiency defficiency}.
    variable effKind relative
    variable effPoints {}
    # The certified source of an absolute efficiency: nuclide ("none" for
    # relative intensities), activity and its error in Bq at the
    # reference date.
    variable source
    array set source {nuclide none activity "" dactivity "" reference ""}
    variable degree 1
    variable effDegree 2
    variable unit keV
    # The search's threshold when its field is blank; the fields of Find
    # peaks (FWHM in channels, blank: measured).
    variable threshold 5
    variable fwhmEntry ""
    variable thresholdEntry ""
    # Points of the drawn curves and error bands.
    variable curvePoints 80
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
    variable lineSource ""
    variable energySummary "No energy calibration."
    variable efficiencySummary "No efficiency calibration."
    variable widthSummary "No width calibration."
    variable mapNote "The map's axes are straight lines: a calibration of degree 2 or more applies to the 1D spectrum and the reports only."
    variable w ""
    # what Apply calls to put a straight line on a map axis
    variable mapCommand ""
    # Peaks closer than this many FWHM are fitted together.
    variable groupFwhm 3.0
    variable maxPeaks 200
    variable spec {::vorlen::calpanel::sx ::vorlen::calpanel::sy ::vorlen::calpanel::ss}
    variable resVectors {::vorlen::calpanel::erx ::vorlen::calpanel::ery
	::vorlen::calpanel::frx ::vorlen::calpanel::fry}
    # What the graphs draw besides: the energy residuals' errors, the
    # efficiency's and the width's points with their errors and curves.
    variable plotVectors {::vorlen::calpanel::erd
	::vorlen::calpanel::fpd ::vorlen::calpanel::fcx ::vorlen::calpanel::fcy
	::vorlen::calpanel::wpx ::vorlen::calpanel::wpy ::vorlen::calpanel::wpd
	::vorlen::calpanel::wcx ::vorlen::calpanel::wcy}
}

# create w ?-mapcommand cmd? --
#
#	Builds the panel in the new frame w: an energy page and an
#	efficiency page. Apply puts a calibration on a map axis by calling
#	cmd axis low inc.

proc ::vorlen::calpanel::create {frame args} {
    variable w $frame
    variable resVectors; variable chVector; variable spec; variable mapCommand
    variable plotVectors
    foreach {key value} $args {
	if {$key ne "-mapcommand"} {
	    return -code error -errorcode {VORLEN USAGE} "unknown option \"$key\": must be -mapcommand"
	}
	set mapCommand $value
    }
    foreach v [concat $resVectors $plotVectors $chVector $spec] {
	::vorlen::vec::ensure $v
    }
    ttk::frame $w
    ttk::notebook $w.nb
    $w.nb add [EnergyPage $w.nb.energy] -text Energy
    $w.nb add [EfficiencyPage $w.nb.eff] -text Efficiency
    $w.nb add [WidthPage $w.nb.width] -text Width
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
    ShowWidthAxes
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
    ttk::radiobutton $f.bar.d3 -text 3 -value 3 -variable ::vorlen::calpanel::degree
    ttk::radiobutton $f.bar.d4 -text 4 -value 4 -variable ::vorlen::calpanel::degree
    ttk::button $f.bar.cal -text Calibrate \
	-command {::vorlen::feedback::guard Calibration ::vorlen::calpanel::calibrateEnergy}
    pack $f.bar.from $f.bar.find $f.bar.dl $f.bar.d1 $f.bar.d2 $f.bar.d3 $f.bar.d4 $f.bar.cal \
	-side left -padx 2
    pack $f.bar -fill x
    # what Find peaks searches with: blank FWHM is the spectrum's own,
    # measured (or the width calibration's), blank threshold the default
    ttk::frame $f.search
    ttk::label $f.search.l -text "Find peaks with FWHM (channels)"
    ttk::entry $f.search.fwhm -width 7 -textvariable ::vorlen::calpanel::fwhmEntry
    ttk::label $f.search.tl -text threshold
    ttk::entry $f.search.threshold -width 5 -textvariable ::vorlen::calpanel::thresholdEntry
    pack $f.search.l $f.search.fwhm $f.search.tl $f.search.threshold -side left -padx 2
    pack $f.search -fill x
    Table $f.peaks {position "channel" known "known energy" energy "energy" residual "residual"}
    pack $f.peaks -fill both -expand 1
    # the peak selected in the spectrum, so an energy is assigned to what
    # is seen
    ::vorlen::specview::create $f.spec -width 440 -height 100 -residualheight 0 -xtitle channel \
	-ytitle "" -legend 0
    pack $f.spec -fill x
    AssignRow $f.as "Known energy" energy
    ttk::entry $f.as.unit -width 5 -textvariable ::vorlen::calpanel::unit
    pack $f.as.unit -side left -padx 2 -before $f.as.set
    # an energy typed near a line of the source chosen is that line's
    ttk::frame $f.lines
    ttk::label $f.lines.l -text "Energies typed are those of the lines of"
    ttk::combobox $f.lines.src -state readonly -width 9 -textvariable ::vorlen::calpanel::lineSource \
	-values [concat [list ""] [::vorlen::nuclides]]
    pack $f.lines.l $f.lines.src -side left -padx 2
    pack $f.lines -fill x
    # a unit typed is one change once it is entered, not one a letter
    foreach seq {<Return> <FocusOut>} {
	bind $f.as.unit $seq ::vorlen::calpanel::ShowPeaks
    }
    lassign $resVectors ex ey
    # low, so the page with its strip of spectrum fits a small screen
    Residuals $f.res $ex $ey channel residual 136
    $f.res element configure res -yerror ::vorlen::calpanel::erd -showerrorbars y -errorbarcolor red
    Band $f.res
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
    # a certified source makes the efficiency absolute (its lines' areas,
    # the spectrum's start and live time); none: relative intensities
    ttk::frame $f.src
    ttk::label $f.src.l -text "certified source"
    ttk::combobox $f.src.nuclide -state readonly -width 9 -values [concat none [::vorlen::nuclides]] \
	-textvariable ::vorlen::calpanel::source(nuclide)
    ttk::label $f.src.rl -text "on"
    ttk::entry $f.src.reference -width 19 -textvariable ::vorlen::calpanel::source(reference)
    pack $f.src.l $f.src.nuclide $f.src.rl $f.src.reference -side left -padx 1
    pack $f.src -fill x
    ttk::frame $f.act
    ttk::label $f.act.al -text "activity"
    ttk::entry $f.act.activity -width 10 -textvariable ::vorlen::calpanel::source(activity)
    ttk::label $f.act.pm -text "\u00b1"
    ttk::entry $f.act.dactivity -width 8 -textvariable ::vorlen::calpanel::source(dactivity)
    ttk::label $f.act.bq -text "Bq then"
    pack $f.act.al $f.act.activity $f.act.pm $f.act.dactivity $f.act.bq -side left -padx 1
    pack $f.act -fill x
    Table $f.lines {energy energy area area intensity "intensity" efficiency "\u03b5" corrected "corrected"}
    pack $f.lines -fill both -expand 1
    AssignRow $f.as "Relative intensity" intensity
    lassign $resVectors - - fx fy
    Residuals $f.res $fx $fy energy "\u03b5"
    $f.res element configure res -yerror ::vorlen::calpanel::fpd -showerrorbars y -errorbarcolor red
    $f.res element create curve -xdata ::vorlen::calpanel::fcx -ydata ::vorlen::calpanel::fcy \
	-symbol "" -color #1f5fbf -linewidth 1
    $f.res marker delete zero
    Band $f.res
    pack $f.res -fill x
    ttk::label $f.sum -textvariable ::vorlen::calpanel::efficiencySummary -justify left -wraplength 440
    pack $f.sum -fill x
    FileRow $f.file efficiency
    return $f
}

# The width page: FWHM^2 = a + b x + c x^2 through the peaks' FWHMs, its
# curve with the band of its error over them, and whether the searches
# and fits take it.
proc ::vorlen::calpanel::WidthPage {f} {
    ttk::frame $f
    ttk::frame $f.bar
    ttk::label $f.bar.l -text "FWHM\u00b2 = a + b\u00b7E + c\u00b7E\u00b2"
    ttk::button $f.bar.fit -text "Fit width" \
	-command {::vorlen::feedback::guard Width ::vorlen::calpanel::calibrateWidth}
    ttk::checkbutton $f.bar.use -text "use in searches and fits" -variable ::vorlen::calpanel::useWidth \
	-command ::vorlen::calpanel::Announce
    pack $f.bar.l $f.bar.fit $f.bar.use -side left -padx 2
    pack $f.bar -fill x
    Residuals $f.res ::vorlen::calpanel::wpx ::vorlen::calpanel::wpy energy FWHM
    $f.res element configure res -yerror ::vorlen::calpanel::wpd -showerrorbars y -errorbarcolor red
    $f.res element create curve -xdata ::vorlen::calpanel::wcx -ydata ::vorlen::calpanel::wcy \
	-symbol "" -color #1f5fbf -linewidth 1
    $f.res marker delete zero
    Band $f.res
    pack $f.res -fill x
    ttk::label $f.sum -textvariable ::vorlen::calpanel::widthSummary -justify left -wraplength 440
    pack $f.sum -fill x
    FileRow $f.file width
    return $f
}

# The width graph's x: energy in the unit, or channels.
proc ::vorlen::calpanel::ShowWidthAxes {} {
    variable w; variable widthX; variable unit
    if {$w ne "" && [winfo exists $w.nb.width.res]} {
	$w.nb.width.res axis configure x -title [expr {$widthX eq "energy" ? "energy ($unit)" : "channel"}]
	$w.nb.width.res axis configure y -title [expr {$widthX eq "energy" ? "FWHM ($unit)" : "FWHM (channels)"}]
	$w.nb.width.bar.l configure -text [expr {$widthX eq "energy" ? "FWHM\u00b2 = a + b\u00b7E + c\u00b7E\u00b2"
						  : "FWHM\u00b2 = a + b\u00b7x + c\u00b7x\u00b2"}]
    }
}

# The shaded band of a calibration's error under a graph's points: a
# polygon marker the display fills from the band's edges.
proc ::vorlen::calpanel::Band {g} {
    $g marker create polygon -name band -under 1 -fill #dde7f7 -outline "" -coords {}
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

proc ::vorlen::calpanel::Residuals {g xv yv xtitle ytitle {height 150}} {
    blt::graph $g -height $height -width 440 -plotbackground white
    $g element create res -xdata $xv -ydata $yv -symbol circle -pixels 3 -linewidth 0 -color red
    $g marker create line -name zero -coords {-Inf 0 Inf 0} -outline grey50 -dashes {4 2}
    $g legend configure -hide 1
    $g axis configure x -title $xtitle
    $g axis configure y -title $ytitle
}

# ---- peaks -----------------------------------------------------------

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

# The peaks of a fitpeaks result in the panel's form, positions (and
# with widths 1, the FWHMs) in the x the fit was made in.
proc ::vorlen::calpanel::PeaksOf {fit {widths 0}} {
    set out {}
    foreach p [dict get $fit peaks] {
	set q {}
	foreach key [expr {$widths ? {position dposition area darea fwhm dfwhm}
			   : {position dposition area darea}}] {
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
	set dfwhm [expr {[dict exists $q dfwhm] && [::vorlen::num::isFinite [dict get $q dfwhm]] ? [dict get $q dfwhm] : 0}]
	if {[llength $cal]} {
	    lassign [::vorlen::channel $cal [dict get $p position] [dict get $p dposition]] ch dch
	    set slope [lindex [::vorlen::calibration::evaluate $c $ch] 1]
	    set p [dict merge $p [dict create position $ch dposition $dch]]
	    set fwhm [expr {$fwhm / abs($slope)}]
	    set dfwhm [expr {$dfwhm / abs($slope)}]
	}
	# the width too, for the Width page
	if {$fwhm > 0 && $dfwhm > 0} {
	    dict set p fwhm $fwhm
	    dict set p dfwhm $dfwhm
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
#	beyond its outer peaks; then once more with the widths those fits
#	found (unless a width calibration was searched with). Groups that
#	do not converge are left out and counted in the status line.

proc ::vorlen::calpanel::findPeaks {} {
    variable spec; variable maxPeaks
    set source [ChannelVectors]
    set x [lindex $source 0]
    if {![llength [info commands $x]] || [$x length] < 8} {
	return -code error -errorcode {VORLEN MISSING SPECTRUM} "the fit panel shows no spectrum to search"
    }
    set width [SearchOptions]
    foreach v $spec from $source {
	::vorlen::vec::copy $from [::vorlen::vec::ensure $v]
    }
    set search [::vorlen::peaksearch $spec {*}$width]
    set found [lrange [dict get $search positions] 0 [expr {$maxPeaks - 1}]]
    set range [list [$x index 0] [$x index end]]
    # the weights the data call for (a gate's spectrum is no counts);
    # the starts from the width searched with
    set starts [dict filter $width key -fwhm -fwhmcal]
    set fwhm [dict get $search fwhm]
    lassign [FitGroups $found [lmap p $found {set fwhm}] $range $starts] new failed
    # The search measures one width, the narrow lines' mostly; the lines
    # widen with energy. With the widths the fits found, lines a single
    # width kept apart are fitted together, each from its own width.
    if {![dict exists $starts -fwhmcal]} {
	set cal [FittedWidths $new]
	if {[llength $cal]} {
	    # where the calibration gives no width, the one searched with
	    set widths [lmap p $found {
		expr {[catch {lindex [::vorlen::fwhm $cal $p] 0} w] ? $fwhm : $w}
	    }]
	    lassign [FitGroups $found $widths $range [list -fwhmcal [dict get $cal coefficients]]] new failed
	}
    }
    setPeaks [Merge $new]
    set text "[llength $new] peaks fitted"
    if {$failed} {
	append text ", $failed left out (their fits did not converge)"
    }
    ::vorlen::feedback::status "Calibration: $text"
    return [llength $new]
}

# FitGroups found widths range starts --
#
#	The peaks found, grouped (neighbours closer than groupFwhm times
#	the wider one's FWHM, widths in channels, one a peak) and each group
#	fitted over its peaks and groupFwhm FWHM either side, within range;
#	starts are fitpeaks' width options.
#
# Results:
#	{peaks failed}: the converged groups' peaks with their widths, and
#	how many peaks were in groups that did not converge.

proc ::vorlen::calpanel::FitGroups {found widths range starts} {
    variable spec; variable groupFwhm
    set groups {}
    set group {}
    set last ""
    foreach p $found w $widths {
	if {[llength $group] && $p - [lindex $last 0] > $groupFwhm * max($w, [lindex $last 1])} {
	    lappend groups $group
	    set group {}
	}
	lappend group [list $p $w]
	set last [list $p $w]
    }
    if {[llength $group]} {
	lappend groups $group
    }
    lassign $range lo hi
    set new {}
    set failed 0
    foreach group $groups {
	lassign [lindex $group 0] first w0
	lassign [lindex $group end] end w1
	set region [list [expr {max($lo, $first - $groupFwhm * $w0)}] \
			[expr {min($hi, $end + $groupFwhm * $w1)}]]
	set positions [lmap pw $group {lindex $pw 0}]
	if {[catch {::vorlen::fitpeaks $spec -region $region -peaks $positions {*}$starts} fit]
		|| [dict get $fit status] ne "converged"} {
	    incr failed [llength $group]
	    continue
	}
	lappend new {*}[PeaksOf $fit 1]
    }
    return [list $new $failed]
}

# FittedWidths peaks --
#	The width calibration in channels (FWHM^2 = a + b x + c x^2) of the
#	peaks' fitted widths, {} when they give none that converges.

proc ::vorlen::calpanel::FittedWidths {peaks} {
    set points {}
    foreach p $peaks {
	if {[dict get $p fwhm] > 0 && [dict get $p dfwhm] > 0} {
	    lappend points [list [dict get $p position] [dict get $p fwhm] [dict get $p dfwhm]]
	}
    }
    if {[llength $points] < 3 || [catch {::vorlen::calibrate width $points} cal]
	    || [dict get $cal status] ne "converged"} {
	return {}
    }
    return $cal
}

# SearchOptions --
#
#	What Find peaks searches with, in channels: -threshold from its
#	field (the default when blank), -fwhm from its field, else -fwhmcal
#	from the width calibration when it is taken, else nothing (the
#	width measured).

proc ::vorlen::calpanel::SearchOptions {} {
    variable fwhmEntry; variable thresholdEntry; variable threshold
    set t $threshold
    if {[string trim $thresholdEntry] ne ""} {
	set t [::vorlen::num::decimal $thresholdEntry]
	if {!($t > 0)} {
	    return -code error -errorcode {VORLEN NUMBER RANGE} "the threshold must be a positive number of standard deviations, not \"$thresholdEntry\""
	}
    }
    set opts [list -threshold $t]
    if {[string trim $fwhmEntry] ne ""} {
	set f [::vorlen::num::decimal $fwhmEntry]
	if {!($f > 0)} {
	    return -code error -errorcode {VORLEN NUMBER RANGE} "the FWHM must be a positive number of channels, not \"$fwhmEntry\""
	}
	lappend opts -fwhm $f
    } elseif {[llength [set cal [widthFor channel]]]} {
	lappend opts -fwhmcal $cal
    }
    return $opts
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
#	optionally fwhm dfwhm, energy denergy, intensity dintensity,
#	positions and widths in channels, every value a decimal number).

proc ::vorlen::calpanel::setPeaks {list} {
    variable peaks
    set checked {}
    foreach p $list {
	set q {}
	foreach key {position dposition area darea} {
	    dict set q $key [::vorlen::analysis::decimal [dict get $p $key] $key]
	}
	foreach key {fwhm dfwhm energy denergy intensity dintensity} {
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
    variable w; variable entry; variable lineSource; variable unit
    set t [expr {$what eq "energy" ? "$w.nb.energy.peaks.t" : "$w.nb.eff.lines.t"}]
    set item [lindex [$t selection] 0]
    if {$item eq ""} {
	return -code error -errorcode {VORLEN MISSING SELECTION} "select a peak in the table first"
    }
    set index [string range $item 1 end]
    set e [expr {$what eq "energy" ? "denergy" : "dintensity"}]
    if {[string trim $entry($what)] eq ""} {
	assign $index $what clear
    } elseif {$what eq "energy" && $lineSource ne ""} {
	set line [matchLine $entry(energy)]
	if {[llength $line]} {
	    lassign $line v dv
	    assign $index energy $v $dv
	    ::vorlen::feedback::status "Peak [expr {$index + 1}]: the $lineSource line at [::vorlen::num::plusMinus $v $dv] $unit"
	} else {
	    assign $index energy $entry(energy) $entry(denergy)
	    ::vorlen::feedback::status "Peak [expr {$index + 1}]: no $lineSource line near $entry(energy) $unit, the energy taken as typed"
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
    variable lineSource; variable unit
    set keV [::vorlen::calibration::keVPer $unit]
    if {$lineSource eq "" || $keV eq ""} {
	return {}
    }
    set e [expr {[::vorlen::analysis::decimal $energy "the known energy"] * $keV}]
    set best {}
    foreach line [::vorlen::lines $lineSource] {
	set d [expr {abs([dict get $line energy] - $e)}]
	if {$d <= $::vorlen::nuclides::tolerance && (![llength $best] || $d < [lindex $best 0])} {
	    set best [list $d [dict get $line energy] [dict get $line denergy]]
	}
    }
    if {![llength $best]} {
	return {}
    }
    lassign $best - v dv
    return [list [expr {$v / $keV}] [expr {$dv / $keV}]]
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

# The fit panel's data as vectors {x y sigma}, x in channels: a 1D
# spectrum shown calibrated is taken on the channels it was read with.
proc ::vorlen::calpanel::ChannelVectors {} {
    variable applied1D; variable chVector
    if {[FitSource] eq "spectrum"} {
	lassign [::vorlen::fitpanel::spectrum] x y sigma
	if {[llength $applied1D]} {
	    set x $chVector
	}
	return [list $x $y $sigma]
    }
    lrange [::vorlen::gateview::spectrum [FitSource]] 1 3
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
    # Degrees 3 and 4 only with a degree of freedom left, so that their
    # chi-square says something of the lines' scatter.
    if {$degree > 2 && [llength $points] < $degree + 2} {
	return -code error -errorcode {VORLEN CALIBRATION POINT} "a degree-$degree calibration needs at least [expr {$degree + 2}] peaks with known energies, one more than its coefficients; [llength $points] have one"
    }
    set cal [Calibrate energy $points $degree "calibration" "peaks with known energies" \
		"choose lines further apart"]
    setCalibration $cal
    return $cal
}

# Calibrate kind points degree what items hint ?options? --
#
#	Fits the calibration through points, which must be more than the
#	degree (options go to vorlen::calibrate); the messages name what it
#	is, the items it needs and what to try when the fit fails.
#
# Results:
#	The calibration, checked; the caller makes it the tab's.

proc ::vorlen::calpanel::Calibrate {kind points degree what items hint {more {}}} {
    if {[llength $points] < $degree + 1} {
	return -code error -errorcode {VORLEN CALIBRATION POINT} "a degree-$degree $what needs at least [expr {$degree + 1}] $items; [llength $points] have one"
    }
    set cal [::vorlen::calibrate $kind $points {*}[expr {$kind eq "width" ? {} : [list -degree $degree]}] {*}$more]
    if {[dict get $cal status] ne "converged"} {
	return -code error -errorcode {VORLEN CALIBRATION FIT} "the $what fit is [dict get $cal status]: $hint"
    }
    return [::vorlen::calibration::check $cal]
}

# setCalibration cal ?x? --
#
#	Makes cal the panel's energy, efficiency or width calibration, as
#	its kind says (shown, used in the tables); Apply puts an energy
#	calibration on the spectra. A width calibration is in energy, or in
#	channels with x "channel"; an efficiency set so is of a kind not
#	known (given), without points.

proc ::vorlen::calpanel::setCalibration {cal {x ""}} {
    variable effKind; variable effPoints; variable widthX
    set cal [::vorlen::calibration::check $cal]
    switch -- [dict get $cal kind] {
	efficiency {
	    # its kind unknown, its points with it
	    set effKind given
	    set effPoints {}
	}
	width {
	    set widthX [expr {$x eq "channel" ? "channel" : "energy"}]
	}
    }
    variable [dict get $cal kind]Cal $cal
    ShowPeaks
}

# calibration kind --
#
#	The panel's energy or efficiency calibration, {} when it has none.

proc ::vorlen::calpanel::calibration {kind} {
    variable energyCal; variable efficiencyCal; variable widthCal
    return [set [dict get {energy energyCal efficiency efficiencyCal width widthCal} $kind]]
}

# efficiencyKind --
#	How the efficiency calibration was made: relative (from relative
#	intensities), absolute (from a certified source) or given (loaded).

proc ::vorlen::calpanel::efficiencyKind {} {
    variable effKind
    return $effKind
}

# widthX --
#	The x the width calibration is in: energy or channel.

proc ::vorlen::calpanel::widthX {} {
    variable widthX
    return $widthX
}

# widthFor x --
#
#	The width calibration's coefficients {a b c} for spectra whose x is
#	x (channel or energy), when it is to be taken (its box ticked): as
#	fitted, or carried to the other x through a straight energy
#	calibration, FWHM being dE/dx times the width in channels. {} when
#	there is none or it cannot be carried.

proc ::vorlen::calpanel::widthFor {x} {
    variable widthCal; variable widthX; variable useWidth; variable energyCal
    if {!$useWidth || ![llength $widthCal]} {
	return {}
    }
    lassign [dict get $widthCal coefficients] a b c
    if {$x eq $widthX} {
	return [list $a $b $c]
    }
    if {![llength $energyCal] || [llength [dict get $energyCal coefficients]] != 2} {
	return {}
    }
    lassign [dict get $energyCal coefficients] c0 c1
    if {$x eq "channel"} {
	# FWHM_ch^2 = FWHM_E^2(c0 + c1 p) / c1^2
	return [list [expr {($a + $b * $c0 + $c * $c0 * $c0) / ($c1 * $c1)}] \
		    [expr {($b + 2.0 * $c * $c0) / $c1}] $c]
    }
    # FWHM_E^2 = c1^2 FWHM_ch^2((E - c0) / c1)
    return [list [expr {$c1 * $c1 * $a - $c1 * $b * $c0 + $c * $c0 * $c0}] \
		[expr {$c1 * $b - 2.0 * $c * $c0}] $c]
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
	# a width's terms are a, b and c
	set name [expr {$symbol eq "" ? [lindex {a b c} $k] : "${symbol}$k"}]
	lappend terms "$name = [::vorlen::num::plusMinus $v $e]"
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

# calibrateEfficiency --
#
#	Fits the efficiency of the page's degree: absolute from the lines of
#	the certified source chosen (their areas, its activity at the
#	reference date, the 1D spectrum's start and live time; the points'
#	shared error kept apart), else relative from the lines' relative
#	intensities.

proc ::vorlen::calpanel::calibrateEfficiency {} {
    variable peaks; variable effDegree; variable source; variable effKind; variable effPoints
    set d [::vorlen::num::count $effDegree 1 5 "the degree"]
    if {$source(nuclide) ni {"" none}} {
	lassign [SourcePoints] points shared
	set cal [Calibrate efficiency $points $d efficiency "lines of $source(nuclide)" \
		     "lower the degree" [list -shared $shared]]
	variable efficiencyCal $cal
	set effKind absolute
	set effPoints $points
	ShowPeaks
	return $cal
    }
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
    set cal [Calibrate efficiency $points $d efficiency "lines with known intensities" \
		"lower the degree"]
    variable efficiencyCal $cal
    set effKind relative
    set effPoints [lmap q $points {
	lassign $q e a da i di
	list $e [expr {$a / $i}] [expr {$a / $i * hypot($da / $a, $di / $i)}]
    }]
    ShowPeaks
    return $cal
}

# SourcePoints --
#
#	The certified source's efficiency points from the peaks at its
#	lines (the nearest peak within 1 keV of each line that has an
#	emission probability), by vorlen::efficiencysource.
#
# Results:
#	{points shared}.

proc ::vorlen::calpanel::SourcePoints {} {
    variable source
    set nuclide [::vorlen::nuclides::name $source(nuclide)]
    foreach key {activity dactivity reference} what {"the activity" "its error" "the reference date"} {
	if {[string trim $source($key)] eq ""} {
	    return -code error -errorcode {VORLEN MISSING CALIBRATION} "the certified source needs $what"
	}
    }
    set info [::vorlen::fitpanel::spectrumInfo]
    foreach key {start livetime} what {"start date" "live time"} {
	if {![dict exists $info $key] || [dict get $info $key] eq ""} {
	    return -code error -errorcode {VORLEN MISSING SPECTRUM} "the 1D spectrum's file gives no $what: the source's efficiency needs its start and live time"
	}
    }
    set found {}
    foreach r [report] {
	if {![dict exists $r energy]} {
	    continue
	}
	set e [dict get $r energy]
	foreach line [::vorlen::lines $nuclide] {
	    set d [expr {abs([dict get $line energy] - $e)}]
	    if {[dict get $line probability] eq "" || $d > $::vorlen::activity::tolerance} {
		continue
	    }
	    set key [dict get $line energy]
	    if {![dict exists $found $key] || $d < [lindex [dict get $found $key] 0]} {
		dict set found $key [list $d $e [dict get $r area] [dict get $r darea]]
	    }
	}
    }
    if {![dict size $found]} {
	return -code error -errorcode {VORLEN CALIBRATION POINT} "no peak lies at a line of $nuclide: calibrate the energies first"
    }
    set list [lmap {key v} $found {lrange $v 1 end}]
    set opts [list -nuclide $nuclide -activity $source(activity) -dactivity $source(dactivity) \
		  -reference $source(reference) -start [dict get $info start] \
		  -livetime [dict get $info livetime] -peaks $list]
    if {[dict exists $info realtime] && [dict get $info realtime] ne ""} {
	lappend opts -realtime [dict get $info realtime]
    }
    set s [::vorlen::efficiencysource {*}$opts]
    return [list [dict get $s points] [dict get $s shared]]
}

# ---- width ------------------------------------------------------------

# calibrateWidth --
#
#	Fits FWHM^2 = a + b x + c x^2 through the peaks' FWHMs (those found
#	here have them): in energy when an energy calibration gives their
#	energies (the FWHM carried by the calibration's slope), else in
#	channels.

proc ::vorlen::calpanel::calibrateWidth {} {
    variable energyCal; variable widthX
    set x [expr {[llength $energyCal] ? "energy" : "channel"}]
    set points [WidthPoints $x]
    set cal [Calibrate width $points 2 "width calibration" "peaks with FWHMs (Find peaks gives them)" \
		 "find more peaks over the spectrum"]
    variable widthCal $cal
    set widthX $x
    ShowPeaks
    ::vorlen::feedback::status "Width calibration of [llength $points] peaks, in [expr {$x eq "energy" ? "energy" : "channels"}]"
    return $cal
}

# The peaks' widths as points {x fwhm dfwhm} of a width calibration in x
# (channel or energy).
proc ::vorlen::calpanel::WidthPoints {x} {
    variable peaks; variable energyCal
    set points {}
    foreach p $peaks {
	if {![dict exists $p fwhm] || !([dict get $p fwhm] > 0) || !([dict get $p dfwhm] > 0)} {
	    continue
	}
	set at [dict get $p position]
	set slope 1.0
	if {$x eq "energy"} {
	    if {![llength $energyCal]} {
		continue
	    }
	    set at [lindex [::vorlen::energy $energyCal $at 0] 0]
	    set slope [expr {abs([Slope $energyCal [dict get $p position]])}]
	}
	lappend points [list $at [expr {[dict get $p fwhm] * $slope}] [expr {[dict get $p dfwhm] * $slope}]]
    }
    return $points
}

# dE/dx of an energy calibration at x.
proc ::vorlen::calpanel::Slope {cal x} {
    lindex [::vorlen::calibration::evaluate [dict get $cal coefficients] $x] 1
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
#	energy, efficiency, width and applied (the calibration the 1D
#	spectrum shows), each a calibration without its kind or {} for
#	none, widthx (channel or energy), usewidth, effkind (relative,
#	absolute or given), effpoints (the efficiency's points {energy
#	efficiency defficiency}), source (the certified source: nuclide,
#	activity, dactivity, reference), unit, degree, effdegree and to (the
#	Apply boxes, a dict). Given a dict, checks all of it, then makes
#	what it holds the tab's (keys it lacks stay as they are): the 1D
#	spectrum is shown in the applied calibration, or in channels for {}.

proc ::vorlen::calpanel::state {args} {
    variable peaks; variable energyCal; variable efficiencyCal; variable applied1D
    variable unit; variable degree; variable effDegree; variable to
    variable widthCal; variable widthX; variable useWidth; variable effKind; variable effPoints
    variable source
    if {![llength $args]} {
	return [dict create peaks $peaks energy [Bare $energyCal] \
		    efficiency [Bare $efficiencyCal] width [Bare $widthCal] widthx $widthX \
		    usewidth $useWidth effkind $effKind effpoints $effPoints \
		    source [array get source] applied [Bare $applied1D] unit $unit \
		    degree $degree effdegree $effDegree to [array get to]]
    }
    if {[llength $args] != 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: state ?dict?"
    }
    set d [check [lindex $args 0]]
    set unitBefore $unit
    foreach {key var} {unit unit degree degree effdegree effDegree peaks peaks
	energy energyCal efficiency efficiencyCal width widthCal widthx widthX
	usewidth useWidth effkind effKind effpoints effPoints} {
	if {[dict exists $d $key]} {
	    set $var [dict get $d $key]
	}
    }
    foreach {key var} {to to source source} {
	if {[dict exists $d $key]} {
	    array set $var [dict get $d $key]
	}
    }
    # the same calibration in another unit is shown titled anew
    if {[dict exists $d applied] && ([Bare [dict get $d applied]] ne [Bare $applied1D]
	    || ($unit ne $unitBefore && [llength $applied1D]))} {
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
	    foreach key {fwhm dfwhm energy denergy intensity dintensity} {
		if {[dict exists $p $key]} {
		    dict set q $key [::vorlen::analysis::decimal [dict get $p $key] "a peak's $key"]
		}
	    }
	    if {[dict exists $q energy] != [dict exists $q denergy]
		    || [dict exists $q intensity] != [dict exists $q dintensity]
		    || [dict exists $q fwhm] != [dict exists $q dfwhm]} {
		return -code error -errorcode {VORLEN USAGE} "a peak's known value needs its error"
	    }
	    lappend list $q
	}
	dict set out peaks [lsort -command ::vorlen::calpanel::ByPosition $list]
    }
    foreach {key kind} {energy energy efficiency efficiency width width applied energy} {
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
    foreach {key lo hi} {degree 1 4 effdegree 1 5} {
	if {[dict exists $d $key]} {
	    dict set out $key [::vorlen::num::count [dict get $d $key] $lo $hi "the $key"]
	}
    }
    foreach {key allowed} {widthx {channel energy} effkind {relative absolute given}} {
	if {[dict exists $d $key]} {
	    if {[dict get $d $key] ni $allowed} {
		return -code error -errorcode {VORLEN USAGE} "the $key must be [join $allowed { or }], not \"[dict get $d $key]\""
	    }
	    dict set out $key [dict get $d $key]
	}
    }
    if {[dict exists $d usewidth]} {
	if {![string is boolean -strict [dict get $d usewidth]]} {
	    return -code error -errorcode {VORLEN USAGE} "usewidth is a boolean, not \"[dict get $d usewidth]\""
	}
	dict set out usewidth [expr {[dict get $d usewidth] ? 1 : 0}]
    }
    if {[dict exists $d effpoints]} {
	set list {}
	foreach q [dict get $d effpoints] {
	    if {[llength $q] != 3} {
		return -code error -errorcode {VORLEN USAGE} "an efficiency point is {energy efficiency defficiency}: \"$q\""
	    }
	    lappend list [lmap v $q {::vorlen::analysis::decimal $v "an efficiency point"}]
	}
	dict set out effpoints $list
    }
    if {[dict exists $d source]} {
	set src {}
	dict for {key value} [dict get $d source] {
	    if {$key ni {nuclide activity dactivity reference} || ![regexp {^[^[:cntrl:]]{0,64}$} $value]} {
		return -code error -errorcode {VORLEN USAGE} "no source field \"$key\" to set to \"$value\""
	    }
	    dict set src $key $value
	}
	if {[dict exists $src nuclide] && [dict get $src nuclide] ni {"" none}} {
	    dict set src nuclide [::vorlen::nuclides::name [dict get $src nuclide]]
	}
	dict set out source $src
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

# The tables, the graphs and the summaries from the peaks and the
# calibrations.
proc ::vorlen::calpanel::ShowPeaks {} {
    variable w; variable peaks; variable energyCal; variable efficiencyCal; variable widthCal
    variable energySummary; variable efficiencySummary; variable widthSummary
    variable unit; variable resVectors; variable effKind; variable widthX
    if {$w eq "" || ![winfo exists $w]} {
	return
    }
    set et $w.nb.energy.peaks.t
    set ft $w.nb.eff.lines.t
    set keep [list [$et selection] [$ft selection]]
    $et delete [$et children {}]
    $ft delete [$ft children {}]
    set report [report]
    set ex {}; set ey {}; set ed {}
    set k 0
    foreach p $peaks r $report {
	set known ""
	set residual ""
	if {[dict exists $p energy]} {
	    set known [::vorlen::num::plusMinus [dict get $p energy] [dict get $p denergy]]
	    if {[llength $energyCal]} {
		set d [expr {[dict get $p energy] - [dict get $r energy]}]
		set residual [format %.3g $d]
		lappend ex [dict get $p position]
		lappend ey $d
		# the point's own error: its energy's and its position's
		# through the slope, as the fit weighed it
		lappend ed [expr {hypot([dict get $p denergy], \
		    [Slope $energyCal [dict get $p position]] * [dict get $p dposition])}]
	    }
	}
	set energy [expr {[dict exists $r energy] ? [::vorlen::num::plusMinus [dict get $r energy] [dict get $r denergy]] : ""}]
	$et insert {} end -id p$k -values [list [::vorlen::num::plusMinus [dict get $p position] [dict get $p dposition]] \
					       $known $energy $residual]
	set intensity [expr {[dict exists $p intensity] ? [::vorlen::num::plusMinus [dict get $p intensity] [dict get $p dintensity]] : ""}]
	set eps ""; set corrected ""
	if {[dict exists $r efficiency]} {
	    set eps [format %.4g [dict get $r efficiency]]
	    set corrected [::vorlen::num::plusMinus [dict get $r intensity] [dict get $r dintensity]]
	}
	$ft insert {} end -id p$k -values [list $energy [::vorlen::num::plusMinus [dict get $p area] [dict get $p darea]] \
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
    lassign $resVectors erx ery
    foreach v [list $erx $ery ::vorlen::calpanel::erd] values [list $ex $ey $ed] {
	::vorlen::vec::assign $v $values
    }
    ShowEnergyBand $ex
    ShowEfficiency $report
    ShowWidth
    set energySummary "No energy calibration."
    if {[llength $energyCal]} {
	set energySummary "E = [::vorlen::data::polynomialText [dict get $energyCal coefficients]] $unit\n[Summary $energyCal c]"
    }
    set efficiencySummary "No efficiency calibration."
    if {[llength $efficiencyCal]} {
	set how [dict get {relative "relative, from the lines' intensities"
	    absolute "absolute, from the certified source" given "as loaded"} $effKind]
	set efficiencySummary "ln \u03b5 = \u03a3 a\u1d62 (ln E)\u2071, $how:\n[Summary $efficiencyCal a]"
    }
    set widthSummary "No width calibration."
    if {[llength $widthCal]} {
	set in [expr {$widthX eq "energy" ? "E in $unit" : "x in channels"}]
	set widthSummary "FWHM\u00b2 = a + b\u00b7x + c\u00b7x\u00b2, $in:\n[Summary $widthCal {}]"
    }
    ShowWidthAxes
    Announce
}

# The polygon of a band: from lo(x) along xs and back along hi(x).
proc ::vorlen::calpanel::BandCoords {xs los his} {
    set coords {}
    foreach x $xs y $los {
	lappend coords $x $y
    }
    foreach x [lreverse $xs] y [lreverse $his] {
	lappend coords $x $y
    }
    return $coords
}

# n points from a to b, evenly (or, with log, evenly in ln x).
proc ::vorlen::calpanel::Grid {a b {log 0}} {
    variable curvePoints
    set xs {}
    for {set i 0} {$i < $curvePoints} {incr i} {
	set f [expr {$i / ($curvePoints - 1.0)}]
	lappend xs [expr {$log ? exp(log($a) + $f * (log($b) - log($a))) : $a + $f * ($b - $a)}]
    }
    return $xs
}

# Sets a graph's band polygon; none for fewer than two points.
proc ::vorlen::calpanel::SetBand {g coords} {
    if {[llength $coords] < 8} {
	# a polygon marker needs its points: one far off hides it
	set coords {-1e300 -1e300 -1e300 -1e300 -1e300 -1e300}
	$g marker configure band -hide 1
    } else {
	$g marker configure band -hide 0
    }
    $g marker configure band -coords $coords
}

# The energy calibration's 1 sigma band about 0 over the peaks' channels.
proc ::vorlen::calpanel::ShowEnergyBand {xs} {
    variable w; variable energyCal
    set coords {}
    if {[llength $energyCal] && [llength $xs] >= 2} {
	set lo [lindex [lsort -real $xs] 0]
	set hi [lindex [lsort -real $xs] end]
	if {$hi > $lo} {
	    set grid [Grid $lo $hi]
	    set his [lmap x $grid {lindex [::vorlen::energy $energyCal $x 0] 1}]
	    set coords [BandCoords $grid [lmap e $his {expr {-$e}}] $his]
	}
    }
    SetBand $w.nb.energy.res $coords
}

# The efficiency's points (with their errors), its curve and 1 sigma
# band over their energies, or over the energies of the peaks of report
# (the tab's report, as ShowPeaks made it) when it has no points of its
# own.
proc ::vorlen::calpanel::ShowEfficiency {report} {
    variable w; variable efficiencyCal; variable effPoints; variable resVectors
    lassign $resVectors - - fx fy
    ::vorlen::vec::assign $fx [lmap q $effPoints {lindex $q 0}]
    ::vorlen::vec::assign $fy [lmap q $effPoints {lindex $q 1}]
    ::vorlen::vec::assign ::vorlen::calpanel::fpd [lmap q $effPoints {lindex $q 2}]
    set energies [lmap q $effPoints {lindex $q 0}]
    if {![llength $energies]} {
	foreach r $report {
	    if {[dict exists $r energy] && [dict get $r energy] > 0} {
		lappend energies [dict get $r energy]
	    }
	}
    }
    set cx {}; set cy {}; set coords {}
    if {[llength $efficiencyCal] && [llength $energies] >= 2} {
	set lo [lindex [lsort -real $energies] 0]
	set hi [lindex [lsort -real $energies] end]
	if {$hi > $lo && $lo > 0} {
	    set cx [Grid $lo $hi 1]
	    set los {}; set his {}
	    foreach e $cx {
		lassign [::vorlen::efficiency $efficiencyCal $e] eps deps
		lappend cy $eps
		# a log axis takes no band edge at or below 0
		lappend los [expr {max($eps - $deps, $eps * 1e-3)}]
		lappend his [expr {$eps + $deps}]
	    }
	    set coords [BandCoords $cx $los $his]
	}
    }
    ::vorlen::vec::assign ::vorlen::calpanel::fcx $cx
    ::vorlen::vec::assign ::vorlen::calpanel::fcy $cy
    SetBand $w.nb.eff.res $coords
}

# The width's points in its x, its curve and 1 sigma band over them.
proc ::vorlen::calpanel::ShowWidth {} {
    variable w; variable widthCal; variable widthX
    set points [WidthPoints $widthX]
    foreach v {wpx wpy wpd} i {0 1 2} {
	::vorlen::vec::assign ::vorlen::calpanel::$v [lmap q $points {lindex $q $i}]
    }
    set cx {}; set cy {}; set coords {}
    set xs [lmap q $points {lindex $q 0}]
    if {[llength $widthCal] && [llength $xs] >= 2} {
	set lo [lindex [lsort -real $xs] 0]
	set hi [lindex [lsort -real $xs] end]
	set los {}; set his {}
	foreach x [Grid $lo $hi] {
	    if {[catch {::vorlen::fwhm $widthCal $x} f]} {
		continue
	    }
	    lassign $f fwhm dfwhm
	    lappend cx $x
	    lappend cy $fwhm
	    lappend los [expr {$fwhm - $dfwhm}]
	    lappend his [expr {$fwhm + $dfwhm}]
	}
	set coords [BandCoords $cx $los $his]
    }
    ::vorlen::vec::assign ::vorlen::calpanel::wcx $cx
    ::vorlen::vec::assign ::vorlen::calpanel::wcy $cy
    SetBand $w.nb.width.res $coords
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
    variable unit; variable widthX
    set cal [calibration $kind]
    if {![llength $cal]} {
	return -code error -errorcode {VORLEN MISSING CALIBRATION} "no $kind calibration to save"
    }
    # a width's unit says the x it is in
    set u [dict get [list energy $unit efficiency "" width [expr {$widthX eq "energy" ? $unit : "channel"}]] $kind]
    ::vorlen::calibration::save $file $cal $u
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
    set x [expr {[dict exists $cal unit] && [dict get $cal unit] eq "channel" ? "channel" : "energy"}]
    setCalibration $checked $x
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
