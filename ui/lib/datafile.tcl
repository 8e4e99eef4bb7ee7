# datafile.tcl --
#
#	Reading spectra from text files. The parsers need no widget: they
#	return plain lists, or raise an error naming the file and line, so a
#	malformed file never reaches the vectors that hold loaded data.

namespace eval ::vorlen::data {
    namespace export parse2D parse1D readLines
}

# Returns the file's lines as {number text} pairs with comments ("#" to the
# end of the line) and blank lines dropped.
proc ::vorlen::data::readLines {file} {
    set f [open $file r]
    try {
	set text [read $f]
    } finally {
	close $f
    }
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

# Splits a line into fields and checks that each is a finite number.
proc ::vorlen::data::Numbers {file n line} {
    if {[catch {set fields [regexp -all -inline {\S+} $line]}]} {
	Fail $file $n "cannot read the line"
    }
    foreach w $fields {
	if {![string is double -strict $w]} {
	    Fail $file $n "\"$w\" is not a number"
	}
	# NaN and infinities pass [string is double]; no spectrum holds them.
	if {[catch {expr {$w * 0.0 == 0.0}} ok] || !$ok} {
	    Fail $file $n "\"$w\" is not a finite number"
	}
    }
    return $fields
}

# parse2D file --
#
#	A 2D spectrum either as "x y z" triplets, one channel per line, or as
#	a dense matrix, one row of counts per line (row i is y channel i,
#	column j x channel j). A file whose first data line has exactly three
#	numbers is read as triplets unless it contains the comment line
#	"# matrix".
#
# Results:
#	A dict with keys format (xyz or matrix), x, y, z (equally long lists),
#	nx, ny (the channel extent: one past the largest x and y channel).

proc ::vorlen::data::parse2D {file} {
    set lines [readLines $file]
    if {![llength $lines]} {
	Fail $file 1 "no data in the file"
    }
    set forceMatrix 0
    set f [open $file r]
    set head [read $f 4096]
    close $f
    if {[regexp -line {^\s*#\s*matrix\s*$} $head]} {
	set forceMatrix 1
    }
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
