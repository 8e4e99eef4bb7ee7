# nuclides.tcl --
#
#	The line library, without widgets: the gamma lines of nuclides with
#	their emission probabilities and half-lives, read from
#	ui/data/nuclides.txt (and the user's files of the same form) by
#	splitting fields and checking each number, never by evaluating; and
#	the identification of fitted peaks by the lines they match.

namespace eval ::vorlen::nuclides {
    variable bundled [file join [file dirname $::vorlen::analysis] data nuclides.txt]
    # name -> {halflife {s ds} lines {{energy ...} ...} file F}; filled on
    # first use from the bundled file, then from each file added.
    variable library {}
    variable loaded 0
    # Lower-case names without "-" -> the name as the file writes it.
    variable keys {}
    variable units {s 1.0 min 60.0 h 3600.0 d 86400.0 a 31556926.08}
    # No library file comes near this; larger ones are refused unread.
    variable maxBytes 1048576
    # identify: a line is strong at a tenth of its nuclide's strongest.
    variable strongFraction 0.1
    variable tolerance 1.0
}

# ---- reading -----------------------------------------------------------

# parse TEXT NAME --
#
#	The nuclides TEXT gives, in the form of the bundled file; NAME names
#	it in messages. A malformed line is refused with -errorcode
#	{VORLEN NUCLIDES NAME LINE}.
#
# Results:
#	A dict name -> {halflife {s ds} lines {dict ...} file NAME}, the lines
#	in ascending energy.
proc ::vorlen::nuclides::parse {text name} {
    variable units
    set out [dict create]
    set lineNo 0
    foreach line [split $text \n] {
	incr lineNo
	set fields [regexp -all -inline {\S+} $line]
	if {![llength $fields] || [string index [lindex $fields 0] 0] eq "#"} {
	    continue
	}
	if {[llength $fields] != 9} {
	    Refuse $name $lineNo "a line has 9 fields (nuclide energy denergy probability dprobability halflife dhalflife unit evaluation), not [llength $fields]"
	}
	lassign $fields nuclide e de p dp t dt unit evaluation
	if {![regexp {^[A-Za-z][A-Za-z0-9-]{0,31}$} $nuclide]} {
	    Refuse $name $lineNo "\"$nuclide\" is not a nuclide name (letters, digits and \"-\", up to 32)"
	}
	if {![regexp {^[A-Za-z][A-Za-z0-9.-]{0,31}$} $evaluation]} {
	    Refuse $name $lineNo "\"$evaluation\" is not the name of an evaluation"
	}
	set energy [Number $name $lineNo energy $e]
	set denergy [Number $name $lineNo denergy $de]
	if {$energy <= 0 || $denergy < 0} {
	    Refuse $name $lineNo "the energy must be positive and its uncertainty at least 0"
	}
	if {$p eq "-" && $dp eq "-"} {
	    set probability ""
	    set dprobability ""
	} else {
	    set probability [Number $name $lineNo probability $p]
	    set dprobability [Number $name $lineNo dprobability $dp]
	    # Two annihilation quanta per positron: up to 2 per decay.
	    if {!($probability > 0 && $probability <= 2) || $dprobability < 0} {
		Refuse $name $lineNo "the probability is a fraction of one decay, above 0 and at most 2, its uncertainty at least 0"
	    }
	}
	if {$t eq "-" && $dt eq "-" && $unit eq "-"} {
	    set halflife {}
	} else {
	    if {![dict exists $units $unit]} {
		Refuse $name $lineNo "the half-life's unit is [join [dict keys $units] {, }], not \"$unit\""
	    }
	    set scale [dict get $units $unit]
	    set seconds [expr {[Number $name $lineNo halflife $t] * $scale}]
	    set dseconds [expr {[Number $name $lineNo dhalflife $dt] * $scale}]
	    if {!($seconds > 0) || $dseconds < 0 || $seconds > 1e300} {
		Refuse $name $lineNo "the half-life must be positive and its uncertainty at least 0"
	    }
	    set halflife [list $seconds $dseconds]
	}
	if {[dict exists $out $nuclide]} {
	    if {[dict get $out $nuclide halflife] ne $halflife} {
		Refuse $name $lineNo "$nuclide has another half-life on an earlier line"
	    }
	} else {
	    dict set out $nuclide [dict create halflife $halflife lines {} file $name]
	}
	dict set out $nuclide lines [linsert [dict get $out $nuclide lines] end \
	    [dict create energy $energy denergy $denergy probability $probability \
		 dprobability $dprobability evaluation $evaluation]]
    }
    dict for {nuclide entry} $out {
	dict set out $nuclide lines [lsort -command ::vorlen::nuclides::ByEnergy [dict get $entry lines]]
    }
    return $out
}

proc ::vorlen::nuclides::ByEnergy {a b} {
    expr {[dict get $a energy] < [dict get $b energy] ? -1 :
	  [dict get $a energy] > [dict get $b energy] ? 1 : 0}
}

proc ::vorlen::nuclides::Number {name lineNo what word} {
    if {[catch {::vorlen::num::decimal $word} value]} {
	Refuse $name $lineNo "$what: $value"
    }
    return [expr {double($value)}]
}

proc ::vorlen::nuclides::Refuse {name line message} {
    set where [expr {$line eq "" ? $name : "$name, line $line"}]
    return -code error -level 2 -errorcode [list VORLEN NUCLIDES $name $line] "$where: $message"
}

# readFile FILE --
#	The nuclides of a library file (parse's dict).
proc ::vorlen::nuclides::readFile {file} {
    variable maxBytes
    set path [::vorlen::files::path $file]
    if {![file isfile $path]} {
	return -code error -errorcode [list VORLEN NUCLIDES $file ""] \
	    "$file: not a line library (no such file)"
    }
    if {[file size $path] > $maxBytes} {
	return -code error -errorcode [list VORLEN NUCLIDES $file ""] \
	    "$file: not a line library (larger than $maxBytes bytes)"
    }
    if {[catch {::vorlen::files::read $path} text]} {
	return -code error -errorcode [list VORLEN NUCLIDES $file ""] "$file: $text"
    }
    return [parse $text $file]
}

# The library, read from the bundled file on first use.
proc ::vorlen::nuclides::Library {} {
    variable loaded
    variable library
    variable bundled
    if {!$loaded} {
	Merge [readFile $bundled]
	set loaded 1
    }
    return $library
}

# Adds or replaces nuclides: a nuclide a file gives replaces the whole
# entry of that name.
proc ::vorlen::nuclides::Merge {entries} {
    variable library
    variable keys
    dict for {nuclide entry} $entries {
	set key [Key $nuclide]
	if {[dict exists $keys $key]} {
	    dict unset library [dict get $keys $key]
	}
	dict set keys $key $nuclide
	dict set library $nuclide $entry
    }
}

# The lookup key of a name: "Co-60", "co60" and "60Co" are one nuclide.
proc ::vorlen::nuclides::Key {name} {
    set key [string tolower [string map {- ""} $name]]
    if {[regexp {^([0-9]+)([a-z]+)$} $key -> mass symbol]} {
	set key $symbol$mass
    }
    return $key
}

# entry NUCLIDE --
#	The library's entry of the nuclide (any spelling Key accepts), an
#	error {VORLEN NUCLIDE UNKNOWN} when there is none.
proc ::vorlen::nuclides::entry {nuclide} {
    variable keys
    set library [Library]
    set key [Key $nuclide]
    if {![dict exists $keys $key]} {
	return -code error -errorcode [list VORLEN NUCLIDE UNKNOWN $nuclide] \
	    "unknown nuclide \"$nuclide\": the library has [join [lsort -dictionary [dict keys $library]] {, }]"
    }
    return [dict get $library [dict get $keys $key]]
}

# The name as the library writes it.
proc ::vorlen::nuclides::name {nuclide} {
    variable keys
    entry $nuclide
    return [dict get $keys [Key $nuclide]]
}

# ---- words -------------------------------------------------------------

# vorlen::nuclides ?-add FILE? ?-reset? --
#
#	The library's nuclides. -add FILE reads a file of the bundled form
#	and adds its nuclides (replacing those of the same name); -reset goes
#	back to the bundled library alone.
#
# Results:
#	The nuclides' names in dictionary order; with -add, those of FILE.
proc ::vorlen::nuclides {args} {
    switch -- [llength $args] {
	0 {
	    return [lsort -dictionary [dict keys [::vorlen::nuclides::Library]]]
	}
	1 {
	    if {[lindex $args 0] eq "-reset"} {
		set ::vorlen::nuclides::library {}
		set ::vorlen::nuclides::keys {}
		set ::vorlen::nuclides::loaded 0
		::vorlen::nuclides::Library
		return
	    }
	}
	2 {
	    if {[lindex $args 0] eq "-add"} {
		::vorlen::nuclides::Library
		set entries [::vorlen::nuclides::readFile [lindex $args 1]]
		::vorlen::nuclides::Merge $entries
		return [lsort -dictionary [dict keys $entries]]
	    }
	}
    }
    return -code error -errorcode {VORLEN USAGE} \
	"wrong # args: should be \"vorlen::nuclides ?-add FILE? ?-reset?\""
}

# vorlen::lines NUCLIDE ?-min PROBABILITY? --
#
#	The nuclide's lines in ascending energy, each a dict of energy,
#	denergy (keV), probability, dprobability (fractions of one decay;
#	empty for the annihilation line) and evaluation. -min keeps the
#	lines emitted in at least that fraction of decays.
proc ::vorlen::lines {nuclide args} {
    set min ""
    foreach {option value} $args {
	if {$option ne "-min" || [llength $args] != 2} {
	    return -code error -errorcode {VORLEN USAGE} \
		"wrong # args: should be \"vorlen::lines NUCLIDE ?-min PROBABILITY?\""
	}
	set min [::vorlen::analysis::decimal $value "-min"]
    }
    if {[llength $args] == 1} {
	return -code error -errorcode {VORLEN USAGE} \
	    "wrong # args: should be \"vorlen::lines NUCLIDE ?-min PROBABILITY?\""
    }
    set lines [dict get [::vorlen::nuclides::entry $nuclide] lines]
    if {$min eq ""} {
	return $lines
    }
    return [lmap line $lines {
	set p [dict get $line probability]
	if {$p eq "" || $p < $min} continue
	set line
    }]
}

# vorlen::halflife NUCLIDE --
#
#	{SECONDS DSECONDS}; an error {VORLEN NUCLIDE NOHALFLIFE} for an
#	entry without one (the annihilation line).
proc ::vorlen::halflife {nuclide} {
    set halflife [dict get [::vorlen::nuclides::entry $nuclide] halflife]
    if {![llength $halflife]} {
	return -code error -errorcode [list VORLEN NUCLIDE NOHALFLIFE $nuclide] \
	    "$nuclide has no half-life"
    }
    return $halflife
}

# ---- identification ----------------------------------------------------

# vorlen::identify PEAKS ?-tolerance KEV? ?-nuclides LIST? ?-efficiency CAL? --
#
#	Candidate nuclides for fitted peaks, each peak {ENERGY DENERGY AREA
#	?DAREA?} (DAREA sqrt(AREA) when not given). A nuclide's strong lines
#	are those of at least a tenth of its strongest line's probability
#	(its only line when it has no probability) within the peaks' energy
#	span; each is found when a peak lies within the tolerance (1 keV by
#	default), the nearest peak taken, one line per peak. The found lines'
#	area / (probability x efficiency) (efficiency 1 without -efficiency)
#	should agree: their weighted mean's chi-square tells how well.
#
# Results:
#	The candidates with at least one line found, best first (most lines
#	found, then the largest share of the strong lines found, then the
#	best agreement): dicts of nuclide, found, expected, chisq, ndf,
#	pvalue (empty when ndf is 0), agreement (good: p >= 0.001, poor
#	below, untested without ndf) and matches, each a dict of energy and
#	probability of the line, peak (the index in PEAKS), penergy and
#	delta (peak less line, keV).
proc ::vorlen::identify {peaks args} {
    variable ::vorlen::nuclides::tolerance
    variable ::vorlen::nuclides::strongFraction
    set usage "wrong # args: should be \"vorlen::identify PEAKS ?-tolerance KEV? ?-nuclides LIST? ?-efficiency CAL?\""
    if {[llength $args] % 2} {
	return -code error -errorcode {VORLEN USAGE} $usage
    }
    set tol $tolerance
    set candidates {}
    set efficiency {}
    foreach {option value} $args {
	switch -- $option {
	    -tolerance {
		set tol [::vorlen::analysis::decimal $value -tolerance]
		if {$tol <= 0} {
		    return -code error -errorcode {VORLEN IDENTIFY TOLERANCE} \
			"-tolerance must be positive, not \"$value\""
		}
	    }
	    -nuclides {
		set candidates {}
		foreach n $value {
		    set name [::vorlen::nuclides::name $n]
		    if {$name ni $candidates} {
			lappend candidates $name
		    }
		}
	    }
	    -efficiency {
		if {[catch {::vorlen::calibration::check $value} efficiency] \
			|| [dict get $efficiency kind] ne "efficiency"} {
		    return -code error -errorcode {VORLEN IDENTIFY EFFICIENCY} \
			"-efficiency must be an efficiency calibration"
		}
	    }
	    default {
		return -code error -errorcode {VORLEN USAGE} $usage
	    }
	}
    }
    if {![llength $candidates]} {
	set candidates [::vorlen::nuclides]
    }
    # The peaks checked and sorted by energy; the order keeps each one's
    # index in PEAKS.
    set rows {}
    set index 0
    foreach peak $peaks {
	if {[llength $peak] ni {3 4}} {
	    return -code error -errorcode {VORLEN IDENTIFY PEAK} \
		"a peak is {ENERGY DENERGY AREA ?DAREA?}: got \"$peak\""
	}
	set row [list $index]
	foreach v $peak what {energy denergy area darea} {
	    lappend row [::vorlen::analysis::decimal $v "a peak's $what"]
	}
	if {[llength $peak] == 3} {
	    lset row 4 [expr {sqrt(max(abs([lindex $row 3]), 1.0))}]
	}
	lappend rows $row
	incr index
    }
    if {![llength $rows]} {
	return {}
    }
    set rows [lsort -real -index 1 $rows]
    set energies [lmap r $rows {lindex $r 1}]
    set low [expr {[lindex $energies 0] - $tol}]
    set high [expr {[lindex $energies end] + $tol}]

    set ranked {}
    foreach nuclide $candidates {
	set lines [dict get [::vorlen::nuclides::entry $nuclide] lines]
	set strongest 0.0
	foreach line $lines {
	    set p [dict get $line probability]
	    if {$p ne "" && $p > $strongest} {
		set strongest $p
	    }
	}
	# The strong lines in the span, each with its nearest peak in reach.
	set nearest [dict create]
	set expected 0
	foreach line $lines {
	    set e [dict get $line energy]
	    set p [dict get $line probability]
	    if {$e < $low || $e > $high || ($p ne "" && $p < $strongFraction * $strongest)} {
		continue
	    }
	    incr expected
	    set k [::vorlen::nuclides::Nearest $energies $e]
	    set delta [expr {[lindex $energies $k] - $e}]
	    if {abs($delta) > $tol} {
		continue
	    }
	    # One line per peak: the nearer line keeps it.
	    if {[dict exists $nearest $k] && abs([dict get $nearest $k delta]) <= abs($delta)} {
		continue
	    }
	    dict set nearest $k [dict create line $line delta $delta]
	}
	if {![dict size $nearest]} {
	    continue
	}
	set matches {}
	set qs {}
	foreach k [lsort -integer [dict keys $nearest]] {
	    lassign [lindex $rows $k] index pe dpe area darea
	    set line [dict get $nearest $k line]
	    set e [dict get $line energy]
	    set p [dict get $line probability]
	    lappend matches [dict create energy $e probability $p peak $index \
		penergy $pe delta [dict get $nearest $k delta]]
	    if {$p eq ""} {
		continue
	    }
	    set eps 1.0
	    set deps 0.0
	    if {[llength $efficiency]} {
		lassign [::vorlen::efficiency $efficiency $e] eps deps
	    }
	    set q [expr {$area / ($p * $eps)}]
	    set rel [expr {hypot([dict get $line dprobability] / $p, $deps / $eps)}]
	    set dq [expr {hypot($darea / ($p * $eps), abs($q) * $rel)}]
	    if {$dq > 0} {
		lappend qs [list $q $dq]
	    }
	}
	lassign [::vorlen::nuclides::Agreement $qs] chisq ndf pvalue agreement
	set found [llength $matches]
	lappend ranked [dict create nuclide $nuclide found $found expected $expected \
	    chisq $chisq ndf $ndf pvalue $pvalue agreement $agreement matches $matches]
    }
    return [lsort -command ::vorlen::nuclides::Better $ranked]
}

# The index of the value of the ascending list nearest to e.
proc ::vorlen::nuclides::Nearest {values e} {
    set lo 0
    set hi [expr {[llength $values] - 1}]
    while {$lo < $hi} {
	set mid [expr {($lo + $hi) / 2}]
	if {[lindex $values $mid] < $e} {
	    set lo [expr {$mid + 1}]
	} else {
	    set hi $mid
	}
    }
    if {$lo > 0 && $e - [lindex $values $lo-1] < [lindex $values $lo] - $e} {
	incr lo -1
    }
    return $lo
}

# The chi-square of values {q dq} about their weighted mean, its degrees
# of freedom, p-value and its word.
proc ::vorlen::nuclides::Agreement {qs} {
    set ndf [expr {[llength $qs] - 1}]
    if {$ndf < 1} {
	return [list 0.0 0 "" untested]
    }
    set sw 0.0
    set swq 0.0
    foreach pair $qs {
	lassign $pair q dq
	set w [expr {1.0 / ($dq * $dq)}]
	set sw [expr {$sw + $w}]
	set swq [expr {$swq + $w * $q}]
    }
    set mean [expr {$swq / $sw}]
    set chisq 0.0
    foreach pair $qs {
	lassign $pair q dq
	set chisq [expr {$chisq + (($q - $mean) / $dq) ** 2}]
    }
    set p [::vorlen::stats::pvalue $chisq $ndf]
    return [list $chisq $ndf $p [::vorlen::stats::verdict $p]]
}

# Sort order of candidates: more found, larger share, better p, name.
proc ::vorlen::nuclides::Better {a b} {
    set d [expr {[dict get $a found] - [dict get $b found]}]
    if {$d != 0} {
	return [expr {$d > 0 ? -1 : 1}]
    }
    set fa [expr {double([dict get $a found]) / max(1, [dict get $a expected])}]
    set fb [expr {double([dict get $b found]) / max(1, [dict get $b expected])}]
    if {$fa != $fb} {
	return [expr {$fa > $fb ? -1 : 1}]
    }
    set pa [dict get $a pvalue]
    set pb [dict get $b pvalue]
    set pa [expr {$pa eq "" ? 1.0 : $pa}]
    set pb [expr {$pb eq "" ? 1.0 : $pb}]
    if {$pa != $pb} {
	return [expr {$pa > $pb ? -1 : 1}]
    }
    return [string compare -nocase [dict get $a nuclide] [dict get $b nuclide]]
}
