# datafile.tcl --
#
#	Reading spectra from text files. The parsers need no widget: they
#	return plain lists, or raise an error naming the file and line, so a
#	malformed file never reaches the vectors that hold loaded data.

namespace eval ::vorlen::data {
    namespace export parse2D parse1D readLines
    # Channel coordinates of a 2D spectrum must lie below this on each
    # axis: the map, the readout and the projections hold one entry per
    # channel, so one far-out point would otherwise make them enormous.
    variable maxChannels 65536
}

# Returns the file's lines as {number text} pairs with comments ("#" to the
# end of the line) and blank lines dropped.
proc ::vorlen::data::readLines {file} {
    return [Lines [::vorlen::files::read $file]]
}

proc ::vorlen::data::Lines {text} {
    set lines {}
    set n 0
    foreach line [split $text \n] {
	incr n
	set hash [string first # $line]
	if {$hash >= 0} {
	    set line [string range $line 0 $hash-1]
	}
	set line [string trim $line]
	if {$line ne ""} {
	    lappend lines $n $line
	}
    }
    return $lines
}

proc ::vorlen::data::Fail {file line message} {
    return -code error -errorcode [list VORLEN DATA $file $line] \
	"[file tail $file], line $line: $message"
}

# Splits a line into fields and checks that each is a finite decimal
# number; returns them in a form Tcl reads as decimal.
proc ::vorlen::data::Numbers {file n line} {
    if {[catch {set fields [regexp -all -inline {\S+} $line]}]} {
	Fail $file $n "cannot read the line"
    }
    set out {}
    foreach w $fields {
	if {[catch {::vorlen::num::decimal $w} v]} {
	    Fail $file $n $v
	}
	lappend out $v
    }
    return $out
}

proc ::vorlen::data::FailLimit {file n what} {
    variable maxChannels
    Fail $file $n "$what is beyond the limit of $maxChannels channels per axis"
}

# parse2D file --
#
#	A 2D spectrum either as "x y z" triplets, one channel per line, or as
#	a dense matrix, one row of counts per line (row i is y channel i,
#	column j x channel j). A file whose first data line has exactly three
#	numbers is read as triplets unless it contains the comment line
#	"# matrix" anywhere. Channel coordinates from maxChannels on are
#	refused.
#
# Results:
#	A dict with keys format (xyz or matrix), x, y, z (equally long lists),
#	nx, ny (the channel extent: one past the largest x and y channel).

proc ::vorlen::data::parse2D {file} {
    variable maxChannels
    set text [::vorlen::files::read $file]
    set lines [Lines $text]
    if {![llength $lines]} {
	Fail $file 1 "no data in the file"
    }
    set forceMatrix [regexp -line {^\s*#\s*matrix\s*$} $text]
    set first [Numbers $file [lindex $lines 0] [lindex $lines 1]]
    set xs {}; set ys {}; set zs {}
    if {[llength $first] == 3 && !$forceMatrix} {
	set format xyz
	set nx 0; set ny 0
	foreach {n line} $lines {
	    set fields [Numbers $file $n $line]
	    if {[llength $fields] != 3} {
		Fail $file $n "expected 3 numbers (x y z), found [llength $fields]"
	    }
	    lassign $fields x y z
	    if {$x < 0 || $y < 0} {
		Fail $file $n "channel coordinates must not be negative"
	    }
	    if {$x >= $maxChannels} {
		FailLimit $file $n "x channel coordinate $x"
	    }
	    if {$y >= $maxChannels} {
		FailLimit $file $n "y channel coordinate $y"
	    }
	    lappend xs $x; lappend ys $y; lappend zs $z
	    set cx [expr {int(floor($x)) + 1}]
	    set cy [expr {int(floor($y)) + 1}]
	    if {$cx > $nx} { set nx $cx }
	    if {$cy > $ny} { set ny $cy }
	}
    } else {
	set format matrix
	set width [llength $first]
	set firstLine [lindex $lines 0]
	if {$width > $maxChannels} {
	    FailLimit $file $firstLine "a row of $width counts"
	}
	if {[llength $lines] / 2 > $maxChannels} {
	    FailLimit $file [lindex $lines [expr {2 * $maxChannels}]] "row [expr {$maxChannels + 1}]"
	}
	set y 0
	foreach {n line} $lines {
	    set fields [Numbers $file $n $line]
	    if {[llength $fields] != $width} {
		Fail $file $n "expected $width counts as in line $firstLine, found [llength $fields]"
	    }
	    set x 0
	    foreach z $fields {
		lappend xs $x; lappend ys $y; lappend zs $z
		incr x
	    }
	    incr y
	}
	set nx $width
	set ny $y
    }
    return [dict create format $format x $xs y $ys z $zs nx $nx ny $ny]
}

# parse1D file --
#
#	A 1D spectrum as "x y" or "x y sigma" lines (the same number of
#	columns on every line). A missing sigma is sqrt(max(y, 1)), the
#	counting error with empty channels counted as one.
#
# Results:
#	A dict with keys x, y, sigma (equally long lists).

proc ::vorlen::data::parse1D {file} {
    set lines [readLines $file]
    if {![llength $lines]} {
	Fail $file 1 "no data in the file"
    }
    set xs {}; set ys {}; set ss {}
    set width 0
    foreach {n line} $lines {
	set fields [Numbers $file $n $line]
	set count [llength $fields]
	if {$count != 2 && $count != 3} {
	    Fail $file $n "expected 2 or 3 numbers (x y ?sigma?), found $count"
	}
	if {$width == 0} {
	    set width $count
	    set firstLine $n
	} elseif {$count != $width} {
	    Fail $file $n "expected $width numbers as in line $firstLine, found $count"
	}
	lassign $fields x y s
	if {$count == 2} {
	    set s [expr {sqrt($y > 1.0 ? $y : 1.0)}]
	} elseif {$s <= 0} {
	    Fail $file $n "sigma must be positive, found $s"
	}
	lappend xs $x; lappend ys $y; lappend ss $s
    }
    return [dict create x $xs y $ys sigma $ss]
}
