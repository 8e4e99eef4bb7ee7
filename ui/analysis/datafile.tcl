# datafile.tcl --
#
#	Reading spectra, in every format SpectrumFile knows, straight into
#	vectors; and the line reader of the application's own text files
#	(gates). Nothing here needs a widget. A file that cannot be read
#	changes no vector: the command reads into scratch and commits only
#	a whole spectrum.

namespace eval ::vorlen::data {
    namespace export read read2D read1D readLines extensions calibrate polynomialText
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

proc ::vorlen::data::fail {file line message} {
    return -code error -errorcode [list VORLEN DATA $file $line] \
	"[file tail $file], line $line: $message"
}

# Splits a line into fields and checks that each is a finite decimal
# number; returns them in a form Tcl reads as decimal.
proc ::vorlen::data::numbers {file n line} {
    if {[catch {set fields [regexp -all -inline {\S+} $line]}]} {
	fail $file $n "cannot read the line"
    }
    set out {}
    foreach w $fields {
	if {[catch {::vorlen::num::decimal $w} v]} {
	    fail $file $n $v
	}
	lappend out $v
    }
    return $out
}

# read2D file vectors ?progress? --
#
#	Reads a 2D spectrum into the Wave2D vectors (created when missing).
#	progress, when given, is a command prefix called with the fraction
#	read about every 1% of the file; a break from it cancels the read.
#
# Results:
#	SpectrumFile's dict of the file: format, dimension, channels
#	{nx ny}, livetime, realtime, start, title, calibration. A 1D file, or
#	one that cannot be read, is an error naming the file (and the line).

proc ::vorlen::data::read2D {file vectors {progress {}}} {
    Read $file $vectors 2 $progress
}

# read1D file vectors ?progress? --
#
#	Reads a 1D spectrum into {x y sigma}; a file without sigma gets
#	sqrt(max(y, 1)). The file goes into scratch vectors first, so that a
#	sigma that is not positive (a fit would divide by it) refuses the
#	file and leaves the vectors as they were.
#
# Results:
#	As read2D.

proc ::vorlen::data::read1D {file vectors {progress {}}} {
    set scratch {::vorlen::data::sx ::vorlen::data::sy ::vorlen::data::ss}
    try {
	set info [Read $file $scratch 1 $progress]
	CheckSigma $file [lindex $scratch 2]
	foreach v $vectors s $scratch {
	    ::vorlen::vec::ensure $v
	    if {[$s length]} {
		$v set $s
	    } else {
		$v length 0
	    }
	}
	return $info
    } finally {
	foreach s $scratch {
	    catch {blt::vector destroy $s}
	}
    }
}

# read file vectors ?progress? --
#
#	Reads a spectrum of either dimension straight into the three vectors
#	(created when missing): {x y sigma} of a 1D spectrum (sigma
#	sqrt(max(y, 1)) when the file has none) or the Wave2D {x y z} of a
#	2D one, whichever the file holds. Three text columns are x y sigma
#	when the first rises on every line, and triplets when an x comes
#	again (as every matrix's triplets repeat them). Nothing is copied:
#	a matrix of any size is read once, into vectors that then become the
#	map's own.
#
# Results:
#	As read2D, its dimension saying which was read. A file that cannot
#	be read changes no vector; a 1D one whose sigma is not positive is
#	refused once read, and leaves the vectors empty.

proc ::vorlen::data::read {file vectors {progress {}}} {
    if {[llength $vectors] != 3} {
	return -code error -errorcode {VORLEN USAGE} \
	    "the vectors of a read of either dimension are three, not \"$vectors\""
    }
    set info [Read $file $vectors "" $progress]
    if {[dict get $info dimension] == 1} {
	try {
	    CheckSigma $file [lindex $vectors 2]
	} on error {msg opts} {
	    foreach v $vectors {
		$v length 0
	    }
	    return -options $opts $msg
	}
    }
    return $info
}

# A fit divides by sigma: a spectrum read with one that is not positive is
# refused.
proc ::vorlen::data::CheckSigma {file sigma} {
    if {[$sigma length] && [blt::vector expr "min($sigma)"] <= 0} {
	return -code error -errorcode {VORLEN DATA SIGMA} \
	    "\"[::vorlen::files::path $file]\": sigma must be positive, found [blt::vector expr "min($sigma)"]"
    }
}

# SpectrumFile read with the dimension asked (any when "").
proc ::vorlen::data::Read {file vectors dimension progress} {
    set options {}
    if {$dimension ne ""} {
	lappend options -dimension $dimension
    }
    if {[llength $progress]} {
	lappend options -progress $progress
    }
    SpectrumFile read [::vorlen::files::path $file] $vectors {*}$options
}

# The extensions of the formats read, for file dialogs: SpectrumFile's
# own, each as a pattern of either case (.[cC][hH][nN]), since the
# dialogs match names case by case and files come as .Chn, .CHN, .TKA.
proc ::vorlen::data::extensions {} {
    set patterns {}
    dict for {format extensions} [dict get [SpectrumFile formats] extensions] {
	foreach extension $extensions {
	    set pattern [join [lmap c [split $extension ""] {
		expr {[string is alpha $c] ? "\[[string tolower $c][string toupper $c]\]" : $c}
	    }] ""]
	    if {$pattern ni $patterns} {
		lappend patterns $pattern
	    }
	}
    }
    return $patterns
}

# calibrate vector coefficients --
#
#	Replaces each value x of the vector by sum c_k x^k (c_0 first), in
#	one BLT vector expression (Horner's rule); the coefficients go in as
#	numbers formatted here, never as text from the file.

proc ::vorlen::data::calibrate {vector coefficients} {
    set expr ""
    foreach c [lreverse $coefficients] {
	set term [format %.17g [::vorlen::num::decimal $c]]
	set expr [expr {$expr eq "" ? "($term)" : "($expr) * $vector + ($term)"}]
    }
    if {$expr ne "" && [$vector length]} {
	$vector expr $expr
    }
}

# The polynomial as text: "0.5 + 0.25·x - 1e-08·x²".
proc ::vorlen::data::polynomialText {coefficients} {
    set text ""
    set k 0
    foreach c $coefficients {
	set c [format %.6g $c]
	set power [lindex {"" ·x ·x² ·x³ ·x⁴ ·x⁵} $k]
	if {$power eq "" && $k > 0} {
	    set power ·x^$k
	}
	if {$text eq ""} {
	    set text $c$power
	} elseif {[string index $c 0] eq "-"} {
	    append text " - [string range $c 1 end]$power"
	} else {
	    append text " + $c$power"
	}
	incr k
    }
    return $text
}

# headerText file info --
#
#	What a spectrum read from file is, in one line for the views: the
#	file's name, its format, its live and real time with the dead time
#	they give, its start and its title, those the file has (info being
#	the read's dict).

proc ::vorlen::data::headerText {file info} {
    set parts [list [file tail $file]]
    if {[dict exists $info format]} {
	lappend parts [dict get $info format]
    }
    set live [expr {[dict exists $info livetime] ? [dict get $info livetime] : ""}]
    set real [expr {[dict exists $info realtime] ? [dict get $info realtime] : ""}]
    set times {}
    if {$live ne ""} {
	lappend times "live [::vorlen::num::show $live %.10g] s"
    }
    if {$real ne ""} {
	lappend times "real [::vorlen::num::show $real %.10g] s"
    }
    if {[llength $times]} {
	set text [join $times ", "]
	if {$live ne "" && $real ne "" && $real > 0 && $live <= $real} {
	    append text [format " (dead time %.2f %%)" [expr {100.0 * ($real - $live) / $real}]]
	}
	lappend parts $text
    } else {
	lappend parts "no live or real time"
    }
    foreach {key label} {start "start " title ""} {
	if {[dict exists $info $key] && [dict get $info $key] ne ""} {
	    lappend parts $label[dict get $info $key]
	}
    }
    return [join $parts " \u00b7 "]
}
