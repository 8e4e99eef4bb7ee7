# analysis.tcl --
#
#	The scripting interface for spectra, without widgets: polynomial
#	fits and peak search over the compiled PolyFit and PeakFind. A
#	spectrum SPEC is a list of two or three BLT vector names
#	{x y ?sigma?}.

namespace eval ::vorlen::analysis {}

# decimal value what --
#
#	The value as a double when it is one finite decimal number (see
#	::vorlen::num::decimal), an error that names what it was otherwise.
proc ::vorlen::analysis::decimal {value what} {
    if {[catch {::vorlen::num::decimal $value} word options]} {
	return -code error -errorcode [dict get $options -errorcode] "$what: $word"
    }
    return [expr {double($word)}]
}

# vorlen::fitpoly SPEC DEGREE ?-nointercept? ?-errors given|residual? --
#
#	Least squares sum b_k x^k, k = 0..DEGREE (b_0 held at 0 with
#	-nointercept), weighted by 1/sigma, or 1 without a sigma vector.
#
# Results:
#	A dict: status (converged, illconditioned, singular), coefficients
#	and errors (x^0 first), covariance, chisq, ndf, residualsd, the
#	condition estimate and a message (the status in words). -errors
#	residual scales errors and covariance by chisq/ndf.
proc ::vorlen::fitpoly {spectrum degree args} {
    return [PolyFit $spectrum $degree {*}$args]
}

# widthCalibration value --
#
#	The coefficients {a b c} of FWHM^2(x) = a + b x + c x^2 from a list
#	of three, or from a dict with the key coefficients (as a width
#	calibration is kept), checked to be decimal numbers.
proc ::vorlen::analysis::widthCalibration {value} {
    set c $value
    if {[llength $value] % 2 == 0 && [llength $value] > 0
	    && ![catch {dict exists $value coefficients} has] && $has} {
	set c [dict get $value coefficients]
    }
    if {[llength $c] != 3} {
	return -code error -errorcode {VORLEN USAGE} "a width calibration is three coefficients {a b c} of FWHM^2 = a + b x + c x^2, or a dict with them as coefficients: got \"$value\""
    }
    return [lmap v $c {decimal $v "-fwhmcal"}]
}

# vorlen::findpeaks SPEC ?-region {lo hi}? ?-fwhm F? ?-fwhmcal CAL?
#	?-threshold T? --
#
#	Peak search: SNIP continuum, candidates from a matched and a narrow
#	second-derivative filter, each line's significance that of its net
#	area in a fit of its neighbourhood, T in standard deviations (5 by
#	default). The width is F, the calibration FWHM^2 = a + b x + c x^2
#	({a b c} or a dict with coefficients), or measured at the tallest
#	isolated lines of the whole spectrum. A region search is the whole
#	search cut to the region. Region, F and CAL are in the spectrum's x.
#
# Results:
#	The positions found, ascending, in x.
proc ::vorlen::findpeaks {spectrum args} {
    return [dict get [uplevel 1 [list ::vorlen::peaksearch $spectrum {*}$args]] positions]
}

# vorlen::peaksearch SPEC ?options? --
#
#	As findpeaks, returning the dict: positions, significance and net
#	area of each, the fwhm used and where it came from (fwhmsource:
#	given, calibration, measured, or default when nothing stood out).
proc ::vorlen::peaksearch {spectrum args} {
    if {[llength $args] % 2} {
	return -code error -errorcode {VORLEN USAGE} "wrong # args: should be \"vorlen::findpeaks spectrum ?-region {lo hi}? ?-fwhm F? ?-fwhmcal {a b c}? ?-threshold T?\""
    }
    set call [list PeakFind $spectrum]
    foreach {option value} $args {
	if {$option eq "-fwhmcal"} {
	    set value [::vorlen::analysis::widthCalibration $value]
	}
	lappend call $option $value
    }
    return [uplevel 1 $call]
}

# ---- saving spectra -------------------------------------------------

namespace eval ::vorlen::analysis {
    # The 1D formats spectra are saved in: name, what a file chooser calls
    # it, the extensions that choose it. Only text keeps sigma.
    variable saveFormats {
	text {Text: x y sigma} {.txt .dat .asc}
	radware-spe {RadWare .spe: counts} {.spe}
    }
    # What -meta passes on to SpectrumFile, and which of it are numbers.
    variable metaKeys {title text start text livetime seconds realtime seconds
	calibration coefficients}
}

# The saveFormats entries {name label extensions} that SpectrumFile writes.
proc ::vorlen::analysis::spectrumFormats {} {
    variable saveFormats
    set written [dict get [SpectrumFile formats] write]
    set out {}
    foreach {name label extensions} $saveFormats {
	if {$name in $written} {
	    lappend out [list $name $label $extensions]
	}
    }
    return $out
}

# The -filetypes of a file chooser, one type per format.
proc ::vorlen::analysis::fileTypes {} {
    lmap f [spectrumFormats] {lrange $f 1 2}
}

# formatFor file ?type? --
#
#	The format the file's extension names; else the one of the file
#	type (a label of fileTypes) chosen; else text.

proc ::vorlen::analysis::formatFor {file {type ""}} {
    set ext [string tolower [file extension $file]]
    foreach f [spectrumFormats] {
	if {$ext in [lindex $f 2]} {
	    return [lindex $f 0]
	}
    }
    foreach f [spectrumFormats] {
	if {$type eq [lindex $f 1]} {
	    return [lindex $f 0]
	}
    }
    return text
}

# The chooser's label of a format.
proc ::vorlen::analysis::formatLabel {format} {
    foreach f [spectrumFormats] {
	if {[lindex $f 0] eq $format} {
	    return [lindex $f 1]
	}
    }
    return $format
}

# The -meta dict checked: known keys only, numbers decimal and finite,
# so that nothing reaches the file unread.
proc ::vorlen::analysis::SaveMeta {meta} {
    variable metaKeys
    if {[catch {dict size $meta}]} {
	return -code error -errorcode {VORLEN USAGE} "-meta must be a dict, not \"$meta\""
    }
    set out {}
    dict for {key value} $meta {
	if {![dict exists $metaKeys $key]} {
	    # a read's whole result is welcome: its other keys describe the old file
	    if {$key in {format dimension channels}} {
		continue
	    }
	    return -code error -errorcode {VORLEN USAGE} "unknown -meta key \"$key\": should be [join [dict keys $metaKeys] {, }]"
	}
	switch -- [dict get $metaKeys $key] {
	    seconds {
		if {$value ne ""} {
		    set value [decimal $value "the $key"]
		}
	    }
	    coefficients {
		set value [lmap c $value {decimal $c "the calibration"}]
	    }
	}
	dict set out $key $value
    }
    return $out
}

# The spectrum's vectors, fully qualified, checked to be vectors of one
# length with at least one point.
proc ::vorlen::analysis::SaveVectors {spectrum level} {
    if {[llength $spectrum] ni {2 3}} {
	return -code error -errorcode {VORLEN USAGE} "a spectrum is {x y ?sigma?}, not \"$spectrum\""
    }
    set all [blt::vector names]
    set out {}
    foreach v $spectrum {
	set full [uplevel $level [list namespace which -command $v]]
	if {$full eq "" || $full ni $all} {
	    return -code error -errorcode {VORLEN USAGE} "\"$v\" is not a vector"
	}
	lappend out $full
    }
    set n [[lindex $out 0] length]
    foreach v $out name $spectrum {
	if {[$v length] != $n} {
	    return -code error -errorcode {VORLEN SPECTRUM LENGTH} "the spectrum's vectors differ in length:\
		\"[lindex $spectrum 0]\" has $n values, \"$name\" [$v length]"
	}
    }
    if {$n == 0} {
	return -code error -errorcode {VORLEN SPECTRUM EMPTY} "the spectrum is empty: nothing to save"
    }
    return $out
}

# vorlen::savespectrum SPEC FILE ?-format NAME? ?-title T? ?-meta DICT? --
#
#	Writes the spectrum {x y ?sigma?} as a 1D spectrum file in the
#	format (one of spectrumFormats; by default the one FILE's extension
#	names, else text) through SpectrumFile write, which writes a
#	temporary file and renames it over FILE. -meta takes title, start,
#	livetime, realtime and calibration (or a read's whole result);
#	-title overrides its title. Text keeps sigma and the meta data; a
#	RadWare .spe keeps the counts and 8 characters of the title, and
#	needs x in whole channels.
#
# Results:
#	A dict: format, channels (the points written), sigma (1 when
#	written). A failure leaves FILE as it was and reads "cannot save
#	FILE: REASON", -errorcode {VORLEN SAVE FILE}.

proc ::vorlen::savespectrum {spectrum file args} {
    if {[llength $args] % 2} {
	return -code error -errorcode {VORLEN USAGE} "wrong # args: should be \"vorlen::savespectrum SPEC FILE ?-format NAME? ?-title T? ?-meta DICT?\""
    }
    set format ""
    set meta {}
    set title {}
    foreach {option value} $args {
	switch -- $option {
	    -format { set format $value }
	    -title { set title [list title $value] }
	    -meta { set meta [::vorlen::analysis::SaveMeta $value] }
	    default {
		return -code error -errorcode {VORLEN USAGE} "unknown option \"$option\": should be -format, -title or -meta"
	    }
	}
    }
    set meta [dict merge $meta $title]
    set names [lmap f [::vorlen::analysis::spectrumFormats] {lindex $f 0}]
    if {$format eq ""} {
	set format [::vorlen::analysis::formatFor $file]
    } elseif {$format ni $names} {
	return -code error -errorcode {VORLEN USAGE} "\"$format\" is not a format of 1D spectra written: should be [join $names { or }]"
    }
    set vectors [::vorlen::analysis::SaveVectors $spectrum 2]
    lassign $vectors x
    if {$format eq "radware-spe"} {
	# the format places counts at their channel and knows no other x
	set lo [blt::vector expr "min($x)"]
	set hi [blt::vector expr "max($x)"]
	set top [expr {$::vorlen::channels - 1}]
	if {$lo < 0 || $hi > $top} {
	    set why "runs from [format %.6g $lo] to [format %.6g $hi]"
	} elseif {[blt::vector expr "sum(abs($x - floor($x)))"] != 0} {
	    set why "is not in whole channels"
	}
	if {[info exists why]} {
	    return -code error -errorcode [list VORLEN SAVE $file] "cannot save $file:\
		a RadWare .spe holds counts at whole channels 0 to $top, and this\
		spectrum's x $why; save it as text, which keeps any x"
	}
	set vectors [lrange $vectors 0 1]
    }
    # SpectrumFile write replaces its target through a temporary file of
    # its own: it gets a regular file, a link's being the file it names
    set path [::vorlen::files::target $file]
    if {[catch {SpectrumFile write $path $vectors -format $format -meta $meta} msg]} {
	# the message begins with the path, which the caller knows as file
	set prefix "\"$path\": "
	if {[string first $prefix $msg] == 0} {
	    set msg [string range $msg [string length $prefix] end]
	}
	return -code error -errorcode [list VORLEN SAVE $file] "cannot save $file: $msg"
    }
    return [dict create format $format channels [[lindex $vectors 0] length] \
		sigma [expr {[llength $vectors] == 3}]]
}
