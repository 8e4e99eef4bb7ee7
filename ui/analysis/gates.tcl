# gates.tcl --
#
#	Gates on the 2D spectrum: polygons (with an optional background
#	polygon) and cut gates (channel windows on one axis, with
#	background windows); their projections by Wave2DProject, the
#	selection with Wave2DInPolygon, and gate files. Gates
#	are kept by name in channel coordinates, so a gate covers the same
#	channels whatever the zoom and the calibration; gate files hold
#	calibrated coordinates, converted with the calibration in force when
#	they are loaded or saved.

namespace eval ::vorlen::gate {
    # name -> {xs ys}, channel vertex coordinates
    variable gates [dict create]
    # polygon gate name -> {xs ys} of its background polygon
    variable backgrounds [dict create]
    # cut gate name -> {axis x|y windows {{lo hi} ...} background {...}}
    variable cuts [dict create]
    # most windows of one kind in a cut gate; channels lie below the limit
    variable windowMax 100
    variable channelLimit $::vorlen::channels
    # most vertices of a polygon and most gates: as many as a session keeps
    variable vertexMax 10000
    variable gateMax 1000
}

# Keeps the polygon of channel vertices xs, ys under name.
proc ::vorlen::gate::define {name xs ys} {
    variable gates
    if {![regexp {^[^\s]+$} $name]} {
	return -code error -errorcode {VORLEN GATE NAME} "a gate name is one word without blanks, not \"$name\""
    }
    if {[llength $xs] < 3 || [llength $xs] != [llength $ys]} {
	return -code error -errorcode {VORLEN GATE VERTICES} "a gate needs at least 3 vertices"
    }
    variable vertexMax
    if {[llength $xs] > $vertexMax} {
	return -code error -errorcode {VORLEN GATE VERTICES} "a gate has at most $vertexMax vertices, not [llength $xs]"
    }
    Room $name
    variable cuts
    dict unset cuts $name
    dict set gates $name [list $xs $ys]
    return $name
}

# Refuses a new gate beyond gateMax; a gate of that name may be replaced.
proc ::vorlen::gate::Room {name} {
    variable gates; variable cuts; variable gateMax
    if {![dict exists $gates $name] && ![dict exists $cuts $name]
	    && [dict size $gates] + [dict size $cuts] >= $gateMax} {
	return -code error -errorcode {VORLEN GATE LIMIT} "at most $gateMax gates: delete some first"
    }
}

# The names of all gates, polygon and cut.
proc ::vorlen::gate::names {} {
    variable gates; variable cuts
    return [lsort -dictionary [concat [dict keys $gates] [dict keys $cuts]]]
}

proc ::vorlen::gate::vertices {name} {
    variable gates
    return [dict get $gates $name]
}

proc ::vorlen::gate::remove {name} {
    variable gates; variable backgrounds; variable cuts
    dict unset gates $name
    dict unset backgrounds $name
    dict unset cuts $name
}

# select xs ys wave out --
#
#	Fills the Wave2D out {x y z} with the points of the Wave2D wave that
#	lie inside the polygon of channel vertices xs, ys.
#
# Results:
#	{count sum} of the selected points.

proc ::vorlen::gate::select {xs ys wave out} {
    Wave2DInPolygon $xs $ys {0 0 1 1} $wave $out
    set z [lindex $out 2]
    if {[$z length] == 0} {
	return {0 0.0}
    }
    return [list [$z length] [blt::vector expr "sum($z)"]]
}

# ---- background polygons and cut gates ------------------------------

# setBackground name xs ys --
#	The background polygon (channel vertices) of polygon gate name,
#	subtracted from its projections; empty lists remove it.

proc ::vorlen::gate::setBackground {name xs ys} {
    variable gates; variable backgrounds
    if {![dict exists $gates $name]} {
	return -code error -errorcode {VORLEN GATE NOTFOUND} "no polygon gate \"$name\""
    }
    if {![llength $xs] && ![llength $ys]} {
	dict unset backgrounds $name
	return
    }
    if {[llength $xs] < 3 || [llength $xs] != [llength $ys]} {
	return -code error -errorcode {VORLEN GATE VERTICES} "a background polygon needs at least 3 vertices"
    }
    variable vertexMax
    if {[llength $xs] > $vertexMax} {
	return -code error -errorcode {VORLEN GATE VERTICES} "a background polygon has at most $vertexMax vertices, not [llength $xs]"
    }
    dict set backgrounds $name [list $xs $ys]
    return
}

# The background polygon of a gate, or {}.
proc ::vorlen::gate::background {name} {
    variable backgrounds
    if {[dict exists $backgrounds $name]} {
	return [dict get $backgrounds $name]
    }
    return {}
}

# Whole-channel windows {lo hi}, ascending, from pairs of numbers.
proc ::vorlen::gate::checkWindows {pairs what} {
    variable windowMax; variable channelLimit
    if {[llength $pairs] > $windowMax} {
	return -code error -errorcode {VORLEN GATE LIMIT} "at most $windowMax $what windows"
    }
    set out {}
    foreach pair $pairs {
	if {[llength $pair] != 2} {
	    return -code error -errorcode {VORLEN GATE WINDOW} "a $what window is {lo hi}, not \"$pair\""
	}
	set ends {}
	foreach e $pair {
	    if {[catch {::vorlen::num::decimal $e} d] || $d != floor($d)
		    || $d < 0 || $d >= $channelLimit} {
		return -code error -errorcode {VORLEN GATE WINDOW} "a $what window's ends are whole channels, not \"$pair\""
	    }
	    lappend ends [expr {int($d)}]
	}
	lappend out [lsort -integer $ends]
    }
    return [lsort -integer -index 0 $out]
}

# defineCut name axis windows ?backgrounds? --
#
#	A cut gate: windows {{lo hi} ...} of whole channels on axis (x or
#	y, both ends included) select the points whose coordinate on that
#	axis lies inside; the gated spectrum is their projection onto the
#	other axis, less the background windows' scaled by the ratio of
#	widths.

proc ::vorlen::gate::defineCut {name axis windows {backgroundWindows {}}} {
    variable gates; variable cuts
    if {![regexp {^[^\s]+$} $name]} {
	return -code error -errorcode {VORLEN GATE NAME} "a gate name is one word without blanks, not \"$name\""
    }
    if {$axis ni {x y}} {
	return -code error -errorcode {VORLEN GATE AXIS} "a cut gate lies on axis x or y, not \"$axis\""
    }
    set w [checkWindows $windows gate]
    set b [checkWindows $backgroundWindows background]
    Room $name
    dict unset gates $name
    dict set cuts $name [dict create axis $axis windows $w background $b]
    return $name
}

proc ::vorlen::gate::kind {name} {
    variable gates; variable cuts
    if {[dict exists $gates $name]} {
	return polygon
    } elseif {[dict exists $cuts $name]} {
	return cut
    }
    return -code error -errorcode {VORLEN GATE NOTFOUND} "no gate \"$name\""
}

# The cut gate's dict {axis windows background}.
proc ::vorlen::gate::cut {name} {
    variable cuts
    return [dict get $cuts $name]
}

# The axis a gate's spectrum lies on: the other one for a cut gate.
proc ::vorlen::gate::spectrumAxis {name {polygonAxis x}} {
    if {[kind $name] eq "cut"} {
	return [expr {[dict get [cut $name] axis] eq "x" ? "y" : "x"}]
    }
    return $polygonAxis
}

# projectinto name wave xspec yspec --
#
#	The gate's projections of the Wave2D wave in one call: a polygon
#	gate's onto x and y, less its background polygon's; a cut gate's
#	onto the other axis into that axis's spectrum (the cut axis's is
#	left alone).
#
# Results:
#	The dict of vorlen::projectinfo with sum (the gated spectrum's
#	total, background subtracted) and axes (those filled).

proc ::vorlen::gate::projectinto {name wave xspec yspec} {
    if {[kind $name] eq "polygon"} {
	set opts [list -polygon [vertices $name]]
	if {[llength [background $name]]} {
	    lappend opts -bgpolygon [background $name]
	}
	set info [::vorlen::projectinto [list $xspec $yspec] $wave xy {*}$opts]
	set axes {x y}
    } else {
	set c [cut $name]
	set onto [spectrumAxis $name]
	set opts {}
	foreach w [dict get $c windows] {
	    lappend opts -gate $w
	}
	foreach w [dict get $c background] {
	    lappend opts -background $w
	}
	if {![llength [dict get $c windows]]} {
	    # no window selects nothing: an empty spectrum, not the matrix
	    set spec [expr {$onto eq "x" ? $xspec : $yspec}]
	    foreach v $spec { $v length 0 }
	    return [dict create ratio 0 gatesize 0 backgroundsize 0 sum 0.0 axes $onto]
	}
	set info [::vorlen::projectinto [expr {$onto eq "x" ? $xspec : $yspec}] $wave $onto {*}$opts]
	set axes [list $onto]
    }
    set y [lindex [expr {[lindex $axes 0] eq "x" ? $xspec : $yspec}] 1]
    dict set info sum [expr {[$y length] ? [blt::vector expr "sum($y)"] : 0.0}]
    dict set info axes $axes
    return $info
}

# snip spec out ?iterations? --
#
#	The smooth background under the peaks of the spectrum spec {x y
#	...} into the vectors out {x p}, by clipping: for window k from
#	iterations down to 1, each channel becomes the smaller of itself and
#	the mean of its neighbours k channels away (the ends are kept). The
#	spectrum's channels must be consecutive. Vector operations only.

proc ::vorlen::gate::snip {spec out {iterations 20}} {
    lassign $spec sx sy
    lassign $out ox op
    $ox set $sx
    $op set $sy
    set n [$op length]
    set t ::vorlen::gate::snipT
    set m ::vorlen::gate::snipM
    ::vorlen::vec::ensure $t
    ::vorlen::vec::ensure $m
    for {set k [expr {min($iterations, ($n - 1) / 2)}]} {$k >= 1} {incr k -1} {
	set last [expr {$n - 1}]
	$m expr "(${op}(0:[expr {$last - 2 * $k}]) + ${op}([expr {2 * $k}]:$last)) / 2"
	$t set ${op}($k:[expr {$last - $k}])
	$t expr "$t * ($t <= $m) + $m * ($t > $m)"
	set head [expr {$k - 1}]
	set tail [expr {$n - $k}]
	$m set ${op}(0:$head)
	$m append $t
	$m append ${op}($tail:$last)
	$op set $m
    }
    blt::vector destroy $t $m
    return $out
}

# readFile file --
#
#	Gate file, "#" starting a comment: a polygon gate is "gate NAME",
#	one "x y" line per vertex, optionally "background" and the
#	vertices of its background polygon, then "end"; a cut gate is "cut
#	NAME x|y", then "window LO HI" and "background LO HI" lines (the
#	values of the first and last channel), then "end".
#
# Results:
#	A dict name -> {xs ys} for a polygon, {xs ys bxs bys} for a polygon
#	with a background, {cut AXIS WINDOWS BACKGROUNDS} for a cut gate;
#	nothing is defined until the whole file has been read.

proc ::vorlen::gate::readFile {file} {
    set result [dict create]
    set current ""
    set lastLine 0
    foreach {n line} [::vorlen::data::readLines $file] {
	set lastLine $n
	set words [regexp -all -inline {\S+} $line]
	set key [lindex $words 0]
	if {$key in {gate cut}} {
	    if {$current ne ""} {
		Fail $file $n "gate \"$current\" has no \"end\""
	    }
	    if {$key eq "gate" && [llength $words] != 2} {
		Fail $file $n "expected \"gate NAME\""
	    }
	    if {$key eq "cut" && ([llength $words] != 3 || [lindex $words 2] ni {x y})} {
		Fail $file $n "expected \"cut NAME x|y\""
	    }
	    set current [lindex $words 1]
	    if {[dict exists $result $current]} {
		Fail $file $n "gate \"$current\" is defined twice"
	    }
	    set kind $key
	    set axis [lindex $words 2]
	    # polygon vertices, then the background's; a cut's windows
	    set part 0
	    set lists {{} {} {} {}}
	    continue
	}
	if {$current eq ""} {
	    if {$key eq "end"} {
		Fail $file $n "\"end\" without \"gate\""
	    }
	    Fail $file $n "vertex outside a gate (expected \"gate NAME\")"
	}
	if {$key eq "end"} {
	    lassign $lists xs ys bxs bys
	    if {$kind eq "cut"} {
		dict set result $current [list cut $axis $xs $bxs]
	    } else {
		if {[llength $xs] < 3} {
		    Fail $file $n "gate \"$current\" needs at least 3 vertices"
		}
		if {$part && [llength $bxs] < 3} {
		    Fail $file $n "the background of gate \"$current\" needs at least 3 vertices"
		}
		dict set result $current [expr {$part ? [list $xs $ys $bxs $bys] : [list $xs $ys]}]
	    }
	    set current ""
	} elseif {$kind eq "gate" && $key eq "background" && [llength $words] == 1 && !$part} {
	    set part 2
	} elseif {$kind eq "cut" && $key in {window background}} {
	    set fields [::vorlen::data::numbers $file $n [lrange $words 1 end]]
	    if {[llength $fields] != 2} {
		Fail $file $n "expected \"$key LO HI\""
	    }
	    lset lists [expr {$key eq "window" ? 0 : 2}] \
		[concat [lindex $lists [expr {$key eq "window" ? 0 : 2}]] [list $fields]]
	} elseif {$kind eq "cut"} {
	    Fail $file $n "expected \"window LO HI\", \"background LO HI\" or \"end\""
	} else {
	    set fields [::vorlen::data::numbers $file $n $line]
	    if {[llength $fields] != 2} {
		Fail $file $n "expected 2 numbers (x y), found [llength $fields]"
	    }
	    lset lists $part [concat [lindex $lists $part] [lindex $fields 0]]
	    lset lists [expr {$part + 1}] [concat [lindex $lists [expr {$part + 1}]] [lindex $fields 1]]
	}
    }
    if {$current ne ""} {
	Fail $file $lastLine "gate \"$current\" has no \"end\""
    }
    if {![dict size $result]} {
	Fail $file [expr {$lastLine > 0 ? $lastLine : 1}] "no gate in the file"
    }
    return $result
}

proc ::vorlen::gate::Fail {file line message} {
    tailcall ::vorlen::data::fail $file $line $message
}

# Loads every gate of a file, its calibrated coordinates converted to
# channels (a cut's window ends to the nearest whole channel); an
# existing gate of the same name is replaced. Nothing is defined when a
# gate is refused. Returns the names read.
proc ::vorlen::gate::load {file} {
    variable gates; variable backgrounds; variable cuts
    set read [readFile $file]
    set saved [list $gates $backgrounds $cuts]
    try {
	dict for {name value} $read {
	    # a replaced gate's background belonged to its old vertices
	    remove $name
	    if {[lindex $value 0] eq "cut"} {
		lassign $value - axis windows backs
		set toChannels {{axis pairs} {
		    lmap p $pairs {lmap v $p {expr {round([::vorlen::calib::toChannel $axis $v])}}}
		}}
		defineCut $name $axis [apply $toChannels $axis $windows] \
		    [apply $toChannels $axis $backs]
		continue
	    }
	    lassign [lmap {xs ys} $value {ToChannels $xs $ys}] polygon bg
	    define $name {*}$polygon
	    if {[llength $bg]} {
		setBackground $name {*}$bg
	    }
	}
    } on error {message} {
	lassign $saved gates backgrounds cuts
	return -code error -errorcode {VORLEN GATEFILE} "$file: $message"
    }
    return [dict keys $read]
}

proc ::vorlen::gate::ToChannels {xs ys} {
    list [lmap x $xs {::vorlen::calib::toChannel x $x}] \
	[lmap y $ys {::vorlen::calib::toChannel y $y}]
}

proc ::vorlen::gate::ToValues {xs ys} {
    list [lmap x $xs {::vorlen::calib::toValue x $x}] [lmap y $ys {::vorlen::calib::toValue y $y}]
}

# The gate's vertices in calibrated coordinates, as gate files hold them.
proc ::vorlen::gate::calibrated {name} {
    ToValues {*}[vertices $name]
}

# Saves the gates named (by default all of them), polygon and cut.
proc ::vorlen::gate::save {file {names {}}} {
    if {![llength $names]} {
	set names [names]
    }
    set text "# Vorlen gates: calibrated coordinates, one vertex or window per line\n"
    foreach name $names {
	if {[kind $name] eq "cut"} {
	    set c [cut $name]
	    set axis [dict get $c axis]
	    append text "cut $name $axis\n"
	    foreach key {window background} list {windows background} {
		foreach w [dict get $c $list] {
		    append text "$key [lmap v $w {::vorlen::calib::toValue $axis $v}]\n"
		}
	    }
	    append text "end\n"
	    continue
	}
	append text "gate $name\n"
	set parts [list [vertices $name]]
	if {[llength [background $name]]} {
	    lappend parts [background $name]
	}
	set head ""
	foreach part $parts {
	    append text $head
	    lassign [ToValues {*}$part] xs ys
	    foreach x $xs y $ys {
		append text "$x $y\n"
	    }
	    set head "background\n"
	}
	append text "end\n"
    }
    ::vorlen::files::save $file [list apply {{text f} {puts -nonewline $f $text}} $text]
}

# describe name --
#	The gate in one line, in channels: "cut1: y windows 84-96, 120-130;
#	background 104-116" or "g1: polygon of 5 vertices less a
#	background polygon of 4".

proc ::vorlen::gate::describe {name} {
    if {[kind $name] eq "cut"} {
	set c [cut $name]
	set w [dict get $c windows]
	set text "$name: [dict get $c axis] [expr {[llength $w] == 1 ? "window" : "windows"}]"
	append text " " [expr {[llength $w] ? [join [lmap p $w {join $p -}] {, }] : "none"}]
	if {[llength [dict get $c background]]} {
	    append text "; background " [join [lmap p [dict get $c background] {join $p -}] {, }]
	}
	return $text
    }
    set text "$name: polygon of [llength [lindex [vertices $name] 0]] vertices"
    set bg [background $name]
    if {[llength $bg]} {
	append text " less a background polygon of [llength [lindex $bg 0]]"
    }
    return $text
}
