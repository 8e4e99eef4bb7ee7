# workspace.tcl --
#
#	The window's work kept as a session: the providers of the session's
#	parts (data files, calibration, the Calibrate tab, the open spectra,
#	gates and the gate list, the spectrum views, the fit, the map's view
#	and the layout), File ▸
#	Open/Save session, and the session named on the command line.
#	Providers read and set each view through its API; the layout alone
#	reads the window's widgets: its size, the sash, the panels shown and
#	the page of every notebook in it.

namespace eval ::vorlen::workspace {
    # the session file last opened or saved, "" before
    variable file ""
    # what a restore left out, for the status line
    variable notes {}
    # A multiplet's peak quantities kept in a session: the Gaussian's,
    # then a hypermet's tail and step.
    variable peakKeys {position dposition area darea fwhm dfwhm sigma dsigma height dheight
	tail dtail step dstep}
}

# register --
#
#	Registers the window's providers; called once the window is built.

proc ::vorlen::workspace::register {} {
    set ns ::vorlen::workspace
    ::vorlen::session::provide files -collect ${ns}::CollectFiles -restore ${ns}::RestoreFiles
    ::vorlen::session::provide calibration -collect ${ns}::CollectCalibration \
	-restore ${ns}::RestoreCalibration -validate ${ns}::ValidateCalibration
    # the open spectra, the one shown in its calibration, before the view
    # restores its markers
    ::vorlen::session::provide spectra -collect ::vorlen::spectrumlist::state \
	-restore ::vorlen::spectrumlist::state -validate ::vorlen::spectrumlist::check
    # after the files and the spectra (a spectrum shown anew empties the
    # tab's peaks), so the 1D spectrum read is shown in its calibration
    ::vorlen::session::provide calpanel -collect ${ns}::CollectCalpanel \
	-restore ${ns}::RestoreCalpanel -validate ${ns}::ValidateCalpanel
    ::vorlen::session::provide gates -collect ${ns}::collectGates \
	-restore ${ns}::RestoreGates -validate ${ns}::ValidateGates
    ::vorlen::session::provide gatelist -collect ::vorlen::gateview::listState \
	-restore ::vorlen::gateview::listState -validate ::vorlen::gateview::checkList
    ::vorlen::session::provide map -collect ${ns}::CollectMap -restore ${ns}::RestoreMap \
	-validate ${ns}::ValidateMap
    # after the gates, whose spectra the views show
    foreach name [dict keys [views]] {
	::vorlen::session::provide $name -collect [list ${ns}::CollectView $name] \
	    -restore [list ${ns}::RestoreView $name]
    }
    ::vorlen::session::provide fits -collect ${ns}::CollectFits -restore ${ns}::RestoreFits \
	-validate ${ns}::ValidateFits
    # after the Calibrate tab, whose efficiency its result came from
    ::vorlen::session::provide activity -collect ${ns}::CollectActivity \
	-restore ${ns}::RestoreActivity -validate ${ns}::ValidateActivity -default {}
    ::vorlen::session::provide layout -collect ${ns}::CollectLayout -restore ${ns}::RestoreLayout
}

# ---- data files ----------------------------------------------------

proc ::vorlen::workspace::CollectFiles {} {
    set d [dict create]
    if {[::vorlen::map::fileName] ne ""} {
	dict set d matrix [::vorlen::map::fileName]
    }
    if {[::vorlen::fitpanel::spectrumFile] ne ""} {
	dict set d spectrum [::vorlen::fitpanel::spectrumFile]
    }
    return $d
}

# A file gone since is skipped (reading the session warned of it); the
# calibration restored after the files replaces any the files offer.
proc ::vorlen::workspace::RestoreFiles {d} {
    ::vorlen::app::offerCalibrations 0
    try {
	dict for {role path} $d {
	    if {![file isfile $path]} {
		continue
	    }
	    switch -- $role {
		matrix { ::vorlen::app::load2D $path }
		spectrum { ::vorlen::app::load1D $path }
	    }
	}
    } finally {
	::vorlen::app::offerCalibrations 1
    }
}

# ---- calibration ---------------------------------------------------

proc ::vorlen::workspace::CollectCalibration {} {
    set d [dict create]
    lassign [::vorlen::calib::scale] xlow ylow xinc yinc
    foreach axis {x y} {
	dict set d $axis [dict create coefficients [list [set ${axis}low] [set ${axis}inc]] \
			      unit [set ::vorlen::calib::${axis}unit]]
    }
    return $d
}

# The map's axes are straight lines: two terms each, a slope that is not 0.
proc ::vorlen::workspace::ValidateCalibration {d} {
    foreach axis [dict keys $d] {
	if {$axis ni {x y}} {
	    return -code error -errorcode {VORLEN SESSION FIELD} "calibration: no axis \"$axis\" (the map has x and y)"
	}
	set c [dict get $d $axis coefficients]
	if {[llength $c] != 2 || [lindex $c 1] == 0} {
	    return -code error -errorcode {VORLEN SESSION FIELD} "calibration of $axis: a straight line with a slope that is not 0, not \"$c\""
	}
    }
    return $d
}

proc ::vorlen::workspace::RestoreCalibration {d} {
    set c [CollectCalibration]
    dict for {axis part} $d {
	dict set c $axis coefficients [dict get $part coefficients]
	if {[dict exists $part unit]} {
	    dict set c $axis unit [dict get $part unit]
	}
    }
    lassign [dict get $c x coefficients] xl xi
    lassign [dict get $c y coefficients] yl yi
    set unit [dict get $c x unit]
    ::vorlen::app::setCalibration $xl $xi $yl $yi [expr {$unit eq "" ? "keV" : $unit}]
}

# ---- the Calibrate tab ---------------------------------------------

# The tab's state as the session keeps it: a calibration it lacks is
# left out, and so are settings its entries hold in no usable form.
proc ::vorlen::workspace::CollectCalpanel {} {
    set d [::vorlen::calpanel::state]
    foreach key {energy efficiency width applied} {
	if {![llength [dict get $d $key]]} {
	    dict unset d $key
	}
    }
    if {![regexp {^[1-5]$} [dict get $d effdegree]]} {
	dict unset d effdegree
    }
    if {![regexp {^[^[:cntrl:]]{1,64}$} [dict get $d unit]]} {
	dict unset d unit
    }
    dict for {key value} [dict get $d source] {
	if {![regexp {^[^[:cntrl:]]{0,64}$} $value] || ($key eq "nuclide" && ![regexp {^\S{1,32}$} $value])} {
	    dict unset d source $key
	}
    }
    return $d
}

# A part without a calibration or peaks has none; the tab checks the
# rest (a calibration its tables could not use) before anything changes.
proc ::vorlen::workspace::ValidateCalpanel {d} {
    foreach key {energy efficiency width applied} {
	if {![dict exists $d $key]} {
	    dict set d $key {}
	}
    }
    if {![dict exists $d peaks]} {
	dict set d peaks {}
    }
    # an efficiency kept without its kind is one of unknown making
    if {![dict exists $d effkind]} {
	dict set d effkind given
    }
    if {![dict exists $d effpoints]} {
	dict set d effpoints {}
    }
    if {[catch {::vorlen::calpanel::check $d} msg]} {
	return -code error -errorcode {VORLEN SESSION FIELD} "Calibrate tab: $msg"
    }
    return $d
}

proc ::vorlen::workspace::RestoreCalpanel {d} {
    ::vorlen::calpanel::state $d
}

# ---- the Activity page ---------------------------------------------

# The page's work as the session keeps it: what is not had is left out
# (a number "", a word that is empty).
proc ::vorlen::workspace::CollectActivity {} {
    set d [::vorlen::activitypage::state]
    if {![llength [dict get $d result]]} {
	dict unset d result
    } else {
	set nuclides {}
	foreach n [dict get $d result nuclides] {
	    set n [dict filter $n script {k v} {expr {$v ne "" || $k in {message lines}}}]
	    dict set n lines [lmap l [dict get $n lines] {
		dict filter $l script {k v} {expr {$v ne "" || $k eq "note"}}
	    }]
	    lappend nuclides $n
	}
	dict set d result nuclides $nuclides
    }
    return $d
}

# A part without a result or fields has none: the page is emptied.
proc ::vorlen::workspace::ValidateActivity {d} {
    set d [dict merge {nuclides {} result {}} $d]
    if {[catch {::vorlen::activitypage::check $d} msg]} {
	return -code error -errorcode {VORLEN SESSION FIELD} "Activity page: $msg"
    }
    return $d
}

proc ::vorlen::workspace::RestoreActivity {d} {
    ::vorlen::activitypage::state [dict merge {nuclides {} result {}} $d]
}

# ---- gates ---------------------------------------------------------

# collectGates --
#	The gates as the session keeps them: polygons, cuts and the gate
#	shown (current).

proc ::vorlen::workspace::collectGates {} {
    set polygons [dict create]
    set cuts [dict create]
    foreach name [::vorlen::gate::names] {
	if {[::vorlen::gate::kind $name] eq "polygon"} {
	    lassign [::vorlen::gate::vertices $name] xs ys
	    set p [dict create x $xs y $ys]
	    lassign [::vorlen::gate::background $name] bx by
	    if {[llength $bx]} {
		dict set p bx $bx
		dict set p by $by
	    }
	    dict set polygons $name $p
	} else {
	    dict set cuts $name [::vorlen::gate::cut $name]
	}
    }
    return [dict create polygons $polygons cuts $cuts current [::vorlen::gateview::current]]
}

# The gates as the gate module would keep them, or the first reason it
# would refuse one; changes nothing.
proc ::vorlen::workspace::ValidateGates {d} {
    dict for {name p} [dict get $d polygons] {
	foreach {a b what} {x y gate bx by "background polygon"} {
	    if {[dict exists $p $a] != [dict exists $p $b]
		    || ([dict exists $p $a] && [llength [dict get $p $a]] != [llength [dict get $p $b]])} {
		return -code error -errorcode {VORLEN SESSION FIELD} "gate $name: the $what's x and y differ in length"
	    }
	}
    }
    if {[dict exists $d cuts]} {
	dict for {name c} [dict get $d cuts] {
	    if {[dict exists $d polygons $name]} {
		return -code error -errorcode {VORLEN SESSION FIELD} "gate $name is both a polygon and a cut gate"
	    }
	    if {![dict exists $c background]} {
		dict set c background {}
	    }
	    foreach key {windows background} what {gate background} {
		if {[catch {::vorlen::gate::checkWindows [dict get $c $key] $what} w]} {
		    return -code error -errorcode {VORLEN SESSION FIELD} "gate $name: $w"
		}
		dict set c $key $w
	    }
	    dict set d cuts $name $c
	}
    }
    return $d
}

proc ::vorlen::workspace::RestoreGates {d} {
    setGates $d
}

# setGates dict --
#
#	Replaces every gate by those of dict (as collectGates gives them)
#	and shows its current gate; the undo of gate changes comes here too.

proc ::vorlen::workspace::setGates {d} {
    foreach name [::vorlen::gate::names] {
	::vorlen::gate::remove $name
    }
    dict for {name p} [dict get $d polygons] {
	::vorlen::gate::define $name [dict get $p x] [dict get $p y]
	if {[dict exists $p bx]} {
	    ::vorlen::gate::setBackground $name [dict get $p bx] [dict get $p by]
	}
    }
    if {[dict exists $d cuts]} {
	dict for {name c} [dict get $d cuts] {
	    set b [expr {[dict exists $c background] ? [dict get $c background] : {}}]
	    ::vorlen::gate::defineCut $name [dict get $c axis] [dict get $c windows] $b
	}
    }
    ::vorlen::gateview::select [expr {[dict exists $d current] ? [dict get $d current] : ""}]
    ::vorlen::app::gatesChanged
}

# ---- the map's view ------------------------------------------------

# The map's display and its colour range ("" for the contents' own).
proc ::vorlen::workspace::CollectMap {} {
    lassign [::vorlen::map::range] lo hi
    return [dict merge [::vorlen::map::settings] [dict create zmin $lo zmax $hi]]
}

proc ::vorlen::workspace::ValidateMap {d} {
    if {[dict exists $d levels] && [dict get $d levels] < 2} {
	return -code error -errorcode {VORLEN SESSION FIELD} "map: at least 2 levels, not [dict get $d levels]"
    }
    if {[dict exists $d palette] && [dict get $d palette] ni [::vorlen::levels::palettes]} {
	return -code error -errorcode {VORLEN SESSION FIELD} "map: no palette \"[dict get $d palette]\" (there are [join [::vorlen::levels::palettes] {, }])"
    }
    if {[dict exists $d background] && [catch {winfo rgb . [dict get $d background]}]} {
	return -code error -errorcode {VORLEN SESSION FIELD} "map: \"[dict get $d background]\" is not a colour"
    }
    if {[dict exists $d zoom] && [llength [dict get $d zoom]]} {
	lassign [dict get $d zoom] x0 y0 x1 y1
	if {$x1 - $x0 < 2 || $y1 - $y0 < 2} {
	    return -code error -errorcode {VORLEN SESSION FIELD} "map: a zoom window needs at least 2 channels on each axis"
	}
    }
    if {[dict exists $d zmin] || [dict exists $d zmax]} {
	set spacing [expr {[dict exists $d spacing] ? [dict get $d spacing] : "lin"}]
	set lo [expr {[dict exists $d zmin] ? [dict get $d zmin] : ""}]
	set hi [expr {[dict exists $d zmax] ? [dict get $d zmax] : ""}]
	# against each other only: the contents' own range is not read yet
	if {($spacing eq "log" && $lo ne "" && $lo <= 0) || ($lo ne "" && $hi ne "" && $lo >= $hi)} {
	    return -code error -errorcode {VORLEN SESSION FIELD} "map: no colour range from \"$lo\" to \"$hi\" on a $spacing scale"
	}
    }
    return $d
}

# A range that does not suit the contents read is left to them.
proc ::vorlen::workspace::RestoreMap {d} {
    ::vorlen::map::settings [dict filter $d key levels spacing palette background zoom]
    set lo [expr {[dict exists $d zmin] ? [dict get $d zmin] : ""}]
    set hi [expr {[dict exists $d zmax] ? [dict get $d zmax] : ""}]
    if {[catch {::vorlen::map::range $lo $hi} msg]} {
	::vorlen::map::range "" ""
	Restored "the colour range kept does not suit the matrix ($msg): the contents' own is shown"
    }
}

# ---- the spectrum view and the fit ---------------------------------

# The spectrum view the user fits in: the fit panel's when it has one,
# else the gated spectrum's.
proc ::vorlen::workspace::SpectrumView {} {
    set w [::vorlen::fitpanel::view]
    if {$w eq "" || ![winfo exists $w]} {
	set w [::vorlen::gateview::spectrumView]
    }
    return $w
}

# views --
#
#	The spectrum views whose zoom and markers are the user's work, by
#	the name of their session part: spectrum (the one fitted in) and
#	gated (the Gates tab's gated spectrum, when it is another view).

proc ::vorlen::workspace::views {} {
    set d [dict create spectrum [SpectrumView]]
    set g [::vorlen::gateview::spectrumView]
    if {$g ne "" && [winfo exists $g] && $g ne [SpectrumView]} {
	dict set d gated $g
    }
    return $d
}

# A view's zoom and markers; the fit panel's with the source and the x
# they were made on.
proc ::vorlen::workspace::CollectView {name} {
    set d [::vorlen::specview::state [dict get [views] $name]]
    if {$name eq "spectrum"} {
	set a [::vorlen::fitpanel::axis]
	dict set d source [dict get $a source]
	dict set d axis [dict remove $a source]
    }
    return $d
}

# The fit panel's view shows its source first; markers kept on another
# x than the one it shows now are taken to the same channels.
proc ::vorlen::workspace::RestoreView {name d} {
    set view [dict get [views] $name]
    if {$name eq "spectrum"} {
	if {[dict exists $d source] && [dict get $d source] ne [::vorlen::fitpanel::dataSource]} {
	    ::vorlen::fitpanel::dataSource [dict get $d source]
	}
	if {[dict exists $d axis] && [dict exists $d markers]} {
	    set now [dict get [::vorlen::fitpanel::axis] coefficients]
	    set m [dict merge {region {} background {} peaks {}} [dict get $d markers]]
	    lassign [::vorlen::fitpanel::convertMarkers $m [dict get $d axis coefficients] $now] m dropped
	    dict set d markers $m
	    if {$dropped} {
		Restored "$dropped marker[expr {$dropped == 1 ? "" : "s"}] kept beyond the spectrum's calibration left out"
	    }
	}
	set d [dict remove $d source axis]
    }
    ::vorlen::specview::state $view $d
}

proc ::vorlen::workspace::CollectFits {} {
    set r [::vorlen::fitpanel::result]
    if {![llength $r] || ![dict exists $r coefficients]} {
	return {}
    }
    set values [dict get $r coefficients]
    # a multiplet's result numbers its coefficients in the fit's order
    set names [expr {[dict exists $r names] ? [dict get $r names]
		     : [lmap a $values {format a%d [incr k]}]}]
    set coefficients {}
    foreach name $names a $values e [dict get $r errors] {
	if {![::vorlen::num::isFinite $a]} {
	    continue
	}
	lappend coefficients [dict create name $name value $a error [Finite $e]]
    }
    set region [expr {[dict exists $r region] ? [dict get $r region] : [::vorlen::fitpanel::region]}]
    set source [expr {[dict exists $r source] ? [dict get $r source] : [::vorlen::fitpanel::dataSource]}]
    set fit [dict create model [dict get $r model] source $source \
		 region $region coefficients $coefficients chisq [Finite [dict get $r chisq]] \
		 ndf [expr {max(0, [dict get $r ndf])}] status [dict get $r status]]
    # what it was made on, kept so it is shown on its own x again and its
    # saved results name it
    foreach key {data axis date bgregions weights} {
	if {[dict exists $r $key]} {
	    dict set fit $key [dict get $r $key]
	}
    }
    if {[dict exists $fit data]} {
	# one line, as long as the file keeps it (a file's name may hold
	# anything)
	dict set fit data [string range [regsub -all {[\x00-\x1f\x7f]+} [dict get $fit data] " "] 0 4095]
    }
    if {[dict get $r model] eq "polynomial"} {
	dict set fit degree [expr {[llength $coefficients] - 1}]
    }
    # how good it was and what it weighed with, as the fit said
    if {[dict exists $r pvalue]} {
	dict set fit pvalue [Finite [dict get $r pvalue]]
    }
    foreach key {quality weights} {
	if {[dict exists $r $key] && [regexp {^\S{1,32}$} [dict get $r $key]]} {
	    dict set fit $key [dict get $r $key]
	}
    }
    foreach key {message warning} {
	if {[dict exists $r $key]} {
	    # one line, as long as the file keeps it
	    dict set fit $key [string range [regsub -all {[\x00-\x1f\x7f]+} [dict get $r $key] " "] 0 511]
	}
    }
    if {[dict exists $r peaks]} {
	set fit [dict merge $fit [CollectPeaks $r]]
    }
    return [list $fit]
}

# A number kept, or "" (null) when it is not a finite one.
proc ::vorlen::workspace::Finite {value} {
    expr {[::vorlen::num::isFinite $value] ? $value : ""}
}

# What a multiplet's table, report and curves need beyond its
# coefficients: the peaks, the background, the settings it was fitted
# with and how it ended.
proc ::vorlen::workspace::CollectPeaks {r} {
    variable peakKeys
    set d [dict create peaks [lmap p [dict get $r peaks] {
	dict map {k v} [dict filter $p key {*}$peakKeys] {Finite $v}
    }]]
    set b [expr {[dict exists $r background] ? [dict get $r background] : {}}]
    if {[dict exists $b coefficients] && [dict exists $b errors]} {
	dict set d background [dict create coefficients [lmap v [dict get $b coefficients] {Finite $v}] \
				   errors [lmap v [dict get $b errors] {Finite $v}]]
    }
    if {[dict exists $r options]} {
	set o [dict get $r options]
	foreach {key opt} {bgdegree -background shape -shape width -width} {
	    if {[dict exists $o $opt]} {
		dict set d $key [dict get $o $opt]
	    }
	}
	# the setting: no -weights lets the data say
	dict set d weighting [expr {[dict exists $o -weights] ? [dict get $o -weights] : "auto"}]
    }
    if {[dict exists $r fwhm]} {
	dict set d fwhm [Finite [dict get $r fwhm]]
    }
    if {[dict exists $r fwhmsource] && [regexp {^\S{1,32}$} [dict get $r fwhmsource]]} {
	dict set d fwhmsource [dict get $r fwhmsource]
    }
    if {[dict exists $r steps]} {
	dict set d steps [dict get $r steps]
    }
    return $d
}

# The models and sources a kept fit may name: the panel's own.
proc ::vorlen::workspace::ValidateFits {fits} {
    foreach f $fits {
	set model [dict get $f model]
	if {$model ni [concat $::vorlen::fit::models multiplet]} {
	    return -code error -errorcode {VORLEN SESSION FIELD} "fits: no fit model \"$model\" (there are [join $::vorlen::fit::models {, }] and multiplet)"
	}
	if {[dict exists $f source] && [dict get $f source] ni {spectrum xproj yproj gated}} {
	    return -code error -errorcode {VORLEN SESSION FIELD} "fits: no data \"[dict get $f source]\" to fit (there are spectrum, xproj, yproj and gated)"
	}
    }
    return $fits
}

# The fit result kept in a session, shown as after the fit: a one-peak
# fit's rows, summary and curve, a multiplet's table and curves (its
# summary alone when an older file kept no peaks), on the data fitted.
proc ::vorlen::workspace::RestoreFits {fits} {
    if {![llength $fits]} {
	::vorlen::fitpanel::setResult {}
	return
    }
    set f [lindex $fits end]
    set names {}; set values {}; set errors {}
    foreach c [dict get $f coefficients] {
	lappend names [dict get $c name]
	lappend values [dict get $c value]
	lappend errors [NaN [Field $f error "" $c]]
    }
    set chisq [NaN [Field $f chisq ""]]
    set ndf [Field $f ndf 0]
    set perDof [expr {$chisq ne "nan" && $ndf > 0 ? $chisq / double($ndf) : "nan"}]
    set r [dict create status [Field $f status converged] \
	model [dict get $f model] names $names coefficients $values errors $errors \
	chisq $chisq ndf $ndf chisqPerDof $perDof steps [Field $f steps 0] region [dict get $f region]]
    foreach key {quality warning message source data axis date bgregions weights} {
	if {[dict exists $f $key]} {
	    dict set r $key [dict get $f $key]
	}
    }
    if {[dict exists $f pvalue]} {
	dict set r pvalue [NaN [dict get $f pvalue]]
    }
    if {[dict exists $f peaks]} {
	set r [dict merge $r [RestorePeaks $f $values $errors]]
	# the page's controls as the fit was made
	set o [dict get $r options]
	::vorlen::fitpanel::multipletSettings [dict create bgdegree [dict get $o -background] \
	    shape [dict get $o -shape] width [dict get $o -width] \
	    weights [expr {[dict exists $o -weights] ? [dict get $o -weights] : "auto"}]]
    }
    if {[dict exists $f degree]} {
	::vorlen::fitpanel::settings [dict create degree [dict get $f degree]]
    }
    if {[dict exists $f source] && [dict get $f source] ne [::vorlen::fitpanel::dataSource]} {
	# the view's zoom and markers, restored before, stay
	set view [SpectrumView]
	set keep [::vorlen::specview::state $view]
	::vorlen::fitpanel::dataSource [dict get $f source]
	::vorlen::specview::state $view $keep
    }
    if {![llength [::vorlen::fitpanel::setResult $r]]} {
	set a [expr {[dict exists $f axis unit] ? [dict get $f axis unit] : "another x"}]
	Restored "the fit kept was made in $a, not on the x shown: it is left out"
    }
}

# The field key of a kept fit (or of item, when given), or default.
proc ::vorlen::workspace::Field {f key default {item ""}} {
    set d [expr {$item eq "" ? $f : $item}]
    expr {[dict exists $d $key] ? [dict get $d $key] : $default}
}

# A kept number, or "nan" for null (not through expr, which refuses a
# result that is not a number).
proc ::vorlen::workspace::NaN {value} {
    if {$value eq ""} {
	return nan
    }
    return $value
}

# A kept multiplet's result fields: peaks whole (what the file lacks is
# not a number), the background and the options it was fitted with.
proc ::vorlen::workspace::RestorePeaks {f values errors} {
    variable peakKeys
    set shape [Field $f shape gaussian]
    set need [lrange $peakKeys 0 9]
    if {$shape eq "hypermet"} {
	set need $peakKeys
    }
    set peaks {}
    foreach p [dict get $f peaks] {
	set q {}
	foreach key $need {
	    dict set q $key [NaN [Field $f $key "" $p]]
	}
	lappend peaks $q
    }
    set degree [Field $f bgdegree 1]
    set b [Field $f background {}]
    if {![dict exists $b coefficients]} {
	set b [dict create coefficients [lrange $values 0 $degree] errors [lrange $errors 0 $degree]]
    }
    # the weights used; the setting, which files of old kept as weights
    set weights [Field $f weights poisson]
    set weighting [Field $f weighting $weights]
    set options [dict create -region [dict get $f region] -background $degree -shape $shape \
		     -width [Field $f width free]]
    if {$weighting ne "auto"} {
	dict set options -weights $weighting
    }
    set out [dict create peaks $peaks options $options weights $weights \
		 message [Field $f message ""] \
		 background [dict create coefficients [lmap v [dict get $b coefficients] {NaN $v}] \
				 errors [lmap v [dict get $b errors] {NaN $v}]]]
    if {[dict exists $f fwhm]} {
	dict set out fwhm [NaN [dict get $f fwhm]]
    }
    if {[dict exists $f fwhmsource]} {
	dict set out fwhmsource [dict get $f fwhmsource]
    }
    return $out
}

# ---- layout --------------------------------------------------------

proc ::vorlen::workspace::CollectLayout {} {
    set d [dict create geometry [wm geometry .]]
    # every notebook's page shown, by the notebook's path without the dot
    foreach nb [Notebooks .] {
	if {[$nb select] ne ""} {
	    dict set d tabs [string range $nb 1 end] [winfo name [$nb select]]
	}
    }
    if {[winfo exists .pane] && [llength [.pane panes]] > 1} {
	dict set d panes main [list [.pane sashpos 0]]
    }
    dict set d panels [::vorlen::app::panels]
    return $d
}

proc ::vorlen::workspace::RestoreLayout {d} {
    if {[dict exists $d geometry]} {
	wm geometry . [OnScreen [dict get $d geometry]]
    }
    if {[dict exists $d panels]} {
	set panels [::vorlen::app::panels]
	dict for {key shown} [dict get $d panels] {
	    if {[dict exists $panels $key]} {
		::vorlen::app::showPanel $key $shown
	    }
	}
    }
    if {[dict exists $d panes main] && [llength [.pane panes]] > 1} {
	update idletasks
	.pane sashpos 0 [lindex [dict get $d panes main] 0]
	::vorlen::app::followSash
    }
    if {[dict exists $d tabs]} {
	dict for {key page} [dict get $d tabs] {
	    set nb .$key
	    if {[winfo exists $nb] && [winfo class $nb] eq "TNotebook" && "$nb.$page" in [$nb tabs]} {
		$nb select $nb.$page
	    }
	}
    }
}

# OnScreen geometry --
#
#	A kept geometry (WIDTHxHEIGHT+X+Y, Tk's form) made to fit this
#	screen: no larger than it, and placed on it. A window larger than
#	the X server can draw ends the program. As at start-up, the height
#	leaves room for the menu bar and a title bar.

proc ::vorlen::workspace::OnScreen {geometry} {
    regexp {^(\d+)x(\d+)([+-])(-?\d+)([+-])(-?\d+)$} $geometry -> w h sx x sy y
    set sw [winfo screenwidth .]
    set sh [expr {[winfo screenheight .] - 40}]
    set w [expr {min($w, $sw)}]
    set h [expr {min($h, $sh)}]
    # an offset from either edge keeps the window on the screen
    set x [expr {max(0, min($x, $sw - $w))}]
    set y [expr {max(0, min($y, $sh - $h))}]
    return ${w}x$h$sx$x$sy$y
}

# The notebooks in the window below w, outer ones first; the walk is
# bounded by the window's own widgets.
proc ::vorlen::workspace::Notebooks {w} {
    set out {}
    foreach c [winfo children $w] {
	if {[winfo toplevel $c] ne "."} {
	    continue
	}
	if {[winfo class $c] eq "TNotebook"} {
	    lappend out $c
	}
	lappend out {*}[Notebooks $c]
    }
    return $out
}

# Restored text --
#	Says in the status line, once the restore ends, what it left out.

proc ::vorlen::workspace::Restored {text} {
    variable notes
    lappend notes $text
}

# The status line's text after a restore: what it did, then what it left
# out.
proc ::vorlen::workspace::RestoreText {text} {
    variable notes
    set all [concat [list $text] $notes]
    set notes {}
    return [join $all "; "]
}

# ---- File menu -----------------------------------------------------

# sessionFile --
#	The session file last opened or saved, "" before.

proc ::vorlen::workspace::sessionFile {} {
    variable file
    return $file
}

# open file --
#
#	Opens a session under the progress window; a refused file, or
#	Cancel, changes nothing. The history starts afresh at the state
#	opened.
#
# Results:
#	The warnings (data files changed or missing).

proc ::vorlen::workspace::open {path} {
    variable file
    variable notes {}
    # what a restore does, or undoes when it fails, is no step of the work
    set warnings [::vorlen::progress::run "Opening [file tail $path]" {
	::vorlen::undo::quietly {::vorlen::session::open $path ::vorlen::progress::step}
    }]
    set file [file normalize [::vorlen::files::path $path]]
    ::vorlen::history::reset
    set text "Session [file tail $path] opened"
    if {[llength $warnings]} {
	append text ": [join $warnings {; }]"
    }
    ::vorlen::feedback::status [RestoreText $text]
    return $warnings
}

proc ::vorlen::workspace::save {path} {
    variable file
    ::vorlen::session::save $path
    set file [file normalize [::vorlen::files::path $path]]
    # the title and Edit menu follow the saved point's <<VorlenUndo>>
    ::vorlen::undo::markSaved
    ::vorlen::feedback::status "Session saved in [file tail $path]"
    return $file
}

proc ::vorlen::workspace::FileTypes {} {
    return {{{Vorlen sessions} {.vorlen .json}} {{All files} *}}
}

proc ::vorlen::workspace::openDialog {} {
    set path [tk_getOpenFile -parent . -title "Open session" -filetypes [FileTypes]]
    if {$path ne ""} {
	::vorlen::feedback::guard "Cannot open the session" [list ::vorlen::workspace::open $path]
    }
}

# Saves into the session file in use, asking for one the first time.
# Results: 1 when saved.
proc ::vorlen::workspace::saveCurrent {} {
    variable file
    if {$file eq ""} {
	return [saveDialog]
    }
    return [::vorlen::feedback::guard "Cannot save the session" [list ::vorlen::workspace::save $file]]
}

proc ::vorlen::workspace::saveDialog {} {
    set path [tk_getSaveFile -parent . -title "Save session" -defaultextension .vorlen \
		  -filetypes [FileTypes]]
    if {$path eq ""} {
	return 0
    }
    return [::vorlen::feedback::guard "Cannot save the session" [list ::vorlen::workspace::save $path]]
}

# ---- autosave ------------------------------------------------------

# startAutosave --
#
#	Keeps the session in this process's autosave file every few minutes
#	while there are unsaved changes (the clean quit removes it); the
#	first of its failures shows in the status line.

proc ::vorlen::workspace::startAutosave {} {
    ::vorlen::autosave::configure -condition ::vorlen::undo::dirty \
	-report ::vorlen::workspace::AutosaveFailed
    ::vorlen::autosave::start
}

proc ::vorlen::workspace::AutosaveFailed {msg} {
    ::vorlen::feedback::failed "[string toupper $msg 0 0] (the work is not kept until a save succeeds)"
}

# offerRestore --
#
#	Asks whether the newest autosave of a run that ended without quitting
#	should be restored. Yes opens it under the progress window (the work
#	then counts as unsaved, since it is in no session file of the
#	user's); No removes it. An autosave whose last restore failed or
#	ended the program is offered with that said, and No sets it aside.
#
# Results:
#	1 when an autosave was restored.

proc ::vorlen::workspace::offerRestore {} {
    set found [::vorlen::autosave::leftovers]
    if {![llength $found]} {
	return 0
    }
    set left [lindex $found 0]
    set file [dict get $left file]
    set when [clock format [dict get $left time] -format "%Y-%m-%d %H:%M"]
    set how [dict get $left restore]
    if {$how eq ""} {
	set answer [tk_messageBox -parent . -icon question -type yesno -title "Restore work" \
	    -message "Vorlen was not closed cleanly; its work was autosaved at $when. Restore it?"]
	if {$answer ne "yes"} {
	    ::vorlen::feedback::guard "Cannot remove the autosave" [list ::vorlen::autosave::discard $file]
	    return 0
	}
    } else {
	set last "restoring it at the last start [expr {$how eq "ended" ? "ended Vorlen before it was done" : $how}]"
	set answer [tk_messageBox -parent . -icon warning -type yesno -title "Restore work" \
	    -message "Vorlen was not closed cleanly; its work was autosaved at $when, but $last.\
		Try to restore it again? (No keeps it aside as a session file, not offered again.)"]
	if {$answer ne "yes"} {
	    ::vorlen::feedback::guard "Cannot set the autosave aside" [list ::vorlen::workspace::SetAside $file]
	    return 0
	}
    }
    variable notes {}
    if {![::vorlen::feedback::guard "Cannot restore the autosave" [list ::vorlen::progress::run \
	    "Restoring the work autosaved at $when" \
	    [list ::vorlen::autosave::restore $file ::vorlen::progress::step]]]} {
	return 0
    }
    ::vorlen::history::reset
    # unsaved: the title says so at touch's <<VorlenUndo>>
    ::vorlen::undo::touch
    ::vorlen::feedback::status [RestoreText "Restored the work autosaved at $when"]
    return 1
}

proc ::vorlen::workspace::SetAside {file} {
    set kept [::vorlen::autosave::setAside $file]
    ::vorlen::feedback::status "The autosave is kept as $kept (File ▸ Open session opens it)"
}
