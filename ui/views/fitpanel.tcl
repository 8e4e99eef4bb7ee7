# fitpanel.tcl --
#
#	The fit panel: a 1D spectrum (loaded, or a projection or the gated
#	spectrum of the gate shown) in a spectrum view with its zoom and
#	markers, and two ways to fit the region marked there. "One peak": a classic model with its
#	coefficients, start values and hold boxes, driven step by step from
#	the event loop. "Multiplet": vorlen::fitpeaks over the region, the
#	background regions and the peaks marked, each peak, the background
#	and their sum drawn, the peaks listed in a table ready to copy.
#
#	Its API, for the window and the other views:
#	  create w, addMenuEntries m, showPage single|multiplet
#	  loadSpectrum file ?progress?    reads the 1D spectrum it fits
#	  takeSpectrum file info vectors  the 1D spectrum read into vectors, copied
#	  spectrum, spectrumFile          its vectors {x y sigma}, its file
#	  spectrumTitle ?title?           the x title of the 1D spectrum
#	                                  (channel, or the energy once
#	                                  calibrated), shown at showSource
#	  spectrumAxis ?coefficients title?
#	                                  the calibration its x show
#	  axis                            the x of the data shown: source,
#	                                  coefficients (from the channel)
#	                                  and unit
#	  convertMarkers markers from to  markers taken from one x to another
#	  dataSource ?spectrum|xproj|yproj|gated?, showSource, sourceData,
#	  toSave                          the data fitted (the gate sources
#	                                  are the gate view's)
#	  spectrumChoices labels current command
#	                                  the open spectra its data list
#	                                  offers; choosing the k-th calls
#	                                  command k
#	  xunit                           the unit of the x shown
#	  widget, view, region, setRegion lo hi
#	                                  its frame, its spectrum view and
#	                                  the fit region
#	  settings ?dict?, multipletSettings ?dict?
#	                                  model degree bgdegree shape width
#	                                  weights (auto: by the data,
#	                                  poisson, data)
#	  spectrumInfo                    the 1D spectrum's file dict
#	  estimate, fit, fitAny, fitMultiplet, findPeaks
#	  result, setResult r, summary, tableText, saveResults file
#	  integrate, integrals, tableLines
#	                                  the fit region's integral, a line
#	                                  of the table; the table's lines
#	  markLines nuclide               the view marks the nuclide's lines
#	Each change is announced on its frame: <<FitSource>> (another data
#	source chosen) and <<FitResult>> (a fit ended, or a result was set);
#	the view's markers and zoom are its spectrum view's events. It tells
#	the user through the feedback module.
#
#	Markers and the fit belong to the data and the x they were made on.
#	Each source keeps its own, found again when it is shown again; a new
#	file starts with none; another calibration of the same data takes
#	the markers along to the same channels and clears a fit made on the
#	old x, saying so in the status line.

# tablelist's scaleutil would find the display's scaling at load by
# running ps, gsettings and xrdb pipelines; the window follows Tk's own
# scaling instead, rounded to the steps scaleutil knows, and starts no
# process.
namespace eval ::scaleutil {
    variable scalingPct
    if {![info exists scalingPct]} {
	set scalingPct 100
	foreach step {125 150 175 200} {
	    if {[tk scaling] * 75 >= $step - 12.5} {
		set scalingPct $step
	    }
	}
    }
}
package require tablelist_tile

namespace eval ::vorlen::fitpanel {
    variable spectrum {::vorlen::spectrum1d::x ::vorlen::spectrum1d::y ::vorlen::spectrum1d::sig}
    # The source as shown and fitted: x, counts, sigma.
    variable shown {::vorlen::fitpanel::dx ::vorlen::fitpanel::dy ::vorlen::fitpanel::ds}
    variable source spectrum
    variable model gaussian
    variable modelBar ""
    variable degree 2
    # The fit region, kept equal to the view's region marker.
    variable region {150 210}
    variable coef
    variable hold
    variable err
    array set coef {}; array set hold {}; array set err {}
    variable progress ""
    variable summary ""
    variable result {}
    # The result whose peaks the table lists: the last fit's, until other
    # data are shown.
    variable tableResult {}
    variable done 0
    variable view ""
    variable graph ""
    variable rows ""
    variable table ""
    variable notebook ""
    variable fitPage 0
    variable logy 0
    # The one-peak page's line of what its result says of itself.
    variable judgement ""
    variable specFile ""
    # The loaded file's dict (title, start, times, calibration), for saving.
    variable specInfo {}
    # The x title of the loaded spectrum: channel, or "energy (unit)" once
    # a calibration is applied (or when its file's x are energies).
    variable specTitle channel
    # the x title of the spectrum as read, and the calibration its x show
    # ({} while they are as read: coefficients from the channel, c0 first)
    variable specOwnTitle channel
    variable specAxis {}
    # bumped by each spectrum read and each matrix read: the data's identity
    variable specSerial 0
    variable mapSerial 0
    # {source id axis unit empty} of the data shown, and each other
    # source's work kept: source -> dict id axis markers result
    variable shownKey {}
    variable stash [dict create]
    # words for the status line once the action that called for them ends
    variable notes {}
    # The unit of the x shown (channel or the calibration's), which
    # positions and widths are reported in.
    variable xunit channel
    # Multiplet settings. The weights: auto lets the data say (Poisson
    # likelihood for counts, chi-square with carried errors otherwise),
    # shown as "by the data"; poisson or data ask for one.
    variable bgdegree 1
    variable shape gaussian
    variable width free
    variable weights auto
    variable weightsShown "by the data"
    variable weightLabels {auto "by the data" poisson poisson data data}
    # The FWHM and threshold typed on the page; blank: measured, and the
    # search's own threshold.
    variable fwhmEntry ""
    variable thresholdEntry ""
    # Integrals of regions, shown in the table under the fit's peaks
    # until other data are shown: dicts of vorlen::integrate's result
    # with the region and background regions taken.
    variable integrals {}
    variable integralMax 100
    # The nuclide whose lines the view marks, "" for none; lines below
    # this share of one decay are left out.
    variable linesOf ""
    variable linesMin 0.01
    # Longest stretch of steps taken in one go, so the window stays live.
    variable sliceMs 30
    # Curve points per channel, and at most, for the drawn multiplet.
    variable curveDensity 4
    variable curveMax 8000
    variable colours {sum #c8281e background #2e8b3e peak #1f5fbf}
    variable frame ""
    # The open spectra the data list offers, the one shown, and what
    # choosing one calls.
    variable choices {}
    variable choice "1D spectrum"
    variable choiceCommand ""
}
namespace eval ::vorlen::spectrum1d {}

# Reads a 1D spectrum of any format into the panel's vectors; returns the
# file's dict (see ::vorlen::data::read1D).
proc ::vorlen::fitpanel::loadSpectrum {file {progress {}}} {
    variable spectrum
    set info [::vorlen::data::read1D $file $spectrum $progress]
    Arrived $file $info
    return $info
}

# A new spectrum in the panel's vectors: its x as read, until a
# calibration is applied; a new identity, so nothing of the last one
# stays on it.
proc ::vorlen::fitpanel::Arrived {file info} {
    variable specFile $file
    variable specInfo $info
    variable specAxis {}
    variable specSerial
    variable spectrum
    incr specSerial
    variable specOwnTitle [OwnTitle [lindex $spectrum 0]]
    variable specTitle $specOwnTitle
}

# The title of x as a file gives them: channel when they are whole,
# consecutive channels, else energies (a file's energy column).
proc ::vorlen::fitpanel::OwnTitle {x} {
    set n [$x length]
    if {$n < 2} {
	return channel
    }
    set first [$x index 0]
    set t [::vorlen::vec::ensure ::vorlen::fitpanel::steps]
    $t seq $first [expr {$first + $n - 1}] 1
    set off [blt::vector expr "sum(abs($x - $t))"]
    $t length 0
    if {$off == 0 && $first == floor($first)} {
	return channel
    }
    return "energy (keV)"
}

# takeSpectrum file info vectors --
#
#	Makes the 1D spectrum {x y sigma} that was read from file into
#	vectors (info being the read's dict) the panel's, copied.
#
# Results:
#	info.

proc ::vorlen::fitpanel::takeSpectrum {file info vectors} {
    variable spectrum
    foreach v $spectrum from $vectors {
	::vorlen::vec::copy $from [::vorlen::vec::ensure $v]
    }
    Arrived $file $info
    return $info
}

# spectrum --
#	The vectors {x y sigma} of the 1D spectrum read; a caller that
#	changes them (a calibration applied) calls showSource after.

proc ::vorlen::fitpanel::spectrum {} {
    variable spectrum
    return $spectrum
}

# spectrumFile --
#	The file the 1D spectrum was read from, "" before one is read.

proc ::vorlen::fitpanel::spectrumFile {} {
    variable specFile
    return $specFile
}

# spectrumTitle ?title? --
#	The x title of the 1D spectrum: "channel", or the energy's title
#	once a calibration made its x energies. Shown at the next
#	showSource.

proc ::vorlen::fitpanel::spectrumTitle {args} {
    variable specTitle
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::fitpanel::spectrumTitle ?title?"
    }
    if {[llength $args]} {
	set specTitle [lindex $args 0]
    }
    return $specTitle
}

# spectrumAxis ?coefficients title? --
#
#	The calibration the 1D spectrum's x show: {} while they are as read,
#	else its coefficients (E = sum c_k ch^k, c0 first). Given, sets it
#	and the x title (the file's own title for {}); whoever changed the x
#	calls showSource after, which takes the markers along.

proc ::vorlen::fitpanel::spectrumAxis {args} {
    variable specAxis; variable specTitle; variable specOwnTitle
    if {[llength $args] ni {0 2}} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::fitpanel::spectrumAxis ?coefficients title?"
    }
    if {[llength $args]} {
	lassign $args c title
	set specAxis [lmap v $c {::vorlen::num::decimal $v}]
	set specTitle [expr {[llength $specAxis] ? $title : $specOwnTitle}]
    }
    return $specAxis
}

# axis --
#	The x of the data shown: a dict of source, coefficients (the x of a
#	channel, c0 first; {} for x as read, or as the map shows channels)
#	and unit (of the x shown: channel, or the calibration's).

proc ::vorlen::fitpanel::axis {} {
    variable source; variable xunit
    return [dict create source $source coefficients [AxisCoefficients] unit $xunit]
}

proc ::vorlen::fitpanel::AxisCoefficients {} {
    variable source; variable specAxis
    if {$source eq "spectrum"} {
	return $specAxis
    }
    set a [lindex [::vorlen::gateview::spectrum $source] 0]
    set low [set ::vorlen::calib::${a}low]
    set inc [set ::vorlen::calib::${a}inc]
    if {$low == 0 && $inc == 1} {
	return {}
    }
    return [list $low $inc]
}

# The identity of the data of the source shown: which read it came from.
proc ::vorlen::fitpanel::DataId {} {
    variable source; variable specSerial; variable mapSerial
    expr {$source eq "spectrum" ? $specSerial : $mapSerial}
}

proc ::vorlen::fitpanel::MatrixRead {} {
    variable mapSerial
    incr mapSerial
}

# Whether two axes' coefficients are the same calibration.
proc ::vorlen::fitpanel::SameAxis {a b} {
    if {[llength $a] != [llength $b]} {
	return 0
    }
    foreach p $a q $b {
	if {abs($p - $q) > 1e-12 * max(1.0, abs($p))} {
	    return 0
	}
    }
    return 1
}

# The x on axis to of the channel that has x on axis from, or "" where no
# channel has it (beyond the range of a calibration that turns back).
proc ::vorlen::fitpanel::ConvertX {from to x} {
    if {![llength $from]} {
	set ch $x
    } elseif {[llength $from] == 2} {
	lassign $from c0 c1
	if {$c1 == 0} {
	    return ""
	}
	set ch [expr {($x - $c0) / double($c1)}]
    } elseif {[catch {lindex [::vorlen::channel [::vorlen::calibration::fromPolynomial $from] $x] 0} ch]} {
	return ""
    }
    if {![llength $to]} {
	return $ch
    }
    return [lindex [::vorlen::calibration::evaluate $to $ch] 0]
}

# convertMarkers markers from to --
#
#	The markers (a dict region background peaks, as a view's markers
#	get gives them) from the x of axis from to those of axis to (each
#	the coefficients of axis's form), at the same channels.
#
# Results:
#	{markers dropped}: those converted, and how many could not be.

proc ::vorlen::fitpanel::convertMarkers {m from to} {
    set dropped 0
    set out [dict create region {} background {} peaks {}]
    if {[SameAxis $from $to]} {
	# the same x: the markers as they are, to the last digit
	return [list [dict merge $out $m] 0]
    }
    foreach pair [concat [list [dict get $m region]] [dict get $m background]] kind \
	    [concat region [lrepeat [llength [dict get $m background]] background]] {
	if {![llength $pair]} {
	    continue
	}
	set c [lmap x $pair {ConvertX $from $to $x}]
	if {"" in $c} {
	    incr dropped
	} elseif {$kind eq "region"} {
	    dict set out region [lsort -real $c]
	} else {
	    dict lappend out background [lsort -real $c]
	}
    }
    foreach x [dict get $m peaks] {
	set c [ConvertX $from $to $x]
	if {$c eq ""} {
	    incr dropped
	} else {
	    dict lappend out peaks $c
	}
    }
    return [list $out $dropped]
}

# Note text --
#
#	A word for the status line, added to what the action that called
#	for it says there once it has ended; replayed changes (undo, a
#	session restored) say nothing.

proc ::vorlen::fitpanel::Note {text} {
    variable notes
    if {[::vorlen::undo::replaying]} {
	return
    }
    if {![llength $notes]} {
	after idle ::vorlen::fitpanel::ShowNotes
    }
    lappend notes $text
}

proc ::vorlen::fitpanel::ShowNotes {} {
    variable notes
    set now [::vorlen::feedback::status]
    ::vorlen::feedback::status [join [concat [expr {$now eq "" ? {} : [list $now]}] $notes] "; "]
    set notes {}
}

# dataSource ?source? --
#
#	The data the panel shows and fits: spectrum (the 1D spectrum read),
#	xproj or yproj (the current gate's projections) or gated (its gated
#	spectrum). Given a source, shows it and announces <<FitSource>>.

proc ::vorlen::fitpanel::dataSource {args} {
    variable source
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::fitpanel::dataSource ?source?"
    }
    if {[llength $args]} {
	set s [lindex $args 0]
	if {$s ni {spectrum xproj yproj gated}} {
	    return -code error -errorcode {VORLEN USAGE} \
		"no data \"$s\": must be spectrum, xproj, yproj or gated"
	}
	set source $s
	SourceChosen
    }
    return $source
}

proc ::vorlen::fitpanel::SourceChosen {} {
    showSource
    Announce <<FitSource>>
}

# spectrumChoices labels current command --
#
#	The open spectra the data list offers (labels), the one the 1D
#	spectrum is (current, "" for none), and the command choosing the
#	k-th calls as command k.

proc ::vorlen::fitpanel::spectrumChoices {labels current command} {
    variable choices $labels
    variable choice [expr {$current eq "" ? "1D spectrum" : $current}]
    variable choiceCommand $command
    variable frame
    if {$frame ne "" && [winfo exists $frame.src.list]} {
	$frame.src.list configure -values $labels
    }
}

proc ::vorlen::fitpanel::SpectrumPicked {} {
    variable choices; variable choice; variable choiceCommand
    set k [lsearch -exact $choices $choice]
    if {$k >= 0 && $choiceCommand ne ""} {
	::vorlen::feedback::guard Show [list {*}$choiceCommand $k]
    }
}

# xunit --
#	The unit of the x shown: channel, or the calibration's.

proc ::vorlen::fitpanel::xunit {} {
    variable xunit
    return $xunit
}

# widget --
#	The panel's frame, on which it announces its changes; "" before
#	create.

proc ::vorlen::fitpanel::widget {} {
    variable frame
    return $frame
}

# view --
#	The panel's spectrum view, "" before create.

proc ::vorlen::fitpanel::view {} {
    variable view
    return $view
}

# region --
#	The fit region {lo hi}, {} when none is marked.

proc ::vorlen::fitpanel::region {} {
    variable region
    return $region
}

# result --
#	The last fit's result (a dict, as the fit or setResult gave it), {}
#	before one.

proc ::vorlen::fitpanel::result {} {
    variable result
    return $result
}

# summary --
#	The text under the fit: how the last fit ended.

proc ::vorlen::fitpanel::summary {} {
    variable summary
    return $summary
}

proc ::vorlen::fitpanel::Announce {event} {
    variable frame
    if {$frame ne "" && [winfo exists $frame]} {
	# Tk drops an event for a window it has not made yet; winfo id makes it.
	winfo id $frame
	event generate $frame $event
    }
}

# Copies the selected source into the shown vectors: the spectrum as
# read; a projection or the gated spectrum of the gate shown in
# calibrated x, with its own sigma (sqrt(max(counts, 1)) when it has
# none).
proc ::vorlen::fitpanel::FillShown {} {
    variable source; variable spectrum; variable shown
    lassign $shown dx dy ds
    foreach v $shown {
	::vorlen::vec::ensure $v
	$v length 0
    }
    if {$source eq "spectrum"} {
	lassign $spectrum vx vy vs
	if {[llength [info commands $vx]] && [$vx length]} {
	    $dx set $vx
	    $dy set $vy
	    $ds set $vs
	}
	return
    }
    lassign [::vorlen::gateview::spectrum $source] axis px py ps
    if {![llength [info commands $px]] || [$px length] == 0} {
	return
    }
    set low [format %.17g [set ::vorlen::calib::${axis}low]]
    set inc [format %.17g [set ::vorlen::calib::${axis}inc]]
    $dx expr "$px * $inc + $low"
    $dy set $py
    if {$ps ne "" && [llength [info commands $ps]] && [$ps length] == [$py length]} {
	::vorlen::vec::fitSigma [list $dx $dy $ps] $ds
    } else {
	::vorlen::vec::fitSigma [list $dx $dy] $ds
    }
}

# The selected source's vectors as lists {xs ys sigmas}, as its module
# keeps them (a gate's x in channels).
proc ::vorlen::fitpanel::sourceData {} {
    variable source; variable spectrum
    set vs [expr {$source eq "spectrum" ? $spectrum : [lrange [::vorlen::gateview::spectrum $source] 1 end]}]
    lmap v $vs {
	expr {[llength [info commands $v]] ? [::vorlen::vec::values $v] : {}}
    }
}

# toSave --
#
#	The spectrum the panel shows, for vorlen::savespectrum: a dict of
#	name (what it is, for messages), spectrum {x y sigma} as its module
#	keeps it (a projection's x in channels) and meta. A loaded file's
#	title, start and times go along, and its calibration unless the x
#	already are energies; a projection's title names the gate, and the
#	axis's calibration goes along.

proc ::vorlen::fitpanel::toSave {} {
    variable source; variable spectrum; variable specFile; variable specInfo
    variable specTitle
    if {$source eq "gated"} {
	return [::vorlen::gateview::toSave]
    }
    if {$source eq "spectrum"} {
	set vs $spectrum
	set name "the spectrum of [file tail $specFile]"
	if {$specFile eq "" && [dict exists $specInfo title]} {
	    # a spectrum made from others has no file
	    set name "the spectrum [dict get $specInfo title]"
	}
	set meta [dict create]
	foreach key {title start livetime realtime calibration} {
	    if {[dict exists $specInfo $key] && [dict get $specInfo $key] ne ""} {
		dict set meta $key [dict get $specInfo $key]
	    }
	}
	if {[llength $::vorlen::fitpanel::specAxis]} {
	    dict unset meta calibration
	}
	if {![dict exists $meta title] && $specFile ne ""} {
	    dict set meta title [file tail $specFile]
	}
	set empty "there is no 1D spectrum to save: open one first"
    } else {
	set gate [::vorlen::gateview::current]
	set vs [lassign [::vorlen::gateview::spectrum $source] axis]
	set name "the $axis projection"
	set meta [dict create title "$axis projection"]
	if {$gate ne "" && $gate in [::vorlen::gate::names]} {
	    dict append meta title " of [::vorlen::gate::describe $gate]"
	}
	set c [::vorlen::calib::polynomial $axis]
	if {[llength $c]} {
	    dict set meta calibration $c
	}
	set empty "there is no $axis projection to save: choose a gate first"
    }
    if {![llength [info commands [lindex $vs 0]]] || [[lindex $vs 0] length] == 0} {
	return -code error -errorcode {VORLEN MISSING SPECTRUM} $empty
    }
    return [dict create name $name spectrum $vs meta $meta]
}

# The points of the source inside the region lo <= x <= hi, as lists.
proc ::vorlen::fitpanel::regionData {lo hi} {
    variable shown
    lassign $shown dx dy ds
    set rx {}; set ry {}; set rs {}
    if {[llength [info commands $dx]] && [$dx length]} {
	foreach i [$dx search $lo $hi] {
	    lappend rx [$dx index $i]
	    lappend ry [$dy index $i]
	    lappend rs [$ds index $i]
	}
    }
    return [list $rx $ry $rs]
}

proc ::vorlen::fitpanel::create {w} {
    variable shown; variable view; variable graph; variable rows
    variable frame $w
    ttk::frame $w
    ttk::frame $w.src
    ttk::label $w.src.l -text "Data:"
    pack $w.src.l -side left
    # the 1D spectrum's button is labelled by the list of open spectra
    foreach {v t} {spectrum "" xproj "x projection" yproj "y projection"
	gated "gated spectrum"} {
	ttk::radiobutton $w.src.$v -text $t -value $v -variable ::vorlen::fitpanel::source \
	    -command ::vorlen::fitpanel::SourceChosen
	pack $w.src.$v -side left
    }
    # which of the open spectra is the 1D spectrum
    ttk::combobox $w.src.list -state readonly -width 13 -textvariable ::vorlen::fitpanel::choice \
	-values $::vorlen::fitpanel::choices
    bind $w.src.list <<ComboboxSelected>> ::vorlen::fitpanel::SpectrumPicked
    pack $w.src.list -side left -after $w.src.spectrum -padx {0 4}
    pack $w.src -fill x

    foreach v $shown {
	::vorlen::vec::ensure $v
    }
    set view [::vorlen::specview::create $w.view -width 520 -height 170 -residualheight 100]
    set graph $view.g
    pack $view -fill both -expand 1
    bind $view <<SpecMarkers>> {::vorlen::fitpanel::MarkersChanged %d}
    # a matrix read makes the gate sources new data
    set map [::vorlen::map::widget]
    if {$map ne "" && [winfo exists $map]} {
	bind $map <<MapLoaded>> +::vorlen::fitpanel::MatrixRead
    }
    bind $view <<SpecLog>> {set ::vorlen::fitpanel::logy %d}
    # i integrates, as the Integrate button does, from anywhere on the plot
    bind $graph <KeyPress-i> {::vorlen::feedback::guard Integrate ::vorlen::fitpanel::integrate}

    variable notebook $w.mode
    ttk::notebook $notebook
    pack $notebook -fill x
    $notebook add [SinglePage $notebook.single] -text "One peak"
    $notebook add [MultipletPage $notebook.multi] -text "Multiplet"
    $notebook add [MarkerPage $notebook.marks] -text "Markers"
    bind $notebook <<NotebookTabChanged>> ::vorlen::fitpanel::PageChanged
    # at the free end of the pages' tab row: the button row below is full
    ttk::button $w.export -text "Export plot..." -style Toolbutton \
	-command {::vorlen::export::dialog [::vorlen::fitpanel::view] "the spectrum view"}
    place $w.export -in $notebook -relx 1 -x -2 -y 1 -anchor ne

    ttk::frame $w.act
    ttk::button $w.act.fit -text "Fit" -command ::vorlen::fitpanel::fitAny
    ttk::label $w.act.p -textvariable ::vorlen::fitpanel::progress
    ttk::checkbutton $w.act.log -text "log y" -variable ::vorlen::fitpanel::logy \
	-command {::vorlen::fitpanel::zoom log}
    foreach {b t} {region Region back Back full Full} {
	ttk::button $w.act.$b -text $t -width 6 -command [list ::vorlen::fitpanel::zoom $b]
    }
    pack $w.act.full $w.act.back $w.act.region $w.act.log -side right
    pack $w.act.fit -side left -padx 2
    pack $w.act.p -side left -padx 6 -fill x -expand 1
    pack $w.act -fill x
    ttk::label $w.sum -textvariable ::vorlen::fitpanel::summary -justify left -wraplength 520
    pack $w.sum -fill x
    buildRows
    showSource
    setRegion {*}$::vorlen::fitpanel::region
    return $w
}

# The one-peak page: model, degree, one row per coefficient, start values.
proc ::vorlen::fitpanel::SinglePage {f} {
    variable rows $f.rows
    ttk::frame $f
    ttk::frame $f.mod
    ttk::label $f.mod.m -text "Model:"
    ttk::combobox $f.mod.model -values $::vorlen::fit::models -state readonly -width 11 \
	-textvariable ::vorlen::fitpanel::model
    bind $f.mod.model <<ComboboxSelected>> ::vorlen::fitpanel::modelChanged
    ttk::label $f.mod.dl -text "degree"
    ttk::spinbox $f.mod.deg -from 0 -to 8 -width 3 -textvariable ::vorlen::fitpanel::degree \
	-command ::vorlen::fitpanel::modelChanged
    ttk::button $f.mod.est -text "Start values" \
	-command {::vorlen::feedback::guard "Start values" ::vorlen::fitpanel::estimate}
    pack $f.mod.m $f.mod.model $f.mod.dl $f.mod.deg $f.mod.est -side left -padx 2
    pack $f.mod -fill x
    ttk::frame $rows
    pack $rows -fill x
    variable modelBar $f.mod
    # what the result says of itself: message, weights, quality, warning
    ttk::label $f.judge -textvariable ::vorlen::fitpanel::judgement -justify left -wraplength 500 \
	-font TkSmallCaptionFont
    pack $f.judge -fill x -pady {2 0}
    # whoever sets the model (the list, a session, an undo) shows the
    # degree with it
    trace add variable ::vorlen::fitpanel::model write ::vorlen::fitpanel::ShowDegree
    ShowDegree
    return $f
}

# The degree control is the polynomial's alone.
proc ::vorlen::fitpanel::ShowDegree {args} {
    variable modelBar; variable model
    if {![winfo exists $modelBar]} {
	return
    }
    if {$model eq "polynomial"} {
	pack $modelBar.dl $modelBar.deg -side left -padx 2 -before $modelBar.est
    } else {
	pack forget $modelBar.dl $modelBar.deg
    }
}

# The multiplet page: its settings, Find peaks, Copy, Integrate and the
# table of peaks and integrals.
proc ::vorlen::fitpanel::MultipletPage {f} {
    variable table $f.tab.t
    variable weightLabels
    ttk::frame $f
    ttk::frame $f.opt
    ttk::label $f.opt.lbg -text "background degree"
    ttk::spinbox $f.opt.bg -from -1 -to 6 -width 3 -textvariable ::vorlen::fitpanel::bgdegree
    grid $f.opt.lbg -row 0 -column 0 -sticky w -padx 2
    grid $f.opt.bg -row 0 -column 1 -sticky w -padx 2
    foreach {var values row col} {shape {gaussian hypermet} 0 2 width {free shared} 1 0} {
	ttk::label $f.opt.l$var -text $var
	ttk::combobox $f.opt.$var -values $values -state readonly -width 9 \
	    -textvariable ::vorlen::fitpanel::$var
	grid $f.opt.l$var -row $row -column $col -sticky w -padx 2
	grid $f.opt.$var -row $row -column [expr {$col + 1}] -sticky w -padx 2
    }
    # the weights read as words: "by the data" is no -weights at all
    ttk::label $f.opt.lweights -text weights
    ttk::combobox $f.opt.weights -values [dict values $weightLabels] -state readonly -width 10 \
	-textvariable ::vorlen::fitpanel::weightsShown
    bind $f.opt.weights <<ComboboxSelected>> ::vorlen::fitpanel::WeightsChosen
    trace add variable ::vorlen::fitpanel::weights write ::vorlen::fitpanel::ShowWeights
    grid $f.opt.lweights -row 1 -column 2 -sticky w -padx 2
    grid $f.opt.weights -row 1 -column 3 -sticky w -padx 2
    foreach {var label row col} {fwhmEntry FWHM 2 0 thresholdEntry threshold 2 2} {
	ttk::label $f.opt.l$var -text $label
	ttk::entry $f.opt.$var -width 6 -textvariable ::vorlen::fitpanel::$var
	grid $f.opt.l$var -row $row -column $col -sticky w -padx 2
	grid $f.opt.$var -row $row -column [expr {$col + 1}] -sticky w -padx 2
    }
    ttk::button $f.opt.find -text "Find peaks" -command ::vorlen::fitpanel::FindPeaksButton
    ttk::button $f.opt.copy -text "Copy" -command ::vorlen::fitpanel::copyTable
    ttk::button $f.opt.integrate -text "Integrate" \
	-command {::vorlen::feedback::guard Integrate ::vorlen::fitpanel::integrate}
    grid $f.opt.find -row 0 -column 4 -sticky ew -padx {8 2}
    grid $f.opt.copy -row 1 -column 4 -sticky ew -padx {8 2}
    grid $f.opt.integrate -row 2 -column 4 -sticky ew -padx {8 2}
    pack $f.opt -fill x
    ttk::frame $f.tab
    # columns of width 0 are as wide as their widest cell: no digit is
    # snipped, and a narrow page scrolls sideways (to a long note: a poor
    # fit's warning, an integral's gross)
    tablelist::tablelist $table -columns {0 "#" right 0 "position" right
	0 "area" right 0 "FWHM" right 0 "nuclide" left 0 "note" left} -height 4 \
	-stretch all -selectmode extended -yscrollcommand [list $f.tab.sy set] \
	-xscrollcommand [list $f.tab.sx set]
    ttk::scrollbar $f.tab.sy -orient vertical -command [list $table yview]
    ttk::scrollbar $f.tab.sx -orient horizontal -command [list $table xview]
    bind [$table bodypath] <Control-c> ::vorlen::fitpanel::copyTable
    grid $table $f.tab.sy -sticky nsew
    grid $f.tab.sx -sticky ew
    grid columnconfigure $f.tab 0 -weight 1
    grid rowconfigure $f.tab 0 -weight 1
    pack $f.tab -fill both -expand 1
    return $f
}

# The weights chosen in the list, as the setting's word.
proc ::vorlen::fitpanel::WeightsChosen {} {
    variable weights; variable weightsShown; variable weightLabels
    dict for {word label} $weightLabels {
	if {$label eq $weightsShown} {
	    set weights $word
	}
    }
}

# Whoever sets the weights (the list, settings, a session) shows them.
proc ::vorlen::fitpanel::ShowWeights {args} {
    variable weights; variable weightsShown; variable weightLabels
    if {[dict exists $weightLabels $weights]} {
	set weightsShown [dict get $weightLabels $weights]
    } else {
	set weightsShown $weights
    }
}

# The markers page: the view's markers listed, Delete removes the one
# selected; the nuclide whose lines the view marks.
proc ::vorlen::fitpanel::MarkerPage {f} {
    variable view
    ttk::frame $f
    ::vorlen::specview::markerList $view $f.list
    # as wide as its longest line
    $f.list configure -height 6 -width 0
    ttk::frame $f.side
    ttk::label $f.side.help -justify left -text "Over the spectrum:\nCtrl+drag or r, r: fit region\nCtrl+Shift+drag or b, b: background\nCtrl+click or p: peak\nright click, d: remove nearest\ni: integrate the region\nDelete here: remove selected"
    ttk::frame $f.side.lines
    ttk::label $f.side.lines.l -text "lines of"
    ttk::combobox $f.side.lines.nuclide -state readonly -width 9 \
	-values [concat none [::vorlen::nuclides]] -textvariable ::vorlen::fitpanel::linesOf
    bind $f.side.lines.nuclide <<ComboboxSelected>> \
	{::vorlen::feedback::guard "Lines" {::vorlen::fitpanel::markLines $::vorlen::fitpanel::linesOf}}
    pack $f.side.lines.l $f.side.lines.nuclide -side left -padx 2
    pack $f.side.help -anchor nw
    pack $f.side.lines -anchor w -pady 4
    pack $f.list -side left -fill both -expand 1
    pack $f.side -side left -padx 6 -anchor n
    return $f
}

# Shows the page of one kind of fit: single or multiplet.
proc ::vorlen::fitpanel::showPage {page} {
    variable notebook
    $notebook select [lsearch -exact {single multiplet} $page]
}

# settings ?dict? --
#
#	The fit's controls as a dict: the one-peak page's model and degree,
#	the Multiplet page's bgdegree, shape, width and weights (auto, shown
#	as "by the data": no -weights, so the data say; poisson; data). With a
#	dict, sets those it names (a model or degree rebuilds the rows of
#	coefficients); the fit checks the values when it starts.

proc ::vorlen::fitpanel::settings {{d ""}} {
    variable model; variable degree
    variable bgdegree; variable shape; variable width; variable weights
    variable rows
    dict for {key value} $d {
	if {$key ni {model degree bgdegree shape width weights}} {
	    return -code error -errorcode {VORLEN USAGE} "unknown fit setting \"$key\""
	}
    }
    dict for {key value} $d {
	set $key $value
    }
    if {([dict exists $d model] || [dict exists $d degree]) && $rows ne "" && [winfo exists $rows]} {
	buildRows
    }
    return [dict create model $model degree $degree bgdegree $bgdegree shape $shape \
		width $width weights $weights]
}

# multipletSettings ?dict? --
#
#	The Multiplet page's controls alone: settings' bgdegree, shape,
#	width and weights.

proc ::vorlen::fitpanel::multipletSettings {{d ""}} {
    dict for {key value} $d {
	if {$key ni {bgdegree shape width weights}} {
	    return -code error -errorcode {VORLEN USAGE} "unknown multiplet setting \"$key\""
	}
    }
    return [dict filter [settings $d] key bgdegree shape width weights]
}

# Menu entries of the panel's view, added to the menu m.
proc ::vorlen::fitpanel::addMenuEntries {m} {
    $m add separator
    $m add command -label "Spectrum: full view" -accelerator f -command {::vorlen::fitpanel::zoom full}
    $m add command -label "Spectrum: zoom back" -accelerator z -command {::vorlen::fitpanel::zoom back}
    $m add command -label "Spectrum: fit region" -accelerator e -command {::vorlen::fitpanel::zoom region}
    $m add checkbutton -label "Spectrum: log y" -accelerator l -variable ::vorlen::fitpanel::logy \
	-command {::vorlen::fitpanel::zoom log}
}

# zoom full|back|region|log --
#	The view's zoom and log scale from the buttons and menu; log follows
#	the logy variable. A region zoom without a region says so.

proc ::vorlen::fitpanel::zoom {how} {
    variable view; variable logy
    switch -- $how {
	full { ::vorlen::specview::zoom $view full }
	back {
	    if {![::vorlen::specview::zoom $view back]} {
		::vorlen::feedback::status "No earlier zoom"
	    }
	}
	region {
	    if {[catch {::vorlen::specview::zoom $view region} msg]} {
		::vorlen::feedback::status "Zoom: $msg"
	    }
	}
	log { ::vorlen::specview::logy $view [expr {$logy ? "on" : "off"}] }
    }
}

proc ::vorlen::fitpanel::names {} {
    variable model; variable degree
    return [::vorlen::fit::coefficientNames $model $degree]
}

# One row per coefficient: name, value (start or fitted), hold, error.
proc ::vorlen::fitpanel::buildRows {} {
    variable rows; variable coef; variable hold; variable err
    foreach c [winfo children $rows] {
	destroy $c
    }
    set i 0
    set names [names]
    # Two coefficients to a line, so that a polynomial of degree 8 fits.
    set cols [expr {[llength $names] > 5 ? 2 : 1}]
    for {set c 0} {$c < $cols} {incr c} {
	# headers apart from one another, whatever the widths below them
	foreach k {0 1 2 3} t {coefficient value hold error} {
	    grid [ttk::label $rows.hd$c$k -text $t] -row 0 -column [expr {$c * 4 + $k}] -sticky w \
		-padx {0 8}
	}
    }
    foreach name $names {
	foreach a {coef hold err} d {0 0 ""} {
	    if {![info exists ${a}($i)]} { set ${a}($i) $d }
	}
	set r [expr {$i / $cols + 1}]
	set c0 [expr {($i % $cols) * 4}]
	grid [ttk::label $rows.n$i] -row $r -column $c0 -sticky w
	grid [ttk::entry $rows.v$i -width 12 -textvariable ::vorlen::fitpanel::coef($i)] \
	    -row $r -column [expr {$c0 + 1}] -sticky w
	grid [ttk::checkbutton $rows.h$i -variable ::vorlen::fitpanel::hold($i)] \
	    -row $r -column [expr {$c0 + 2}] -sticky w
	grid [ttk::label $rows.e$i -textvariable ::vorlen::fitpanel::err($i) -width 11] \
	    -row $r -column [expr {$c0 + 3}] -sticky w
	incr i
    }
    RowLabels
}

# The rows' names, those in x units with the unit of the x shown.
proc ::vorlen::fitpanel::RowLabels {} {
    variable rows; variable xunit
    set i 0
    foreach name [::vorlen::fit::unitNames [names] $xunit] {
	if {[winfo exists $rows.n$i]} {
	    $rows.n$i configure -text $name
	}
	incr i
    }
}

# The error column's text of a coefficient's error.
proc ::vorlen::fitpanel::ErrorText {error} {
    return "\u00b1 [::vorlen::num::show $error %.3g]"
}

# New coefficient rows, with start values when the region allows them.
# The degree is decimal and bounded like its spin box, since the rows are
# built one per coefficient.
proc ::vorlen::fitpanel::modelChanged {} {
    variable degree
    if {[catch {::vorlen::num::count $degree 0 8 "the degree"} d]} {
	::vorlen::feedback::status "$d; 2 taken"
	set d 2
    }
    set degree $d
    buildRows
    catch estimate
}

# showSource --
#
#	Shows the selected source in the view. The old curves go with the
#	old data (the view drops them) and so does the table of peaks. The
#	markers and the fit follow the data (see Follow).

proc ::vorlen::fitpanel::showSource {} {
    variable shown; variable view; variable source; variable shownKey
    variable table; variable rows
    FillShown
    if {$view eq ""} {
	return
    }
    set marks [::vorlen::specview::markers $view get]
    lassign $shown dx dy ds
    if {[$dx length]} {
	::vorlen::specview::setData $view $dx $dy $ds
    } else {
	::vorlen::specview::setData $view "" ""
    }
    set title $::vorlen::fitpanel::specTitle
    if {$source ne "spectrum"} {
	set title [::vorlen::calib::title [lindex [::vorlen::gateview::spectrum $source] 0]]
    }
    variable xunit [expr {[regexp {\(([^()]*)\)$} $title -> u] ? $u : "channel"}]
    ::vorlen::specview::configure $view -xtitle $title
    ::vorlen::specview::header $view [HeaderText]
    if {$rows ne "" && [winfo exists $rows]} {
	RowLabels
    }
    if {$table ne "" && [winfo exists $table]} {
	$table columnconfigure 1 -title "position ($xunit)"
	$table columnconfigure 3 -title "FWHM ($xunit)"
    }
    # the peaks and integrals of the data shown before go with them
    variable integrals {}
    variable tableResult {}
    ClearTable
    RemarkLines
    set key [list $source [DataId] [AxisCoefficients] $xunit [expr {[$dx length] == 0}]]
    set old $shownKey
    set shownKey $key
    if {[llength $old]} {
	Follow $old $key $marks
    }
}

# The line above the view: the file the data come from, or the gate and
# the matrix's file.
proc ::vorlen::fitpanel::HeaderText {} {
    variable source; variable specFile; variable specInfo
    if {$source eq "spectrum"} {
	if {$specFile eq ""} {
	    return "No spectrum read"
	}
	return [::vorlen::data::headerText $specFile $specInfo]
    }
    if {[::vorlen::map::fileName] eq ""} {
	return "No matrix read"
    }
    set axis [lindex [::vorlen::gateview::spectrum $source] 0]
    set what [expr {$source eq "gated" ? "gated spectrum ($axis)" : "$axis projection"}]
    set gate [::vorlen::gateview::current]
    if {$gate ne ""} {
	append what " of $gate"
    }
    return "$what · [::vorlen::data::headerText [::vorlen::map::fileName] [::vorlen::map::fileInfo]]"
}

# Follow old new markers --
#
#	The markers and the fit after the data shown changed from old to new
#	(shownKey's form; markers those shown before). Another source brings
#	back its own, as they were left; another file starts with none; the
#	same data on another axis takes the markers to the same channels
#	and clears a fit made on the old axis, saying so. Markers set while
#	nothing was shown stay with the first data. What only follows the
#	data is no change of the user's: it is not a step to undo, except a
#	fit cleared, which undo brings back with the axis it was made on.

proc ::vorlen::fitpanel::Follow {old new marks} {
    variable stash; variable result
    lassign $old oldSource oldId oldAxis oldUnit wasEmpty
    lassign $new source id axis unit
    set none [dict create region {} background {} peaks {}]
    if {$oldSource ne $source} {
	dict set stash $oldSource [dict create id $oldId axis $oldAxis markers $marks result $result]
	set marks $none
	set r {}
	if {[dict exists $stash $source] && [dict get $stash $source id] eq $id} {
	    set kept [dict get $stash $source]
	    set marks [lindex [convertMarkers [dict get $kept markers] [dict get $kept axis] $axis] 0]
	    if {[SameAxis [dict get $kept axis] $axis]} {
		set r [dict get $kept result]
	    }
	}
	dict unset stash $source
	::vorlen::undo::quietly {
	    SetMarkers $marks
	    KeepResult $r
	}
    } elseif {$oldId ne $id} {
	dict unset stash $source
	if {!$wasEmpty} {
	    ::vorlen::undo::quietly {
		SetMarkers $none
		KeepResult {}
	    }
	}
    } elseif {![SameAxis $oldAxis $axis]} {
	lassign [convertMarkers $marks $oldAxis $axis] marks dropped
	::vorlen::undo::quietly {
	    SetMarkers $marks
	}
	if {$dropped} {
	    Note "$dropped marker[expr {$dropped == 1 ? "" : "s"}] beyond the new calibration removed"
	}
	if {[llength $result]} {
	    KeepResult {}
	    Note "the fit made in $oldUnit was cleared (the x are now in $unit): fit again"
	}
    }
}

# The view's markers set to a dict of all three kinds.
proc ::vorlen::fitpanel::SetMarkers {m} {
    variable view
    foreach kind {region background peaks} {
	::vorlen::specview::markers $view set $kind [dict get $m $kind]
    }
}

# Makes r the result shown, its summary with it; announced when it is
# another.
proc ::vorlen::fitpanel::KeepResult {r} {
    variable result
    set was $result
    ShowResult $r
    if {$result ne $was} {
	Announce <<FitResult>>
    }
}

proc ::vorlen::fitpanel::setRegion {lo hi} {
    variable region; variable view
    if {$lo > $hi} { lassign [list $hi $lo] lo hi }
    set region [list $lo $hi]
    if {$view ne ""} {
	::vorlen::specview::markers $view set region $region
	set region [::vorlen::specview::markers $view get region]
    }
}

proc ::vorlen::fitpanel::MarkersChanged {kind} {
    variable region; variable view
    if {$kind eq "region"} {
	set region [::vorlen::specview::markers $view get region]
    }
}

proc ::vorlen::fitpanel::Region {} {
    variable region
    if {![llength $region]} {
	return -code error -errorcode {VORLEN MISSING REGION} "no fit region: Ctrl+drag over the spectrum, or press r at each edge"
    }
    return $region
}

proc ::vorlen::fitpanel::estimate {} {
    variable model; variable degree; variable coef; variable err
    lassign [regionData {*}[Region]] xs ys
    set start [::vorlen::fit::estimate $model $xs $ys $degree]
    set i 0
    foreach a $start {
	set coef($i) [format %.6g $a]
	set err($i) ""
	incr i
    }
    return $start
}

# What the fit is made on, for the saved results and to keep it on its
# own data: the source, the data (the file, or the gate and the matrix's
# file), its axis, the regions and the date.
proc ::vorlen::fitpanel::Provenance {} {
    variable source; variable specFile; variable region; variable view; variable specInfo
    switch -- $source {
	spectrum {
	    set data $specFile
	    if {$data eq "" && [dict exists $specInfo title]} {
		set data [dict get $specInfo title]
	    }
	}
	default {
	    set what [expr {$source eq "gated" ? "gated spectrum" : "projection"}]
	    set data "[lindex [::vorlen::gateview::spectrum $source] 0] $what of gate\
		[::vorlen::gateview::current] of [::vorlen::map::fileName]"
	}
    }
    return [dict create source $source data $data axis [dict remove [axis] source] region $region \
		bgregions [::vorlen::specview::markers $view get background] \
		date [clock format [clock seconds] -format "%Y-%m-%d %H:%M:%S UTC" -gmt 1]]
}

# The fit page last shown (0 one peak, 1 multiplet): the markers page
# leaves it as it was.
proc ::vorlen::fitpanel::PageChanged {} {
    variable notebook; variable fitPage
    set i [$notebook index current]
    if {$i < 2} {
	set fitPage $i
    }
}

# The Fit button: the fit page last shown says which fit.
proc ::vorlen::fitpanel::fitAny {} {
    variable fitPage
    PageChanged
    if {$fitPage == 1} {
	fitMultiplet
    } else {
	::vorlen::feedback::guard Fit ::vorlen::fitpanel::fit
    }
}

# fit --
#
#	Starts the one-peak fit on the region and lets the event loop drive
#	it: each turn takes steps for at most sliceMs, shows the step count
#	and the chi-square, and yields.

proc ::vorlen::fitpanel::fit {} {
    variable model; variable coef; variable hold; variable done
    variable progress; variable summary; variable view; variable started
    lassign [regionData {*}[Region]] xs ys ss
    set n [llength [names]]
    set coeffs {}; set holds {}
    for {set i 0} {$i < $n} {incr i} {
	if {[catch {::vorlen::num::decimal $coef($i)} a opts]} {
	    set what [expr {[lindex [dict get $opts -errorcode] 2] eq "NOTFINITE" ? "a finite number" : "a number"}]
	    return -code error -errorcode [dict get $opts -errorcode] "the start value of [lindex [names] $i] is not $what: \"$coef($i)\""
	}
	lappend coeffs $a
	lappend holds [expr {$hold($i) ? 1 : 0}]
    }
    set done 0
    set summary ""
    ShowJudgement {}
    set started [Provenance]
    ::vorlen::fit::start $model $xs $ys $ss $coeffs $holds
    ::vorlen::specview::clearCurves $view
    ShowTable {}
    set progress "step 0"
    after idle ::vorlen::fitpanel::Tick
}

# Steps from the event loop; an error there ends the fit with a message,
# never in a background-error dialog.
proc ::vorlen::fitpanel::Tick {} {
    variable progress; variable sliceMs
    set until [expr {[clock milliseconds] + $sliceMs}]
    try {
	while {1} {
	    set run [::vorlen::fit::step]
	    if {[dict get $run status] ne "running" || [clock milliseconds] >= $until} {
		break
	    }
	}
    } on error {msg} {
	Finish $msg
	return
    }
    set progress [format "step %d  chisq %s" [dict get $run steps] \
		      [::vorlen::num::show [dict get $run chisq] %.6g]]
    if {[dict get $run status] eq "running"} {
	after 1 ::vorlen::fitpanel::Tick
    } else {
	Finish
    }
}

# Shows the result. Its coefficients go into the rows only when these
# still belong to the model fitted (the model may change during a fit);
# the result keeps its own model and names for the report.
proc ::vorlen::fitpanel::Finish {{stepError ""}} {
    variable result; variable coef; variable err; variable summary; variable done
    variable progress; variable view; variable started
    try {
	set result [dict merge [::vorlen::fit::finish] $started]
	if {$stepError ne ""} {
	    throw {VORLEN FIT STEP} $stepError
	}
	set status [dict get $result status]
	ShowJudgement $result
	set failure [::vorlen::fit::failure $status]
	set number ::vorlen::num::show
	if {$status eq "singular"} {
	    set summary "The fit stopped: the matrix was singular (step answered -1).\nHold a coefficient (for example the slope) and fit again."
	    set progress "singular matrix"
	    ::vorlen::feedback::status "Fit failed: singular matrix; hold a coefficient"
	} elseif {$failure ne ""} {
	    set summary "The fit stopped: $failure."
	    set progress "chisq not a number"
	    ::vorlen::feedback::status "Fit failed: the chi-square is not a number"
	} else {
	    set own [expr {[dict get $result names] eq [names]}]
	    if {$own} {
		set i 0
		foreach a [dict get $result coefficients] e [dict get $result errors] {
		    set coef($i) [$number $a %.6g]
		    set err($i) [ErrorText $e]
		    incr i
		}
	    }
	    set summary [format "chisq %s   chisq/ndf %s (ndf %d)   %s after %d steps" \
		[$number [dict get $result chisq] %.6g] [$number [dict get $result chisqPerDof] %.4g] \
		[dict get $result ndf] $status [dict get $result steps]]
	    if {!$own} {
		append summary "\nThe rows show another model; the [dict get $result model] fit gave:\n" \
		    [join [::vorlen::fit::coefficientLines $result [UnitNames $result]] \n]
	    }
	    set progress [Outcome $result]
	    ShowSingleCurve
	    ::vorlen::feedback::status "Fit $status: chisq/ndf [$number [dict get $result chisqPerDof] %.4g][Poor $result {; }]"
	}
    } on error {msg} {
	Failed Fit $msg
    } finally {
	set done 1
	Announce <<FitResult>>
    }
}

# A fit that ended in an error, said in the panel and the status line.
proc ::vorlen::fitpanel::Failed {what msg} {
    variable progress "fit failed"
    variable summary "The fit failed: $msg"
    ::vorlen::feedback::status "$what failed: $msg"
}

# The one-peak curve and its residuals; a curve the view refuses (too
# few points, not a number) is said in the summary.
proc ::vorlen::fitpanel::ShowSingleCurve {} {
    variable view; variable summary
    if {[catch {::vorlen::specview::addCurve $view fit $::vorlen::fit::vfx $::vorlen::fit::vfy \
		    -residuals 1 -label fit} msg]} {
	catch {::vorlen::specview::addCurve $view fit $::vorlen::fit::vfx $::vorlen::fit::vfy -label fit}
	append summary "\n(no residuals: $msg)"
    }
}

# DrawSingle result --
#
#	A one-peak result's curve and residuals over the data of its region,
#	as its fit left them (for a result restored or put back by undo).

proc ::vorlen::fitpanel::DrawSingle {r} {
    lassign [regionData {*}[dict get $r region]] xs
    ::vorlen::fit::curve [dict get $r model] [dict get $r coefficients] $xs
    ShowSingleCurve
}

# setResult result --
#
#	Makes result the panel's result and shows it, as after its fit: a
#	multiplet's table and curves when it has its peaks, else its
#	coefficients (in the rows when they belong to the model shown), its
#	region, summary and curve on the data shown. A result that names
#	the source and axis it was made on is taken only on those (else the
#	panel has none). {} clears the result. Announces <<FitResult>>.
#
# Results:
#	The result taken.

proc ::vorlen::fitpanel::setResult {r} {
    variable result
    ShowResult $r
    Announce <<FitResult>>
    return $result
}

# Whether a result was made on the data and axis shown; one that does not
# say is taken as made there.
proc ::vorlen::fitpanel::OnShownAxis {r} {
    variable source
    if {[dict exists $r source] && [dict get $r source] ne $source} {
	return 0
    }
    if {[dict exists $r axis coefficients]} {
	return [SameAxis [dict get $r axis coefficients] [AxisCoefficients]]
    }
    return 1
}

proc ::vorlen::fitpanel::ShowResult {r} {
    variable view; variable summary; variable progress; variable model
    variable coef; variable err
    if {[llength $r] && ![OnShownAxis $r]} {
	set r {}
    }
    variable result $r
    catch {::vorlen::specview::clearCurves $view}
    ShowTable $r
    ShowJudgement {}
    if {![llength $r]} {
	set summary ""
	set progress ""
	return
    }
    # the line beside Fit, as the fit left it
    set progress [Outcome $r]
    if {[dict get $r model] eq "multiplet" && [dict exists $r peaks]} {
	set summary [MultipletSummary $r]
	catch {DrawMultiplet $r}
	return
    }
    if {[dict get $r model] ne "multiplet"} {
	set model [dict get $r model]
	catch buildRows
	if {[dict get $r names] eq [names]} {
	    set i 0
	    foreach a [dict get $r coefficients] e [dict get $r errors] {
		set coef($i) [::vorlen::num::show $a %.6g]
		set err($i) [expr {$e eq "nan" ? "" : [ErrorText $e]}]
		incr i
	    }
	}
    }
    if {[dict exists $r region] && [llength [dict get $r region]] == 2} {
	setRegion {*}[dict get $r region]
    }
    set summary [join [::vorlen::fit::coefficientLines $r [UnitNames $r]] \n]
    ShowJudgement $r
    if {[dict get $r model] ne "multiplet" && [dict exists $r region]} {
	if {[catch {DrawSingle $r} msg]} {
	    append summary "\n(curve not drawn: $msg)"
	}
    }
}

# ---- multiplets -----------------------------------------------------

# Marks the peaks vorlen::findpeaks finds in the region (everywhere when
# no region is set).
proc ::vorlen::fitpanel::findPeaks {} {
    variable view; variable shown; variable region
    if {[[lindex $shown 0] length] == 0} {
	return -code error -errorcode {VORLEN MISSING SPECTRUM} "no data to search"
    }
    set opts [SearchOptions]
    if {[llength $region]} {
	lappend opts -region $region
    }
    set found [::vorlen::findpeaks $shown {*}$opts]
    # Outside the region the marked peaks stay as they were.
    set keep {}
    foreach p [::vorlen::specview::markers $view get peaks] {
	if {[llength $region] && ($p < [lindex $region 0] || $p > [lindex $region 1])} {
	    lappend keep $p
	}
    }
    ::vorlen::specview::markers $view set peaks [concat $keep $found]
    return $found
}

proc ::vorlen::fitpanel::FindPeaksButton {} {
    if {[catch findPeaks found]} {
	::vorlen::feedback::status "Find peaks: $found"
    } elseif {![llength $found]} {
	::vorlen::feedback::status "Find peaks: no peak found; lower the threshold or give the FWHM"
    } else {
	::vorlen::feedback::status "Find peaks: [llength $found] found"
    }
}

# The fitpeaks options from the panel: the region, its marked peaks (none
# lets fitpeaks search), the background regions, the settings, and the
# width and threshold of the search (SearchOptions). Weights "auto" pass
# no -weights: the data say which.
proc ::vorlen::fitpanel::MultipletOptions {} {
    variable view; variable bgdegree; variable shape; variable width; variable weights
    lassign [Region] lo hi
    set d [::vorlen::num::count $bgdegree -1 6 "the background degree"]
    foreach {name value allowed} [list shape $shape {gaussian hypermet} width $width {free shared} \
				      weights $weights {auto poisson data}] {
	if {$value ni $allowed} {
	    return -code error -errorcode {VORLEN USAGE} "the $name must be [join $allowed { or }], not \"$value\""
	}
    }
    set peaks {}
    foreach p [::vorlen::specview::markers $view get peaks] {
	if {$p >= $lo && $p <= $hi} {
	    lappend peaks $p
	}
    }
    set opts [list -region [list $lo $hi] -background $d -shape $shape -width $width]
    if {$weights ne "auto"} {
	lappend opts -weights $weights
    }
    if {[llength $peaks]} {
	lappend opts -peaks $peaks
    }
    set bg [::vorlen::specview::markers $view get background]
    if {[llength $bg]} {
	lappend opts -bgregions $bg
    }
    return [concat $opts [SearchOptions]]
}

# SearchOptions --
#
#	The width and threshold the page's fields give the search and the
#	starts: -fwhm from the FWHM field (in the x shown), else -fwhmcal
#	from the Calibrate tab's width calibration when it holds for the 1D
#	spectrum's x, else none (the spectrum's width is measured);
#	-threshold from its field, none when blank.

proc ::vorlen::fitpanel::SearchOptions {} {
    variable fwhmEntry; variable thresholdEntry; variable source; variable specTitle
    set opts {}
    if {[string trim $fwhmEntry] ne ""} {
	set f [::vorlen::num::decimal $fwhmEntry]
	if {!($f > 0)} {
	    return -code error -errorcode {VORLEN NUMBER RANGE} "the FWHM must be a positive number, not \"$fwhmEntry\""
	}
	lappend opts -fwhm $f
    } elseif {$source eq "spectrum"} {
	set cal [::vorlen::calpanel::widthFor [expr {$specTitle eq "channel" ? "channel" : "energy"}]]
	if {[llength $cal]} {
	    lappend opts -fwhmcal $cal
	}
    }
    if {[string trim $thresholdEntry] ne ""} {
	set t [::vorlen::num::decimal $thresholdEntry]
	if {!($t > 0)} {
	    return -code error -errorcode {VORLEN NUMBER RANGE} "the threshold must be a positive number of standard deviations, not \"$thresholdEntry\""
	}
	lappend opts -threshold $t
    }
    return $opts
}

# fitMultiplet --
#
#	Fits the marked multiplet with vorlen::fitpeaks. Every way it can
#	fail ends in the status line and the summary, never in a dialog; a
#	region where the search finds no peak says what the user can do.
#	The result keeps the weights the fit used.
#
# Results:
#	The fit's status, or "error".

proc ::vorlen::fitpanel::fitMultiplet {} {
    variable result; variable done; variable progress; variable summary; variable view
    variable shown
    set done 0
    set status error
    set before [list $progress $summary]
    try {
	if {[dict get $::vorlen::fit::run status] eq "running"} {
	    throw {VORLEN BUSY} "a fit is running: let it end first"
	}
	set opts [MultipletOptions]
	set progress "fitting..."
	update idletasks
	# a long fit shows progress and can be cancelled; the fit shown
	# stays until the new one is there
	set k [expr {[dict exists $opts -peaks] ? [llength [dict get $opts -peaks]] : 0}]
	set r [::vorlen::progress::run "Fitting [expr {$k ? $k : {the}}] peak[expr {$k == 1 ? {} : {s}}]" {
	    ::vorlen::fitpeaks $shown {*}$opts -progress ::vorlen::progress::step
	}]
	::vorlen::specview::clearCurves $view
	set status [dict get $r status]
	set result [dict merge $r [Provenance] [dict create model multiplet options $opts]]
	set summary [MultipletSummary $result]
	set progress [Outcome $result]
	ShowTable $result
	if {[catch {DrawMultiplet $result} msg]} {
	    append summary "\n(curves not drawn: $msg)"
	}
	::vorlen::feedback::status "Multiplet fit $status: [dict get $r message][Poor $result {; }]"
    } trap {VORLEN CANCELLED} {} {
	set status cancelled
	lassign $before progress summary
	::vorlen::feedback::status "Multiplet fit cancelled: the fit shown is as it was"
    } trap {VORLEN FITPEAKS NOPEAK} {} {
	ShowTable {}
	::vorlen::specview::clearCurves $view
	set progress "no peak found"
	set summary "No peak found in the region: mark peaks with Ctrl+click or p, or lower the threshold"
	::vorlen::feedback::status $summary
    } on error {msg} {
	ShowTable {}
	::vorlen::specview::clearCurves $view
	Failed "Multiplet fit" $msg
    } finally {
	set done 1
	Announce <<FitResult>>
    }
    return $status
}

# Poor result ?lead? --
#	The warning of a result whose quality is poor, after lead ("" for
#	any other result).

proc ::vorlen::fitpanel::Poor {r {lead ""}} {
    if {[dict exists $r quality] && [dict get $r quality] eq "poor"
	    && [dict exists $r warning] && [dict get $r warning] ne ""} {
	return "${lead}poor fit: [dict get $r warning]"
    }
    return ""
}

# The line beside Fit: how the fit ended and, for a poor one, its
# warning.
proc ::vorlen::fitpanel::Outcome {r} {
    set text ""
    if {[dict exists $r steps] && [dict get $r steps] > 0} {
	set text "[dict get $r status] after [dict get $r steps] steps"
    }
    return "$text[Poor $r [expr {$text eq "" ? "" : ", "}]]"
}

proc ::vorlen::fitpanel::MultipletSummary {r} {
    set n ::vorlen::num::show
    set ndf [dict get $r ndf]
    set chisq [dict get $r chisq]
    set per nan
    if {[::vorlen::num::isFinite $chisq] && $ndf > 0} {
	set per [$n [expr {$chisq / double($ndf)}] %.4g]
    }
    set k [llength [dict get $r peaks]]
    set text [format "chisq %s   chisq/ndf %s (ndf %d)   %d peak%s, %s weights" [$n $chisq %.6g] \
		  $per $ndf $k [expr {$k == 1 ? "" : "s"}] [dict get $r weights]]
    if {[dict exists $r pvalue] && [::vorlen::num::isFinite [dict get $r pvalue]]} {
	append text [format ", p-value %s" [$n [dict get $r pvalue] %.3g]]
    }
    if {[dict exists $r fwhm] && [dict exists $r fwhmsource]} {
	# the width the starts took, not the peaks' own (those are in the table)
	append text [format "\nstarted from FWHM %s (%s)" [$n [dict get $r fwhm] %.4g] [dict get $r fwhmsource]]
    }
    if {[dict get $r status] ne "converged"} {
	set text "[dict get $r status]: [dict get $r message]\n$text"
    }
    set poor [Poor $r]
    if {$poor ne ""} {
	append text "\n[string toupper $poor 0 0]"
    }
    return $text
}

# ShowTable ?r? --
#
#	The table from the result r (the one it lists when not given): a
#	multiplet's peaks, then the integrals of the data shown, each line
#	with the nuclide identified at it.

proc ::vorlen::fitpanel::ShowTable {args} {
    variable tableResult
    FillTable [expr {[llength $args] ? [lindex $args 0] : $tableResult}]
}

# FillTable r --
#	The table's lines: r's peaks (a poor fit's warning in their note),
#	the integrals, and the nuclide column.

proc ::vorlen::fitpanel::FillTable {r} {
    variable table; variable integrals
    variable tableResult $r
    ClearTable
    if {$table eq "" || ![winfo exists $table]} {
	return
    }
    set hypermet [expr {[dict exists $r options -shape] && [dict get $r options -shape] eq "hypermet"}]
    TailColumns $hypermet
    # a line: #, position, area, FWHM (tail, step), nuclide, note
    set rows {}
    if {[dict exists $r peaks]} {
	set note [Poor $r]
	set keys {position area fwhm}
	if {$hypermet} {
	    lappend keys tail step
	}
	set k 0
	foreach p [dict get $r peaks] {
	    set row [list [incr k]]
	    foreach q $keys {
		if {[dict exists $p $q]} {
		    lappend row [::vorlen::num::plusMinus [dict get $p $q] [dict get $p d$q]]
		} else {
		    lappend row ""
		}
	    }
	    lappend rows [concat $row [list "" $note]]
	}
    }
    set k 0
    foreach i $integrals {
	set row [IntegralRow [incr k] $i]
	if {$hypermet} {
	    set row [linsert $row 4 "" ""]
	}
	lappend rows $row
    }
    set at [expr {$hypermet ? 6 : 4}]
    foreach row $rows nuclide [Nuclides $r] {
	lset row $at $nuclide
	$table insert end $row
    }
}

# The tail and step columns, after FWHM, there only for hypermet peaks.
proc ::vorlen::fitpanel::TailColumns {shown} {
    variable table
    if {$shown && [$table columncount] == 6} {
	$table insertcolumns 4 0 tail right 0 step right
    } elseif {!$shown && [$table columncount] > 6} {
	$table deletecolumns 4 5
    }
}

proc ::vorlen::fitpanel::ClearTable {} {
    variable table
    if {$table ne "" && [winfo exists $table]} {
	$table delete 0 end
    }
}

# The table line of integral k: centroid, net area and FWHM, the gross
# and the background under it in the note.
proc ::vorlen::fitpanel::IntegralRow {k i} {
    set n ::vorlen::num::show
    set position ""
    if {[dict get $i centroid] ne ""} {
	set position [::vorlen::num::plusMinus [dict get $i centroid] [dict get $i dcentroid]]
    }
    set fwhm [expr {[dict get $i fwhm] eq "" ? "" : [$n [dict get $i fwhm] %.4g]}]
    set note [format "gross %s, background %s" [$n [dict get $i gross] %.6g] \
		  [::vorlen::num::plusMinus [dict get $i background] [dict get $i dbackground]]]
    return [list "\u222b$k" $position [::vorlen::num::plusMinus [dict get $i net] [dict get $i dnet]] $fwhm "" $note]
}

# Nuclides r --
#
#	The nuclide column, one word a line of the table (r's peaks, then
#	the integrals): the best candidate of vorlen::identify that has a
#	line at it, when the x shown are energies; empty in channels.

proc ::vorlen::fitpanel::Nuclides {r} {
    variable integrals
    set lines {}
    if {[dict exists $r peaks]} {
	foreach p [dict get $r peaks] {
	    lappend lines [list [dict get $p position] [dict get $p dposition] \
			       [dict get $p area] [dict get $p darea]]
	}
    }
    foreach i $integrals {
	lappend lines [list [dict get $i centroid] [dict get $i dcentroid] \
			   [dict get $i net] [dict get $i dnet]]
    }
    set out [lrepeat [llength $lines] ""]
    set keV [KeVPerX]
    if {$keV eq "" || ![llength $lines]} {
	return $out
    }
    # what can be identified: a finite energy and a positive area
    set peaks {}
    set rows {}
    set k 0
    foreach line $lines {
	lassign $line e de a da
	if {[::vorlen::num::isFinite $e] && [::vorlen::num::isFinite $de]
		&& [::vorlen::num::isFinite $a] && [::vorlen::num::isFinite $da] && $a > 0 && $da > 0} {
	    lappend peaks [list [expr {$e * $keV}] [expr {abs($de) * $keV}] $a $da]
	    lappend rows $k
	}
	incr k
    }
    if {![llength $peaks] || [catch {::vorlen::identify $peaks} candidates]} {
	return $out
    }
    foreach c $candidates {
	foreach m [dict get $c matches] {
	    set row [lindex $rows [dict get $m peak]]
	    if {[lindex $out $row] eq ""} {
		lset out $row [dict get $c nuclide]
	    }
	}
    }
    return $out
}

# The keV in one unit of the x shown, "" when the x are no energies.
proc ::vorlen::fitpanel::KeVPerX {} {
    variable xunit
    return [::vorlen::calibration::keVPer $xunit]
}

# The peaks of the last multiplet fit as tab-separated text, a header
# line first, values and errors in columns of their own.
proc ::vorlen::fitpanel::tableText {} {
    variable result
    if {![dict exists $result peaks]} {
	return -code error -errorcode {VORLEN MISSING FIT} "no multiplet fit to copy yet"
    }
    variable xunit
    set lines [list [join [list peak "position ($xunit)" "position error" area "area error" \
			       "FWHM ($xunit)" "FWHM error"] \t]]
    set k 0
    foreach p [dict get $result peaks] {
	set row [list [incr k]]
	foreach q {position area fwhm} {
	    lappend row [::vorlen::num::show [dict get $p $q] %.10g] \
		[::vorlen::num::show [dict get $p d$q] %.4g]
	}
	lappend lines [join $row \t]
    }
    return [join $lines \n]
}

proc ::vorlen::fitpanel::copyTable {} {
    if {[catch tableText text]} {
	::vorlen::feedback::status "Copy: $text"
	return
    }
    clipboard clear
    clipboard append $text
    ::vorlen::feedback::status "Copied [expr {[llength [split $text \n]] - 1}] peaks as tab-separated text"
}

# DrawMultiplet r --
#
#	The fitted sum with its residuals, the background and each peak on
#	the background, evaluated by the peaks model of the result's own
#	layout (PeakFit evaluate) on a fine grid over the region.

proc ::vorlen::fitpanel::DrawMultiplet {r} {
    variable view; variable curveDensity; variable curveMax; variable colours
    set coeffs [dict get $r coefficients]
    foreach a $coeffs {
	if {![::vorlen::num::isFinite $a]} {
	    throw {VORLEN NUMBER NOTFINITE} "the coefficients are not finite"
	}
    }
    set o [dict get $r options]
    set d [dict get $o -background]
    set layout [list -background $d -shape [dict get $o -shape] -width [dict get $o -width]]
    set ns ::vorlen::fitpanel
    foreach v {px psum pbg pk} {
	::vorlen::vec::ensure ${ns}::$v
    }
    lassign [dict get $r region] lo hi
    set n [expr {min($curveMax, max(3, int(($hi - $lo) * $curveDensity / [Spacing]) + 1))}]
    ${ns}::px seq $lo $hi [expr {($hi - $lo) / double($n - 1)}]
    PeakFit evaluate $coeffs ${ns}::px ${ns}::psum {*}$layout
    if {$d >= 0} {
	PeakFit evaluate $coeffs ${ns}::px ${ns}::pbg {*}$layout -component 0
    } else {
	${ns}::pbg expr "${ns}::px * 0"
    }
    set k 0
    foreach p [dict get $r peaks] {
	incr k
	PeakFit evaluate $coeffs ${ns}::px ${ns}::pk {*}$layout -component $k
	${ns}::pk expr "${ns}::pk + ${ns}::pbg"
	::vorlen::specview::addCurve $view peak$k ${ns}::px ${ns}::pk -width 1 \
	    -color [dict get $colours peak] -label [expr {$k == 1 ? "peaks" : ""}]
    }
    if {$d >= 0} {
	::vorlen::specview::addCurve $view background ${ns}::px ${ns}::pbg -width 1 \
	    -dashes {4 2} -color [dict get $colours background] -label background
    }
    ::vorlen::specview::addCurve $view fit ${ns}::px ${ns}::psum -residuals 1 \
	-color [dict get $colours sum] -label fit
    if {[dict get $r weights] eq "poisson"} {
	PoissonResiduals [dict get $r region] $coeffs $layout
    }
}

# Residuals (y - fit)/sigma with the sigma of Poisson weights, the root of
# the fitted model (floored as the fit floors it, so an empty channel
# does not blow up), at the data channels of the region.
proc ::vorlen::fitpanel::PoissonResiduals {region coeffs layout} {
    variable shown; variable view
    lassign $shown dx dy
    lassign $region lo hi
    set idx [$dx search $lo $hi]
    if {[llength $idx] < 1} {
	return
    }
    set ns ::vorlen::fitpanel
    foreach v {rx rm rr} {
	::vorlen::vec::ensure ${ns}::$v
    }
    ${ns}::rx set [$dx range [lindex $idx 0] [lindex $idx end]]
    ${ns}::rr set [$dy range [lindex $idx 0] [lindex $idx end]]
    PeakFit evaluate $coeffs ${ns}::rx ${ns}::rm {*}$layout
    ${ns}::rr expr "(${ns}::rr - ${ns}::rm) / sqrt((${ns}::rm + abs(${ns}::rm)) / 2 + 0.001)"
    ::vorlen::specview::residuals $view ${ns}::rx ${ns}::rr
}

# ---- integrals and lines ---------------------------------------------

# integrate --
#
#	The fit region's integral by vorlen::integrate, less the straight
#	line through the background regions marked (none without), added
#	as a line of the table; the line is drawn over the region.
#
# Results:
#	The integral's dict.

proc ::vorlen::fitpanel::integrate {} {
    variable shown; variable view; variable integrals; variable integralMax
    variable colours; variable xunit
    if {[[lindex $shown 0] length] == 0} {
	return -code error -errorcode {VORLEN MISSING SPECTRUM} "no data to integrate: open a spectrum first"
    }
    set region [Region]
    set bg [::vorlen::specview::markers $view get background]
    set r [::vorlen::integrate $shown -region $region -background $bg]
    dict set r range $region
    dict set r bgregions $bg
    lappend integrals $r
    if {[llength $integrals] > $integralMax} {
	set integrals [lrange $integrals end-[expr {$integralMax - 1}] end]
    }
    ShowTable
    if {[llength $bg]} {
	lassign [dict get $r bgline] a b
	lassign $region lo hi
	set ns ::vorlen::fitpanel
	foreach v {ix iy} {
	    ::vorlen::vec::ensure ${ns}::$v
	}
	::vorlen::vec::assign ${ns}::ix $region
	::vorlen::vec::assign ${ns}::iy [list [expr {$a + $b * $lo}] [expr {$a + $b * $hi}]]
	::vorlen::specview::addCurve $view integral ${ns}::ix ${ns}::iy -width 1 -dashes {2 2} \
	    -color [dict get $colours background] -label ""
    }
    set n ::vorlen::num::show
    set text "Integral [llength $integrals]: net [::vorlen::num::plusMinus [dict get $r net] [dict get $r dnet]]"
    if {[dict get $r centroid] ne ""} {
	append text " at [$n [dict get $r centroid] %.6g] $xunit, FWHM [$n [dict get $r fwhm] %.4g]"
    }
    ::vorlen::feedback::status "$text (gross [$n [dict get $r gross] %.6g])"
    return $r
}

# integrals --
#	The integrals the table shows, oldest first: vorlen::integrate's
#	dicts with range (the region) and bgregions.

proc ::vorlen::fitpanel::integrals {} {
    variable integrals
    return $integrals
}

# tableLines --
#
#	The table's lines as dicts: kind (peak or integral), position,
#	dposition, area, darea, nuclide and, when the x shown are energies,
#	energy and denergy in keV (what the Activity page takes).

proc ::vorlen::fitpanel::tableLines {} {
    variable tableResult; variable integrals
    set lines {}
    if {[dict exists $tableResult peaks]} {
	foreach p [dict get $tableResult peaks] {
	    lappend lines [dict create kind peak position [dict get $p position] \
			       dposition [dict get $p dposition] area [dict get $p area] \
			       darea [dict get $p darea]]
	}
    }
    foreach i $integrals {
	lappend lines [dict create kind integral position [dict get $i centroid] \
			   dposition [dict get $i dcentroid] area [dict get $i net] darea [dict get $i dnet]]
    }
    set keV [KeVPerX]
    set out {}
    foreach line $lines nuclide [Nuclides $tableResult] {
	dict set line nuclide $nuclide
	if {$keV ne "" && [::vorlen::num::isFinite [dict get $line position]]} {
	    dict set line energy [expr {[dict get $line position] * $keV}]
	    dict set line denergy [expr {abs([dict get $line dposition]) * $keV}]
	}
	lappend out $line
    }
    return $out
}

# markLines nuclide --
#
#	Marks the lines of nuclide (none: no marks) on the view, labelled
#	with their energies: at their energies when the x shown are
#	energies, at the channels the Calibrate tab's energy calibration
#	puts them at when the 1D spectrum is shown in channels. Lines below
#	linesMin of one decay are left out.
#
# Results:
#	The marks, {x label} each.

proc ::vorlen::fitpanel::markLines {nuclide} {
    variable view; variable linesOf
    if {$nuclide in {"" none}} {
	set linesOf none
	::vorlen::specview::lineMarks $view {}
	::vorlen::feedback::status "Lines: none marked"
	return {}
    }
    set name [::vorlen::nuclides::name $nuclide]
    set marks [LineMarks $name]
    set linesOf $name
    ::vorlen::specview::lineMarks $view $marks
    ::vorlen::feedback::status "Lines of $name: [llength $marks] marked"
    return $marks
}

proc ::vorlen::fitpanel::LineMarks {name} {
    variable linesMin; variable source; variable specTitle
    set keV [KeVPerX]
    set cal {}
    if {$keV eq ""} {
	if {$source eq "spectrum" && $specTitle eq "channel"} {
	    set cal [::vorlen::calpanel::calibration energy]
	}
	if {![llength $cal]} {
	    return -code error -errorcode {VORLEN MISSING CALIBRATION} "the lines of $name are energies: calibrate the spectrum in the Calibrate tab first"
	}
    }
    set marks {}
    foreach line [::vorlen::lines $name] {
	set p [dict get $line probability]
	if {$p ne "" && $p < $linesMin} {
	    continue
	}
	set e [dict get $line energy]
	if {$keV ne ""} {
	    set x [expr {$e / $keV}]
	} elseif {[catch {lindex [::vorlen::channel $cal $e] 0} x]} {
	    continue
	}
	lappend marks [list $x [format %.1f $e]]
    }
    return $marks
}

# The chosen nuclide's lines again, in the x now shown; marks that
# cannot be placed go.
proc ::vorlen::fitpanel::RemarkLines {} {
    variable linesOf; variable view
    if {$linesOf in {"" none} || $view eq ""} {
	return
    }
    if {[catch {LineMarks $linesOf} marks]} {
	set marks {}
    }
    ::vorlen::specview::lineMarks $view $marks
}

# spectrumInfo --
#	The dict the 1D spectrum's file gave (title, start, livetime,
#	realtime, calibration, ...), {} before one is read.

proc ::vorlen::fitpanel::spectrumInfo {} {
    variable specInfo
    return $specInfo
}

# ShowJudgement r --
#	The one-peak page's line of what a result says of itself: its
#	message, the weights, its quality with the p-value and, for a poor
#	fit, its warning ({} clears it).

proc ::vorlen::fitpanel::ShowJudgement {r} {
    variable judgement
    set parts {}
    if {[dict exists $r message] && [dict get $r message] ne ""} {
	lappend parts [dict get $r message]
    }
    if {[dict exists $r weights] && [dict get $r weights] ne ""} {
	lappend parts "[dict get $r weights] weights"
    }
    if {[dict exists $r quality] && [dict get $r quality] ne ""} {
	set q "quality [dict get $r quality]"
	if {[dict exists $r pvalue] && [::vorlen::num::isFinite [dict get $r pvalue]]} {
	    append q " (p-value [::vorlen::num::show [dict get $r pvalue] %.3g])"
	}
	if {[Poor $r] ne ""} {
	    append q ": [dict get $r warning]"
	}
	lappend parts $q
    }
    set judgement [join $parts "; "]
}

# The channel spacing of the shown data.
proc ::vorlen::fitpanel::Spacing {} {
    variable shown
    set dx [lindex $shown 0]
    set n [$dx length]
    if {$n < 2} {
	return 1.0
    }
    set s [expr {abs([$dx index end] - [$dx index 0]) / ($n - 1.0)}]
    return [expr {$s > 0 ? $s : 1.0}]
}

# ---- saving ---------------------------------------------------------

# The provenance lines of a result, for those it has.
proc ::vorlen::fitpanel::ProvenanceLines {r} {
    set lines {}
    foreach key {calibration data region bgregions weights date} {
	if {$key eq "calibration" && [dict exists $r axis coefficients]} {
	    set value [CalibrationText [dict get $r axis]]
	} elseif {![dict exists $r $key] || ![llength [dict get $r $key]]} {
	    continue
	} else {
	    set value [dict get $r $key]
	}
	switch -- $key {
	    region { set value [join $value { - }] }
	    bgregions { set value [join [lmap p $value {join $p { - }}] {, }] }
	}
	lappend lines [format "%-12s %s" $key $value]
    }
    return $lines
}

# The x of an axis (a dict coefficients unit) in words, every digit kept.
proc ::vorlen::fitpanel::CalibrationText {axis} {
    set c [dict get $axis coefficients]
    set unit [expr {[dict exists $axis unit] ? [dict get $axis unit] : ""}]
    if {![llength $c]} {
	return "none: x as the data give them ([expr {$unit eq "" ? "channel" : $unit}])"
    }
    set terms {}
    set k 0
    foreach v $c {
	set power [lindex {"" ·ch ·ch²} $k]
	if {$power eq "" && $k > 0} {
	    set power ·ch^$k
	}
	lappend terms [format %.12g $v]$power
	incr k
    }
    return "x ($unit) = [string map {"+ -" "- "} [join $terms { + }]] from the channel ch"
}

# The saved text of a multiplet result.
proc ::vorlen::fitpanel::MultipletReport {r} {
    set o [dict get $r options]
    set n ::vorlen::num::show
    set lines [list [format "model multiplet: %d %s peaks, %s width, background degree %d" \
	[llength [dict get $r peaks]] [dict get $o -shape] [dict get $o -width] [dict get $o -background]]]
    lappend lines "status [dict get $r status]: [dict get $r message]"
    lappend lines [tableText]
    if {[dict get $o -shape] eq "hypermet"} {
	set k 0
	foreach p [dict get $r peaks] {
	    lappend lines [format "peak %d tail %s \u00b1 %s step %s \u00b1 %s" [incr k] \
		[$n [dict get $p tail] %.6g] [$n [dict get $p dtail] %.3g] \
		[$n [dict get $p step] %.6g] [$n [dict get $p dstep] %.3g]]
	}
    }
    set i 0
    foreach a [dict get $r background coefficients] e [dict get $r background errors] {
	lappend lines [format "background x^%d %14s \u00b1 %s" $i [$n $a %.6g] [$n $e %.4g]]
	incr i
    }
    lappend lines [format "chisq        %14s   (ndf %d, %d steps)" [$n [dict get $r chisq] %.6g] \
		       [dict get $r ndf] [dict get $r steps]]
    if {[dict exists $r quality]} {
	set line "quality      [dict get $r quality]"
	if {[dict exists $r pvalue] && [::vorlen::num::isFinite [dict get $r pvalue]]} {
	    append line " (p-value [$n [dict get $r pvalue] %.3g])"
	}
	lappend lines $line
    }
    if {[Poor $r] ne ""} {
	lappend lines "warning      [dict get $r warning]"
    }
    return [join $lines \n]
}

# A one-peak result's coefficient names, with the unit of the x fitted.
proc ::vorlen::fitpanel::UnitNames {r} {
    variable xunit
    return [::vorlen::fit::unitNames [dict get $r names] $xunit]
}

proc ::vorlen::fitpanel::saveResults {file} {
    variable result
    if {![llength $result]} {
	return -code error -errorcode {VORLEN MISSING FIT} "no fit result to save yet"
    }
    if {[dict exists $result peaks]} {
	set text [MultipletReport $result]
    } else {
	set text [::vorlen::fit::report $result [UnitNames $result]]
    }
    set more [ProvenanceLines $result]
    if {[llength $more]} {
	append text \n [join $more \n]
    }
    # the errors' sign is not ASCII
    ::vorlen::files::saveText $file $text\n
}
