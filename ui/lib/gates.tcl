# gates.tcl --
#
#	Polygon gates on the 2D spectrum: selection with Wave2DInPolygon,
#	the count and sum, projections onto x and y, and gate files. Gates
#	are kept by name in channel coordinates, so a gate covers the same
#	channels whatever the zoom and the calibration; gate files hold
#	calibrated coordinates, converted with the calibration in force when
#	they are loaded or saved.

namespace eval ::vorlen::gate {
    # name -> {xs ys}, channel vertex coordinates
    variable gates [dict create]
}

# Keeps the polygon of channel vertices xs, ys under name.
proc ::vorlen::gate::define {name xs ys} {
    variable gates
    if {![regexp {^[^\s]+$} $name]} {
	return -code error "a gate name is one word without blanks, not \"$name\""
    }
    if {[llength $xs] < 3 || [llength $xs] != [llength $ys]} {
	return -code error "a gate needs at least 3 vertices"
    }
    dict set gates $name [list $xs $ys]
    return $name
}

proc ::vorlen::gate::names {} {
    variable gates
    return [lsort -dictionary [dict keys $gates]]
}

proc ::vorlen::gate::vertices {name} {
    variable gates
    return [dict get $gates $name]
}

proc ::vorlen::gate::remove {name} {
    variable gates
    dict unset gates $name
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
    set sum 0.0
    foreach v [::vorlen::vec::values $z] {
	set sum [expr {$sum + $v}]
    }
    return [list [$z length] $sum]
}

# project coords contents nchannels --
#
#	Sums contents into whole channels 0 .. nchannels-1 of coords (the
#	channel of a coordinate c is floor(c)); coordinates outside are
#	dropped.
#
# Results:
#	The list of nchannels sums.

proc ::vorlen::gate::project {coords contents nchannels} {
    set sums [lrepeat $nchannels 0.0]
    foreach c $coords z $contents {
	set i [expr {int(floor($c))}]
	if {$i >= 0 && $i < $nchannels} {
	    lset sums $i [expr {[lindex $sums $i] + $z}]
	}
    }
    return $sums
}

# readFile file --
#
#	Gate file: "gate NAME", then one "x y" line per vertex, then "end";
#	"#" starts a comment.
#
# Results:
#	A dict name -> {xs ys}; nothing is defined until the whole file has
#	been read.

proc ::vorlen::gate::readFile {file} {
    set result [dict create]
    set current ""
    set lastLine 0
    foreach {n line} [::vorlen::data::readLines $file] {
	set lastLine $n
	set words [regexp -all -inline {\S+} $line]
	switch -- [lindex $words 0] {
	    gate {
		if {$current ne ""} {
		    Fail $file $n "gate \"$current\" has no \"end\""
		}
		if {[llength $words] != 2} {
		    Fail $file $n "expected \"gate NAME\""
		}
		set current [lindex $words 1]
		if {[dict exists $result $current]} {
		    Fail $file $n "gate \"$current\" is defined twice"
		}
		set xs {}; set ys {}
		set start $n
	    }
	    end {
		if {$current eq ""} {
		    Fail $file $n "\"end\" without \"gate\""
		}
		if {[llength $xs] < 3} {
		    Fail $file $n "gate \"$current\" needs at least 3 vertices"
		}
		dict set result $current [list $xs $ys]
		set current ""
	    }
	    default {
		if {$current eq ""} {
		    Fail $file $n "vertex outside a gate (expected \"gate NAME\")"
		}
		set fields [::vorlen::data::Numbers $file $n $line]
		if {[llength $fields] != 2} {
		    Fail $file $n "expected 2 numbers (x y), found [llength $fields]"
		}
		lappend xs [lindex $fields 0]
		lappend ys [lindex $fields 1]
	    }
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
    tailcall ::vorlen::data::Fail $file $line $message
}

# Loads every gate of a file, its calibrated vertices converted to
# channels; an existing gate of the same name is replaced. Returns the
# names read.
proc ::vorlen::gate::load {file} {
    variable gates
    set read [readFile $file]
    dict for {name vertices} $read {
	lassign $vertices xs ys
	set cxs {}; set cys {}
	foreach x $xs y $ys {
	    lappend cxs [::vorlen::calib::toChannel x $x]
	    lappend cys [::vorlen::calib::toChannel y $y]
	}
	dict set gates $name [list $cxs $cys]
    }
    return [dict keys $read]
}

# The gate's vertices in calibrated coordinates, as gate files hold them.
proc ::vorlen::gate::calibrated {name} {
    lassign [vertices $name] xs ys
    set vxs {}; set vys {}
    foreach x $xs y $ys {
	lappend vxs [::vorlen::calib::toValue x $x]
	lappend vys [::vorlen::calib::toValue y $y]
    }
    return [list $vxs $vys]
}

proc ::vorlen::gate::save {file {names {}}} {
    if {![llength $names]} {
	set names [names]
    }
    set text "# Vorlen gates: calibrated vertex coordinates, one vertex per line\n"
    foreach name $names {
	lassign [calibrated $name] xs ys
	append text "gate $name\n"
	foreach x $xs y $ys {
	    append text "$x $y\n"
	}
	append text "end\n"
    }
    ::vorlen::files::save $file [list apply {{text f} {puts -nonewline $f $text}} $text]
}
