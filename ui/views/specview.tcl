# specview.tcl --
#
#	The 1D spectrum view: the data drawn as a histogram, the curves a
#	caller lays over it (fit sum, components, background), the
#	normalised residuals in a strip below on the same x range; zoom by a
#	rubber band or the wheel, pan, a zoom history, a log y scale; markers
#	for the fit region, the background regions and the peaks.
#
#	lineMarks w ?{{x label} ...}? draws labelled guide lines (a
#	nuclide's lines) that are no markers of the fit.
#
#	The view owns copies of what it shows: setData, addCurve and overlay
#	copy the vectors given, so call them again after changing those
#	vectors. Overlays (other spectra, each in the legend) stay across
#	setData and the curves' changes.
#	Each change is announced on the view's frame, so other views follow
#	it through this API alone: <<SpecZoom>> (the shown x or y range),
#	<<SpecLog>> (-data 0 or 1) and <<SpecMarkers>> (-data region,
#	background or peaks). A line above the plot says what the data are
#	(header); the x title follows them (configure -xtitle).
#
#	Mouse on the plot                  Keys, the pointer over the plot
#	  drag               zoom to box     r  fit region edge (twice)
#	  flat drag          zoom x only     b  background region edge (twice)
#	  wheel              zoom x          p  peak at the pointer
#	  Control-wheel      zoom y          Delete, d  remove nearest marker
#	  middle or Shift-drag  pan          Escape  drop a half-set edge
#	  Control-drag       fit region      Left, Right, Up, Down  pan
#	  Control-click      peak            plus, minus  zoom x about the centre
#	  Control-Shift-drag background      f, Home  full view
#	  right click        remove nearest  BackSpace, z  zoom back
#	                     marker          e  expand to the fit region
#	  drag the legend    move it         l  log y on or off

namespace eval ::vorlen::specview {
    variable counter 0
    # view frame -> namespace holding its state array S and its vectors
    variable views
    array set views {}
    # Zoom steps kept for "back".
    variable historyMax 100
    # Most markers of one kind and most curves, so no script or stuck key
    # grows them without end.
    variable markerMax 500
    variable curveMax 100
    variable overlayMax 8
    # Pointer distance in pixels within which a marker is picked.
    variable pickPixels 8
    # Movement in pixels below which a press and release is a click.
    variable dragPixels 4
    # Box height in pixels below which a zoom drag sets x only.
    variable flatPixels 10
    # Span kept per wheel step or plus key; the pan step of an arrow key.
    variable zoomFactor 0.8
    variable panFraction 0.2
    variable colours {
	region #1f5fbf regionFill #dde7f7 background #2e8b3e backgroundFill #e2f1e2
	peak #c8281e pending #8a8a8a rubber #404040 line #7a3fa0
    }
    variable kinds {region background peaks}
}

# create w ?-width px? ?-height px? ?-residualheight px? ?-xtitle text?
#        ?-ytitle text? ?-legend 0|1? --
#
#	Builds the view in a new frame w; -residualheight 0 leaves the
#	residual strip out and -legend 0 the legend (a view that shows no
#	fit).
#
# Results:
#	w.
#
# Side effects:
#	The graph w.g and the residual strip w.r; destroying w releases the
#	view's vectors.

proc ::vorlen::specview::create {w args} {
    variable counter; variable views
    set opts [Options $args {-width 520 -height 260 -residualheight 110 -xtitle channel
	-ytitle counts -legend 1}]
    if {![string is boolean -strict [dict get $opts -legend]]} {
	return -code error -errorcode {VORLEN USAGE} "-legend needs 0 or 1: \"[dict get $opts -legend]\""
    }
    foreach k {-width -height -residualheight} {
	if {$k eq "-residualheight" && [dict get $opts $k] eq "0"} {
	    continue
	}
	if {![string is integer -strict [dict get $opts $k]] || [dict get $opts $k] < 10} {
	    return -code error -errorcode {VORLEN USAGE} "$k needs a size in pixels, at least 10: \"[dict get $opts $k]\""
	}
    }
    ttk::frame $w
    set ns ::vorlen::specview::view[incr counter]
    namespace eval $ns { variable S }
    upvar #0 ${ns}::S S
    array set S {
	xlim {} ylim {} log 0 history {} lastKind ""
	region {} background {} peaks {} pending {}
	curves {} curveSerial 0 resSource "" drag {} lists {} announced {}
	overlays {} overlaySerial 0
	full {} h 1.0 floor 0.5 sorted 1 lineMarks {}
    }
    # data copies, their histogram outline, the residuals, two scratch
    foreach v {x y s dx dy rx ry m t u} {
	set S($v) [blt::vector create ${ns}::$v]
    }
    set views($w) $ns
    set S(frame) $w
    set g [set S(graph) $w.g]
    set r [set S(rgraph) $w.r]
    blt::graph $g -width [dict get $opts -width] -height [dict get $opts -height] \
	-plotbackground white -title "" -leftmargin 64 -rightmargin 16 -takefocus 1
    $g element create data -xdata $S(dx) -ydata $S(dy) -symbol "" -smooth step \
	-color black -linewidth 1 -label data
    $g axis configure y -title [dict get $opts -ytitle]
    # a drag moves it off the data it covers
    $g legend configure -position plotarea -anchor ne -hide [expr {![dict get $opts -legend]}]
    set S(strip) [expr {[dict get $opts -residualheight] > 0}]
    blt::graph $r -width [dict get $opts -width] -height [expr {max(10, [dict get $opts -residualheight])}] \
	-plotbackground white -title "" -leftmargin 64 -rightmargin 16
    $r element create res -xdata $S(rx) -ydata $S(ry) -symbol square -pixels 2 \
	-linewidth 0 -color #c8281e -label ""
    $r marker create line -name zero -coords {-Inf 0 Inf 0} -outline #a0a0a0
    [XTitled $w] axis configure x -title [dict get $opts -xtitle]
    $r axis configure y -title "(y - fit)/\u03c3"
    $r legend configure -hide 1
    # what the data are: set by whoever shows them (header), on one line
    ttk::label $w.h -anchor w
    pack $w.h -fill x
    pack $g -fill both -expand 1
    if {$S(strip)} {
	pack $r -fill x
    }
    Bindings $w $g
    bind $w <Destroy> [list ::vorlen::specview::Destroyed %W $w]
    Apply $w 0
    return $w
}

# The graph whose x axis carries the title: the residual strip, below,
# or the plot of a view without one.
proc ::vorlen::specview::XTitled {w} {
    upvar #0 [Ns $w]::S S
    expr {$S(strip) ? $S(rgraph) : $S(graph)}
}

# header w ?text? --
#
#	The line above the plot saying what the data are (a file, its
#	format, times, start and title); given text, shows it, cut to the
#	view's width (and whole in its tooltip) when it is longer.

proc ::vorlen::specview::header {w args} {
    Ns $w
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: header w ?text?"
    }
    return [::vorlen::tables::line $w.h {*}$args]
}

# configure w ?-xtitle text? ?-ytitle text? --
#
#	Changes the axis titles (for example when a calibration changes the
#	x unit); without options returns them.

proc ::vorlen::specview::configure {w args} {
    upvar #0 [Ns $w]::S S
    set now [dict create -xtitle [[XTitled $w] axis cget x -title] \
		 -ytitle [$S(graph) axis cget y -title]]
    set opts [Options $args $now]
    [XTitled $w] axis configure x -title [dict get $opts -xtitle]
    $S(graph) axis configure y -title [dict get $opts -ytitle]
    return $opts
}

# Checks "-option value" pairs against a dict of defaults.
proc ::vorlen::specview::Options {words defaults} {
    if {[llength $words] % 2} {
	return -code error -errorcode {VORLEN USAGE} "options come in pairs: \"$words\""
    }
    foreach {k v} $words {
	if {![dict exists $defaults $k]} {
	    return -code error -errorcode {VORLEN USAGE} "unknown option \"$k\": must be [join [dict keys $defaults] {, }]"
	}
	dict set defaults $k $v
    }
    return $defaults
}

# names --
#	The views that exist.

proc ::vorlen::specview::names {} {
    variable views
    return [array names views]
}

proc ::vorlen::specview::Ns {w} {
    variable views
    if {![info exists views($w)]} {
	return -code error -errorcode {VORLEN USAGE} "\"$w\" is not a spectrum view"
    }
    return $views($w)
}

proc ::vorlen::specview::Destroyed {window w} {
    variable views
    if {$window ne $w || ![info exists views($w)]} {
	return
    }
    set ns $views($w)
    unset views($w)
    foreach v [blt::vector names ${ns}::*] {
	blt::vector destroy $v
    }
    namespace delete $ns
}

# A decimal number given by a caller or an entry, as a double: hex, octal
# and non-finite forms are refused, since nothing here is evaluated.
proc ::vorlen::specview::Decimal {value what} {
    if {![regexp {^\s*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?\s*$} $value]} {
	return -code error -errorcode {VORLEN NUMBER NOTNUMBER} "$what must be a decimal number: \"$value\""
    }
    scan $value %g d
    if {$d == Inf || $d == -Inf} {
	return -code error -errorcode {VORLEN NUMBER NOTFINITE} "$what must be a finite number: \"$value\""
    }
    return $d
}

# Number text for a vector expression, exact to the last bit.
proc ::vorlen::specview::F {d} {
    format %.17g $d
}

proc ::vorlen::specview::Announce {w event args} {
    if {[winfo exists $w]} {
	event generate $w $event {*}$args
    }
}

# ---- data and curves ------------------------------------------------

# IsVector name --
#	The fully qualified name of an existing BLT vector, or an error: a
#	name is looked up, never called, before the view uses it.

proc ::vorlen::specview::IsVector {name what} {
    set full [expr {[string match ::* $name] ? $name : "::$name"}]
    if {[lsearch -exact [blt::vector names] $full] < 0} {
	return -code error -errorcode {VORLEN USAGE} "$what \"$name\" is not a vector"
    }
    return $full
}

# setData w ?-keepzoom? x y ?sigma? --
#
#	Shows the spectrum of the vectors x, y and sigma (default
#	sqrt(max(y, 1)); a sigma <= 0 takes that default too). Empty names
#	for x and y clear the view. The old curves and residuals go; the
#	zoom returns to the full view and its history is cleared unless
#	-keepzoom is given. Markers and the log scale stay.

proc ::vorlen::specview::setData {w args} {
    upvar #0 [Ns $w]::S S
    set keep 0
    if {[lindex $args 0] eq "-keepzoom"} {
	set keep 1
	set args [lrange $args 1 end]
    }
    if {[llength $args] < 2 || [llength $args] > 3} {
	return -code error -errorcode {VORLEN USAGE} "usage: setData w ?-keepzoom? x y ?sigma?"
    }
    lassign $args x y sig
    if {$x eq "" && $y eq ""} {
	foreach v {x y s} { $S($v) length 0 }
    } else {
	set x [IsVector $x x]
	set y [IsVector $y y]
	if {[$x length] != [$y length]} {
	    return -code error -errorcode {VORLEN SPECTRUM LENGTH} "x and y differ in length: [$x length] and [$y length]"
	}
	if {$sig ne ""} {
	    set sig [IsVector $sig sigma]
	    if {[$sig length] != [$x length]} {
		return -code error -errorcode {VORLEN SPECTRUM LENGTH} "sigma has [$sig length] values for [$x length] channels"
	    }
	}
	$S(x) set $x
	$S(y) set $y
	if {$sig ne "" && [$S(x) length]} {
	    ::vorlen::vec::fitSigma [list $S(x) $S(y) $sig] $S(s)
	} elseif {[$S(x) length]} {
	    ::vorlen::vec::fitSigma [list $S(x) $S(y)] $S(s)
	} else {
	    $S(s) length 0
	}
    }
    DataFacts $w
    RemoveCurves $w
    ClearResiduals $w
    if {!$keep} {
	set S(xlim) {}
	set S(ylim) {}
	set S(history) {}
	set S(lastKind) ""
    }
    ShowData $w
    Apply $w 1
}

# The channel spacing, the full x range, the log floor (half the smallest
# positive count) and whether x ascends, from the data copies.
proc ::vorlen::specview::DataFacts {w} {
    upvar #0 [Ns $w]::S S
    set n [$S(x) length]
    set S(h) 1.0
    set S(floor) 0.5
    set S(sorted) 1
    if {$n == 0} {
	set S(full) {}
	return
    }
    set lo [blt::vector expr "min($S(x))"]
    set hi [blt::vector expr "max($S(x))"]
    if {$n > 1 && $hi > $lo} {
	set S(h) [expr {($hi - $lo) / ($n - 1.0)}]
    }
    set S(full) [list [expr {$lo - $S(h) / 2}] [expr {$hi + $S(h) / 2}]]
    set y $S(y)
    set pos [blt::vector expr "min($y + ($y <= 0) * 1e300)"]
    if {$pos < 1e300} {
	set S(floor) [expr {$pos / 2.0}]
    }
    $S(t) set $S(x)
    $S(t) sort
    set S(sorted) [expr {[blt::vector expr "sum(abs($S(t) - $S(x)))"] == 0}]
}

# The data as a histogram: each channel a step centred on its x, its
# counts raised to the floor on a log scale.
proc ::vorlen::specview::ShowData {w} {
    upvar #0 [Ns $w]::S S
    if {[$S(x) length] == 0} {
	$S(dx) length 0
	$S(dy) length 0
	return
    }
    set half [F [expr {$S(h) / 2}]]
    $S(dx) expr "$S(x) - $half"
    $S(dx) append [expr {[$S(x) index end] + $S(h) / 2}]
    LogCopy $w $S(y) $S(dy)
    $S(dy) append [$S(dy) index end]
}

# to = from, or from raised to the view's floor when y is logarithmic.
proc ::vorlen::specview::LogCopy {w from to} {
    upvar #0 [Ns $w]::S S
    if {[$from length] == 0} {
	$to length 0
    } elseif {$S(log)} {
	set f [F $S(floor)]
	$to expr "$from * ($from > $f) + $f * ($from <= $f)"
    } else {
	$to set $from
    }
}

# addCurve w name x y ?-color c? ?-width px? ?-dashes list? ?-label text?
#          ?-smooth linear|step? ?-residuals bool? --
#
#	Lays the curve of vectors x and y over the data, or replaces the
#	curve of that name. With -residuals 1 the strip shows the data's
#	residuals (y - curve)/sigma at the channels the curve spans (the
#	curve interpolated by a natural spline, exact at its own points),
#	which needs the data's x ascending and at least three curve points
#	with x strictly ascending. A refused curve changes nothing.

proc ::vorlen::specview::addCurve {w name x y args} {
    variable curveMax
    upvar #0 [Ns $w]::S S
    if {![regexp {^[A-Za-z0-9_.-]+$} $name]} {
	return -code error -errorcode {VORLEN USAGE} "a curve name is letters, digits and _ . -: \"$name\""
    }
    set opts [Options $args {-color #c8281e -width 2 -dashes {} -label "" -smooth linear
	-residuals 0}]
    set res [dict get $opts -residuals]
    if {![string is boolean -strict $res]} {
	return -code error -errorcode {VORLEN USAGE} "-residuals needs a boolean: \"$res\""
    }
    if {![string is integer -strict [dict get $opts -width]] || [dict get $opts -width] < 0} {
	return -code error -errorcode {VORLEN USAGE} "-width needs a line width in pixels: \"[dict get $opts -width]\""
    }
    if {[dict get $opts -smooth] ni {linear step}} {
	return -code error -errorcode {VORLEN USAGE} "-smooth must be linear or step: \"[dict get $opts -smooth]\""
    }
    set x [IsVector $x x]
    set y [IsVector $y y]
    if {[$x length] != [$y length]} {
	return -code error -errorcode {VORLEN SPECTRUM LENGTH} "x and y differ in length: [$x length] and [$y length]"
    }
    set new [expr {![dict exists $S(curves) $name]}]
    if {$new && [dict size $S(curves)] >= $curveMax} {
	return -code error -errorcode {VORLEN LIMIT} "a view holds at most $curveMax curves"
    }
    set g $S(graph)
    set look [list -color [dict get $opts -color] -linewidth [dict get $opts -width] \
		  -dashes [dict get $opts -dashes] -label [dict get $opts -label] \
		  -smooth [dict get $opts -smooth]]
    # BLT's own parser judges colour and dashes, on an element made for it
    try {
	$g element create probe {*}$look
    } finally {
	catch {$g element delete probe}
    }
    if {$res} {
	CurveResiduals $w $x $y
    }
    if {$new} {
	set k [incr S(curveSerial)]
	set ns [Ns $w]
	set c [dict create element curve$k x [blt::vector create ${ns}::cx$k] \
		   y [blt::vector create ${ns}::cy$k] shown [blt::vector create ${ns}::cd$k]]
	$g element create curve$k -xdata [dict get $c x] -ydata [dict get $c shown] -symbol ""
	dict set S(curves) $name $c
    }
    set c [dict get $S(curves) $name]
    $g element configure [dict get $c element] {*}$look
    [dict get $c x] set $x
    [dict get $c y] set $y
    LogCopy $w [dict get $c y] [dict get $c shown]
    if {$res} {
	set S(resSource) $name
    } elseif {$S(resSource) eq $name} {
	ClearResiduals $w
    }
    Apply $w 1
    return $name
}

proc ::vorlen::specview::DropCurve {w c} {
    upvar #0 [Ns $w]::S S
    $S(graph) element delete [dict get $c element]
    foreach v {x y shown} {
	blt::vector destroy [dict get $c $v]
    }
}

proc ::vorlen::specview::removeCurve {w name} {
    upvar #0 [Ns $w]::S S
    if {![dict exists $S(curves) $name]} {
	return -code error -errorcode {VORLEN USAGE} "no curve \"$name\" in the view"
    }
    DropCurve $w [dict get $S(curves) $name]
    dict unset S(curves) $name
    if {$S(resSource) eq $name} {
	ClearResiduals $w
    }
    Apply $w 1
}

proc ::vorlen::specview::clearCurves {w} {
    RemoveCurves $w
    ClearResiduals $w
    Apply $w 1
}

proc ::vorlen::specview::RemoveCurves {w} {
    upvar #0 [Ns $w]::S S
    dict for {name c} $S(curves) {
	DropCurve $w $c
    }
    set S(curves) {}
}

# The names of the curves shown, in the order they were added.
proc ::vorlen::specview::curves {w} {
    upvar #0 [Ns $w]::S S
    dict keys $S(curves)
}

# residuals w ?x r? --
#
#	Shows the given normalised residuals (vectors x and r) in the strip;
#	without them clears the strip. Replaces a curve's residuals.

proc ::vorlen::specview::residuals {w args} {
    upvar #0 [Ns $w]::S S
    if {[llength $args] == 0} {
	ClearResiduals $w
    } elseif {[llength $args] == 2} {
	set x [IsVector [lindex $args 0] x]
	set r [IsVector [lindex $args 1] residual]
	if {[$x length] != [$r length]} {
	    return -code error -errorcode {VORLEN SPECTRUM LENGTH} "x and the residuals differ in length: [$x length] and [$r length]"
	}
	$S(rx) set $x
	$S(ry) set $r
	set S(resSource) ""
    } else {
	return -code error -errorcode {VORLEN USAGE} "usage: residuals w ?x r?"
    }
    Apply $w 1
}

proc ::vorlen::specview::ClearResiduals {w} {
    upvar #0 [Ns $w]::S S
    $S(rx) length 0
    $S(ry) length 0
    set S(resSource) ""
}

# CurveResiduals w cx cy --
#
#	The strip's residuals (y - curve)/sigma at the data channels inside
#	the span of the curve cx, cy, the curve splined onto them. Computed
#	in scratch first: a refusal leaves the strip as it was.

proc ::vorlen::specview::CurveResiduals {w cx cy} {
    upvar #0 [Ns $w]::S S
    if {!$S(sorted)} {
	return -code error -errorcode {VORLEN USAGE} "residuals need the data's x in ascending order"
    }
    if {[$cx length] < 3} {
	return -code error -errorcode {VORLEN USAGE} "residuals need a curve of at least 3 points"
    }
    set x $S(x)
    if {[$x length] == 0} {
	ClearResiduals $w
	return
    }
    set lo [F [blt::vector expr "min($cx)"]]
    set hi [F [blt::vector expr "max($cx)"]]
    set i0 [expr {int([blt::vector expr "sum($x < $lo)"])}]
    set i1 [expr {int([blt::vector expr "sum($x <= $hi)"]) - 1}]
    if {$i1 < $i0} {
	ClearResiduals $w
	return
    }
    $S(t) set $x\($i0:$i1)
    # Repeated x passes the spline's own check and comes out as NaN.
    if {[catch {blt::spline natural $cx $cy $S(t) $S(m)}]
	|| [blt::vector expr "sum($S(m) != $S(m))"] > 0} {
	return -code error -errorcode {VORLEN USAGE} "residuals need the curve's x strictly ascending"
    }
    $S(rx) set $S(t)
    $S(ry) set $S(y)($i0:$i1)
    $S(t) set $S(s)($i0:$i1)
    $S(ry) expr "($S(ry) - $S(m)) / $S(t)"
}

# ---- overlays ------------------------------------------------------

# overlay w set name x y ?-color c? ?-label text? | remove name | clear |
#         names --
#
#	Other spectra drawn over the data, each as a histogram of its own
#	channels and named in the legend by its label. Unlike curves they
#	stay when the data or the curves change, and the y range takes them
#	in. A view holds at most overlayMax; set replaces the overlay of that
#	name, and a refused one changes nothing. names lists them in the
#	order they were set.

proc ::vorlen::specview::overlay {w op args} {
    variable overlayMax
    upvar #0 [Ns $w]::S S
    switch -- $op {
	set {
	    if {[llength $args] < 3} {
		return -code error -errorcode {VORLEN USAGE} "usage: overlay w set name x y ?-color c? ?-label text?"
	    }
	    set opts [lassign $args name x y]
	    if {![regexp {^[A-Za-z0-9_.-]+$} $name]} {
		return -code error -errorcode {VORLEN USAGE} "an overlay name is letters, digits and _ . -: \"$name\""
	    }
	    set opts [Options $opts {-color #2e8b3e -label ""}]
	    set x [IsVector $x x]
	    set y [IsVector $y y]
	    if {[$x length] != [$y length]} {
		return -code error -errorcode {VORLEN SPECTRUM LENGTH} "x and y differ in length: [$x length] and [$y length]"
	    }
	    set new [expr {![dict exists $S(overlays) $name]}]
	    if {$new && [dict size $S(overlays)] >= $overlayMax} {
		return -code error -errorcode {VORLEN LIMIT} "a view shows at most $overlayMax overlays"
	    }
	    set g $S(graph)
	    set look [list -color [dict get $opts -color] -label [dict get $opts -label]]
	    try {
		$g element create probe {*}$look
	    } finally {
		catch {$g element delete probe}
	    }
	    if {$new} {
		set k [incr S(overlaySerial)]
		set ns [Ns $w]
		set o [dict create element overlay$k]
		foreach v {x y dx dy} {
		    dict set o $v [blt::vector create ${ns}::o$v$k]
		}
		$g element create overlay$k -xdata [dict get $o dx] -ydata [dict get $o dy] \
		    -symbol "" -smooth step -linewidth 1
		dict set S(overlays) $name $o
	    }
	    set o [dict get $S(overlays) $name]
	    $g element configure [dict get $o element] {*}$look
	    foreach v {x y} from [list $x $y] {
		::vorlen::vec::copy $from [dict get $o $v]
	    }
	    OverlayOutline $w $o
	    Apply $w 1
	    return $name
	}
	remove {
	    if {[llength $args] != 1} {
		return -code error -errorcode {VORLEN USAGE} "usage: overlay w remove name"
	    }
	    set name [lindex $args 0]
	    if {![dict exists $S(overlays) $name]} {
		return -code error -errorcode {VORLEN USAGE} "no overlay \"$name\" in the view"
	    }
	    DropOverlay $w [dict get $S(overlays) $name]
	    dict unset S(overlays) $name
	    Apply $w 1
	}
	clear {
	    dict for {name o} $S(overlays) {
		DropOverlay $w $o
	    }
	    set S(overlays) {}
	    Apply $w 1
	}
	names {
	    return [dict keys $S(overlays)]
	}
	default {
	    return -code error -errorcode {VORLEN USAGE} "unknown overlay operation \"$op\": must be set, remove, clear or names"
	}
    }
    return
}

proc ::vorlen::specview::DropOverlay {w o} {
    upvar #0 [Ns $w]::S S
    $S(graph) element delete [dict get $o element]
    foreach v {x y dx dy} {
	blt::vector destroy [dict get $o $v]
    }
}

# An overlay's histogram: each channel a step centred on its x, at its
# own spacing, raised to the floor on a log scale.
proc ::vorlen::specview::OverlayOutline {w o} {
    set x [dict get $o x]
    set dx [dict get $o dx]
    set dy [dict get $o dy]
    set n [$x length]
    if {$n == 0} {
	$dx length 0
	$dy length 0
	return
    }
    set h 1.0
    if {$n > 1} {
	set span [expr {abs([$x index end] - [$x index 0])}]
	if {$span > 0} {
	    set h [expr {$span / ($n - 1.0)}]
	}
    }
    set half [F [expr {$h / 2}]]
    $dx expr "$x - $half"
    $dx append [expr {[$x index end] + $h / 2}]
    LogCopy $w [dict get $o y] $dy
    $dy append [$dy index end]
}

# ---- zoom ----------------------------------------------------------

# zoom w limits | to x0 x1 ?y0 y1? | full | back | region ?lo hi? --
#
#	limits: the shown {x0 x1 y0 y1}. to: x (and y, else y follows the
#	data in view). full: everything. back: the previous zoom, returning
#	1, or 0 when the history is empty. region: the fit region (or lo
#	hi) with a margin of a tenth on each side.

proc ::vorlen::specview::zoom {w op args} {
    upvar #0 [Ns $w]::S S
    switch -- $op {
	limits {
	    return [concat [$S(graph) axis limits x] [$S(graph) axis limits y]]
	}
	to {
	    if {[llength $args] != 2 && [llength $args] != 4} {
		return -code error -errorcode {VORLEN USAGE} "usage: zoom w to x0 x1 ?y0 y1?"
	    }
	    set xl [Range [lrange $args 0 1] "x zoom limit"]
	    set yl {}
	    if {[llength $args] == 4} {
		set yl [Range [lrange $args 2 3] "y zoom limit"]
		if {$S(log) && [lindex $yl 0] <= 0} {
		    return -code error -errorcode {VORLEN USAGE} "a log scale needs y limits above 0: \"[lrange $args 2 3]\""
		}
	    }
	    SetZoom $w $xl $yl to
	}
	full {
	    SetZoom $w {} {} full
	}
	back {
	    return [Back $w]
	}
	region {
	    if {[llength $args] == 2} {
		set r [Range $args "region edge"]
	    } elseif {[llength $args] == 0 && [llength $S(region)]} {
		set r $S(region)
	    } elseif {[llength $args] == 0} {
		return -code error -errorcode {VORLEN MISSING REGION} "no fit region is set"
	    } else {
		return -code error -errorcode {VORLEN USAGE} "usage: zoom w region ?lo hi?"
	    }
	    lassign $r lo hi
	    set m [expr {($hi - $lo) / 10.0}]
	    SetZoom $w [list [expr {$lo - $m}] [expr {$hi + $m}]] {} region
	}
	default {
	    return -code error -errorcode {VORLEN USAGE} "unknown zoom operation \"$op\": must be limits, to, full, back or region"
	}
    }
    return [zoom $w limits]
}

# Two different decimal numbers, ascending.
proc ::vorlen::specview::Range {pair what} {
    if {[catch {llength $pair} n] || $n != 2} {
	return -code error -errorcode {VORLEN USAGE} "$what needs two numbers: \"$pair\""
    }
    lassign $pair a b
    set a [Decimal $a $what]
    set b [Decimal $b $what]
    if {$a == $b} {
	return -code error -errorcode {VORLEN USAGE} "the ${what}s must differ: \"$pair\""
    }
    return [expr {$a < $b ? [list $a $b] : [list $b $a]}]
}

# SetZoom w xlim ylim kind --
#
#	Shows xlim, ylim ({} for the full x range or y following the data).
#	The zoom before goes into the history, except that a run of steps
#	of one continuous kind (wheel, keys) keeps a single entry.

proc ::vorlen::specview::SetZoom {w xlim ylim kind} {
    variable historyMax
    upvar #0 [Ns $w]::S S
    if {$xlim eq $S(xlim) && $ylim eq $S(ylim)} {
	return
    }
    if {$kind ni {wheel keys} || $kind ne $S(lastKind)} {
	lappend S(history) [list $S(xlim) $S(ylim)]
	if {[llength $S(history)] > $historyMax} {
	    set S(history) [lrange $S(history) end-[expr {$historyMax - 1}] end]
	}
    }
    set S(lastKind) $kind
    set S(xlim) $xlim
    set S(ylim) $ylim
    Apply $w 1
}

proc ::vorlen::specview::Back {w} {
    upvar #0 [Ns $w]::S S
    set S(lastKind) ""
    if {![llength $S(history)]} {
	return 0
    }
    lassign [lindex $S(history) end] S(xlim) S(ylim)
    set S(history) [lrange $S(history) 0 end-1]
    Apply $w 1
    return 1
}

# A view of x from lo to hi kept inside the full range and at least one
# channel wide; {} when it would show everything.
proc ::vorlen::specview::ClampX {w lo hi} {
    upvar #0 [Ns $w]::S S
    if {$hi - $lo < $S(h)} {
	set c [expr {($lo + $hi) / 2.0}]
	set lo [expr {$c - $S(h) / 2}]
	set hi [expr {$c + $S(h) / 2}]
    }
    if {![llength $S(full)]} {
	return [list $lo $hi]
    }
    lassign $S(full) f0 f1
    if {$hi - $lo >= $f1 - $f0} {
	return {}
    }
    if {$lo < $f0} {
	set hi [expr {$hi + $f0 - $lo}]
	set lo $f0
    } elseif {$hi > $f1} {
	set lo [expr {$lo - ($hi - $f1)}]
	set hi $f1
    }
    return [list $lo $hi]
}

# Apply w announce --
#
#	Sets both graphs' axes from the zoom: x as asked or the full range,
#	y as asked or fitted to the data and curves in view, the residual
#	strip symmetric about 0 and at least +-3. With announce, raises
#	<<SpecZoom>> when the limits differ from those last announced (a
#	drag applies quietly and announces once at its end).

proc ::vorlen::specview::Apply {w announce} {
    upvar #0 [Ns $w]::S S
    set xl [expr {[llength $S(xlim)] ? $S(xlim) : $S(full)}]
    if {![llength $xl]} {
	set xl [CurvesSpan $w]
    }
    lassign [expr {[llength $xl] ? $xl : {"" ""}}] x0 x1
    foreach g [list $S(graph) $S(rgraph)] {
	$g axis configure x -min $x0 -max $x1
    }
    set yl $S(ylim)
    if {![llength $yl]} {
	set yl [AutoY $w $x0 $x1]
    }
    lassign [expr {[llength $yl] ? $yl : {"" ""}}] y0 y1
    $S(graph) axis configure y -logscale $S(log) -min $y0 -max $y1
    set R 3.0
    if {[llength [set rr [Visible $S(rx) $S(ry) $x0 $x1 $S(m)]]]} {
	lassign $rr a b
	set R [expr {max($R, 1.1 * max(abs($a), abs($b)))}]
    }
    $S(rgraph) axis configure y -min [expr {-$R}] -max $R
    Margins $w [list $y0 $y1 [expr {-$R}] $R]
    set shown [list $x0 $x1 $y0 $y1]
    if {$announce && $shown ne $S(announced)} {
	set S(announced) $shown
	Announce $w <<SpecZoom>>
    }
}

# Margins w limits --
#
#	The left margin of both graphs, the same so that their x axes line
#	up, and wide enough for the widest y tick label of either beside
#	its axis title. A label is at most as wide as a limit of its axis
#	written with three digits, or with all the digits of its whole part;
#	BLT needs 33 pixels beyond the label for the ticks and the title.

proc ::vorlen::specview::Margins {w limits} {
    upvar #0 [Ns $w]::S S
    set font [$S(graph) axis cget y -tickfont]
    set widest 0
    foreach v $limits {
	if {![string is double -strict $v] || ![::vorlen::num::isFinite $v]} {
	    continue
	}
	set texts [list [format %.3g $v]]
	if {abs($v) >= 1 && abs($v) < 1e10} {
	    lappend texts [format %.0f $v]
	}
	foreach t $texts {
	    set widest [expr {max($widest, [font measure $font $t])}]
	}
    }
    set m [expr {max(64, $widest + 34)}]
    if {[$S(graph) cget -leftmargin] != $m} {
	foreach g [list $S(graph) $S(rgraph)] {
	    $g configure -leftmargin $m
	}
    }
}

proc ::vorlen::specview::CurvesSpan {w} {
    upvar #0 [Ns $w]::S S
    set span {}
    dict for {name c} $S(curves) {
	set cx [dict get $c x]
	if {[$cx length]} {
	    set a [blt::vector expr "min($cx)"]
	    set b [blt::vector expr "max($cx)"]
	    if {[llength $span]} {
		set span [list [expr {min($a, [lindex $span 0])}] [expr {max($b, [lindex $span 1])}]]
	    } else {
		set span [list $a $b]
	    }
	}
    }
    if {[llength $span] && [lindex $span 0] == [lindex $span 1]} {
	set span [list [expr {[lindex $span 0] - 0.5}] [expr {[lindex $span 0] + 0.5}]]
    }
    return $span
}

# Visible xv yv x0 x1 mask --
#	{min max} of yv where x0 <= xv <= x1 (all of yv when x0 is ""), or
#	{} when no point is in view.

proc ::vorlen::specview::Visible {xv yv x0 x1 m} {
    if {[$xv length] == 0} {
	return {}
    }
    if {$x0 eq ""} {
	return [list [blt::vector expr "min($yv)"] [blt::vector expr "max($yv)"]]
    }
    $m expr "($xv >= [F $x0]) * ($xv <= [F $x1])"
    if {[blt::vector expr "sum($m)"] == 0} {
	return {}
    }
    list [blt::vector expr "min($yv + (1 - $m) * 1e300)"] \
	[blt::vector expr "max($yv - (1 - $m) * 1e300)"]
}

# The y range of the data and curves in view with a margin: from 0 (or a
# twentieth below a negative minimum) on a linear scale; on a log scale a
# twentieth of the decades shown on each side, with counts below the
# floor taken as the floor, so empty channels sit just above the bottom.
proc ::vorlen::specview::AutoY {w x0 x1} {
    upvar #0 [Ns $w]::S S
    set lo ""; set hi ""
    set pad [expr {$x0 eq "" ? 0 : $S(h) / 2}]
    set a [expr {$x0 eq "" ? "" : $x0 - $pad}]
    set b [expr {$x1 eq "" ? "" : $x1 + $pad}]
    set pairs [list $S(x) $S(y)]
    dict for {name c} $S(curves) {
	lappend pairs [dict get $c x] [dict get $c y]
    }
    dict for {name o} $S(overlays) {
	lappend pairs [dict get $o x] [dict get $o y]
    }
    foreach {xv yv} $pairs {
	set r [Visible $xv $yv $a $b $S(m)]
	if {[llength $r]} {
	    lassign $r p q
	    set lo [expr {$lo eq "" ? $p : min($lo, $p)}]
	    set hi [expr {$hi eq "" ? $q : max($hi, $q)}]
	}
    }
    if {$lo eq ""} {
	return {}
    }
    if {$S(log)} {
	set lo [expr {max($lo, $S(floor))}]
	set hi [expr {max($hi, $lo)}]
	set f [expr {$hi > $lo ? pow($hi / $lo, 0.05) : 2.0}]
	return [list [expr {$lo / $f}] [expr {$hi * $f}]]
    }
    set lo [expr {$lo >= 0 ? 0.0 : $lo - 0.05 * ($hi - $lo)}]
    set hi [expr {$hi + 0.05 * ($hi - $lo)}]
    if {$hi <= $lo} {
	set hi [expr {$lo + 1.0}]
    }
    return [list $lo $hi]
}

# logy w ?on|off|toggle? --
#
#	The log y scale (1) or the linear one (0); changing it returns y to
#	following the data and raises <<SpecLog>>.

proc ::vorlen::specview::logy {w {how ""}} {
    upvar #0 [Ns $w]::S S
    switch -- $how {
	"" { return $S(log) }
	on - 1 { set new 1 }
	off - 0 { set new 0 }
	toggle { set new [expr {!$S(log)}] }
	default {
	    return -code error -errorcode {VORLEN USAGE} "logy takes on, off or toggle: \"$how\""
	}
    }
    if {$new != $S(log)} {
	set S(log) $new
	set S(ylim) {}
	ShowData $w
	dict for {name c} $S(curves) {
	    LogCopy $w [dict get $c y] [dict get $c shown]
	}
	dict for {name o} $S(overlays) {
	    OverlayOutline $w $o
	}
	Apply $w 1
	Announce $w <<SpecLog>> -data $new
    }
    return $S(log)
}

# ---- markers -------------------------------------------------------

# markers w get ?kind? | set kind value | add kind value |
#           remove kind ?index? | clear ?kind? --
#
#	Kinds: region {lo hi} (or {}), background {{lo hi} ...} and peaks
#	{x ...}, kept ascending. get without a kind gives the dict of all
#	three. remove takes the index in the ascending list (the region has
#	none). Each change raises <<SpecMarkers>> -data kind.

proc ::vorlen::specview::markers {w op args} {
    variable kinds
    upvar #0 [Ns $w]::S S
    switch -- $op {
	get {
	    if {[llength $args] == 0} {
		return [dict create region $S(region) background $S(background) peaks $S(peaks)]
	    }
	    return $S([Kind [lindex $args 0]])
	}
	set - add {
	    if {[llength $args] != 2} {
		return -code error -errorcode {VORLEN USAGE} "usage: markers w $op kind value"
	    }
	    lassign $args kind value
	    set kind [Kind $kind]
	    # add puts one more region pair, or more peaks; the region is set
	    if {$op eq "add" && $kind eq "background"} {
		set value [concat {*}$S(background) $value]
	    } elseif {$op eq "add" && $kind eq "peaks"} {
		set value [concat $S(peaks) $value]
	    }
	    SetMarkers $w $kind [Normalise $kind $value]
	}
	remove {
	    lassign $args kind index
	    set kind [Kind $kind]
	    if {$kind eq "region"} {
		SetMarkers $w region {}
	    } else {
		if {![string is integer -strict $index] || $index < 0 || $index >= [llength $S($kind)]} {
		    return -code error -errorcode {VORLEN USAGE} "no $kind marker $index: there are [llength $S($kind)]"
		}
		SetMarkers $w $kind [lreplace $S($kind) $index $index]
	    }
	}
	clear {
	    set which [expr {[llength $args] ? [list [Kind [lindex $args 0]]] : $kinds}]
	    foreach kind $which {
		SetMarkers $w $kind {}
	    }
	    set S(pending) {}
	    ShowMarkers $w
	}
	default {
	    return -code error -errorcode {VORLEN USAGE} "unknown markers operation \"$op\": must be get, set, add, remove or clear"
	}
    }
    return [markers $w get]
}

proc ::vorlen::specview::Kind {kind} {
    variable kinds
    if {$kind ni $kinds} {
	return -code error -errorcode {VORLEN USAGE} "unknown marker kind \"$kind\": must be region, background or peaks"
    }
    return $kind
}

# A marker value checked and in its ascending form. A background value
# may also be a flat list of edges, two per region.
proc ::vorlen::specview::Normalise {kind value} {
    variable markerMax
    switch -- $kind {
	region {
	    if {![llength $value]} {
		return {}
	    }
	    return [Range $value "region edge"]
	}
	background {
	    set edges [concat {*}$value]
	    if {[llength $edges] % 2} {
		return -code error -errorcode {VORLEN USAGE} "background regions need edges in pairs: \"$value\""
	    }
	    if {[llength $edges] > 2 * $markerMax} {
		return -code error -errorcode {VORLEN LIMIT} "at most $markerMax background regions"
	    }
	    set pairs {}
	    foreach {a b} $edges {
		lappend pairs [Range [list $a $b] "background edge"]
	    }
	    return [lsort -real -index 0 $pairs]
	}
	peaks {
	    if {[llength $value] > $markerMax} {
		return -code error -errorcode {VORLEN LIMIT} "at most $markerMax peaks"
	    }
	    set xs {}
	    foreach p $value {
		lappend xs [Decimal $p "a peak position"]
	    }
	    return [lsort -real -unique $xs]
	}
    }
}

proc ::vorlen::specview::SetMarkers {w kind value} {
    upvar #0 [Ns $w]::S S
    if {$value eq $S($kind)} {
	return
    }
    set S($kind) $value
    ShowMarkers $w
    RefreshLists $w
    Announce $w <<SpecMarkers>> -data $kind
}

# Redraws every marker: shaded regions under the data, edges, peaks, a
# half-set edge grey and dashed.
proc ::vorlen::specview::ShowMarkers {w} {
    variable colours
    upvar #0 [Ns $w]::S S
    set g $S(graph)
    set r $S(rgraph)
    foreach gr [list $g $r] {
	set old [$gr marker names mk*]
	if {[llength $old]} {
	    $gr marker delete {*}$old
	}
    }
    set n 0
    set spans [list region $S(region)]
    foreach pair $S(background) {
	lappend spans background $pair
    }
    foreach {kind pair} $spans {
	if {![llength $pair]} { continue }
	lassign $pair lo hi
	$g marker create polygon -name mk[incr n] -under 1 -outline "" \
	    -fill [dict get $colours ${kind}Fill] -coords [list $lo -Inf $hi -Inf $hi Inf $lo Inf]
	foreach x $pair {
	    foreach gr [list $g $r] {
		$gr marker create line -name mk[incr n] -outline [dict get $colours $kind] \
		    -linewidth 1 -coords [list $x -Inf $x Inf]
	    }
	}
    }
    foreach x $S(peaks) {
	$g marker create line -name mk[incr n] -outline [dict get $colours peak] -linewidth 1 \
	    -dashes {5 3} -coords [list $x -Inf $x Inf]
    }
    if {[llength $S(pending)]} {
	$g marker create line -name mk[incr n] -outline [dict get $colours pending] \
	    -dashes {2 2} -coords [list [lindex $S(pending) 1] -Inf [lindex $S(pending) 1] Inf]
    }
}

# lineMarks w ?marks? --
#
#	Guide marks at given x, each labelled (a nuclide's lines): marks is
#	a list of {x label}, {} for none, at most markerMax. They are no
#	markers of the fit and raise no event. Returns the marks shown.

proc ::vorlen::specview::lineMarks {w args} {
    variable markerMax
    upvar #0 [Ns $w]::S S
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: lineMarks w ?marks?"
    }
    if {[llength $args]} {
	set marks [lindex $args 0]
	if {[llength $marks] > $markerMax} {
	    return -code error -errorcode {VORLEN LIMIT} "at most $markerMax line marks"
	}
	set checked {}
	foreach m $marks {
	    if {[llength $m] != 2} {
		return -code error -errorcode {VORLEN USAGE} "a line mark is {x label}: \"$m\""
	    }
	    lassign $m x label
	    if {![regexp {^[^[:cntrl:]]{0,64}$} $label]} {
		return -code error -errorcode {VORLEN USAGE} "a line mark's label is a short text: \"$label\""
	    }
	    lappend checked [list [Decimal $x "a line mark's x"] $label]
	}
	set S(lineMarks) $checked
	ShowLineMarks $w
    }
    return $S(lineMarks)
}

# The line marks drawn: a dotted line each, its label along it at the top.
proc ::vorlen::specview::ShowLineMarks {w} {
    variable colours
    upvar #0 [Ns $w]::S S
    set g $S(graph)
    set old [$g marker names lm*]
    if {[llength $old]} {
	$g marker delete {*}$old
    }
    set n 0
    foreach m $S(lineMarks) {
	lassign $m x label
	$g marker create line -name lm[incr n] -outline [dict get $colours line] -linewidth 1 \
	    -dashes {1 3} -coords [list $x -Inf $x Inf]
	if {$label ne ""} {
	    $g marker create text -name lm[incr n] -text $label -coords [list $x Inf] -rotate 90 \
		-anchor ne -outline [dict get $colours line] -background "" -font TkSmallCaptionFont
	}
    }
}

# The marker nearest to pixel column px within pickPixels, as {kind index}
# (the region's index is {}), or {}.
proc ::vorlen::specview::Nearest {w px} {
    variable pickPixels
    upvar #0 [Ns $w]::S S
    set best {}
    set dist $pickPixels
    set cand {}
    foreach x $S(region) { lappend cand region {} $x }
    set i 0
    foreach pair $S(background) {
	foreach x $pair { lappend cand background $i $x }
	incr i
    }
    set i 0
    foreach x $S(peaks) { lappend cand peaks $i $x; incr i }
    foreach {kind index x} $cand {
	set d [expr {abs([$S(graph) axis transform x $x] - $px)}]
	if {$d <= $dist} {
	    set dist $d
	    set best [list $kind $index]
	}
    }
    return $best
}

# markerList w lb --
#
#	A listbox lb listing the view's markers, kept up to date; Delete
#	removes the selected one.

proc ::vorlen::specview::markerList {w lb} {
    upvar #0 [Ns $w]::S S
    listbox $lb -height 6 -width 28 -exportselection 0
    lappend S(lists) $lb
    bind $lb <Delete> [list ::vorlen::specview::ListDelete $w $lb]
    bind $lb <Destroy> [list ::vorlen::specview::ListGone $w $lb]
    RefreshLists $w
    return $lb
}

proc ::vorlen::specview::ListGone {w lb} {
    variable views
    if {[info exists views($w)]} {
	upvar #0 $views($w)::S S
	set S(lists) [lsearch -all -inline -exact -not $S(lists) $lb]
    }
}

# The listed markers as {kind index text} in list order.
proc ::vorlen::specview::ListRows {w} {
    upvar #0 [Ns $w]::S S
    set rows {}
    if {[llength $S(region)]} {
	lappend rows [list region {} [format "region    %.6g - %.6g" {*}$S(region)]]
    }
    set i 0
    foreach pair $S(background) {
	lappend rows [list background $i [format "background %.6g - %.6g" {*}$pair]]
	incr i
    }
    set i 0
    foreach x $S(peaks) {
	lappend rows [list peaks $i [format "peak %-5d %.6g" [expr {$i + 1}] $x]]
	incr i
    }
    return $rows
}

proc ::vorlen::specview::RefreshLists {w} {
    upvar #0 [Ns $w]::S S
    if {![llength $S(lists)]} {
	return
    }
    set texts [lmap row [ListRows $w] {lindex $row 2}]
    foreach lb $S(lists) {
	$lb delete 0 end
	if {[llength $texts]} {
	    $lb insert end {*}$texts
	}
    }
}

proc ::vorlen::specview::ListDelete {w lb} {
    set sel [$lb curselection]
    if {![llength $sel]} {
	return
    }
    lassign [lindex [ListRows $w] [lindex $sel 0]] kind index
    markers $w remove $kind $index
}

# ---- state ---------------------------------------------------------

# state w ?dict? --
#
#	The view's state as a dict {zoom {x X y Y} log L markers M} (X, Y
#	{} when following the data; M as markers get returns), for a session
#	file. Given a dict, checks all of it, then restores it and clears
#	the zoom history.

proc ::vorlen::specview::state {w args} {
    variable kinds
    upvar #0 [Ns $w]::S S
    if {[llength $args] == 0} {
	return [dict create zoom [dict create x $S(xlim) y $S(ylim)] log $S(log) \
		    markers [markers $w get]]
    }
    if {[llength $args] != 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: state w ?dict?"
    }
    set d [lindex $args 0]
    if {[catch {dict size $d}]} {
	return -code error -errorcode {VORLEN USAGE} "a view state is a dict: \"$d\""
    }
    set log $S(log)
    if {[dict exists $d log]} {
	set log [dict get $d log]
	if {![string is boolean -strict $log]} {
	    return -code error -errorcode {VORLEN USAGE} "the state's log must be a boolean: \"$log\""
	}
	set log [expr {$log ? 1 : 0}]
    }
    set xl {}; set yl {}
    if {[dict exists $d zoom]} {
	set z [dict get $d zoom]
	if {[catch {dict size $z}]} {
	    return -code error -errorcode {VORLEN USAGE} "the state's zoom is a dict: \"$z\""
	}
	foreach {axis var} {x xl y yl} {
	    if {[dict exists $z $axis] && [llength [dict get $z $axis]]} {
		set $var [Range [dict get $z $axis] "$axis zoom limit"]
	    }
	}
	if {$log && [llength $yl] && [lindex $yl 0] <= 0} {
	    return -code error -errorcode {VORLEN USAGE} "a log scale needs y limits above 0: \"$yl\""
	}
    }
    set marks {}
    if {[dict exists $d markers]} {
	foreach kind $kinds {
	    if {[dict exists [dict get $d markers] $kind]} {
		dict set marks $kind [Normalise $kind [dict get $d markers $kind]]
	    }
	}
    }
    logy $w $log
    dict for {kind value} $marks {
	SetMarkers $w $kind $value
    }
    set S(history) {}
    set S(lastKind) ""
    set S(xlim) $xl
    set S(ylim) $yl
    Apply $w 1
    return [state $w]
}

# ---- mouse and keys ------------------------------------------------

# Each binding calls a handler with the view, its words and the pointer.
proc ::vorlen::specview::Bindings {w g} {
    foreach {seqs handler} {
	<ButtonPress-1>			{Press box}
	{<Shift-ButtonPress-1> <ButtonPress-2>} {Press pan}
	<Control-ButtonPress-1>		{Press region}
	<Control-Shift-ButtonPress-1>	{Press background}
	{<B1-Motion> <B2-Motion>}	Motion
	{<ButtonRelease-1> <ButtonRelease-2>} Release
	<ButtonPress-3>			RemoveAt
	<Button-4>			{Wheel x 1}
	<Button-5>			{Wheel x -1}
	<Control-Button-4>		{Wheel y 1}
	<Control-Button-5>		{Wheel y -1}
	<KeyPress-r>			{Edge region}
	<KeyPress-b>			{Edge background}
	<KeyPress-p>			PeakAt
	{<KeyPress-Delete> <KeyPress-d>} RemoveAt
	<KeyPress-Escape>		CancelEdge
	<KeyPress-Left>			{PanKey -1 0}
	<KeyPress-Right>		{PanKey 1 0}
	<KeyPress-Up>			{PanKey 0 1}
	<KeyPress-Down>			{PanKey 0 -1}
	{<KeyPress-plus> <KeyPress-equal> <KeyPress-KP_Add>} {ZoomKey 1}
	{<KeyPress-minus> <KeyPress-KP_Subtract>} {ZoomKey -1}
	{<KeyPress-f> <KeyPress-Home>}	FullKey
	{<KeyPress-BackSpace> <KeyPress-z>} BackKey
	<KeyPress-e>			RegionKey
	<KeyPress-l>			LogKey
    } {
	set cmd [list ::vorlen::specview::[lindex $handler 0] $w {*}[lrange $handler 1 end]]
	foreach seq $seqs {
	    bind $g $seq "$cmd %x %y"
	}
    }
    bind $g <MouseWheel> [list ::vorlen::specview::WheelDelta $w x %D %x %y]
    bind $g <Control-MouseWheel> [list ::vorlen::specview::WheelDelta $w y %D %x %y]
    bind $g <Enter> [list ::vorlen::specview::Enter $g]
}

proc ::vorlen::specview::FullKey {w px py} { zoom $w full }
proc ::vorlen::specview::BackKey {w px py} { zoom $w back }
proc ::vorlen::specview::LogKey {w px py} { logy $w toggle }

proc ::vorlen::specview::RegionKey {w px py} {
    if {[llength [markers $w get region]]} {
	zoom $w region
    }
}

# Keys follow the pointer into the plot, unless the user is typing.
proc ::vorlen::specview::Enter {g} {
    set f [focus]
    if {$f ne "" && [winfo class $f] in {Entry TEntry Spinbox TSpinbox TCombobox Text}} {
	return
    }
    focus $g
}

# x at pixel column px of the main graph.
proc ::vorlen::specview::XAt {w px} {
    upvar #0 [Ns $w]::S S
    $S(graph) axis invtransform x $px
}

# x under the pointer, inside the shown range and rounded to the pixel's
# decade so that positions set by hand read cleanly.
proc ::vorlen::specview::PointerX {w px} {
    upvar #0 [Ns $w]::S S
    lassign [$S(graph) axis limits x] x0 x1
    set x [XAt $w $px]
    set step [expr {abs([XAt $w [expr {$px + 1}]] - $x)}]
    set x [expr {min(max($x, $x0), $x1)}]
    if {$step > 0} {
	set q [expr {pow(10, floor(log10($step)))}]
	set x [expr {round($x / $q) * $q}]
	set x [expr {[format %.12g $x] + 0.0}]
    }
    return $x
}

# Pixel clamped into the plot area of the main graph.
proc ::vorlen::specview::Clamp {w px py} {
    upvar #0 [Ns $w]::S S
    set g $S(graph)
    lassign [lsort -real [lmap v [$g axis limits x] {$g axis transform x $v}]] l r
    lassign [lsort -real [lmap v [$g axis limits y] {$g axis transform y $v}]] t b
    list [expr {min(max($px, $l), $r)}] [expr {min(max($py, $t), $b)}]
}

proc ::vorlen::specview::Press {w mode px py} {
    upvar #0 [Ns $w]::S S
    focus $S(graph)
    # a press on the legend takes it along, to where it covers no data
    lassign [$S(graph) extents legend] lx ly lw lh
    if {$mode eq "box" && $lw > 0 && $px >= $lx && $px < $lx + $lw && $py >= $ly && $py < $ly + $lh} {
	set S(drag) [dict create mode legend px $px py $py dx [expr {$px - $lx}] dy [expr {$py - $ly}] moved 0]
	return
    }
    lassign [Clamp $w $px $py] px py
    set S(drag) [dict create mode $mode px $px py $py \
		     xlim [$S(graph) axis limits x] ylim [$S(graph) axis limits y] \
		     before [list $S(xlim) $S(ylim)] moved 0]
}

proc ::vorlen::specview::Motion {w px py} {
    variable dragPixels
    upvar #0 [Ns $w]::S S
    if {![llength $S(drag)]} {
	return
    }
    set d $S(drag)
    set g $S(graph)
    lassign [Clamp $w $px $py] cx cy
    if {abs($cx - [dict get $d px]) >= $dragPixels || abs($cy - [dict get $d py]) >= $dragPixels} {
	dict set S(drag) moved 1
    }
    set x0 [XAt $w [dict get $d px]]
    set x1 [XAt $w $cx]
    switch -- [dict get $d mode] {
	box {
	    set y0 [$g axis invtransform y [dict get $d py]]
	    set y1 [$g axis invtransform y $cy]
	    Rubber $w rubber [list $x0 $y0 $x1 $y0 $x1 $y1 $x0 $y1 $x0 $y0]
	}
	region - background {
	    Rubber $w [dict get $d mode] [list $x0 -Inf $x0 Inf $x1 Inf $x1 -Inf]
	}
	pan {
	    Pan $w $d $px $py
	}
	legend {
	    # its corner kept inside the graph (BLT draws it a pixel beyond
	    # the place given)
	    set x [expr {min(max(0, $px - [dict get $d dx]), [winfo width $g] - 10) - 1}]
	    set y [expr {min(max(0, $py - [dict get $d dy]), [winfo height $g] - 10) - 1}]
	    $g legend configure -position @$x,$y -anchor nw
	}
    }
}

# The dashed outline of a drag, in the colour of what it sets.
proc ::vorlen::specview::Rubber {w colour coords} {
    variable colours
    upvar #0 [Ns $w]::S S
    set g $S(graph)
    if {![llength [$g marker names rubber]]} {
	$g marker create line -name rubber -outline [dict get $colours $colour] -dashes {4 2}
    }
    $g marker configure rubber -coords $coords
}

# Shifts the view by the pointer's travel since the press, in axis units
# (logarithmic on a log y scale), y only when y is fixed.
proc ::vorlen::specview::Pan {w d px py} {
    upvar #0 [Ns $w]::S S
    set g $S(graph)
    set dx [expr {[$g axis invtransform x [dict get $d px]] - [$g axis invtransform x $px]}]
    lassign [dict get $d xlim] a b
    set S(xlim) [ClampX $w [expr {$a + $dx}] [expr {$b + $dx}]]
    if {[llength [lindex [dict get $d before] 1]]} {
	set from [Ax $w [$g axis invtransform y [dict get $d py]]]
	set to [Ax $w [$g axis invtransform y $py]]
	set S(ylim) [lmap v [dict get $d ylim] {Unax $w [expr {[Ax $w $v] + $from - $to}]}]
    }
    Apply $w 0
}

# y to and from axis units.
proc ::vorlen::specview::Ax {w y} {
    upvar #0 [Ns $w]::S S
    expr {$S(log) ? log10($y) : $y}
}

proc ::vorlen::specview::Unax {w u} {
    upvar #0 [Ns $w]::S S
    expr {$S(log) ? pow(10, $u) : $u}
}

proc ::vorlen::specview::Release {w px py} {
    variable flatPixels; variable historyMax
    upvar #0 [Ns $w]::S S
    if {![llength $S(drag)]} {
	return
    }
    Motion $w $px $py
    set d $S(drag)
    set S(drag) {}
    set g $S(graph)
    catch {$g marker delete rubber}
    lassign [Clamp $w $px $py] cx cy
    set x0 [XAt $w [dict get $d px]]
    set x1 [XAt $w $cx]
    set moved [dict get $d moved]
    switch -- [dict get $d mode] {
	legend {}
	box {
	    if {!$moved || $x0 == $x1} { return }
	    set yl {}
	    if {abs($cy - [dict get $d py]) >= $flatPixels} {
		set yl [lsort -real [list [$g axis invtransform y [dict get $d py]] \
					 [$g axis invtransform y $cy]]]
	    }
	    SetZoom $w [lsort -real [list $x0 $x1]] $yl box
	}
	pan {
	    if {[dict get $d before] ne [list $S(xlim) $S(ylim)]} {
		lappend S(history) [dict get $d before]
		set S(history) [lrange $S(history) end-[expr {$historyMax - 1}] end]
		set S(lastKind) pan
		Apply $w 1
	    }
	}
	region - background {
	    set kind [dict get $d mode]
	    set a [PointerX $w [dict get $d px]]
	    set b [PointerX $w $cx]
	    if {$moved && $a != $b} {
		markers $w [expr {$kind eq "region" ? "set" : "add"}] $kind [list $a $b]
	    } elseif {!$moved && $kind eq "region"} {
		markers $w add peaks $a
	    }
	}
    }
}

proc ::vorlen::specview::Wheel {w axis dir px py} {
    variable zoomFactor
    upvar #0 [Ns $w]::S S
    set f [expr {$dir > 0 ? $zoomFactor : 1.0 / $zoomFactor}]
    set g $S(graph)
    if {$axis eq "x"} {
	set c [$g axis invtransform x $px]
	lassign [$g axis limits x] a b
	set xl [ClampX $w [expr {$c - ($c - $a) * $f}] [expr {$c + ($b - $c) * $f}]]
	SetZoom $w $xl $S(ylim) wheel
    } else {
	set c [Ax $w [$g axis invtransform y $py]]
	set yl [lmap v [$g axis limits y] {Unax $w [expr {$c + ([Ax $w $v] - $c) * $f}]}]
	SetZoom $w $S(xlim) $yl wheel
    }
}

# Other platforms report the wheel as a delta, 120 a step.
proc ::vorlen::specview::WheelDelta {w axis delta px py} {
    if {$delta != 0} {
	Wheel $w $axis [expr {$delta > 0 ? 1 : -1}] $px $py
    }
}

proc ::vorlen::specview::PanKey {w ddx ddy px py} {
    variable panFraction
    upvar #0 [Ns $w]::S S
    lassign [$S(graph) axis limits x] a b
    set xl $S(xlim)
    if {$ddx} {
	set s [expr {$ddx * $panFraction * ($b - $a)}]
	set xl [ClampX $w [expr {$a + $s}] [expr {$b + $s}]]
    }
    set yl $S(ylim)
    if {$ddy} {
	set ax [lmap v [$S(graph) axis limits y] {Ax $w $v}]
	set s [expr {$ddy * $panFraction * ([lindex $ax 1] - [lindex $ax 0])}]
	set yl [lmap u $ax {Unax $w [expr {$u + $s}]}]
    }
    SetZoom $w $xl $yl keys
}

proc ::vorlen::specview::ZoomKey {w dir px py} {
    variable zoomFactor
    upvar #0 [Ns $w]::S S
    lassign [$S(graph) axis limits x] a b
    set f [expr {$dir > 0 ? $zoomFactor : 1.0 / $zoomFactor}]
    set c [expr {($a + $b) / 2.0}]
    set half [expr {($b - $a) * $f / 2}]
    SetZoom $w [ClampX $w [expr {$c - $half}] [expr {$c + $half}]] $S(ylim) keys
}

# A region or background edge at the pointer; the second edge of the
# same kind completes the pair.
proc ::vorlen::specview::Edge {w kind px py} {
    upvar #0 [Ns $w]::S S
    set x [PointerX $w $px]
    if {[lindex $S(pending) 0] eq $kind && [lindex $S(pending) 1] != $x} {
	set a [lindex $S(pending) 1]
	set S(pending) {}
	ShowMarkers $w
	markers $w [expr {$kind eq "region" ? "set" : "add"}] $kind [list $a $x]
    } else {
	set S(pending) [list $kind $x]
	ShowMarkers $w
    }
}

proc ::vorlen::specview::CancelEdge {w px py} {
    upvar #0 [Ns $w]::S S
    set S(pending) {}
    ShowMarkers $w
}

proc ::vorlen::specview::PeakAt {w px py} {
    markers $w add peaks [PointerX $w $px]
}

# Removes the marker nearest the pointer; an edge takes its region along.
proc ::vorlen::specview::RemoveAt {w px py} {
    upvar #0 [Ns $w]::S S
    focus $S(graph)
    set hit [Nearest $w $px]
    if {[llength $hit]} {
	markers $w remove {*}$hit
    }
}
