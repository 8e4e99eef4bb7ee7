# app.tcl --
#
#	The main window: menus and shortcuts, the map with its tool bar,
#	calibration and gates, the projections, the fit panel and the status
#	line; and the headless snapshot run.

namespace eval ::vorlen::app {
    variable samples [file join [file dirname [file dirname [file normalize [info script]]]] samples]
    variable calibEntry
    array set calibEntry {xlow 0 xinc 1 ylow 0 yinc 1 unit keV}
    variable gateName ""
    # 0 while a session restores the files: its own calibration follows.
    variable askCalibration 1
    # panel -> shown (View menu)
    variable panels
    array set panels {}
    variable mapResize ""
    # 1 once the sash between the panes was moved, until the map took
    # the room it left
    variable sashMoved 0
    # the window's own code reports as the views do
    namespace import ::vorlen::feedback::status ::vorlen::feedback::guard
}

# reading name script --
#
#	Runs a script that reads the file name with
#	::vorlen::app::readProgress as its progress command, under the
#	progress window (::vorlen::progress).

proc ::vorlen::app::reading {name script} {
    uplevel 1 [list ::vorlen::progress::run "Reading $name" $script]
}

proc ::vorlen::app::readProgress {fraction} {
    tailcall ::vorlen::progress::step $fraction
}

proc ::vorlen::app::build {} {
    wm title . Vorlen
    option add *tearOff 0
    menu .menu
    . configure -menu .menu
    menu .menu.file
    .menu add cascade -label File -menu .menu.file -underline 0
    .menu.file add command -label "Open spectrum..." -accelerator Ctrl+O -command ::vorlen::app::openAny
    .menu.file add command -label "Open 2D spectrum..." -command ::vorlen::app::open2D
    .menu.file add command -label "Open 1D spectrum..." -command ::vorlen::app::open1D
    .menu.file add separator
    .menu.file add command -label "Open session..." -command ::vorlen::workspace::openDialog
    .menu.file add command -label "Save session" -accelerator Ctrl+S -command ::vorlen::workspace::saveCurrent
    .menu.file add command -label "Save session as..." -command ::vorlen::workspace::saveDialog
    .menu.file add separator
    .menu.file add command -label "Load gates..." -command ::vorlen::app::loadGates
    .menu.file add command -label "Save gates..." -command ::vorlen::app::saveGates
    .menu.file add command -label "Save fit results..." -command ::vorlen::app::saveFit
    .menu.file add command -label "Save spectrum..." -command ::vorlen::app::saveSpectrum
    .menu.file add command -label "Save window as PNG..." -command ::vorlen::app::savePicture
    .menu.file add command -label "Export map..." \
	-command {::vorlen::export::dialog [::vorlen::map::widget] "the map"}
    .menu.file add command -label "Export spectrum view..." \
	-command {.right select .right.fit; ::vorlen::export::dialog [::vorlen::fitpanel::view] "the spectrum view"}
    .menu.file add separator
    .menu.file add command -label Quit -accelerator Ctrl+Q -command ::vorlen::app::quit
    menu .menu.edit
    .menu add cascade -label Edit -menu .menu.edit -underline 0
    .menu.edit add command -label Undo -accelerator Ctrl+Z -command ::vorlen::history::undo
    .menu.edit add command -label Redo -accelerator Ctrl+Shift+Z -command ::vorlen::history::redo
    menu .menu.view
    .menu add cascade -label View -menu .menu.view -underline 0
    .menu.view add command -label "Reset zoom" -command {::vorlen::feedback::guard Zoom ::vorlen::map::resetZoom}
    menu .menu.matrix
    .menu add cascade -label Matrix -menu .menu.matrix -underline 0
    .menu.matrix add command -label Symmetrise \
	-command {::vorlen::feedback::guard Symmetrise {::vorlen::matrixops::apply symmetrise}}
    .menu.matrix add command -label "Subtract background" \
	-command {::vorlen::feedback::guard "Matrix background" {::vorlen::matrixops::apply background}}
    menu .menu.help
    .menu add cascade -label Help -menu .menu.help -underline 0
    .menu.help add command -label Keys -accelerator F1 -command ::vorlen::keys::show
    ::vorlen::keys::bind
    wm protocol . WM_DELETE_WINDOW ::vorlen::app::quit

    # created first: the panes it holds, its siblings, stack above it
    ttk::panedwindow .pane -orient horizontal
    ttk::frame .left
    ::vorlen::map::toolbar .left.tools
    ttk::button .left.tools.export -text "Export..." \
	-command {::vorlen::export::dialog [::vorlen::map::widget] "the map"}
    pack .left.tools.export -side left -padx 2
    # the file's line, and over the legend the colour range: one row, so
    # the window fits a 768-pixel screen
    ttk::frame .left.header
    ::vorlen::map::headerLine .left.header.text
    ::vorlen::map::rangeFields .left.header.range
    pack .left.header.range -side right
    pack .left.header.text -side left -fill x -expand 1
    ::vorlen::map::create .left.map

    ttk::frame .left.calib
    set c .left.calib
    ttk::label $c.l -text Calibration
    pack $c.l -side left
    foreach k {xlow xinc ylow yinc} {
	ttk::label $c.l$k -text $k
	ttk::entry $c.$k -width 7 -textvariable ::vorlen::app::calibEntry($k)
	bind $c.$k <Return> ::vorlen::app::applyCalibration
	pack $c.l$k $c.$k -side left
    }
    ttk::label $c.lunit -text unit
    ttk::entry $c.unit -width 5 -textvariable ::vorlen::app::calibEntry(unit)
    bind $c.unit <Return> ::vorlen::app::applyCalibration
    pack $c.lunit $c.unit -side left
    ttk::button $c.apply -text Apply -command ::vorlen::app::applyCalibration
    pack $c.apply -side left -padx 4
    pack $c -fill x

    ttk::frame .left.gates
    set g .left.gates
    ttk::button $g.draw -text "Draw gate" -command ::vorlen::gateview::begin
    ttk::button $g.bg -text "Draw background" -command {::vorlen::gateview::begin background}
    ttk::combobox $g.names -width 8 -state readonly -textvariable ::vorlen::app::gateName
    bind $g.names <<ComboboxSelected>> {::vorlen::feedback::guard Gate {::vorlen::gateview::applyGate $::vorlen::app::gateName}}
    ttk::button $g.del -text Delete -command ::vorlen::app::deleteGate
    ::vorlen::gateview::summaryLabel $g.sum
    pack $g.draw $g.bg $g.names $g.del -side left -padx 2
    pack $g.sum -side left -padx 2 -fill x -expand 1
    pack $g -fill x
    bind . <<VorlenGates>> ::vorlen::app::gatesChanged

    # The fit panel and the gate views share the right side as tabs.
    ttk::notebook .right
    ::vorlen::fitpanel::create .right.fit
    ::vorlen::gateview::init .right.gates -savecommand {::vorlen::app::saveSpectrum gated}
    # a sum of the gate list's spectra is an open spectrum like any other
    ::vorlen::gateview::sumCommand ::vorlen::spectrumlist::make
    .right add .right.fit -text Fit
    .right add .right.gates -text Gates
    ::vorlen::fitpanel::addMenuEntries .menu.view
    ::vorlen::calpanel::create .right.cal -mapcommand ::vorlen::app::setMapCalibration
    .right add .right.cal -text Calibrate
    ::vorlen::activitypage::create .right.act
    .right add .right.act -text Activity
    # a spectrum of another file brings its dates and times to the page
    bind [::vorlen::fitpanel::widget] <<FitSource>> +::vorlen::activitypage::spectrumShown
    # the open 1D spectra; the fit panel's spectrum is one of them
    ::vorlen::spectrumlist::create .right.spectra
    .right add .right.spectra -text Spectra
    bind . <<VorlenCalPanel>> +::vorlen::spectrumlist::followCalibration
    bind .right.fit <<FitSource>> +::vorlen::spectrumlist::showOverlays

    ::vorlen::feedback::attach [ttk::label .status -relief sunken -anchor w]
    # the map pointer's readout, at the status line's end
    ::vorlen::map::readoutLine .readout
    .readout configure -relief sunken -width 34
    Layout
    ::vorlen::workspace::register
    ::vorlen::history::init
    ::vorlen::matrixops::init
    ::vorlen::keys::shield
}

# Layout --
#
#	The map and the right side in panes; on the left the map takes what
#	the bars above and below leave, and follows the room it gets.

proc ::vorlen::app::Layout {} {
    variable panels
    PackLeft
    .pane add .left -weight 1
    .pane add .right -weight 0
    grid .pane - -sticky nsew -padx 4 -pady 4
    grid .status .readout -sticky ew
    grid columnconfigure . 0 -weight 1
    grid rowconfigure . 0 -weight 1
    bind .left.map <Configure> ::vorlen::app::MapConfigured
    bind .pane <ButtonRelease-1> +::vorlen::app::followSash
    foreach {key label} {tools "Map tool bar" calib "Calibration bar" gates "Gate bar" right "Fit and gate panels"} {
	set panels($key) 1
	.menu.view add checkbutton -label $label -variable ::vorlen::app::panels($key) \
	    -command [list ::vorlen::app::showPanel $key]
    }
    FitScreen
}

# A window asking for more than the screen has starts at the screen's
# size; the map shrinks to fit.
proc ::vorlen::app::FitScreen {} {
    update idletasks
    set w [expr {min([winfo reqwidth .], [winfo screenwidth .])}]
    set h [expr {min([winfo reqheight .] + 28, [winfo screenheight .] - 40)}]
    if {$w < [winfo reqwidth .] || $h < [winfo reqheight .] + 28} {
	wm geometry . ${w}x${h}
    }
}

# panels --
#	The panels and whether each is shown, as a dict (see showPanel).

proc ::vorlen::app::panels {} {
    variable panels
    return [array get panels]
}

# showPanel key ?shown? --
#
#	Shows or hides a panel (tools, calib, gates: the map's bars; right:
#	the fit and gate panels).

proc ::vorlen::app::showPanel {key {shown ""}} {
    variable panels
    if {$shown ne ""} {
	set panels($key) [expr {$shown ? 1 : 0}]
    }
    set on $panels($key)
    if {$key eq "right"} {
	if {$on && ".right" ni [.pane panes]} {
	    .pane add .right -weight 0
	} elseif {!$on && ".right" in [.pane panes]} {
	    .pane forget .right
	}
	return
    }
    PackLeft
}

# The map's bars that are shown, around the map.
proc ::vorlen::app::PackLeft {} {
    variable panels
    pack forget {*}[pack slaves .left]
    foreach {w side} {tools top header top gates bottom calib bottom} {
	if {![info exists panels($w)] || $panels($w)} {
	    pack .left.$w -side $side -fill x
	}
    }
    pack .left.map -side top -fill both -expand 1
}

# The map's image follows the canvas's size once the size has settled:
# a drag of the window's edge redraws once, not at every step.
proc ::vorlen::app::MapConfigured {} {
    variable mapResize
    after cancel $mapResize
    set mapResize [after 150 ::vorlen::app::FitMap]
}

# followSash --
#	The sash between the panes was moved (by the user, or a layout
#	restored): the map takes the room its pane has now, once it settles.

proc ::vorlen::app::followSash {} {
    variable sashMoved 1
    MapConfigured
}

# A window at the size it asks for is shaped by the map (and by whoever
# sized the map): only a window sized by the user or the screen, or the
# sash moved, reshapes the map. The window keeps its size meanwhile, so
# the map's new request does not shrink it.
proc ::vorlen::app::FitMap {} {
    variable sashMoved
    if {![winfo exists [::vorlen::map::widget]]} {
	return
    }
    set natural [expr {[winfo width .] == [winfo reqwidth .] && [winfo height .] == [winfo reqheight .]}]
    set sash $sashMoved
    set sashMoved 0
    if {$natural && !$sash} {
	return
    }
    if {$natural} {
	wm geometry . [winfo width .]x[winfo height .]
    }
    ::vorlen::map::fill
}

# quit --
#
#	Ends the program; with unsaved changes, asks first whether to save
#	the session (Cancel, or a save that fails, keeps the window).

proc ::vorlen::app::quit {} {
    if {[::vorlen::undo::dirty]} {
	set answer [tk_messageBox -parent . -icon question -type yesnocancel -title Quit \
	    -message "The session has unsaved changes. Save them before quitting?"]
	switch -- $answer {
	    yes {
		if {![::vorlen::workspace::saveCurrent]} {
		    return
		}
	    }
	    no {}
	    default { return }
	}
    }
    catch ::vorlen::autosave::stop
    exit 0
}

proc ::vorlen::app::gatesChanged {} {
    variable gateName
    .left.gates.names configure -values [::vorlen::gate::names]
    set gateName [::vorlen::gateview::current]
    if {[::vorlen::fitpanel::dataSource] ne "spectrum"} {
	::vorlen::fitpanel::showSource
    }
}

proc ::vorlen::app::applyCalibration {} {
    variable calibEntry
    guard Calibration {::vorlen::app::setCalibration $::vorlen::app::calibEntry(xlow) \
	$::vorlen::app::calibEntry(xinc) $::vorlen::app::calibEntry(ylow) $::vorlen::app::calibEntry(yinc) \
	$::vorlen::app::calibEntry(unit)}
}

# setCalibration xlow xinc ylow yinc --
#
#	Sets the map's calibration, shows it in the entries and redraws
#	what depends on it; a refused calibration changes nothing.

proc ::vorlen::app::setCalibration {xl xi yl yi {unit ""}} {
    variable calibEntry
    if {$unit eq ""} {
	set unit $::vorlen::calib::xunit
    }
    set unit [string trim $unit]
    if {![regexp {^[^\s[:cntrl:]]{1,16}$} $unit]} {
	return -code error -errorcode {VORLEN USAGE} "a unit is one word of at most 16 letters, such as keV, not \"$unit\""
    }
    ::vorlen::calib::configure $xl $xi $yl $yi $unit
    set calibEntry(unit) $unit
    foreach k {xlow xinc ylow yinc} v [list $xl $xi $yl $yi] {
	set calibEntry($k) $v
    }
    # with a fit it cleared (made on the old x), one step to undo
    ::vorlen::undo::group calibration {
	guard Map ::vorlen::map::redraw
	guard Gate ::vorlen::gateview::refresh
	::vorlen::history::calibrated
    }
    status "Calibration: x = $calibEntry(xlow) + $calibEntry(xinc) ch, y = $calibEntry(ylow) + $calibEntry(yinc) ch, in $unit"
}

# setMapCalibration axis low inc --
#
#	Sets one map axis's straight-line calibration as if typed in the
#	tool bar and applied.

proc ::vorlen::app::setMapCalibration {axis low inc} {
    variable calibEntry
    set calibEntry(${axis}low) [format %.12g $low]
    set calibEntry(${axis}inc) [format %.12g $inc]
    applyCalibration
}

proc ::vorlen::app::deleteGate {} {
    variable gateName
    if {$gateName ne ""} {
	::vorlen::gate::remove $gateName
	.left.gates.names configure -values [::vorlen::gate::names]
	::vorlen::gateview::refresh
	set gateName ""
    }
}

proc ::vorlen::app::load2D {file} {
    set info [reading [file tail $file] \
		  [list ::vorlen::map::load $file ::vorlen::app::readProgress]]
    Shown2D $file $info
}

# What follows a 2D spectrum's arrival in the map: its calibration offered,
# the map and the gate shown redrawn, the status.
proc ::vorlen::app::Shown2D {file info} {
    variable calibEntry
    # The map's axes are linear: only a straight line can be offered.
    if {[llength [dict get $info calibration]] <= 2
	    && [offerCalibration $file $info "the map's x axis"]} {
	lassign [concat [dict get $info calibration] 0] c0 c1
	set calibEntry(xlow) $c0
	set calibEntry(xinc) [expr {$c1 == 0 ? 1 : $c1}]
	applyCalibration
    }
    ::vorlen::map::redraw
    # The gated spectrum says which matrix it comes from.
    set gated [::vorlen::gateview::spectrumView]
    if {$gated ne "" && [winfo exists $gated]} {
	::vorlen::specview::header $gated [::vorlen::data::headerText $file $info]
    }
    # The gate shown selects from the new spectrum.
    ::vorlen::gateview::dataChanged
    status "Loaded [file tail $file] ([dict get $info format], [join [::vorlen::map::size] { x }] channels)"
}

proc ::vorlen::app::load1D {file} {
    set info [reading [file tail $file] \
		  [list ::vorlen::fitpanel::loadSpectrum $file ::vorlen::app::readProgress]]
    Shown1D $file $info
}

# What follows a 1D spectrum's arrival in the fit panel: its calibration
# offered, the panel showing it, the status.
proc ::vorlen::app::Shown1D {file info} {
    set calibrated ""
    ::vorlen::spectrumlist::opened $file $info [::vorlen::fitpanel::spectrum]
    ::vorlen::calpanel::spectrumLoaded
    if {[offerCalibration $file $info "the spectrum's x axis (channels become energies)"]} {
	# its x become energies, titled so
	::vorlen::calpanel::adoptFile [dict get $info calibration]
	set calibrated ", calibrated"
    }
    ::vorlen::spectrumlist::followCalibration
    ::vorlen::fitpanel::dataSource spectrum
    status "Loaded [file tail $file] ([dict get $info format], [dict get $info channels] channels$calibrated)"
}

# offerCalibration file info use --
#
#	Asks whether the calibration the file gives should be used for use.
#
# Results:
#	1 when the file has one and the user said yes.

# offerCalibrations 0|1|yes --
#	Whether the calibrations the files read give are offered (a session
#	restored brings its own); yes takes them without asking, as if the
#	user had said yes (a scripted run, which no dialog may stop).

proc ::vorlen::app::offerCalibrations {ask} {
    variable askCalibration [expr {$ask eq "yes" ? "yes" : $ask ? 1 : 0}]
}

proc ::vorlen::app::offerCalibration {file info use} {
    variable askCalibration
    set terms [dict get $info calibration]
    if {![llength $terms] || !$askCalibration} {
	return 0
    }
    if {$askCalibration eq "yes"} {
	return 1
    }
    set answer [tk_messageBox -parent . -icon question -type yesno -title Calibration \
	-message "[file tail $file] gives the calibration E = [::vorlen::data::polynomialText $terms]. Use it for $use?"]
    return [expr {$answer eq "yes"}]
}

# loadFile file --
#
#	A file of either kind (Open spectrum, Ctrl+O, the command line): a 2D
#	spectrum for the map, a 1D one for the fit panel, as the reader finds
#	it. The file is read once, into the map's spare Wave2D: a matrix is
#	shown from there as it is, a 1D spectrum copied into the fit panel.

proc ::vorlen::app::loadFile {file} {
    set vectors [::vorlen::map::spare]
    set info [reading [file tail $file] \
		  [list ::vorlen::data::read $file $vectors ::vorlen::app::readProgress]]
    if {[dict get $info dimension] == 2} {
	::vorlen::map::take $file $info
	Shown2D $file $info
    } else {
	::vorlen::fitpanel::takeSpectrum $file $info $vectors
	# the spare is the map's: it keeps no spectrum of the panel's
	::vorlen::map::spare
	Shown1D $file $info
    }
}

# Asks for a file to read and hands it to LOADER, reporting a failure as
# "VERB NAME" in a dialog.
proc ::vorlen::app::pickAndLoad {title filetypes verb loader} {
    variable samples
    set file [tk_getOpenFile -parent . -title $title -initialdir $samples \
		  -filetypes $filetypes]
    if {$file ne ""} {
	guard "$verb [file tail $file]" [list $loader $file]
    }
}

proc ::vorlen::app::open2D {} {
    pickAndLoad "Open 2D spectrum" [list [list Spectra [::vorlen::data::extensions]] {{All files} *}] \
	"Cannot open" ::vorlen::app::load2D
}

# Either kind: the reader tells a 2D spectrum from a 1D one.
proc ::vorlen::app::openAny {} {
    pickAndLoad "Open spectrum" [list [list Spectra [::vorlen::data::extensions]] {{All files} *}] \
	"Cannot open" ::vorlen::app::loadFile
}

proc ::vorlen::app::open1D {} {
    pickAndLoad "Open 1D spectrum" [list [list Spectra [::vorlen::data::extensions]] {{All files} *}] \
	"Cannot open" ::vorlen::app::load1D
}

proc ::vorlen::app::loadGates {} {
    pickAndLoad "Load gates" {{{Gates} {.txt .gates}} {{All files} *}} \
	"Cannot load" ::vorlen::app::loadGateFile
}

proc ::vorlen::app::loadGateFile {file} {
    set names [::vorlen::gate::load $file]
    .left.gates.names configure -values [::vorlen::gate::names]
    # The file may have replaced the gate shown.
    if {[::vorlen::gateview::current] in $names} {
	::vorlen::gateview::refresh
    }
    status "Loaded gates: [join $names {, }]"
    return $names
}

proc ::vorlen::app::saveGates {} {
    set file [tk_getSaveFile -parent . -title "Save gates" -defaultextension .txt]
    if {$file ne ""} {
	guard "Cannot save gates" [list ::vorlen::gate::save $file]
    }
}

proc ::vorlen::app::saveFit {} {
    set file [tk_getSaveFile -parent . -title "Save fit results" -defaultextension .txt]
    if {$file ne ""} {
	if {[guard "Cannot save the fit" [list ::vorlen::fitpanel::saveResults $file]]} {
	    status "Fit results saved in [file tail $file]"
	}
    }
}

# saveSpectrum ?shown|gated? --
#
#	Saves the fit panel's spectrum, or with "gated" the Gates tab's, in
#	the 1D format the file's extension names, else the file type chosen.
#	An empty source is said before a file is asked for.

proc ::vorlen::app::saveSpectrum {{which shown}} {
    set what [expr {$which eq "gated" ? "gated spectrum" : "spectrum"}]
    guard "Cannot save the $what" [list apply {{which what} {
	variable spectrumType
	set save [::vorlen::[expr {$which eq "gated" ? "gateview" : "fitpanel"}]::toSave]
	set file [tk_getSaveFile -parent . -title "Save $what" \
		      -filetypes [::vorlen::analysis::fileTypes] -typevariable ::vorlen::app::spectrumType]
	if {$file eq ""} {
	    return
	}
	set format [::vorlen::analysis::formatFor $file [expr {[info exists spectrumType] ? $spectrumType : ""}]]
	set r [::vorlen::savespectrum [dict get $save spectrum] $file -format $format \
		   -meta [dict get $save meta]]
	status "Saved [dict get $save name] in [file tail $file]\
	    ([::vorlen::analysis::formatLabel $format], [dict get $r channels] channels)"
    } ::vorlen::app} $which $what]
}

proc ::vorlen::app::savePicture {} {
    set file [tk_getSaveFile -parent . -title "Save window as PNG" -defaultextension .png]
    if {$file ne ""} {
	guard "Cannot save the picture" [list ::vorlen::app::writePicture $file]
    }
}

# Captures the whole main window, or one of its parts, into a PNG file.
proc ::vorlen::app::writePicture {file {window .}} {
    update
    ::vorlen::export::write $window $file -format png
}

# The bundled samples: the 2D map, the 1D spectrum and the sample gates.
proc ::vorlen::app::loadSamples {} {
    variable samples
    load2D [file join $samples matrix2d.dat]
    load1D [file join $samples spectrum1d.dat]
    loadGateFile [file join $samples gates.txt]
}

# snapshot file --
#
#	The headless run: samples, map, the first sample gate with its
#	projection, a fit of the spectrum's main peak, then the window as a
#	PNG; beside it the main views alone and the README walk-through's
#	pictures (walkthrough-NAME.png). Prints the map image's place in the window ("map X Y W H") for
#	whoever checks the picture.

proc ::vorlen::app::snapshot {file} {
    loadSamples
    update
    ::vorlen::gateview::applyGate [lindex [::vorlen::gate::names] 0]
    gatesChanged
    ::vorlen::fitpanel::setRegion 150 210
    # The main peak as a multiplet, on the background beside it.
    set view [::vorlen::fitpanel::view]
    ::vorlen::specview::markers $view set background {{115 145} {215 245}}
    ::vorlen::specview::markers $view set peaks 180
    ::vorlen::fitpanel::showPage multiplet
    if {[::vorlen::fitpanel::fitMultiplet] ne "converged"} {
	return -code error -errorcode {VORLEN SNAPSHOT FIT} "the sample fit failed: [::vorlen::fitpanel::summary]"
    }
    update
    writePicture $file
    set c [::vorlen::map::widget]
    lassign [::vorlen::map::imageArea] ox oy pw ph
    puts [list map [expr {[winfo rootx $c] - [winfo rootx .] + $ox}] \
	      [expr {[winfo rooty $c] - [winfo rooty .] + $oy}] $pw $ph]
    viewPictures [file rootname $file]
    ::vorlen::walkthrough::pictures [file dirname $file]
}

# viewPictures stem --
#
#	After the window's picture, the main views on their own beside it:
#	stem-map.png (the map with its gates), stem-calibrated.png (the map
#	in keV) and stem-gated.png (the cascade sample gated on its 160 line,
#	background subtracted, its doublet fitted as a multiplet).

proc ::vorlen::app::viewPictures {stem} {
    variable samples
    writePicture $stem-map.png .left
    setCalibration 0 0.5 0 0.5 keV
    update
    writePicture $stem-calibrated.png .left
    setCalibration 0 1 0 1 keV
    load2D [file join $samples cascade2d.dat]
    # the 160 line, with background beside it on both sides
    ::vorlen::gate::defineCut line160 y {{156 164}} {{146 150} {170 174}}
    ::vorlen::gateview::applyGate line160
    gatesChanged
    .right select .right.fit
    ::vorlen::fitpanel::dataSource gated
    set view [::vorlen::fitpanel::view]
    ::vorlen::specview::markers $view clear
    ::vorlen::fitpanel::setRegion 91 117
    ::vorlen::specview::markers $view set background {{82 90} {118 126}}
    ::vorlen::specview::markers $view set peaks {100 108}
    # the subtracted spectrum's own errors: it goes below 0
    ::vorlen::fitpanel::settings {weights data width shared}
    ::vorlen::fitpanel::showPage multiplet
    if {[::vorlen::fitpanel::fitMultiplet] ne "converged"} {
	return -code error -errorcode {VORLEN SNAPSHOT FIT} "the sample multiplet fit failed: [::vorlen::fitpanel::summary]"
    }
    ::vorlen::specview::zoom $view to 40 140
    update
    writePicture $stem-gated.png .right
}

# The command line's usage, for --help and mistakes (a file of its own,
# which Main.tcl prints without loading Tk).
source [file join [file dirname [file normalize [info script]]] usage.tcl]

# Arguments argv --
#
#	The command line's words as a dict session (a file or "") and files.
#	An unknown option or a --session without its file raises the usage.

proc ::vorlen::app::Arguments {argv} {
    set usage $::vorlen::usage::text
    set session ""
    set files {}
    for {set i 0} {$i < [llength $argv]} {incr i} {
	set word [lindex $argv $i]
	switch -glob -- $word {
	    --session {
		if {$i + 1 >= [llength $argv]} {
		    return -code error -errorcode {VORLEN USAGE} "vorlen: --session needs a file\n$usage"
		}
		set session [lindex $argv [incr i]]
	    }
	    -- {
		# Everything after it is a data file, whatever it looks like.
		lappend files {*}[lrange $argv [incr i] end]
		break
	    }
	    --* {
		return -code error -errorcode {VORLEN USAGE} "vorlen: unknown option \"$word\"\n$usage"
	    }
	    default {
		lappend files $word
	    }
	}
    }
    return [dict create session $session files $files]
}

# main argv --
#
#	Builds the window, opens the samples (or the session given by
#	--session) and then the spectra named in argv; "--snapshot FILE.png"
#	makes the headless run instead and exits with its outcome, "--help"
#	prints the usage.

proc ::vorlen::app::main {argv} {
    switch -glob -- [lindex $argv 0] {
	--help {
	    puts $::vorlen::usage::text
	    exit 0
	}
	--snapshot {
	    if {[llength $argv] != 2} {
		puts stderr "usage: vorlen --snapshot FILE.png"
		exit 2
	    }
	    if {[catch {build; snapshot [lindex $argv 1]} msg]} {
		puts stderr "vorlen snapshot: $msg"
		exit 1
	    }
	    exit 0
	}
    }
    if {[catch {Arguments $argv} args]} {
	puts stderr $args
	exit 2
    }
    build
    set session [dict get $args session]
    if {$session ne ""} {
	guard "Cannot open the session [file tail $session]" \
	    [list ::vorlen::workspace::open $session]
    } elseif {[guard "Cannot open the samples" ::vorlen::app::loadSamples]} {
	# Ready to fit the sample's main peak at once.
	catch ::vorlen::fitpanel::estimate
	::vorlen::history::reset
    }
    foreach file [dict get $args files] {
	guard "Cannot open [file tail $file]" [list ::vorlen::app::loadFile $file]
    }
    update idletasks
    ::vorlen::workspace::offerRestore
    ::vorlen::workspace::startAutosave
}
