# session.tcl --
#
#	The session: everything a user's work consists of, as one document of
#	plain data, saved as JSON text and read back by a parser that never
#	evaluates it. The module knows no view: each concern registers a
#	provider (collect, restore, an optional validate) for a part of the
#	document, and every part has a schema that says what its fields are.
#	A file is checked against the schemas field by field before any
#	provider sees it, so a malformed or newer file changes nothing.
#
#	Schema words:
#	  string ?max? ?regexp?  text without control characters
#	  word ?max?             one word without blanks
#	  number                 a finite decimal number
#	  optnumber              a number, or empty (JSON null)
#	  integer ?min? ?max?    a whole decimal number
#	  boolean                1 or 0 (JSON true or false)
#	  enum values            one of the words in values
#	  limits n ?min max?     no number, or exactly n numbers (within
#	                         min .. max)
#	  geometry               a window's WIDTHxHEIGHT+X+Y, each at most
#	                         what X can hold (32767)
#	  list schema max ?min?  a list of at most max items
#	  object fields          a group of named fields; ?name is optional
#	  map schema max         up to max items named by words
#	  file                   a data file: the provider sees its path, the
#	                         document keeps its size and checksum

package require json 1.3
package require json::write 1.0

namespace eval ::vorlen::session {
    variable format vorlen-session
    # The document version written; files up to it are read.
    variable version 1
    # Larger files are refused before parsing: no session comes near it.
    variable maxBytes [expr {32 * 1024 * 1024}]
    variable maxParts 64
    variable jsonNumber {^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?$}
    # A list of JSON decimals without exponent and below 1e16: all finite.
    variable plainNumbers {^(?:-?(?:0|[1-9][0-9]{0,15})(?:\.[0-9]+)?(?: |$))*$}

    # The parts a window keeps, by name: the one schema of each, read
    # the same way by the window and by a script with no window.
    # Providers of other names bring their own schema. The map takes as
    # many levels as vorlen::levels allows; gates are kept in channels,
    # so the calibration restored beside them does not move them; matrix
    # holds the operations applied since the matrix's file was read.
    variable schemas {
	files {map file 64}
	calibration {map {object {
	    coefficients {list number 8 1}
	    ?unit {string 32}
	}} 16}
	gates {object {
	    polygons {map {object {
		x {list number 10000 3}
		y {list number 10000 3}
		?bx {list number 10000 3}
		?by {list number 10000 3}
	    }} 1000}
	    ?cuts {map {object {
		axis {enum {x y}}
		windows {list {limits 2} 100}
		?background {list {limits 2} 100}
	    }} 1000}
	    ?current {string 256}
	}}
	spectrum {object {
	    ?source {enum {spectrum xproj yproj gated}}
	    ?axis @AXIS@
	    ?zoom {object {?x {limits 2} ?y {limits 2}}}
	    ?log boolean
	    ?markers @MARKERS@
	}}
	fits {list {object {
	    model {word 32}
	    ?degree {integer 0 32}
	    ?source {string 256}
	    ?data {string 4096}
	    ?axis @AXIS@
	    ?date {string 64}
	    region {limits 2}
	    ?bgregions {list {limits 2} 500}
	    coefficients {list {object {
		name {string 64}
		value number
		?error optnumber
		?hold boolean
	    }} 4096}
	    ?chisq optnumber
	    ?ndf {integer 0}
	    ?status {word 32}
	    ?message {string 512}
	    ?steps {integer 0}
	    ?peaks {list {object {
		position optnumber
		?dposition optnumber
		area optnumber
		?darea optnumber
		?fwhm optnumber
		?dfwhm optnumber
		?sigma optnumber
		?dsigma optnumber
		?height optnumber
		?dheight optnumber
		?tail optnumber
		?dtail optnumber
		?step optnumber
		?dstep optnumber
	    }} 500}
	    ?background {object {
		coefficients {list optnumber 8}
		errors {list optnumber 8}
	    }}
	    ?bgdegree {integer -1 6}
	    ?shape {enum {gaussian hypermet}}
	    ?width {enum {free shared}}
	    ?weights {enum {poisson data}}
	    ?weighting {enum {auto poisson data}}
	    ?pvalue optnumber
	    ?quality {word 32}
	    ?warning {string 512}
	    ?fwhm optnumber
	    ?fwhmsource {word 32}
	}} 256}
	calpanel {object {
	    ?peaks {list {object {
		position number
		dposition number
		area number
		darea number
		?fwhm number
		?dfwhm number
		?energy number
		?denergy number
		?intensity number
		?dintensity number
	    }} 1000}
	    ?energy {object @CAL@}
	    ?efficiency {object @CAL@}
	    ?width {object @CAL@}
	    ?applied {object @CAL@}
	    ?widthx {enum {channel energy}}
	    ?usewidth boolean
	    ?effkind {enum {relative absolute given}}
	    ?effpoints {list {list number 3 3} 1000}
	    ?source {object {
		?nuclide {word 32}
		?activity {string 64}
		?dactivity {string 64}
		?reference {string 64}
	    }}
	    ?degree {integer 1 4}
	    ?effdegree {integer 1 5}
	    ?unit {string 64}
	    ?to {map boolean 8}
	}}
	activity {object {
	    ?nuclides {list {word 32} 64}
	    ?start {string 64}
	    ?reference {string 64}
	    ?livetime {string 64}
	    ?realtime {string 64}
	    ?tolerance {string 64}
	    ?peaks {enum {calibrate table}}
	    ?result {object {
		?efficiency {enum {absolute given}}
		nuclides {list {object {
		    nuclide {word 32}
		    ?activity optnumber
		    ?dactivity optnumber
		    ?chisq optnumber
		    ?ndf {integer 0 1000}
		    ?pvalue optnumber
		    ?quality {word 32}
		    ?message {string 512}
		    lines {list {object {
			energy number
			probability number
			?penergy optnumber
			?area optnumber
			?darea optnumber
			?efficiency optnumber
			?defficiency optnumber
			?activity optnumber
			?dactivity optnumber
			?mda optnumber
			?ld optnumber
			?background optnumber
			?note {string 256}
		    }} 500}
		}} 64}
	    }}
	}}
	map {object {
	    ?levels {integer 1 1024}
	    ?spacing {enum {lin log}}
	    ?palette {word 32}
	    ?background {string 64}
	    ?zoom {limits 4 0 @CHANNELS@}
	    ?zmin optnumber
	    ?zmax optnumber
	}}
	matrix {object {
	    operations {list {enum {symmetrise background}} 64}
	}}
	spectra {object {
	    ?items {list {object {
		name {string 256}
		?file file
		?x {list number @CHANNELS@}
		?y {list number @CHANNELS@}
		?sigma {list number @CHANNELS@}
		?made {string 256}
		?livetime number
		?realtime number
		?start {string 256}
		?title {string 256}
		?calibration {object @CAL@}
		?markers @MARKERS@
		?overlay boolean
	    }} 32}
	    ?shown {integer 0 32}
	    ?normalise boolean
	}}
	gatelist {object {
	    ?items {list {object {
		name {word 64}
		axis {enum {x y}}
		centre number
		halfwidth number
		?fwhm optnumber
		gap number
		bgwidth number
		?unit {string 32}
		windows {list {limits 2 0 @CHANNELS@} 1 1}
		?background {list {limits 2 0 @CHANNELS@} 2}
	    }} 100}
	    ?gap number
	    ?bgwidth number
	    ?widthcal {object @CAL@}
	}}
	layout {object {
	    ?geometry geometry
	    ?panes {map {list {integer 0 32767} 16} 32}
	    ?panels {map boolean 64}
	    ?tabs {map {word 64} 32}
	}}
    }

    # A calibration of the Calibrate tab: numbers and names only.
    set cal {{
	degree {integer 1 5}
	coefficients {list number 6 2}
	covariance {list {list number 6 2} 6 2}
	?residuals {list number 1000}
	?chisq number
	?ndf {integer 0}
	?status {word 32}
    }}
    # A spectrum view's markers.
    set markers {{object {
	?region {limits 2}
	?background {list {limits 2} 500}
	?peaks {list number 500}
    }}}
    # The x a result was made on: the x of a channel (c0 first; none for
    # x as the data give them) and their unit.
    set axis {{object {
	coefficients {list number 8}
	?unit {string 64}
    }}}
    set schemas [string map [list @CAL@ $cal @MARKERS@ $markers @AXIS@ $axis @CHANNELS@ $::vorlen::channels] $schemas]
    unset cal markers axis
    # The gated spectrum's view is kept as the fit panel's is.
    dict set schemas gated [dict get $schemas spectrum]

    # name -> dict schema collect restore validate default; order kept
    variable providers [dict create]
    # path -> {size mtime crc32 taken}, so an unchanged file is not read
    # again (taken: when the sum was computed)
    variable checksums [dict create]
    # The progress of decode's check while it runs (see Tick).
    variable Ticks {}
    variable ItemsPerTick 4096
}

# ---- providers -----------------------------------------------------

# provide name -collect cmd -restore cmd ?-validate cmd? ?-schema s?
#         ?-default dict? --
#
#	Registers the provider of a part. collect is called with no
#	argument and returns the part as a plain dict; restore and validate
#	get one (validate returns it, normalised, or raises an error in the
#	user's terms and changes nothing). A part missing from a file is
#	restored to -default when given and left alone otherwise. Parts
#	restore in the order their providers were first registered. A part
#	of the table above has that schema alone (no -schema), so a file
#	reads the same with or without the window.
#
# Results:
#	name.

proc ::vorlen::session::provide {name args} {
    variable providers; variable schemas
    if {![regexp {^[a-z][a-z0-9_]*$} $name]} {
	return -code error -errorcode {VORLEN USAGE} "a part name is a lower-case word, not \"$name\""
    }
    set p [dict create schema "" collect "" restore "" validate "" default ""]
    if {[dict exists $schemas $name]} {
	dict set p schema [dict get $schemas $name]
    }
    if {[llength $args] % 2} {
	return -code error -errorcode {VORLEN USAGE} "usage: provide name -collect cmd -restore cmd ?-validate cmd? ?-schema schema? ?-default dict?"
    }
    foreach {opt value} $args {
	switch -- $opt {
	    -collect - -restore - -validate - -schema - -default {
		dict set p [string range $opt 1 end] $value
	    }
	    default {
		return -code error -errorcode {VORLEN USAGE} "unknown option \"$opt\": must be -collect, -restore, -validate, -schema or -default"
	    }
	}
    }
    if {[dict exists $schemas $name] && [dict get $p schema] ne [dict get $schemas $name]} {
	return -code error -errorcode {VORLEN USAGE} "the part \"$name\" has its schema in the session's table: give no -schema"
    }
    foreach key {schema collect restore} {
	if {[dict get $p $key] eq ""} {
	    return -code error -errorcode {VORLEN USAGE} "the provider of \"$name\" needs -$key"
	}
    }
    if {[dict get $p default] ne ""} {
	dict set p default [Check [dict get $p schema] [dict get $p default] [list $name] collect]
    }
    dict set providers $name $p
    return $name
}

proc ::vorlen::session::withdraw {name} {
    variable providers
    dict unset providers $name
    return
}

proc ::vorlen::session::providers {} {
    variable providers
    return [dict keys $providers]
}

# ---- saving --------------------------------------------------------

# collect --
#
#	Asks every provider for its part and checks it against the part's
#	schema (a Tcl number is written as a decimal; a file's path gets its
#	size and checksum).
#
# Results:
#	The document: a dict format, version, saved (UTC time) and parts
#	(name -> the part in the file's form).

proc ::vorlen::session::collect {} {
    variable providers; variable format; variable version
    set parts [dict create]
    dict for {name p} $providers {
	if {[catch {uplevel #0 [dict get $p collect]} value]} {
	    return -code error -errorcode {VORLEN SESSION COLLECT} "$name: $value"
	}
	dict set parts $name [Check [dict get $p schema] $value [list $name] collect]
    }
    return [dict create format $format version $version \
		saved [clock format [clock seconds] -format %Y-%m-%dT%H:%M:%SZ -gmt 1] \
		parts $parts]
}

# encode document --
#
#	The document as JSON text, typed by the parts' schemas.

proc ::vorlen::session::encode {document} {
    # Aligned output would reach BLT's one-argument max().
    set was [list [json::write indented] [json::write aligned]]
    json::write aligned 0
    json::write indented 1
    try {
	set parts {}
	dict for {name value} [dict get $document parts] {
	    lappend parts $name [Json [SchemaOf $name] $value]
	}
	return [json::write object \
		    format [json::write string [dict get $document format]] \
		    version [dict get $document version] \
		    saved [json::write string [dict get $document saved]] \
		    parts [json::write object {*}$parts]]\n
    } finally {
	json::write indented [lindex $was 0]
	json::write aligned [lindex $was 1]
    }
}

# The text of a document, refused when it is larger than a session file
# may be: a file written beyond it could not be opened again.
proc ::vorlen::session::textOf {document} {
    variable maxBytes
    set text [encode $document]
    set bytes [string length [encoding convertto utf-8 $text]]
    if {$bytes > $maxBytes} {
	return -code error -errorcode {VORLEN SESSION TOOLARGE} \
	    "the session would take [expr {$bytes / 1048576}] MB, more than the [expr {$maxBytes / 1048576}] MB a session file may hold: delete gates or fits it does not need"
    }
    return $text
}

# save file --
#
#	Collects the session and writes it to file through a temporary file
#	in the same directory, so a failure leaves the old file whole.
#
# Results:
#	The document written.

proc ::vorlen::session::save {file} {
    set document [collect]
    writeAtomic $file [textOf $document]
    return $document
}

# Writes text to a fresh file beside target and renames it over target;
# the mode is set before the text is in it.
proc ::vorlen::session::writeAtomic {target text {mode 0666}} {
    ::vorlen::files::saveByName $target [list apply {{text mode tmp} {
	if {$mode ne "0666"} {
	    file attributes $tmp -permissions $mode
	}
	set f [::open $tmp {WRONLY TRUNC}]
	try {
	    fconfigure $f -encoding utf-8 -translation lf
	    puts -nonewline $f $text
	} on error {msg opts} {
	    catch {close $f}
	    return -options $opts $msg
	}
	close $f
    }} $text $mode]
    return $target
}

# The part of a system error message a user can act on.
proc ::vorlen::session::Reason {msg} {
    if {[regexp {: ([^:]+)$} $msg -> tail]} {
	return [string tolower $tail 0 0]
    }
    return $msg
}

# ---- reading -------------------------------------------------------

# read file ?progress? --
#
#	Reads and checks a session file; changes nothing.
#
#	progress is a command prefix called now and then with the fraction
#	done (0 .. 1) of reading, parsing and checking; a break from it
#	cancels, which raises -errorcode {VORLEN CANCELLED}.
#
# Results:
#	A dict: version, saved, parts (name -> the part as its provider
#	takes it), files (the data files named: dicts path, size, crc32)
#	and warnings (texts: data files changed or missing, parts ignored).
#	A file that cannot be used raises an error in the user's terms with
#	-errorcode {VORLEN SESSION REFUSED file}.

proc ::vorlen::session::read {file {progress ""}} {
    variable maxBytes
    set tail [file tail $file]
    set path [file normalize [::vorlen::files::path $file]]
    if {![file exists $path]} {
	Refuse $file "$tail does not exist"
    }
    if {![file isfile $path]} {
	Refuse $file "$tail is not a file"
    }
    set size [file size $path]
    if {$size > $maxBytes} {
	Refuse $file "$tail is too large to be a session ($size bytes)"
    }
    if {[catch {::open $path r} f]} {
	Refuse $file "cannot read $tail: [Reason $f]"
    }
    try {
	fconfigure $f -encoding utf-8
	# in pieces, so that a large file shows its progress
	set text ""
	while {![eof $f]} {
	    append text [::read $f 1048576]
	    Step $progress 0.0 0.05 [expr {$size ? min(1.0, [string length $text] / double($size)) : 1.0}]
	}
    } trap {VORLEN CANCELLED} {msg opts} {
	return -options $opts $msg
    } on error msg {
	Refuse $file "cannot read $tail: [Reason $msg]"
    } finally {
	close $f
    }
    return [Decode $text $file $progress 0.05]
}

# Step progress from span fraction --
#
#	Calls the progress command with the fraction of a stage that runs
#	from from to from + span of the whole; its break becomes a cancel.

proc ::vorlen::session::Step {progress from span fraction} {
    if {$progress eq ""} {
	return
    }
    set code [catch {uplevel #0 [list {*}$progress [expr {$from + $span * $fraction}]]} msg opts]
    if {$code == 3} {
	return -code error -errorcode {VORLEN CANCELLED} "cancelled"
    }
    if {$code == 1} {
	return -options $opts $msg
    }
}

# decode text ?source? ?progress? --
#
#	As read, for the text of a session file (source names it in
#	messages).

proc ::vorlen::session::decode {text {source session} {progress ""}} {
    tailcall Decode $text $source $progress 0.0
}

# Decode text source progress start --
#
#	decode, its progress running from start (the fraction done before)
#	to 1.

proc ::vorlen::session::Decode {text source progress start} {
    variable format; variable version; variable schemas; variable maxParts
    variable Files; variable Ticks
    set tail [file tail $source]
    # parsing takes most of the time, checking the rest
    set parseSpan [expr {(1.0 - $start) * 0.7}]
    set checkFrom [expr {$start + $parseSpan}]
    # No JSON text holds a control character other than white space (in a
    # string it is escaped); [string trim] would take NULs for blanks.
    if {[regexp {[\x00-\x08\x0b\x0c\x0e-\x1f]} $text]} {
	Refuse $source "$tail is not a Vorlen session file (it holds binary data, not text)"
    }
    if {[string trim $text] eq ""} {
	Refuse $source "$tail is empty"
    }
    if {![json::validate $text]} {
	# Text that is JSON once a quote closes it was cut inside a string.
	if {[json::validate $text\"]} {
	    Refuse $source "$tail is cut short: the session text ends early"
	}
	Refuse $source "$tail is not a Vorlen session file (it is not JSON text)"
    }
    set step [list ::vorlen::session::Step $progress $start $parseSpan]
    if {$progress eq ""} {
	set step ""
    }
    try {
	set values [::vorlen::json::values $text $step]
    } trap {VORLEN JSON CUT} {} {
	Refuse $source "$tail is cut short: the session text ends early"
    } trap {VORLEN JSON DEEP} msg {
	Refuse $source "$tail is not a Vorlen session file ([string map {"the JSON" "its JSON"} $msg])"
    } trap {VORLEN JSON} {} {
	Refuse $source "$tail is not a Vorlen session file (its JSON text is malformed)"
    }
    if {[llength $values] != 1} {
	Refuse $source "$tail is not a Vorlen session file (it holds [llength $values] JSON values)"
    }
    set top [lindex $values 0]
    if {[catch {dict get $top format} name] || $name ne $format} {
	Refuse $source "$tail is not a Vorlen session file"
    }
    if {![dict exists $top version] || ![regexp {^[1-9][0-9]{0,8}$} [dict get $top version]]} {
	Refuse $source "$tail has no valid session format number"
    }
    set v [dict get $top version]
    if {$v > $version} {
	Refuse $source "$tail was saved by a newer Vorlen (session format $v); this Vorlen reads format $version"
    }
    set warnings {}
    set Files {}
    # the checking's steps: one every ItemsPerTick items of a list, of
    # about as many items as the text has commas
    set Ticks [dict create progress $progress from $checkFrom span [expr {1.0 - $checkFrom}] \
		   done 0 total [expr {max(1, [regexp -all , $text])}]]
    try {
	set saved [Check {string 64} [Field $top saved ""] saved read]
	set parts [Field $top parts {}]
	if {[catch {dict size $parts} n]} {
	    Fail parts "expected a group of parts"
	}
	if {$n > $maxParts} {
	    Fail parts "more than $maxParts parts"
	}
	set out [dict create]
	dict for {name value} $parts {
	    # A known part is checked even when nothing here restores it.
	    if {[dict exists $schemas $name] || [HasProvider $name]} {
		set canonical [Check [SchemaOf $name] $value [list $name] read]
	    }
	    if {![HasProvider $name]} {
		lappend warnings "the session's part \"[Show $name]\" is not used by this window and is ignored"
		continue
	    }
	    dict set out $name [Provided [SchemaOf $name] $canonical]
	}
	foreach name [dict keys $out] {
	    if {[HasProvider $name]} {
		set check [dict get [Provider $name] validate]
		if {$check ne "" && [catch {uplevel #0 [list {*}$check [dict get $out $name]]} norm]} {
		    Fail $name $norm
		}
		if {$check ne ""} {
		    dict set out $name $norm
		}
	    }
	}
    } trap {VORLEN SESSION FIELD} msg {
	Refuse $source "$tail: $msg"
    } finally {
	set Ticks {}
    }
    set files $Files
    foreach record $files {
	set w [checkFile $record]
	if {$w ne ""} {
	    lappend warnings $w
	}
    }
    Step $progress 0.0 1.0 1.0
    return [dict create version $v saved $saved parts $out files $files warnings $warnings]
}

# Tick --
#
#	Another ItemsPerTick items checked: the progress of decode's check.

proc ::vorlen::session::Tick {} {
    variable Ticks; variable ItemsPerTick
    if {![llength $Ticks] || [dict get $Ticks progress] eq ""} {
	return
    }
    dict incr Ticks done $ItemsPerTick
    Step [dict get $Ticks progress] [dict get $Ticks from] [dict get $Ticks span] \
	[expr {min(1.0, [dict get $Ticks done] / double([dict get $Ticks total]))}]
}

proc ::vorlen::session::Field {d key default} {
    if {[dict exists $d $key]} {
	return [dict get $d $key]
    }
    return $default
}

proc ::vorlen::session::Refuse {file message} {
    return -code error -errorcode [list VORLEN SESSION REFUSED $file] $message
}

proc ::vorlen::session::HasProvider {name} {
    variable providers
    return [dict exists $providers $name]
}

proc ::vorlen::session::Provider {name} {
    variable providers
    return [dict get $providers $name]
}

proc ::vorlen::session::SchemaOf {name} {
    variable providers; variable schemas
    if {[dict exists $providers $name]} {
	return [dict get $providers $name schema]
    }
    return [dict get $schemas $name]
}

# ---- restoring -----------------------------------------------------

# restore result --
#
#	Hands each provider its part of a document that read or decode
#	returned. Should a provider fail, every part that is no longer as it
#	was is put back, in order, and the error raised; a provider's work
#	cancelled by the user raises -errorcode {VORLEN CANCELLED}.

proc ::vorlen::session::restore {result} {
    variable providers
    set parts [dict get $result parts]
    set plan {}
    dict for {name p} $providers {
	if {[dict exists $parts $name]} {
	    lappend plan $name [dict get $parts $name]
	} elseif {[dict get $p default] ne ""} {
	    lappend plan $name [Provided [dict get $p schema] [dict get $p default]]
	}
    }
    set before [dict create]
    foreach {name value} $plan {
	dict set before $name [uplevel #0 [dict get $providers $name collect]]
    }
    set done {}
    foreach {name value} $plan {
	lappend done $name
	if {[catch {uplevel #0 [list {*}[dict get $providers $name restore] $value]} msg opts]} {
	    # in order, since a part restored can change a later one (a matrix
	    # read again has lost the operations applied to it)
	    foreach {back -} $plan {
		if {[catch {uplevel #0 [dict get $providers $back collect]} now] || $now ne [dict get $before $back]} {
		    catch {uplevel #0 [list {*}[dict get $providers $back restore] [dict get $before $back]]}
		}
	    }
	    if {[lindex [dict get $opts -errorcode] 1] eq "CANCELLED"} {
		return -code error -errorcode {VORLEN CANCELLED} "cancelled; the work before it was kept"
	    }
	    return -code error -errorcode {VORLEN SESSION RESTORE} \
		"the session could not be restored ($name: $msg); the work before it was kept"
	}
    }
    return
}

# open file ?progress? --
#
#	read (with its progress command), then restore.
#
# Results:
#	The warnings of read.

proc ::vorlen::session::open {file {progress ""}} {
    set result [read $file $progress]
    restore $result
    return [dict get $result warnings]
}

# ---- data files ----------------------------------------------------

# fileRecord path --
#
#	{path size crc32 mtime} of a data file: the absolute path, its size
#	in bytes and the CRC-32 of its bytes (eight hex digits).

proc ::vorlen::session::fileRecord {path} {
    variable checksums
    set path [file normalize [::vorlen::files::path $path]]
    if {![file isfile $path]} {
	return -code error -errorcode [list VORLEN FILE $path] "[file nativename $path] is not a data file"
    }
    set size [file size $path]
    set mtime [file mtime $path]
    if {[dict exists $checksums $path]} {
	lassign [dict get $checksums $path] s m crc taken
	# A file written in the second its sum was taken may have changed
	# since without a new mtime: only an older mtime proves it did not.
	if {$s == $size && $m == $mtime && $mtime < $taken} {
	    return [dict create path $path size $size crc32 $crc mtime $mtime]
	}
    }
    set taken [clock seconds]
    set crc [Crc32 $path]
    dict set checksums $path [list $size $mtime $crc $taken]
    return [dict create path $path size $size crc32 $crc mtime $mtime]
}

# Tcl's own zlib does the CRC in C; a script digest would take seconds
# for a large matrix.
proc ::vorlen::session::Crc32 {path} {
    set f [::open $path r]
    try {
	fconfigure $f -translation binary
	set crc 0
	while {![eof $f]} {
	    set crc [zlib crc32 [::read $f 1048576] $crc]
	}
    } finally {
	close $f
    }
    return [format %08x $crc]
}

# checkFile record --
#
#	Compares a data file with the record kept in a session.
#
# Results:
#	"" when the file is as it was, else a warning for the user.

proc ::vorlen::session::checkFile {record} {
    set path [dict get $record path]
    set name [file nativename $path]
    if {![file exists $path]} {
	return "the data file $name is missing"
    }
    if {![file isfile $path]} {
	return "the data file $name is no longer a file"
    }
    if {[catch {fileRecord $path} now]} {
	return "the data file $name cannot be read"
    }
    if {[dict get $now size] != [dict get $record size]
	    || [dict get $now crc32] ne [dict get $record crc32]} {
	return "the data file $name changed since the session was saved"
    }
    return ""
}

# ---- schemas -------------------------------------------------------

# Check schema value where mode --
#
#	Checks value against schema. mode read takes what the JSON parser
#	gave (numbers must be JSON decimals); mode collect takes a
#	provider's Tcl values (any Tcl number, rewritten as a decimal; a
#	file as a path). where names the field in messages.
#
# Results:
#	The value in the file's form: numbers decimal, booleans 1 or 0,
#	files as records.

proc ::vorlen::session::Check {schema value where mode} {
    variable ItemsPerTick; variable plainNumbers
    set args [lassign $schema type]
    switch -- $type {
	string {
	    lassign $args max pattern
	    if {$max eq ""} { set max 4096 }
	    if {[string length $value] > $max} {
		Fail $where "a text longer than $max characters"
	    }
	    if {[regexp {[\x00-\x1f\x7f]} $value]} {
		Fail $where "a text holding a control character"
	    }
	    if {$pattern ne "" && ![regexp -- $pattern $value]} {
		Fail $where "\"[Show $value]\" is not of the expected form"
	    }
	    return $value
	}
	word {
	    lassign $args max
	    if {$max eq ""} { set max 256 }
	    if {![regexp {^[^\s\x00-\x1f\x7f]+$} $value] || [string length $value] > $max} {
		Fail $where "\"[Show $value]\" is not one word of at most $max characters"
	    }
	    return $value
	}
	number {
	    return [Number $value $where $mode]
	}
	optnumber {
	    if {$value eq "" || ($mode eq "read" && $value eq "null")} {
		return ""
	    }
	    return [Number $value $where $mode]
	}
	integer {
	    lassign $args min max
	    if {$mode ne "read" && ![catch {::vorlen::num::decimal $value} d]} {
		set value [string trimleft $d +]
	    }
	    if {![regexp {^-?(0|[1-9][0-9]{0,17})$} $value]} {
		Fail $where "\"[Show $value]\" is not a whole number"
	    }
	    if {($min ne "" && $value < $min) || ($max ne "" && $value > $max)} {
		Fail $where "$value is outside [Bounds $min $max]"
	    }
	    return $value
	}
	boolean {
	    if {$mode eq "read" ? $value ni {true false} : ![string is boolean -strict $value]} {
		Fail $where "\"[Show $value]\" is not true or false"
	    }
	    return [expr {$value ? 1 : 0}]
	}
	enum {
	    set values [lindex $args 0]
	    if {$value ni $values} {
		Fail $where "\"[Show $value]\" is not one of [join $values {, }]"
	    }
	    return $value
	}
	limits {
	    lassign $args n min max
	    if {[catch {llength $value} len]} {
		Fail $where "expected a list"
	    }
	    if {$len != 0 && $len != $n} {
		Fail $where "expected $n numbers or none, found $len"
	    }
	    set out {}
	    set i 0
	    foreach v $value {
		set v [Number $v [Item $where [incr i]] $mode]
		if {$min ne "" && ($v < $min || $v > $max)} {
		    Fail [Item $where $i] "$v is outside [Bounds $min $max]"
		}
		lappend out $v
	    }
	    return $out
	}
	geometry {
	    # Tk's form; no leading zeros, which expr would take for octal
	    set size {([1-9][0-9]{0,4})}
	    set at {([+-])(-?(?:0|[1-9][0-9]{0,4}))}
	    if {![regexp "^${size}x$size$at$at\$" $value -> w h - x - y]} {
		Fail $where "\"[Show $value]\" is not of the expected form"
	    }
	    # (BLT's max() takes no more than two arguments)
	    if {$w > 32767 || $h > 32767 || abs($x) > 32767 || abs($y) > 32767} {
		Fail $where "$value: a window's size and place are at most 32767 pixels"
	    }
	    return $value
	}
	list {
	    lassign $args item max min
	    if {$min eq ""} { set min 0 }
	    set len [ListLength $value $where $max]
	    if {$len < $min} {
		Fail $where "expected at least $min items, found $len"
	    }
	    # the bulk of a large file: plain decimals are numbers, and finite
	    if {$item eq "number" && $mode eq "read" && [regexp $plainNumbers $value]} {
		for {set i $ItemsPerTick} {$i <= $len} {incr i $ItemsPerTick} {
		    Tick
		}
		return $value
	    }
	    set out {}
	    set i 0
	    foreach v $value {
		lappend out [Check $item $v [Item $where [incr i]] $mode]
		if {$i % $ItemsPerTick == 0} {
		    Tick
		}
	    }
	    return $out
	}
	object {
	    return [Object [lindex $args 0] $value $where $mode]
	}
	map {
	    lassign $args item max
	    if {[catch {dict size $value} n]} {
		Fail $where "expected a group of named items"
	    }
	    if {$n > $max} {
		Fail $where "more than $max items"
	    }
	    set out [dict create]
	    dict for {k v} $value {
		Check {word 256} $k $where $mode
		dict set out $k [Check $item $v [list {*}$where $k] $mode]
	    }
	    return $out
	}
	file {
	    if {$mode eq "collect"} {
		if {[catch {fileRecord $value} record]} {
		    Fail $where $record
		}
		return $record
	    }
	    set record [Object {
		path {string 4096}
		size {integer 0}
		crc32 {string 8 {^[0-9a-f]{8}$}}
		?mtime integer
	    } $value $where $mode]
	    if {[file pathtype [dict get $record path]] ne "absolute"} {
		Fail $where "the data file's path is not absolute"
	    }
	    variable Files
	    lappend Files $record
	    return $record
	}
    }
    return -code error -errorcode {VORLEN USAGE} "unknown schema type \"$type\""
}

proc ::vorlen::session::Object {fields value where mode} {
    if {[catch {dict size $value}]} {
	Fail $where "expected a group of fields"
    }
    set out [dict create]
    set known {}
    foreach {name schema} $fields {
	set optional [expr {[string index $name 0] eq "?"}]
	set name [string trimleft $name ?]
	lappend known $name
	if {[dict exists $value $name]} {
	    dict set out $name [Check $schema [dict get $value $name] [list {*}$where $name] $mode]
	} elseif {!$optional} {
	    Fail $where "the field \"$name\" is missing"
	}
    }
    foreach name [dict keys $value] {
	if {$name ni $known} {
	    Fail $where "unknown field \"[Show $name]\""
	}
    }
    return $out
}

# A finite number; from a file only in JSON's decimal form, from a
# provider in any decimal form (rewritten in JSON's).
proc ::vorlen::session::Number {value where mode} {
    variable jsonNumber
    if {$mode eq "read"} {
	if {![regexp $jsonNumber $value]} {
	    Fail $where "\"[Show $value]\" is not a decimal number"
	}
    } else {
	if {[catch {::vorlen::num::decimal $value} value]} {
	    Fail $where $value
	}
	if {![regexp $jsonNumber $value]} {
	    set value [expr {double($value)}]
	}
    }
    # 1e999 is JSON's form of a number, but not a finite one.
    if {![::vorlen::num::isFinite $value]} {
	Fail $where "\"[Show $value]\" is not a finite number"
    }
    return $value
}

proc ::vorlen::session::ListLength {value where max} {
    if {[catch {llength $value} len]} {
	Fail $where "expected a list"
    }
    if {$len > $max} {
	Fail $where "more than $max items"
    }
    return $len
}

proc ::vorlen::session::Item {where i} {
    return [list {*}$where "item $i"]
}

proc ::vorlen::session::Bounds {min max} {
    if {$max eq ""} {
        return "the allowed range (at least $min)"
    }
    return "the allowed range $min .. $max"
}

# A value quoted in a message: short, so a huge field cannot flood it.
proc ::vorlen::session::Show {value} {
    if {[string length $value] > 40} {
	return "[string range $value 0 36]..."
    }
    return $value
}

proc ::vorlen::session::Fail {where message} {
    return -code error -errorcode {VORLEN SESSION FIELD} \
	"[join $where { › }]: $message"
}

# Provided schema value --
#
#	A checked value in the form its provider takes: files by path.

proc ::vorlen::session::Provided {schema value} {
    set args [lassign $schema type]
    switch -- $type {
	file {
	    return [dict get $value path]
	}
	list {
	    # a list of plain values is its own form
	    if {[lindex $args 0 0] ni {file list map object}} {
		return $value
	    }
	    set out {}
	    foreach v $value {
		lappend out [Provided [lindex $args 0] $v]
	    }
	    return $out
	}
	map {
	    return [dict map {k v} $value {Provided [lindex $args 0] $v}]
	}
	object {
	    set fields [dict create]
	    foreach {name s} [lindex $args 0] {
		dict set fields [string trimleft $name ?] $s
	    }
	    return [dict map {k v} $value {Provided [dict get $fields $k] $v}]
	}
    }
    return $value
}

# Json schema value --
#
#	A checked value as JSON text.

proc ::vorlen::session::Json {schema value} {
    set args [lassign $schema type]
    switch -- $type {
	number - integer {
	    return $value
	}
	optnumber {
	    return [expr {$value eq "" ? "null" : $value}]
	}
	boolean {
	    return [expr {$value ? "true" : "false"}]
	}
	limits {
	    return [json::write array {*}$value]
	}
	list {
	    set items {}
	    foreach v $value {
		lappend items [Json [lindex $args 0] $v]
	    }
	    return [json::write array {*}$items]
	}
	map {
	    set items {}
	    dict for {k v} $value {
		lappend items $k [Json [lindex $args 0] $v]
	    }
	    return [json::write object {*}$items]
	}
	object {
	    set items {}
	    foreach {name s} [lindex $args 0] {
		set name [string trimleft $name ?]
		if {[dict exists $value $name]} {
		    lappend items $name [Json $s [dict get $value $name]]
		}
	    }
	    return [json::write object {*}$items]
	}
	file {
	    return [json::write object path [json::write string [dict get $value path]] \
			size [dict get $value size] \
			crc32 [json::write string [dict get $value crc32]] \
			mtime [dict get $value mtime]]
	}
    }
    return [json::write string $value]
}
