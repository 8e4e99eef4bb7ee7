# gateview.tcl --
#
#	The gates' views: polygons drawn on the map (click the vertices, a
#	rubber band follows the pointer, double-click or Return closes,
#	Escape cancels), a background polygon drawn the same way for the
#	gate shown; the total projection of the cut axis, on which gate
#	windows (Ctrl+drag) and background windows (Ctrl+Shift+drag) are
#	dragged; the gated spectrum with the overlays of other gates; the
#	matrix's projections for its operations. All sums are
#	Wave2DProject's, one call per gate edit.
#
#	Its API, for the window and the other views:
#	  init f ?-savecommand cmd?       the Gates tab in a new frame f;
#	                                  cmd saves the gated spectrum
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
#	It follows the map through the map's API and <<MapDrawn>>, and
#	announces each change of the gates or the gate shown with
#	<<VorlenGates>> on ".".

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
    pack $f.specbar -fill x
    set specView [::vorlen::specview::create $f.spec -width 440 -height 230 -residualheight 10]
    pack forget $f.spec.r
    pack $f.spec -fill both -expand 1
    ttk::label $f.details -textvariable ::vorlen::gateview::details -anchor w \
	-justify left -wraplength 440
    pack $f.details -fill x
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
    variable cutView; variable cutAxis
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
    variable overlays; variable overlayCounter; variable overlayMax; variable overlayColours
    variable current
    lassign [gatedSpectrum] x y
    if {$current eq "" || [$x length] == 0} {
        return -code error -errorcode {VORLEN MISSING SPECTRUM} "no gated spectrum to overlay"
    }
    if {[llength $overlays] >= $overlayMax} {
	return -code error -errorcode {VORLEN LIMIT} "at most $overlayMax overlays: clear them first"
    }
    set k [incr overlayCounter]
    set ox [blt::vector create ::vorlen::gateview::ovx$k]
    set oy [blt::vector create ::vorlen::gateview::ovy$k]
    $ox set $x
    $oy set $y
    set colour [lindex $overlayColours [expr {[llength $overlays] % [llength $overlayColours]}]]
    lappend overlays [list $current $colour $ox $oy]
    showSpectrum
    ::vorlen::feedback::status "Overlaid $current"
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
