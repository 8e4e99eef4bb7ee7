# gateview.tcl --
#
#	The gates' views: polygons drawn on the map (click the vertices, a
#	rubber band follows the pointer, double-click or Return closes,
#	Escape cancels), a background polygon drawn the same way for the
#	gate shown; the total projection of the cut axis, on which gate
#	windows (Ctrl+drag) and background windows (Ctrl+Shift+drag) are
#	dragged; below it, as pages, the gated spectrum with the overlays of
#	other gates, and the gate list (gates typed in the cut axis's unit,
#	summed and overlaid); the matrix's projections for its operations.
#	All sums are Wave2DProject's, one call per gate edit.
#
#	Its API, for the window and the other views:
#	  init f ?-savecommand cmd?       the Gates tab in a new frame f;
#	                                  cmd saves the gated spectrum
#	  sumCommand ?cmd?                what a sum of the gate list's
#	                                  spectra is handed to, as cmd name
#	                                  spectrum meta
#	  summaryLabel w                  a label w showing the gate's sum
#	  begin ?gate|background?, cancel, closePolygon
#	                                  a polygon drawn on the map
#	  applyGate name, select name, current, refresh, dataChanged
#	                                  the gate shown
#	  newCut, clearWindows, showCut, showSpectrum, overlay, clearOverlays
#	  spectrum xproj|yproj|gated, gatedSpectrum, toSave
#	                                  what it shows, for the fit panel
#	                                  and for saving
#	  spectrumView                    the gated spectrum's view
#	  subtractedMatrix wave, replaceMatrix new what
#	                                  for the matrix's operations
#	  listGate centre halfwidth ?-fwhm f? ?-gap g? ?-bgwidth w? ?-axis a?
#	                                  a gate typed in the cut axis's unit,
#	                                  its background beside it, added to
#	                                  the gate list
#	  gateList ?items?, listState ?dict?, checkList dict,
#	  removeListed names, sumList ?names?, overlayList ?names?,
#	  pickPeak k, widthCalibration ?cal?, loadWidthCalibration file
#	                                  the gate list (in undo and sessions)
#	It follows the map through the map's API and <<MapDrawn>>, and
#	announces each change of the gates or the gate shown with
#	<<VorlenGates>> on "."; the gate list's own changes are recorded for
#	undo (kind "gatelist"), and a sum of its spectra goes to the
#	sumCommand.

namespace eval ::vorlen::gateview {
    variable vertices {}
    variable drawing gate
    variable current ""
    variable summary ""
    # what the gate is and what its background subtracted, for the views
    variable details ""
    variable counter 0
    # the current gate's projections {channel content sigma} on x and y
    variable xspec {::vorlen::gateview::pxx ::vorlen::gateview::pxy ::vorlen::gateview::pxs}
    variable yspec {::vorlen::gateview::pyx ::vorlen::gateview::pyy ::vorlen::gateview::pys}
    # the same as {x-channels x-contents y-channels y-contents}
    variable proj {::vorlen::gateview::pxx ::vorlen::gateview::pxy ::vorlen::gateview::pyx ::vorlen::gateview::pyy}
    # the loaded matrix's total projections
    variable totals {{::vorlen::gateview::tx ::vorlen::gateview::txy ::vorlen::gateview::txs}
	{::vorlen::gateview::ty ::vorlen::gateview::tyy ::vorlen::gateview::tys}}
    # the axis the cut windows are dragged on, and the axis of a polygon
    # gate's spectrum shown
    variable cutAxis x
    variable showAxis x
    variable cutView ""
    variable specView ""
    # overlays: {label colour xvector yvector} each
    variable overlays {}
    variable overlayCounter 0
    variable overlayMax 12
    variable overlayColours {#c8281e #2e8b3e #8a2be2 #d2691e #008b8b #b8860b #ff1493 #556b2f}
    # set while the views' markers are set from a gate, so their events
    # are not taken as edits
    variable syncing 0
    # what Save... in the tab runs
    variable saveCommand ""
    # The gate list: gates typed as centre +- half-width in the cut
    # axis's unit, each a dict name axis centre halfwidth fwhm gap
    # bgwidth unit windows background (the windows in channels, as made).
    variable listed {}
    variable listMax 100
    variable listTable ""
    variable listFrame ""
    # the typed gate's entries; gap and width in FWHM
    variable typed
    array set typed {centre "" halfwidth "" fwhm "" gap 1 bgwidth 2 unit channel peak ""}
    # a width calibration the background windows are placed by, and
    # whether to use it
    variable widthCal {}
    variable useWidthCal 0
    # what a sum of the list's spectra is handed to
    variable sumCommand ""
}

# init frame ?-savecommand cmd? --
#
#	Builds the gate views in the new frame and binds the map's keys and
#	clicks for drawing polygons; Save... runs cmd.

proc ::vorlen::gateview::init {f args} {
    variable xspec; variable yspec; variable totals; variable cutView; variable specView
    variable saveCommand
    foreach {key value} $args {
	if {$key ne "-savecommand"} {
	    return -code error -errorcode {VORLEN USAGE} "unknown option \"$key\": must be -savecommand"
	}
	set saveCommand $value
    }
    foreach v [concat $xspec $yspec {*}$totals] {
	::vorlen::vec::ensure $v
    }
    ttk::frame $f
    ttk::frame $f.cutbar
    ttk::label $f.cutbar.l -text "Cut on"
    foreach a {x y} {
	ttk::radiobutton $f.cutbar.$a -text $a -value $a -variable ::vorlen::gateview::cutAxis \
	    -command ::vorlen::gateview::showCut
    }
    ttk::button $f.cutbar.new -text "New cut gate" -command ::vorlen::gateview::newCut
    ttk::button $f.cutbar.clear -text "Clear windows" \
	-command {::vorlen::feedback::guard Gate ::vorlen::gateview::clearWindows}
    pack $f.cutbar.l $f.cutbar.x $f.cutbar.y $f.cutbar.new $f.cutbar.clear -side left -padx 2
    pack $f.cutbar -fill x
    set cutView [::vorlen::specview::create $f.cut -width 440 -height 190 -residualheight 10]
    pack forget $f.cut.r
    pack $f.cut -fill x
    ttk::label $f.hint -font TkSmallCaptionFont -text \
	"Ctrl+drag: gate window   Ctrl+Shift+drag: background   right click: remove it"
    pack $f.hint -fill x
    # the gated spectrum and the gate list share the lower half as pages;
    # made first, so the page's own widgets packed into it lie above it
    ttk::notebook $f.pages
    ttk::frame $f.pages.gated
    ListFrame $f.pages.list
    $f.pages add $f.pages.gated -text "Gated spectrum"
    $f.pages add $f.pages.list -text "Gate list"
    pack $f.pages -fill both -expand 1
    ttk::frame $f.specbar
    ttk::label $f.specbar.l -text "Polygon's spectrum on"
    foreach a {x y} {
	ttk::radiobutton $f.specbar.$a -text $a -value $a -variable ::vorlen::gateview::showAxis \
	    -command ::vorlen::gateview::showSpectrum
    }
    ttk::button $f.specbar.ov -text Overlay -command {::vorlen::feedback::guard Overlay ::vorlen::gateview::overlay}
    ttk::button $f.specbar.clr -text "Clear overlays" -command ::vorlen::gateview::clearOverlays
    ttk::button $f.specbar.save -text "Save..." -command {uplevel #0 $::vorlen::gateview::saveCommand}
    pack $f.specbar.l $f.specbar.x $f.specbar.y $f.specbar.ov $f.specbar.clr $f.specbar.save \
	-side left -padx 2
    pack $f.specbar -in $f.pages.gated -fill x
    set specView [::vorlen::specview::create $f.spec -width 440 -height 200 -residualheight 10]
    pack forget $f.spec.r
    pack $f.spec -in $f.pages.gated -fill both -expand 1
    ttk::label $f.details -textvariable ::vorlen::gateview::details -anchor w \
	-justify left -wraplength 440
    pack $f.details -in $f.pages.gated -fill x
    bind $cutView <<SpecMarkers>> {::vorlen::gateview::cutMarkers %d}
    # after the view's own removal of the marker nearest the pointer
    bind $cutView.g <ButtonPress-3> {+::vorlen::gateview::RemoveWindowAt %x}
    set c [::vorlen::map::widget]
    bind $c <Double-Button-1> {::vorlen::gateview::closePolygon; break}
    bind $c <Return> ::vorlen::gateview::closePolygon
    bind $c <Escape> ::vorlen::gateview::cancel
    # after the map's own: it leaves the first button to the mode "gate"
    bind $c <ButtonPress-1> {+::vorlen::gateview::click %x %y}
    bind $c <Motion> {+::vorlen::gateview::motion %x %y}
    bind $c <<MapDrawn>> ::vorlen::gateview::redrawOutline
    return $f
}

# summaryLabel w --
#	A label w that shows the sum of the gate shown, or why it has none.

proc ::vorlen::gateview::summaryLabel {w} {
    ttk::label $w -textvariable ::vorlen::gateview::summary
    return $w
}

# spectrumView --
#	The spectrum view of the gated spectrum, "" before init.

proc ::vorlen::gateview::spectrumView {} {
    variable specView
    return $specView
}

# current --
#	The gate shown, "" when none is.

proc ::vorlen::gateview::current {} {
    variable current
    return $current
}

# select name --
#
#	Shows the gate name, or none for "": as refresh does, a gate the
#	data cannot take is shown empty with the reason.

proc ::vorlen::gateview::select {name} {
    variable current [expr {$name in [::vorlen::gate::names] ? $name : ""}]
    refresh
}

# ---- polygons on the map --------------------------------------------

# begin ?gate|background? --
#	Starts drawing a new polygon gate, or the background polygon of the
#	polygon gate shown: the next clicks on the map are its vertices.

proc ::vorlen::gateview::begin {{what gate}} {
    variable vertices {}
    variable current
    if {$what eq "background" && ($current eq "" || [::vorlen::gate::kind $current] ne "polygon")} {
	::vorlen::feedback::status "Background polygon: show a polygon gate first"
	return
    }
    variable drawing $what
    set c [::vorlen::map::widget]
    ::vorlen::map::mode gate
    focus $c
    $c delete rubber
    set which [expr {$what eq "gate" ? "Gate" : "Background of $current"}]
    ::vorlen::feedback::status "$which: click the vertices; double-click or Return closes, Escape cancels"
}

# click x y --
#	A vertex at the canvas position, while a polygon is drawn.

proc ::vorlen::gateview::click {x y} {
    variable vertices
    if {[::vorlen::map::mode] ne "gate"} {
	return
    }
    set c [::vorlen::map::widget]
    focus $c
    if {![::vorlen::map::inImage $x $y]} {
	return
    }
    # A double-click's first click already put this vertex.
    if {[llength $vertices] && [lrange $vertices end-1 end] eq [list $x $y]} {
	return
    }
    lappend vertices $x $y
    Rubber $x $y
}

proc ::vorlen::gateview::motion {x y} {
    variable vertices
    if {[::vorlen::map::mode] eq "gate" && [llength $vertices]} {
	Rubber $x $y
    }
}

proc ::vorlen::gateview::Rubber {x y} {
    variable vertices
    set c [::vorlen::map::widget]
    $c delete rubber
    set pts [concat $vertices $x $y]
    if {[llength $pts] >= 4} {
	$c create line {*}$pts -fill white -dash {3 3} -tags rubber
    }
}

proc ::vorlen::gateview::cancel {} {
    variable vertices {}
    [::vorlen::map::widget] delete rubber
    ::vorlen::map::mode zoom
    ::vorlen::feedback::status "Gate cancelled"
}

# Canvas positions to channel coordinates, through the image pixel.
proc ::vorlen::gateview::toChannels {canvasPoints} {
    set xs {}; set ys {}
    foreach {x y} $canvasPoints {
	lassign [::vorlen::map::fromCanvas $x $y] cx cy
	lappend xs $cx
	lappend ys $cy
    }
    return [list $xs $ys]
}

# Closes the polygon being drawn: a new gate, kept under a new name, or
# the background of the gate shown; then applies it.
proc ::vorlen::gateview::closePolygon {} {
    variable vertices; variable counter; variable drawing; variable current
    if {[::vorlen::map::mode] ne "gate"} {
	return
    }
    set pts $vertices
    set vertices {}
    [::vorlen::map::widget] delete rubber
    ::vorlen::map::mode zoom
    if {[llength $pts] < 6} {
	::vorlen::feedback::status "A gate needs at least 3 vertices"
	return
    }
    lassign [toChannels $pts] xs ys
    if {$drawing eq "background"} {
	::vorlen::gate::setBackground $current $xs $ys
	applyGate $current
	return
    }
    set name [NewName gate]
    ::vorlen::gate::define $name $xs $ys
    applyGate $name
}

proc ::vorlen::gateview::NewName {stem} {
    variable counter
    while {[lsearch -exact [::vorlen::gate::names] $stem[incr counter]] >= 0} {}
    return $stem$counter
}

# ---- applying a gate ------------------------------------------------

# applyGate name --
#
#	Projects the gate's points in one call, shows its sum and
#	projections, its gated spectrum and its outline.
#
# Results:
#	The dict of vorlen::gate::projectinto: ratio, gatesize,
#	backgroundsize (channels; 0 without a background), sum, axes.

proc ::vorlen::gateview::applyGate {name} {
    variable xspec; variable yspec; variable totals; variable current; variable summary
    variable cutAxis; variable details
    set kind [::vorlen::gate::kind $name]
    set info [::vorlen::gate::projectinto $name [::vorlen::map::gatingWave] $xspec $yspec]
    set current $name
    if {$kind eq "cut"} {
	set c [::vorlen::gate::cut $name]
	# the cut axis shows the total projection the windows lie on
	set axis [dict get $c axis]
	set i [expr {$axis eq "x" ? 0 : 1}]
	foreach to [lindex [list $xspec $yspec] $i] from [lindex $totals $i] {
	    $to set $from
	}
	set details [format "%s: %s cut, %d window(s)" $name $axis [llength [dict get $c windows]]]
	if {$axis ne $cutAxis} {
	    set cutAxis $axis
	    ShowCutData
	}
    } else {
	set details "$name: polygon[expr {[llength [::vorlen::gate::background $name]] ? { less a background polygon} : {}}]"
    }
    set summary [format "%s: sum %.6g" $name [dict get $info sum]]
    if {[dict get $info backgroundsize] > 0} {
	append details [format "; %.6g channels less %.6g background channels x %.4g" \
	    [dict get $info gatesize] [dict get $info backgroundsize] [dict get $info ratio]]
    }
    Show
    ::vorlen::feedback::status "$summary ($details)"
    return $info
}

# refresh --
#
#	Projects the current gate again, or clears the sum, the projections
#	and the outline when it is gone: called whenever a gate, the data
#	or the calibration changed, so nothing shown is stale.

proc ::vorlen::gateview::refresh {} {
    variable current; variable summary
    if {$current ne "" && $current in [::vorlen::gate::names]} {
	# a gate the new data cannot take (a background outside them) stays
	# shown, empty, with the reason
	if {[catch {applyGate $current} result]} {
	    Clear "$current: $result"
	    return {}
	}
	return $result
    }
    set current ""
    Clear ""
    return {}
}

proc ::vorlen::gateview::Clear {text} {
    variable summary $text
    variable details ""
    variable xspec; variable yspec
    foreach v [concat $xspec $yspec] {
	$v length 0
    }
    Show
}

# What depends on the current gate, shown again; then the others told.
proc ::vorlen::gateview::Show {} {
    variable cutView; variable cutAxis; variable typed
    set typed(unit) [::vorlen::calib::unit $cutAxis]
    showSpectrum
    # a change of calibration reaches the views through here
    if {$cutView ne ""} {
	AxisTitle $cutView $cutAxis "total projection"
    }
    ShowWindows
    redrawOutline
    event generate . <<VorlenGates>>
}

# dataChanged --
#	The total projections of the matrix loaded (once per matrix), then
#	the current gate on the new data.

proc ::vorlen::gateview::dataChanged {} {
    variable totals
    set wave [::vorlen::map::gatingWave]
    if {[[lindex $wave 0] length] == 0} {
	foreach v [concat {*}$totals] { $v length 0 }
    } else {
	::vorlen::projectinto $totals $wave xy
    }
    ShowCutData
    refresh
}

# ---- the cut view ---------------------------------------------------

# Shows the total projection of the cut axis, then the current windows.
proc ::vorlen::gateview::showCut {} {
    variable typed; variable cutAxis
    set typed(unit) [::vorlen::calib::unit $cutAxis]
    ShowCutData
    ShowWindows
}

proc ::vorlen::gateview::ShowCutData {} {
    variable cutView; variable totals; variable cutAxis
    if {$cutView eq ""} { return }
    ::vorlen::specview::setData $cutView {*}[lindex $totals [expr {$cutAxis eq "x" ? 0 : 1}]]
    # the views' residual strips are hidden: the title goes on the graph
    AxisTitle $cutView $cutAxis "total projection"
}

# The current cut gate when it lies on the cut axis, or "".
proc ::vorlen::gateview::CurrentCut {} {
    variable current; variable cutAxis
    if {$current ne "" && $current in [::vorlen::gate::names]
	    && [::vorlen::gate::kind $current] eq "cut"
	    && [dict get [::vorlen::gate::cut $current] axis] eq $cutAxis} {
	return $current
    }
    return ""
}

# The whole channels whose centres lie between two edges dragged on a
# projection; the nearest channel when no centre does.
proc ::vorlen::gateview::EdgesToWindow {pair} {
    lassign $pair a b
    set lo [expr {int(ceil($a))}]
    set hi [expr {int(floor($b))}]
    if {$lo > $hi} {
	set lo [set hi [expr {int(round(($a + $b) / 2.0))}]]
    }
    list $lo $hi
}

proc ::vorlen::gateview::WindowToEdges {pair} {
    lassign $pair lo hi
    list [expr {$lo - 0.5}] [expr {$hi + 0.5}]
}

# cutMarkers kind --
#
#	A marker dragged on the cut view: a fit region is a new gate window
#	of the current cut gate (a new gate when there is none on this
#	axis), the background regions are its background windows.

proc ::vorlen::gateview::cutMarkers {kind} {
    variable syncing; variable cutView; variable cutAxis
    if {$syncing || $kind eq "peaks"} {
	return
    }
    set name [CurrentCut]
    set windows {}
    set backs {}
    if {$name ne ""} {
	set c [::vorlen::gate::cut $name]
	set windows [dict get $c windows]
	set backs [dict get $c background]
    }
    if {$kind eq "region"} {
	set r [::vorlen::specview::markers $cutView get region]
	if {![llength $r]} {
	    return
	}
	lappend windows [EdgesToWindow $r]
	set syncing 1
	::vorlen::specview::markers $cutView set region {}
	set syncing 0
    } else {
	set backs [lmap pair [::vorlen::specview::markers $cutView get background] {
	    EdgesToWindow $pair
	}]
    }
    if {$name eq ""} {
	set name [NewName cut]
    }
    ::vorlen::feedback::guard Gate [list ::vorlen::gateview::EditCut $name $windows $backs]
}

# Defines and shows the cut gate; a gate the data refuse is put back as
# it was, and the refusal raised.
proc ::vorlen::gateview::EditCut {name windows backs} {
    variable cutAxis; variable current
    set old [expr {$name in [::vorlen::gate::names] ? [::vorlen::gate::cut $name] : ""}]
    set shown $current
    ::vorlen::gate::defineCut $name $cutAxis $windows $backs
    if {[catch {applyGate $name} result opts]} {
	if {$old eq ""} {
	    ::vorlen::gate::remove $name
	} else {
	    ::vorlen::gate::defineCut $name [dict get $old axis] [dict get $old windows] \
		[dict get $old background]
	}
	set current $shown
	refresh
	return -options $opts $result
    }
    return $result
}

# The windows of the current cut gate on the cut view: gate windows
# shaded, background windows as the view's background markers.
proc ::vorlen::gateview::ShowWindows {} {
    variable cutView; variable syncing
    if {$cutView eq ""} { return }
    set g $cutView.g
    set old [$g marker names gw*]
    if {[llength $old]} {
	$g marker delete {*}$old
    }
    set name [CurrentCut]
    set backs {}
    if {$name ne ""} {
	set c [::vorlen::gate::cut $name]
	set k 0
	foreach w [dict get $c windows] {
	    lassign [WindowToEdges $w] lo hi
	    $g marker create polygon -name gw[incr k] -under 1 -outline #1f5fbf -linewidth 1 \
		-fill #c9d8f2 -coords [list $lo -Inf $hi -Inf $hi Inf $lo Inf]
	}
	set backs [lmap w [dict get $c background] {WindowToEdges $w}]
    }
    set syncing 1
    try {
	::vorlen::specview::markers $cutView set region {}
	::vorlen::specview::markers $cutView set background $backs
    } finally {
	set syncing 0
    }
}

# A right click inside a gate window of the cut view removes it.
proc ::vorlen::gateview::RemoveWindowAt {px} {
    variable cutView
    set name [CurrentCut]
    if {$name eq ""} {
	return
    }
    set x [$cutView.g axis invtransform x $px]
    set c [::vorlen::gate::cut $name]
    set kept {}
    foreach w [dict get $c windows] {
	lassign [WindowToEdges $w] lo hi
	if {$x < $lo || $x > $hi} {
	    lappend kept $w
	}
    }
    if {[llength $kept] != [llength [dict get $c windows]]} {
	::vorlen::feedback::guard Gate [list ::vorlen::gateview::EditCut $name $kept \
	    [dict get [::vorlen::gate::cut $name] background]]
    }
}

# Starts a new cut gate: the next window dragged makes it.
proc ::vorlen::gateview::newCut {} {
    variable current ""
    refresh
    ::vorlen::feedback::status "Cut gate: Ctrl+drag a gate window, Ctrl+Shift+drag a background window"
}

proc ::vorlen::gateview::clearWindows {} {
    set name [CurrentCut]
    if {$name ne ""} {
	EditCut $name {} {}
    }
}

# The map's Wave2D the gates take, or an error when no matrix is loaded.
proc ::vorlen::gateview::GatingWave {} {
    set wave [::vorlen::map::gatingWave]
    if {[[lindex $wave 0] length] == 0} {
	return -code error -errorcode {VORLEN MISSING MATRIX} "no matrix loaded: open a 2D spectrum first"
    }
    return $wave
}

# Windows {{lo hi} ...} as the list shows them: "lo-hi, lo-hi".
proc ::vorlen::gateview::WindowsText {windows} {
    join [lmap w $windows {join $w -}] {, }
}

# ---- the gated spectrum ---------------------------------------------

# gatedSpectrum --
#	The vectors {x y sigma} of the current gate's spectrum: a cut gate's
#	on the other axis, a polygon gate's on the axis chosen; sigma is the
#	carried error.

proc ::vorlen::gateview::gatedSpectrum {} {
    variable current; variable showAxis; variable xspec; variable yspec
    set axis $showAxis
    if {$current ne "" && $current in [::vorlen::gate::names]} {
	set axis [::vorlen::gate::spectrumAxis $current $showAxis]
    }
    return [expr {$axis eq "x" ? $xspec : $yspec}]
}

# spectrum xproj|yproj|gated --
#	The current gate's x or y projection, or its gated spectrum, as
#	{axis x y sigma}: the axis it lies on and its vectors (x in
#	channels, sigma the carried error).

proc ::vorlen::gateview::spectrum {kind} {
    variable xspec; variable yspec
    switch -- $kind {
	xproj { set vs $xspec }
	yproj { set vs $yspec }
	gated { set vs [gatedSpectrum] }
	default {
	    return -code error -errorcode {VORLEN USAGE} \
		"no spectrum \"$kind\": must be xproj, yproj or gated"
	}
    }
    set axis [expr {[lindex $vs 0] eq [lindex $xspec 0] ? "x" : "y"}]
    return [list $axis {*}$vs]
}

# toSave --
#	The gated spectrum shown, for vorlen::savespectrum: a dict of name
#	(what it is, for messages), spectrum {x y sigma} in channels and
#	meta: the title (the gate and its windows) and the axis's
#	calibration when there is one.

proc ::vorlen::gateview::toSave {} {
    variable current; variable xspec
    set spec [gatedSpectrum]
    if {$current eq "" || $current ni [::vorlen::gate::names] || [[lindex $spec 0] length] == 0} {
	return -code error -errorcode {VORLEN MISSING SPECTRUM} "there is no gated spectrum to save: choose a gate, or drag a gate\
	    window over the projection in the Gates tab"
    }
    set axis [expr {[lindex $spec 0] eq [lindex $xspec 0] ? "x" : "y"}]
    set meta [dict create title "[::vorlen::gate::describe $current]; spectrum on $axis"]
    set c [::vorlen::calib::polynomial $axis]
    if {[llength $c]} {
	dict set meta calibration $c
    }
    return [dict create name "the gated spectrum of $current" spectrum $spec meta $meta]
}

# The views hold channels: a calibrated axis labels its ticks with the
# values they calibrate to, as the map's axes do.
proc ::vorlen::gateview::AxisTitle {view axis what} {
    set command {}
    if {[::vorlen::calib::unit $axis] ne "channel"} {
	set command [list ::vorlen::gateview::Tick $axis]
    }
    $view.g axis configure x -title "[::vorlen::calib::title $axis] ($what)" -command $command
}

proc ::vorlen::gateview::Tick {axis graph value} {
    return [format %.6g [::vorlen::calib::toValue $axis $value]]
}

proc ::vorlen::gateview::showSpectrum {} {
    variable specView; variable current; variable overlays
    if {$specView eq ""} { return }
    lassign [gatedSpectrum] x y s
    ::vorlen::specview::setData $specView -keepzoom $x $y $s
    set axis [expr {$x eq [lindex $::vorlen::gateview::xspec 0] ? "x" : "y"}]
    set what [expr {$current eq "" ? "no gate" : $current}]
    AxisTitle $specView $axis "gated: $what"
    # a cut's spectrum lies on the other axis: the choice is a polygon's
    set bar [winfo parent $specView].specbar
    if {[winfo exists $bar]} {
	if {$current ne "" && $current in [::vorlen::gate::names] && [::vorlen::gate::kind $current] eq "cut"} {
	    $bar.l configure -text "Cut gate's spectrum on $axis"
	    pack forget $bar.x $bar.y
	} else {
	    $bar.l configure -text "Polygon's spectrum on"
	    pack $bar.x $bar.y -after $bar.l -side left -padx 2
	}
    }
    set k 0
    foreach o $overlays {
	lassign $o label colour ox oy
	::vorlen::specview::addCurve $specView ov[incr k] $ox $oy -color $colour \
	    -width 1 -smooth step -label $label
    }
}

# overlay --
#	Keeps a copy of the gated spectrum shown, drawn over the spectra of
#	the gates shown later, to compare gates.

proc ::vorlen::gateview::overlay {} {
    variable current
    lassign [gatedSpectrum] x y
    if {$current eq "" || [$x length] == 0} {
        return -code error -errorcode {VORLEN MISSING SPECTRUM} "no gated spectrum to overlay"
    }
    KeepOverlay $current $x $y
    showSpectrum
    ::vorlen::feedback::status "Overlaid $current"
}

# A copy of the spectrum x, y kept as an overlay labelled label.
proc ::vorlen::gateview::KeepOverlay {label x y} {
    variable overlays; variable overlayCounter; variable overlayMax; variable overlayColours
    if {[llength $overlays] >= $overlayMax} {
	return -code error -errorcode {VORLEN LIMIT} "at most $overlayMax overlays: clear them first"
    }
    set k [incr overlayCounter]
    set ox [blt::vector create ::vorlen::gateview::ovx$k]
    set oy [blt::vector create ::vorlen::gateview::ovy$k]
    $ox set $x
    $oy set $y
    set colour [lindex $overlayColours [expr {[llength $overlays] % [llength $overlayColours]}]]
    lappend overlays [list $label $colour $ox $oy]
}

proc ::vorlen::gateview::clearOverlays {} {
    variable overlays
    foreach o $overlays {
	blt::vector destroy {*}[lrange $o 2 3]
    }
    set overlays {}
    showSpectrum
}

# ---- the matrix -----------------------------------------------------

# subtractedMatrix wave ?-progress command? --
#
#	A new Wave2D: the matrix wave less the background built from its
#	projections (vorlen::matrixbackground), with p the smooth part of
#	the total x projection under its peaks (vorlen::gate::snip); meant
#	for a symmetric matrix. -progress as for vorlen::matrixbackground.

proc ::vorlen::gateview::subtractedMatrix {wave args} {
    variable totals
    set p {::vorlen::gateview::bgx ::vorlen::gateview::bgp}
    foreach v $p { ::vorlen::vec::ensure $v }
    if {[[lindex $totals 0 0] length] == 0} {
	return -code error -errorcode {VORLEN MISSING MATRIX} "no matrix loaded"
    }
    ::vorlen::gate::snip [lindex $totals 0] $p
    try {
	return [::vorlen::matrixbackground $wave $p {*}$args]
    } finally {
	blt::vector destroy {*}$p
    }
}

# replaceMatrix new what --
#	Shows the Wave2D new (then destroyed) in place of the matrix, with
#	its projections and the current gate on it.

proc ::vorlen::gateview::replaceMatrix {new what} {
    try {
	::vorlen::map::replace $new
    } finally {
	blt::vector destroy {*}$new
    }
    ::vorlen::map::redraw
    dataChanged
    ::vorlen::feedback::status "$what: [join [::vorlen::map::size] { x }] channels"
}

# ---- the outline on the map -----------------------------------------

# The current gate on the map, at the current zoom: a polygon and its
# dashed background polygon, or a cut gate's windows as bands.
proc ::vorlen::gateview::redrawOutline {} {
    variable current
    set c [::vorlen::map::widget]
    $c delete outline
    if {$current eq "" || [lsearch -exact [::vorlen::gate::names] $current] < 0} {
	return
    }
    if {[::vorlen::gate::kind $current] eq "cut"} {
	set cut [::vorlen::gate::cut $current]
	foreach w [dict get $cut windows] { Band [dict get $cut axis] $w {} }
	foreach w [dict get $cut background] { Band [dict get $cut axis] $w {4 3} }
	return
    }
    Outline [::vorlen::gate::vertices $current] {}
    set bg [::vorlen::gate::background $current]
    if {[llength $bg]} {
	Outline $bg {4 3}
    }
}

proc ::vorlen::gateview::Outline {vertices dash} {
    set pts {}
    lassign $vertices xs ys
    foreach x $xs y $ys {
	lappend pts {*}[::vorlen::map::toCanvas $x $y]
    }
    [::vorlen::map::widget] create polygon {*}$pts -outline white -fill "" -width 2 \
	-dash $dash -tags outline
}

# A window of whole channels lo..hi on axis, across the map's window.
proc ::vorlen::gateview::Band {axis window dash} {
    lassign $window lo hi
    lassign [::vorlen::map::zoom] x0 y0 x1 y1
    lassign [expr {$axis eq "x" ? [list $x0 $x1] : [list $y0 $y1]}] a0 a1
    set lo [expr {max($lo, $a0)}]
    set hi [expr {min($hi + 1, $a1) - 1}]
    if {$lo > $hi} {
	return
    }
    if {$axis eq "x"} {
	set corners [list $lo $y0 [expr {$hi + 1}] $y1]
    } else {
	set corners [list $x0 $lo $x1 [expr {$hi + 1}]]
    }
    [::vorlen::map::widget] create rectangle {*}[::vorlen::map::toCanvas {*}[lrange $corners 0 1]] \
	{*}[::vorlen::map::toCanvas {*}[lrange $corners 2 3]] -outline white -width 1 -dash $dash -tags outline
}

# ---- the gate list ----------------------------------------------------

# The Gate list frame: a gate typed as centre +- half-width (or taken from
# a peak of the last multiplet fit) with its background beside it, and
# the list of gates so made.
proc ::vorlen::gateview::ListFrame {f} {
    variable listTable $f.tab.t
    variable listFrame $f
    ttk::frame $f
    ttk::frame $f.typed
    set t $f.typed
    ttk::label $t.lc -text "Gate at"
    ttk::entry $t.centre -width 8 -textvariable ::vorlen::gateview::typed(centre)
    ttk::label $t.pm -text "\u00b1"
    ttk::entry $t.half -width 6 -textvariable ::vorlen::gateview::typed(halfwidth)
    ttk::label $t.unit -textvariable ::vorlen::gateview::typed(unit) -width 7
    ttk::label $t.lf -text "FWHM"
    ttk::entry $t.fwhm -width 6 -textvariable ::vorlen::gateview::typed(fwhm)
    ttk::button $t.add -text "Add gate" \
	-command {::vorlen::feedback::guard "Add gate" ::vorlen::gateview::AddTyped}
    pack $t.lc $t.centre $t.pm $t.half $t.unit $t.lf $t.fwhm -side left -padx 1
    pack $t.add -side right -padx 2
    foreach e {centre half fwhm} {
	bind $t.$e <Return> {::vorlen::feedback::guard "Add gate" ::vorlen::gateview::AddTyped}
    }
    pack $t -fill x
    ttk::frame $f.bg
    set b $f.bg
    ttk::label $b.l -text "Background beside it: gap"
    ttk::entry $b.gap -width 4 -textvariable ::vorlen::gateview::typed(gap)
    ttk::label $b.lw -text "width"
    ttk::entry $b.width -width 4 -textvariable ::vorlen::gateview::typed(bgwidth)
    ttk::label $b.lu -text "FWHM"
    pack $b.l $b.gap $b.lw $b.width $b.lu -side left -padx 1
    pack $b -fill x
    ttk::frame $f.cal
    ttk::checkbutton $f.cal.use -text "FWHM from the width calibration" \
	-variable ::vorlen::gateview::useWidthCal -state disabled
    ttk::button $f.cal.load -text "Load width calibration..." \
	-command ::vorlen::gateview::WidthCalibrationDialog
    pack $f.cal.use -side left -padx 1
    pack $f.cal.load -side right -padx 2
    pack $f.cal -fill x
    ttk::frame $f.peak
    ttk::label $f.peak.l -text "From a fitted peak:"
    ttk::combobox $f.peak.list -state readonly -width 30 -textvariable ::vorlen::gateview::typed(peak) \
	-postcommand ::vorlen::gateview::FitPeakChoices
    bind $f.peak.list <<ComboboxSelected>> {::vorlen::feedback::guard "Gate from a peak" ::vorlen::gateview::PeakPicked}
    pack $f.peak.l $f.peak.list -side left -padx 1
    pack $f.peak -fill x
    ttk::frame $f.tab
    # columns as wide as what they hold: no number is cut short
    tablelist::tablelist $listTable -columns {0 "gate" left 0 "cut" center 0 "centre" right
	0 "FWHM" right 0 "channels" right 0 "background" right} \
	-height 4 -width 60 -stretch all -selectmode extended -exportselection 0 \
	-yscrollcommand [list $f.tab.sy set] -xscrollcommand [list $f.tab.sx set]
    ttk::scrollbar $f.tab.sy -orient vertical -command [list $listTable yview]
    ttk::scrollbar $f.tab.sx -orient horizontal -command [list $listTable xview]
    bind [$listTable bodypath] <Double-Button-1> {+::vorlen::gateview::ShowListed}
    ttk::frame $f.act
    foreach {b text command} {
	show Show ::vorlen::gateview::ShowListed
	rm Remove {::vorlen::feedback::guard "Remove gate" {::vorlen::gateview::removeListed [::vorlen::gateview::ListSelection]}}
	sum Sum {::vorlen::feedback::guard "Sum of gates" {::vorlen::gateview::sumList [::vorlen::gateview::ListSelection]}}
	ov Overlay {::vorlen::feedback::guard "Overlay gates" {::vorlen::gateview::overlayList [::vorlen::gateview::ListSelection]}}
    } {
	ttk::button $f.act.$b -text $text -width 8 -command $command
	pack $f.act.$b -side left -padx 2
    }
    ttk::label $f.act.l -text "the gates selected, or all"
    pack $f.act.l -side left -padx 4
    pack $f.act -fill x
    grid $listTable $f.tab.sy -sticky nsew
    grid $f.tab.sx -sticky ew
    grid columnconfigure $f.tab 0 -weight 1
    grid rowconfigure $f.tab 0 -weight 1
    pack $f.tab -fill both -expand 1
    return $f
}

# The Add gate button: the typed entries checked, then listGate.
proc ::vorlen::gateview::AddTyped {} {
    variable typed; variable useWidthCal; variable widthCal
    foreach {key what} {centre "the gate's centre" halfwidth "the gate's half-width"} {
	if {[string trim $typed($key)] eq ""} {
	    return -code error -errorcode {VORLEN MISSING SELECTION} "type $what first (in $typed(unit))"
	}
    }
    set opts [list -gap $typed(gap) -bgwidth $typed(bgwidth)]
    if {!($useWidthCal && [llength $widthCal]) && [string trim $typed(fwhm)] ne ""} {
	lappend opts -fwhm $typed(fwhm)
    }
    listGate $typed(centre) $typed(halfwidth) {*}$opts
}

# listGate centre halfwidth ?-fwhm f? ?-gap g? ?-bgwidth w? ?-axis x|y? --
#
#	A cut gate on the axis (the cut axis by default) from a centre and
#	half-width in its unit, with a background window on each side, g
#	FWHM from its edge and w FWHM wide (vorlen::gatewindows over the
#	axis's calibration and channels). The FWHM is the width
#	calibration's when it is in use, else f; without one there is no
#	background. The gate is listed and shown: one step to undo.
#
# Results:
#	The gate's name.

proc ::vorlen::gateview::listGate {centre halfwidth args} {
    variable cutAxis; variable totals; variable listed; variable listMax
    variable useWidthCal; variable widthCal
    set o [dict create -fwhm "" -gap 1 -bgwidth 2 -axis $cutAxis]
    foreach {key value} $args {
	if {![dict exists $o $key]} {
	    return -code error -errorcode {VORLEN USAGE} "unknown option \"$key\": must be -fwhm, -gap, -bgwidth or -axis"
	}
	dict set o $key $value
    }
    set axis [dict get $o -axis]
    if {$axis ni {x y}} {
	return -code error -errorcode {VORLEN GATE AXIS} "a cut gate lies on axis x or y, not \"$axis\""
    }
    if {[llength $listed] >= $listMax} {
	return -code error -errorcode {VORLEN GATE LIMIT} "at most $listMax gates in the list: remove some first"
    }
    set channels [lindex $totals [expr {$axis eq "x" ? 0 : 1}] 0]
    if {[$channels length] == 0} {
	return -code error -errorcode {VORLEN MISSING MATRIX} "no matrix loaded: open a 2D spectrum first"
    }
    set span [list [expr {int([blt::vector expr "min($channels)"])}] \
		  [expr {int([blt::vector expr "max($channels)"])}]]
    set cal [::vorlen::calib::polynomial $axis]
    set opts [list -channels $span -gap [dict get $o -gap] -bgwidth [dict get $o -bgwidth]]
    if {[llength $cal]} {
	lappend opts -calibration $cal
    }
    if {$useWidthCal && [llength $widthCal]} {
	lappend opts -fwhmcal $widthCal
    } elseif {[dict get $o -fwhm] ne ""} {
	lappend opts -fwhm [dict get $o -fwhm]
    } elseif {![catch {::vorlen::num::decimal [dict get $o -bgwidth]} w] && $w > 0} {
	return -code error -errorcode {VORLEN GATE WINDOW} "type the FWHM, or load a width calibration: the background windows are placed in FWHM (a width of 0 places none)"
    }
    set w [::vorlen::gatewindows $centre $halfwidth {*}$opts]
    set c [::vorlen::num::decimal $centre]
    set name [TypedName $axis $c]
    set item [dict create name $name axis $axis centre [expr {double($c)}] \
		  halfwidth [expr {double([::vorlen::num::decimal $halfwidth])}] fwhm [dict get $w fwhm] \
		  gap [expr {double([::vorlen::num::decimal [dict get $o -gap]])}] \
		  bgwidth [expr {double([::vorlen::num::decimal [dict get $o -bgwidth]])}] \
		  unit [::vorlen::calib::unit $axis] windows [list [dict get $w gate]] \
		  background [dict get $w background]]
    set before $listed
    ::vorlen::undo::group "add gate $name" {
	::vorlen::gate::defineCut $name $axis [dict get $item windows] [dict get $item background]
	lappend listed $item
	ShowList
	::vorlen::undo::record gatelist "gate list" $before $listed
	applyGate $name
    }
    ::vorlen::feedback::status "[::vorlen::gate::describe $name]: gate $centre \u00b1 $halfwidth [dict get $item unit]"
    return $name
}

# A new gate's name from its axis and centre: y160, x1173.2 (with _2,
# _3, ... when taken).
proc ::vorlen::gateview::TypedName {axis centre} {
    variable listed
    set stem $axis[string map {+ ""} [format %.6g $centre]]
    set name $stem
    set k 1
    while {$name in [::vorlen::gate::names] || $name in [lmap i $listed {dict get $i name}]} {
	set name ${stem}_[incr k]
    }
    return $name
}

# gateList ?items? --
#	The gate list's items; given items (as it returns them), they are
#	the list (the gates themselves are the gate module's).

proc ::vorlen::gateview::gateList {args} {
    variable listed
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::gateview::gateList ?items?"
    }
    if {[llength $args]} {
	set listed [dict get [checkList [dict create items [lindex $args 0]]] items]
	ShowList
    }
    return $listed
}

# The listed gates named, or all of them when names is empty.
proc ::vorlen::gateview::Listed {names} {
    variable listed
    if {![llength $names]} {
	if {![llength $listed]} {
	    return -code error -errorcode {VORLEN MISSING SELECTION} "the gate list is empty: type a gate and press Add gate"
	}
	return $listed
    }
    set out {}
    foreach name $names {
	set k [lsearch -exact [lmap i $listed {dict get $i name}] $name]
	if {$k < 0} {
	    return -code error -errorcode {VORLEN GATE NOTFOUND} "no gate \"$name\" in the gate list"
	}
	lappend out [lindex $listed $k]
    }
    return $out
}

# removeListed names --
#	Takes the gates named out of the list, and their gates away: one
#	step to undo.

proc ::vorlen::gateview::removeListed {names} {
    variable listed; variable current
    if {![llength $names]} {
	return -code error -errorcode {VORLEN MISSING SELECTION} "select the gates to remove in the gate list"
    }
    Listed $names
    set before $listed
    ::vorlen::undo::group "remove [join $names {, }]" {
	set listed [lmap i $listed {expr {[dict get $i name] in $names ? [continue] : $i}}]
	ShowList
	::vorlen::undo::record gatelist "gate list" $before $listed
	foreach name $names {
	    if {$name in [::vorlen::gate::names]} {
		::vorlen::gate::remove $name
	    }
	}
	refresh
    }
    ::vorlen::feedback::status "Removed [join $names {, }] from the gate list"
}

# The spectra of the listed items, as vorlen::gatesum takes them.
proc ::vorlen::gateview::SumGates {items} {
    lmap i $items {dict filter $i key axis windows background}
}

# sumList ?names? --
#
#	The sum of the listed gates' spectra (all of them without names),
#	variances carried (vorlen::gatesum), handed to the -sumcommand as
#	a spectrum with its name and meta: title, made and the calibration
#	of the axis it lies on.
#
# Results:
#	What the command returned.

proc ::vorlen::gateview::sumList {{names {}}} {
    variable sumCommand
    set items [Listed $names]
    set wave [GatingWave]
    set sum [::vorlen::gatesum $wave [SumGates $items]]
    try {
	set onto [expr {[dict get [lindex $items 0] axis] eq "x" ? "y" : "x"}]
	set labels [lmap i $items {dict get $i name}]
	set meta [dict create title "sum of [join $labels {, }]" \
		      made "the gated spectra of [join [lmap i $items {Describe $i}] {; }] summed, on $onto"]
	set c [::vorlen::calib::polynomial $onto]
	if {[llength $c]} {
	    dict set meta calibration $c
	}
	if {$sumCommand eq ""} {
	    return $sum
	}
	set r [uplevel #0 [list {*}$sumCommand "sum [join $labels +]" $sum $meta]]
	::vorlen::feedback::status "Summed the spectra of [join $labels {, }] on $onto"
	return $r
    } finally {
	if {$sumCommand ne ""} {
	    blt::vector destroy {*}$sum
	}
    }
}

# A listed gate in one line: "y160: y 158-162 less 140-151, 169-180".
proc ::vorlen::gateview::Describe {item} {
    set text "[dict get $item name]: [dict get $item axis] [WindowsText [dict get $item windows]]"
    if {[llength [dict get $item background]]} {
	append text " less " [WindowsText [dict get $item background]]
    }
    return $text
}

# overlayList ?names? --
#	The listed gates' spectra (all of them without names) overlaid on
#	the gated spectrum, each labelled by its gate.

proc ::vorlen::gateview::overlayList {{names {}}} {
    variable overlays; variable overlayMax
    set items [Listed $names]
    if {[llength $overlays] + [llength $items] > $overlayMax} {
	return -code error -errorcode {VORLEN LIMIT} "at most $overlayMax overlays: clear them first"
    }
    set wave [GatingWave]
    foreach item $items {
	set spec [::vorlen::gatesum $wave [SumGates [list $item]]]
	try {
	    KeepOverlay [dict get $item name] {*}[lrange $spec 0 1]
	} finally {
	    blt::vector destroy {*}$spec
	}
    }
    showSpectrum
    ::vorlen::feedback::status "Overlaid [join [lmap i $items {dict get $i name}] {, }]"
}

# sumCommand ?cmd? --
#	The command a sum of the list's spectra is handed to (as cmd name
#	spectrum meta, the spectrum's vectors being destroyed after); ""
#	makes sumList return the new vectors instead.

proc ::vorlen::gateview::sumCommand {args} {
    variable sumCommand
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::gateview::sumCommand ?cmd?"
    }
    if {[llength $args]} {
	set sumCommand [lindex $args 0]
    }
    return $sumCommand
}

# The gates selected in the list, by name.
proc ::vorlen::gateview::ListSelection {} {
    variable listTable; variable listed
    if {$listTable eq "" || ![winfo exists $listTable]} {
	return {}
    }
    # the names the rows show: the list may have changed under them
    lmap k [$listTable curselection] {lindex [$listTable get $k] 0}
}

# Show (and a double click): the gate selected, made again from its
# windows when it was deleted since.
proc ::vorlen::gateview::ShowListed {} {
    ::vorlen::feedback::guard "Show gate" {
	set names [::vorlen::gateview::ListSelection]
	if {![llength $names]} {
	    throw {VORLEN MISSING SELECTION} "select a gate in the gate list"
	}
	set item [lindex [::vorlen::gateview::Listed [lrange $names 0 0]] 0]
	set name [dict get $item name]
	if {$name ni [::vorlen::gate::names]} {
	    ::vorlen::gate::defineCut $name [dict get $item axis] [dict get $item windows] \
		[dict get $item background]
	}
	::vorlen::gateview::applyGate $name
    }
}

# The table of the list.
proc ::vorlen::gateview::ShowList {} {
    variable listTable; variable listed
    if {$listTable eq "" || ![winfo exists $listTable]} {
	return
    }
    set selected [ListSelection]
    $listTable delete 0 end
    foreach i $listed {
	set unit [dict get $i unit]
	set fwhm [dict get $i fwhm]
	$listTable insert end [list [dict get $i name] [dict get $i axis] \
	    [format "%.6g \u00b1 %.4g %s" [dict get $i centre] [dict get $i halfwidth] $unit] \
	    [expr {$fwhm eq "" ? "\u2013" : [format %.4g $fwhm]}] \
	    [WindowsText [dict get $i windows]] \
	    [expr {[llength [dict get $i background]] ? [WindowsText [dict get $i background]] : "none"}]]
    }
    set k 0
    foreach i $listed {
	if {[dict get $i name] in $selected} {
	    $listTable selection set $k
	}
	incr k
    }
}

# The peaks of the fit panel's last multiplet, for the list of them.
proc ::vorlen::gateview::FitPeakChoices {} {
    set r [::vorlen::fitpanel::result]
    set unit [::vorlen::fitpanel::xunit]
    set values {}
    if {[dict exists $r peaks]} {
	set k 0
	foreach p [dict get $r peaks] {
	    lappend values [format "%d: %s %s, FWHM %s" [incr k] [::vorlen::num::show [dict get $p position] %.6g] \
				$unit [::vorlen::num::show [dict get $p fwhm] %.4g]]
	}
    }
    variable listFrame
    if {$listFrame ne "" && [winfo exists $listFrame]} {
	$listFrame.peak.list configure -values $values
    }
    return $values
}

proc ::vorlen::gateview::PeakPicked {} {
    variable typed
    if {![regexp {^(\d+):} $typed(peak) -> k]} {
	return
    }
    pickPeak [expr {$k - 1}]
}

# pickPeak k --
#
#	Fills the typed gate from peak k (0 the first) of the fit panel's
#	last multiplet fit: its position, its FWHM, and a half-width of half
#	the FWHM (the gate spans the peak's FWHM). The fit's x must be in the
#	cut axis's unit.

proc ::vorlen::gateview::pickPeak {k} {
    variable typed; variable cutAxis
    set r [::vorlen::fitpanel::result]
    if {![dict exists $r peaks] || ![llength [dict get $r peaks]]} {
	return -code error -errorcode {VORLEN MISSING FIT} "no multiplet fit with peaks: fit one in the Fit tab first"
    }
    if {![string is integer -strict $k] || $k < 0 || $k >= [llength [dict get $r peaks]]} {
	return -code error -errorcode {VORLEN USAGE} "the last fit has no peak number [expr {$k + 1}]"
    }
    set fitUnit [::vorlen::fitpanel::xunit]
    set axisUnit [::vorlen::calib::unit $cutAxis]
    if {$fitUnit ne $axisUnit} {
	return -code error -errorcode {VORLEN CALIBRATION KIND} "the fit's positions are in $fitUnit, the $cutAxis axis is in $axisUnit: fit in the axis's unit, or calibrate the axis"
    }
    set p [lindex [dict get $r peaks] $k]
    foreach key {position fwhm} {
	if {![::vorlen::num::isFinite [dict get $p $key]] || ($key eq "fwhm" && [dict get $p $key] <= 0)} {
	    return -code error -errorcode {VORLEN NUMBER NOTFINITE} "peak [expr {$k + 1}] has no finite $key"
	}
    }
    set typed(centre) [format %.6g [dict get $p position]]
    set typed(fwhm) [format %.4g [dict get $p fwhm]]
    set typed(halfwidth) [format %.4g [expr {[dict get $p fwhm] / 2.0}]]
    ::vorlen::feedback::status "Gate from peak [expr {$k + 1}]: $typed(centre) \u00b1 $typed(halfwidth) $axisUnit; press Add gate"
    return [list $typed(centre) $typed(halfwidth) $typed(fwhm)]
}

# widthCalibration ?cal? --
#
#	The width calibration (vorlen::calibrate width) the FWHM of a typed
#	gate comes from when "FWHM from width calibration" is ticked; {}
#	for none. Given one, it is checked, kept and ticked.

proc ::vorlen::gateview::widthCalibration {args} {
    variable widthCal; variable useWidthCal; variable listFrame
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::gateview::widthCalibration ?cal?"
    }
    if {[llength $args]} {
	set cal [lindex $args 0]
	if {[llength $cal]} {
	    set cal [::vorlen::calibration::check $cal]
	    if {[dict get $cal kind] ne "width"} {
		return -code error -errorcode {VORLEN CALIBRATION KIND} "not a width calibration: an [dict get $cal kind] one"
	    }
	}
	set widthCal $cal
	set useWidthCal [expr {[llength $cal] > 0}]
	if {$listFrame ne "" && [winfo exists $listFrame]} {
	    $listFrame.cal.use configure -state [expr {[llength $cal] ? "normal" : "disabled"}]
	}
    }
    return $widthCal
}

# loadWidthCalibration file --
#	A width calibration saved as text, made widthCalibration.

proc ::vorlen::gateview::loadWidthCalibration {file} {
    set cal [::vorlen::calibration::load $file]
    if {[dict get $cal kind] ne "width"} {
	return -code error -errorcode {VORLEN CALIBRATION KIND} "[file tail $file] holds an [dict get $cal kind] calibration, not a width calibration"
    }
    widthCalibration [dict remove $cal unit]
    ::vorlen::feedback::status "Width calibration from [file tail $file]: the FWHM of a typed gate comes from it"
    return $cal
}

proc ::vorlen::gateview::WidthCalibrationDialog {} {
    set file [tk_getOpenFile -parent . -title "Load a width calibration" \
		  -filetypes {{Calibrations .cal} {{All files} *}}]
    if {$file ne ""} {
	::vorlen::feedback::guard "Cannot load [file tail $file]" [list ::vorlen::gateview::loadWidthCalibration $file]
    }
}

# listState ?dict? --
#
#	The gate list as plain data: items (as gateList gives them), gap
#	and bgwidth (the typed settings) and widthcal (the width
#	calibration without its kind, when there is one). Given a dict,
#	checks it, then makes it the list and the settings.

proc ::vorlen::gateview::listState {args} {
    variable listed; variable typed; variable widthCal
    if {![llength $args]} {
	set d [dict create items $listed]
	foreach key {gap bgwidth} {
	    if {![catch {::vorlen::num::decimal $typed($key)} v]} {
		dict set d $key [expr {double($v)}]
	    }
	}
	if {[llength $widthCal]} {
	    dict set d widthcal [dict filter $widthCal key degree coefficients covariance residuals chisq ndf status]
	}
	return $d
    }
    set d [checkList [lindex $args 0]]
    set listed [dict get $d items]
    foreach key {gap bgwidth} {
	if {[dict exists $d $key]} {
	    set typed($key) [dict get $d $key]
	}
    }
    widthCalibration [expr {[dict exists $d widthcal] ? [dict get $d widthcal] : {}}]
    ShowList
    return [listState]
}

# checkList dict --
#
#	A state of the gate list (as listState takes it) checked and
#	completed; raises the first problem in the user's words and
#	changes nothing.

proc ::vorlen::gateview::checkList {d} {
    variable listMax
    if {[catch {dict size $d}]} {
	return -code error -errorcode {VORLEN USAGE} "the gate list is a dict: \"$d\""
    }
    set items [expr {[dict exists $d items] ? [dict get $d items] : {}}]
    if {[llength $items] > $listMax} {
	return -code error -errorcode {VORLEN GATE LIMIT} "at most $listMax gates in the gate list, not [llength $items]"
    }
    set out {}
    set names {}
    foreach i $items {
	if {[catch {dict size $i}]} {
	    return -code error -errorcode {VORLEN USAGE} "a gate of the list is a dict: \"$i\""
	}
	set i [dict merge {fwhm "" unit channel background {}} $i]
	foreach key {name axis centre halfwidth gap bgwidth windows} {
	    if {![dict exists $i $key]} {
		return -code error -errorcode {VORLEN USAGE} "a gate of the list needs $key"
	    }
	}
	set name [dict get $i name]
	if {![regexp {^[^\s]{1,64}$} $name] || $name in $names} {
	    return -code error -errorcode {VORLEN GATE NAME} "the gate list's names are distinct words, not \"$name\""
	}
	lappend names $name
	if {[dict get $i axis] ni {x y}} {
	    return -code error -errorcode {VORLEN GATE AXIS} "gate $name: a cut gate lies on axis x or y, not \"[dict get $i axis]\""
	}
	foreach key {centre halfwidth gap bgwidth fwhm} {
	    if {$key eq "fwhm" && [dict get $i fwhm] eq ""} {
		continue
	    }
	    if {[catch {::vorlen::num::decimal [dict get $i $key]} v opts]} {
		return -code error -errorcode [dict get $opts -errorcode] "gate $name: $key: $v"
	    }
	    dict set i $key [expr {double($v)}]
	}
	foreach key {windows background} what {gate background} {
	    if {[catch {::vorlen::gate::checkWindows [dict get $i $key] $what} w]} {
		return -code error -errorcode {VORLEN GATE WINDOW} "gate $name: $w"
	    }
	    dict set i $key $w
	}
	if {[llength [dict get $i windows]] != 1} {
	    return -code error -errorcode {VORLEN GATE WINDOW} "gate $name: a typed gate has one gate window"
	}
	# in the order listGate makes them
	set ordered {}
	foreach key {name axis centre halfwidth fwhm gap bgwidth unit windows background} {
	    dict set ordered $key [dict get $i $key]
	}
	lappend out $ordered
    }
    dict set d items $out
    if {[dict exists $d widthcal] && [llength [dict get $d widthcal]]} {
	if {[catch {::vorlen::calibration::check [dict merge [dict get $d widthcal] {kind width}]} cal]} {
	    return -code error -errorcode {VORLEN CALIBRATION INVALID} "the width calibration: $cal"
	}
	dict set d widthcal $cal
    }
    return $d
}
