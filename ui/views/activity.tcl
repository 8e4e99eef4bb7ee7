# activity.tcl --
#
#	The Activity page: the nuclides chosen, the count's dates and times
#	(read from the 1D spectrum's file, editable), the Calibrate tab's
#	efficiency, and for each nuclide the activity of every line found
#	among the peaks, their mean, and the detection limit (MDA) of every
#	line not found, from the spectrum's background under it; exported
#	as CSV or JSON. The numbers are the analysis layer's
#	(vorlen::activity, vorlen::mda, vorlen::decayfactor).
#
#	Its API, for the window and the other views:
#	  create w                      the page in a new frame w
#	  spectrumShown                 the fit panel shows a spectrum: a new
#	                                file's dates and times fill the fields
#	  readFile                      the fields from the spectrum's file
#	  choose nuclides, chosen       the nuclides picked in the list
#	  compute, result               the activities and MDAs; the last
#	                                result ({} before one)
#	  state ?dict?, check dict      its work as plain data (sessions,
#	                                undo)
#	  exportCSV file, exportJSON file, exportDialog csv|json
#	It reads the fit panel and the Calibrate tab through their APIs and
#	announces each new result with <<VorlenActivity>> on ".".

package require csv
package require json::write

namespace eval ::vorlen::activitypage {
    variable w ""
    # The fields: the count's start, the reference date of the
    # activities (blank: the start), live and real time in seconds
    # (real blank: the live time), and how far a peak may lie from its
    # line, in keV.
    variable entry
    array set entry {start "" reference "" livetime "" realtime "" tolerance 1}
    # Where the peaks come from: calibrate (the Calibrate tab's) or table
    # (the fit panel's table of fitted peaks and integrals).
    variable peaksFrom calibrate
    variable chosen {}
    variable result {}
    # The spectrum file whose dates fill the fields.
    variable readFrom ""
    variable summary "Choose nuclides and press Compute."
    # Lines emitted in less than this share of the decays are left out.
    variable minProbability 0.01
    variable maxNuclides 64
    # The spectrum in keV, for the background under a line not found.
    variable spec {::vorlen::activitypage::ex ::vorlen::activitypage::ey ::vorlen::activitypage::es}
    variable columns {energy "line keV" peak "peak keV" area area activity "activity (Bq)"
	mda "MDA (Bq)"}
    variable widths {energy 60 peak 62 area 106 activity 100 mda 66}
}

# create w --
#
#	Builds the page in the new frame w.
#
# Results:
#	w.

proc ::vorlen::activitypage::create {frame} {
    variable w $frame
    variable columns; variable widths
    ttk::frame $w
    ttk::frame $w.top
    ttk::frame $w.top.pick
    ttk::label $w.top.pick.l -text Nuclides
    listbox $w.top.pick.list -selectmode extended -height 7 -width 12 -exportselection 0 \
	-yscrollcommand [list $w.top.pick.sy set]
    ttk::scrollbar $w.top.pick.sy -orient vertical -command [list $w.top.pick.list yview]
    $w.top.pick.list insert end {*}[::vorlen::nuclides]
    bind $w.top.pick.list <<ListboxSelect>> ::vorlen::activitypage::Picked
    pack $w.top.pick.l -anchor w
    pack $w.top.pick.sy -side right -fill y
    pack $w.top.pick.list -side left -fill y
    pack $w.top.pick -side left -fill y -padx 2

    set d $w.top.dates
    ttk::frame $d
    set row 0
    foreach {key label width} {start "start" 20 reference "reference date" 20
	livetime "live time (s)" 10 realtime "real time (s)" 10 tolerance "tolerance (keV)" 6} {
	ttk::label $d.l$key -text $label
	ttk::entry $d.$key -width $width -textvariable ::vorlen::activitypage::entry($key)
	grid $d.l$key -row $row -column 0 -sticky w -padx 2 -pady 1
	grid $d.$key -row $row -column 1 -sticky w -padx 2 -pady 1
	incr row
    }
    ttk::label $d.note -text "blank reference: the start; blank real time: the live time" \
	-font TkSmallCaptionFont
    grid $d.note -row $row -column 0 -columnspan 2 -sticky w -padx 2
    incr row
    ttk::label $d.lpeaks -text "peaks from"
    ttk::frame $d.peaks
    ttk::radiobutton $d.peaks.cal -text "Calibrate tab" -value calibrate \
	-variable ::vorlen::activitypage::peaksFrom
    ttk::radiobutton $d.peaks.table -text "fit table" -value table \
	-variable ::vorlen::activitypage::peaksFrom
    pack $d.peaks.cal $d.peaks.table -side left
    grid $d.lpeaks -row $row -column 0 -sticky w -padx 2
    grid $d.peaks -row $row -column 1 -sticky w -padx 2
    pack $d -side left -fill both -expand 1 -padx 4
    pack $w.top -fill x

    ttk::frame $w.bar
    ttk::button $w.bar.file -text "From file" \
	-command {::vorlen::feedback::guard "Dates" ::vorlen::activitypage::readFile}
    ttk::button $w.bar.compute -text Compute \
	-command {::vorlen::feedback::guard Activity ::vorlen::activitypage::compute}
    ttk::button $w.bar.csv -text "Export CSV..." -command {::vorlen::activitypage::exportDialog csv}
    ttk::button $w.bar.json -text "Export JSON..." -command {::vorlen::activitypage::exportDialog json}
    pack $w.bar.file $w.bar.compute $w.bar.csv $w.bar.json -side left -padx 2
    pack $w.bar -fill x -pady 2

    ttk::frame $w.res
    ttk::treeview $w.res.t -columns [dict keys $columns] -show {tree headings} -height 9 \
	-selectmode browse -yscrollcommand [list $w.res.sy set] -xscrollcommand [list $w.res.sx set]
    $w.res.t heading #0 -text nuclide
    $w.res.t column #0 -width 92 -minwidth 60 -stretch 1
    dict for {id heading} $columns {
	$w.res.t heading $id -text $heading
	$w.res.t column $id -width [dict get $widths $id] -minwidth 40 -anchor e
    }
    ttk::scrollbar $w.res.sy -orient vertical -command [list $w.res.t yview]
    # columns as wide as their numbers: a narrow page scrolls them
    ttk::scrollbar $w.res.sx -orient horizontal -command [list $w.res.t xview]
    pack $w.res.sy -side right -fill y
    pack $w.res.sx -side bottom -fill x
    pack $w.res.t -side left -fill both -expand 1
    pack $w.res -fill both -expand 1
    ttk::label $w.sum -textvariable ::vorlen::activitypage::summary -justify left -wraplength 480
    pack $w.sum -fill x
    return $w
}

# ---- the fields ----------------------------------------------------------

# spectrumShown --
#
#	The fit panel shows a spectrum: when it is read from another file
#	than the fields were, the file's dates and times fill them.

proc ::vorlen::activitypage::spectrumShown {} {
    variable readFrom
    set file [::vorlen::fitpanel::spectrumFile]
    if {$file ne "" && $file ne $readFrom} {
	readFile
    }
}

# readFile --
#
#	The start, live and real time of the 1D spectrum's file into the
#	fields (what the file does not give is left blank).

proc ::vorlen::activitypage::readFile {} {
    variable entry; variable readFrom
    set file [::vorlen::fitpanel::spectrumFile]
    if {$file eq ""} {
	return -code error -errorcode {VORLEN MISSING SPECTRUM} "no 1D spectrum is open: open one first"
    }
    set info [::vorlen::fitpanel::spectrumInfo]
    foreach key {start livetime realtime} {
	set entry($key) [expr {[dict exists $info $key] ? [dict get $info $key] : ""}]
    }
    set readFrom $file
    set missing [lmap key {start livetime} {
	if {$entry($key) ne ""} continue
	dict get {start "start" livetime "live time"} $key
    }]
    set text "Dates and times of [file tail $file]"
    if {[llength $missing]} {
	append text ": the file gives no [join $missing { or }]; type [expr {[llength $missing] > 1 ? "them" : "it"}]"
    }
    ::vorlen::feedback::status $text
}

# choose nuclides --
#	Picks the nuclides in the list (any spelling vorlen::lines takes).

proc ::vorlen::activitypage::choose {nuclides} {
    variable chosen; variable w; variable maxNuclides
    if {[llength $nuclides] > $maxNuclides} {
	return -code error -errorcode {VORLEN LIMIT} "at most $maxNuclides nuclides"
    }
    set names {}
    foreach n $nuclides {
	set name [::vorlen::nuclides::name $n]
	if {$name ni $names} {
	    lappend names $name
	}
    }
    set chosen $names
    ShowChosen
    return $chosen
}

proc ::vorlen::activitypage::chosen {} {
    variable chosen
    return $chosen
}

proc ::vorlen::activitypage::ShowChosen {} {
    variable w; variable chosen
    if {$w eq "" || ![winfo exists $w.top.pick.list]} {
	return
    }
    set lb $w.top.pick.list
    $lb selection clear 0 end
    set all [$lb get 0 end]
    foreach name $chosen {
	set i [lsearch -exact $all $name]
	if {$i >= 0} {
	    $lb selection set $i
	    $lb see $i
	}
    }
}

proc ::vorlen::activitypage::Picked {} {
    variable w; variable chosen
    set lb $w.top.pick.list
    set chosen [lmap i [$lb curselection] {$lb get $i}]
}

# ---- the activities --------------------------------------------------------

# Fields decimal and positive (blank allowed where optional).
proc ::vorlen::activitypage::Seconds {key what optional} {
    variable entry
    set v [string trim $entry($key)]
    if {$v eq "" && $optional} {
	return ""
    }
    if {$v eq ""} {
	return -code error -errorcode {VORLEN ACTIVITY TIME} "type the $what"
    }
    set t [::vorlen::num::decimal $v]
    if {!($t > 0)} {
	return -code error -errorcode {VORLEN ACTIVITY TIME} "the $what must be a positive number, not \"$v\""
    }
    return $t
}

# The options of the count the analysis words share: -livetime -start
# ?-reference? ?-realtime?, checked.
proc ::vorlen::activitypage::CountOptions {} {
    variable entry
    set livetime [Seconds livetime "live time in seconds" 0]
    set realtime [Seconds realtime "real time in seconds" 1]
    if {[string trim $entry(start)] eq ""} {
	return -code error -errorcode {VORLEN ACTIVITY DATE} "type the count's start (ISO 8601, such as 2024-05-14T09:30:00)"
    }
    # the dates and times refused here, not line by line
    ::vorlen::activity::seconds [string trim $entry(start)] -start
    set opts [list -livetime $livetime -start [string trim $entry(start)]]
    if {[string trim $entry(reference)] ne ""} {
	::vorlen::activity::seconds [string trim $entry(reference)] -reference
	lappend opts -reference [string trim $entry(reference)]
    }
    if {$realtime ne ""} {
	if {$realtime < $livetime} {
	    return -code error -errorcode {VORLEN ACTIVITY TIME} "the real time, $realtime s, is shorter than the live time, $livetime s"
	}
	lappend opts -realtime $realtime
    }
    return $opts
}

# The peaks the activities come from, {energy denergy area darea} in keV:
# the Calibrate tab's with an energy, or the fit panel's table's when
# its x are energies.
proc ::vorlen::activitypage::Peaks {} {
    variable peaksFrom
    set out {}
    if {$peaksFrom eq "table"} {
	foreach line [::vorlen::fitpanel::tableLines] {
	    if {[dict exists $line energy]} {
		lappend out [list [dict get $line energy] [dict get $line denergy] \
				 [dict get $line area] [dict get $line darea]]
	    }
	}
	set where "the fit panel's table (its x in energy)"
    } else {
	set k [KeV]
	foreach r [::vorlen::calpanel::report] {
	    if {[dict exists $r energy]} {
		lappend out [list [expr {[dict get $r energy] * $k}] [expr {[dict get $r denergy] * $k}] \
				 [dict get $r area] [dict get $r darea]]
	    }
	}
	set where "the Calibrate tab (peaks with energies)"
    }
    set out [lmap p $out {
	lassign $p e de a da
	if {!([::vorlen::num::isFinite $e] && [::vorlen::num::isFinite $a] && [::vorlen::num::isFinite $da]
	      && $e > 0 && $a > 0 && $da > 0)} continue
	set p
    }]
    if {![llength $out]} {
	return -code error -errorcode {VORLEN MISSING FIT} "no peaks with energies and areas in $where"
    }
    return $out
}

# The keV in one unit of the Calibrate tab's energies; an error for a
# unit that is no energy's.
proc ::vorlen::activitypage::KeV {} {
    set unit [dict get [::vorlen::calpanel::state] unit]
    set k [::vorlen::calibration::keVPer $unit]
    if {$k eq ""} {
        return -code error -errorcode {VORLEN CALIBRATION KIND} "the energies are in \"$unit\": the line library's are in keV"
    }
    return $k
}

# EnergySpectrum --
#
#	The 1D spectrum with x in keV, for the background under lines not
#	found: the fit panel's own when it shows energies, else its
#	channels through the Calibrate tab's energy calibration.
#
# Results:
#	{vectors ""}, or {"" reason}.

proc ::vorlen::activitypage::EnergySpectrum {} {
    variable spec
    lassign [::vorlen::fitpanel::spectrum] x y s
    if {![llength [info commands $x]] || [$x length] == 0} {
	return [list "" "no 1D spectrum is open"]
    }
    if {[catch KeV k]} {
	return [list "" $k]
    }
    set applied [::vorlen::calpanel::spectrumCalibration]
    set cal [expr {[llength $applied] ? $applied : [::vorlen::calpanel::calibration energy]}]
    if {![llength $cal]} {
	return [list "" "the spectrum has no energy calibration"]
    }
    lassign $spec ex ey es
    foreach v $spec {
	::vorlen::vec::ensure $v
    }
    $ey set $y
    $es set $s
    $ex set $x
    if {![llength $applied]} {
	::vorlen::data::calibrate $ex [dict get $cal coefficients]
    }
    if {$k != 1.0} {
	$ex expr "$ex * [format %.17g $k]"
    }
    return [list $spec ""]
}

# The width calibration in keV for vorlen::mda, or {} with the reason in
# the variable why.
proc ::vorlen::activitypage::Width {whyVar} {
    upvar 1 $whyVar why
    set why ""
    set c [::vorlen::calpanel::widthFor energy]
    if {![llength $c]} {
	set why "needs a width calibration in energy (Calibrate tab, Width, its box ticked)"
	return {}
    }
    if {[catch KeV k] || $k != 1.0} {
	set why "needs energies in keV"
	return {}
    }
    set zero [lrepeat 3 [lrepeat 3 0.0]]
    return [dict create kind width degree 2 coefficients $c covariance $zero]
}

# compute --
#
#	For each nuclide chosen: its lines of at least minProbability of
#	the decays within the spectrum's energies, each matched to the
#	nearest peak within the tolerance (a peak serving one line of a
#	nuclide); the activities of the lines found and their mean
#	(vorlen::activity, at the reference date); for each line not
#	found Currie's detection limit from the spectrum's counts over
#	±1.25 FWHM (vorlen::mda), referred to the reference date by the
#	decay factor as the activities are.
#
# Results:
#	The result: a dict of nuclides (each a dict nuclide, activity,
#	dactivity, chisq, ndf, pvalue, quality, message and lines, each
#	line a dict of energy, probability, penergy, area, darea,
#	efficiency, defficiency, activity, dactivity, mda, ld, background
#	and note; numbers that are not had are "") and efficiency (how the
#	efficiency was made).

proc ::vorlen::activitypage::compute {} {
    variable chosen; variable entry; variable result; variable minProbability
    if {![llength $chosen]} {
	return -code error -errorcode {VORLEN MISSING SELECTION} "choose nuclides in the list first"
    }
    set eff [::vorlen::calpanel::calibration efficiency]
    if {![llength $eff]} {
	return -code error -errorcode {VORLEN MISSING CALIBRATION} "no efficiency calibration: fit one in the Calibrate tab (Efficiency, from a certified source)"
    }
    set effKind [::vorlen::calpanel::efficiencyKind]
    if {$effKind eq "relative"} {
	return -code error -errorcode {VORLEN CALIBRATION KIND} "the Calibrate tab's efficiency is relative (from intensities): an activity needs an absolute one, from a certified source"
    }
    set eff [dict merge $eff [dict create kind efficiency]]
    set count [CountOptions]
    set tol [::vorlen::num::decimal $entry(tolerance)]
    if {!($tol > 0)} {
	return -code error -errorcode {VORLEN USAGE} "the tolerance must be a positive number of keV, not \"$entry(tolerance)\""
    }
    set peaks [Peaks]
    lassign [EnergySpectrum] spec noSpectrum
    set width [Width noWidth]
    if {[llength $spec]} {
	set x [lindex $spec 0]
	set range [list [blt::vector expr "min($x)"] [blt::vector expr "max($x)"]]
    } else {
	set es [lmap p $peaks {lindex $p 0}]
	set range [list [expr {[lindex [lsort -real $es] 0] - $tol}] [expr {[lindex [lsort -real $es] end] + $tol}]]
    }
    set nuclides {}
    foreach nuclide $chosen {
	lappend nuclides [Nuclide $nuclide $peaks $eff $count $tol $range $spec $noSpectrum $width $noWidth]
    }
    set result [dict create nuclides $nuclides efficiency $effKind]
    ShowResult
    Announce
    set n [llength [concat {*}[lmap d $nuclides {dict get $d lines}]]]
    ::vorlen::feedback::status "Activities of [join $chosen {, }]: [llength $nuclides] nuclide[expr {[llength $nuclides] == 1 ? "" : "s"}], $n lines"
    return $result
}

# One nuclide's activities and limits (see compute).
proc ::vorlen::activitypage::Nuclide {nuclide peaks eff count tol range spec noSpectrum width noWidth} {
    variable minProbability
    lassign $range lo hi
    set d [dict create nuclide $nuclide activity "" dactivity "" chisq "" ndf "" pvalue "" \
	       quality "" message "" lines {}]
    # its lines in the spectrum's range, each with the nearest peak
    set lines {}
    foreach line [::vorlen::lines $nuclide] {
	set p [dict get $line probability]
	set e [dict get $line energy]
	if {$p eq "" || $p < $minProbability || $e < $lo || $e > $hi} {
	    continue
	}
	lappend lines $line
    }
    if {![llength $lines]} {
	dict set d message "no line of $nuclide above [expr {100 * $minProbability}] % lies in the spectrum's energies"
	return $d
    }
    set taken [dict create]
    set pairs {}
    set k 0
    foreach line $lines {
	set e [dict get $line energy]
	set j 0
	foreach p $peaks {
	    set delta [expr {abs([lindex $p 0] - $e)}]
	    if {$delta <= $tol} {
		lappend pairs [list $delta $k $j]
	    }
	    incr j
	}
	incr k
    }
    # the nearest pairs first: a peak serves one line, a line one peak
    set match [dict create]
    foreach pair [lsort -real -index 0 $pairs] {
	lassign $pair delta k j
	if {[dict exists $match $k] || [dict exists $taken $j]} {
	    continue
	}
	dict set match $k $j
	dict set taken $j $k
    }
    set found {}
    foreach k [lsort -integer [dict keys $match]] {
	lappend found [lindex $peaks [dict get $match $k]]
    }
    set activity {}
    if {[llength $found]} {
	set given [lmap p $found {list [lindex $p 0] [lindex $p 2] [lindex $p 3]}]
	if {[catch {::vorlen::activity -nuclide $nuclide -peaks $given -efficiency $eff \
			-tolerance $tol {*}$count} activity]} {
	    dict set d message $activity
	    set activity {}
	} else {
	    foreach key {activity dactivity chisq ndf pvalue quality} {
		dict set d $key [dict get $activity $key]
	    }
	}
    }
    # the decay to the reference date, for the limits
    set decay ""
    set noDecay ""
    set dopts [dict filter $count key -start -reference]
    if {[dict exists $count -realtime]} {
	dict set dopts -realtime [dict get $count -realtime]
    } else {
	dict set dopts -realtime [dict get $count -livetime]
    }
    if {[catch {dict get [::vorlen::decayfactor -nuclide $nuclide {*}$dopts] factor} decay]} {
	set noDecay $decay
	set decay ""
    }
    set out {}
    set k 0
    foreach line $lines {
	set e [dict get $line energy]
	set row [dict create energy $e probability [dict get $line probability] penergy "" area "" \
		     darea "" efficiency "" defficiency "" activity "" dactivity "" mda "" ld "" \
		     background "" note ""]
	if {[dict exists $match $k]} {
	    lassign [lindex $peaks [dict get $match $k]] pe - area darea
	    dict set row penergy $pe
	    dict set row area $area
	    dict set row darea $darea
	    if {[llength $activity]} {
		foreach l [dict get $activity lines] {
		    if {[dict get $l energy] == $e} {
			foreach key {efficiency defficiency activity dactivity} {
			    dict set row $key [dict get $l $key]
			}
		    }
		}
	    }
	} else {
	    dict set row note "not found"
	    if {![llength $spec]} {
		dict set row note "not found; the MDA needs a spectrum in energy: $noSpectrum"
	    } elseif {![llength $width]} {
		dict set row note "not found; the MDA $noWidth"
	    } elseif {$decay eq ""} {
		dict set row note "not found; no MDA: $noDecay"
	    } elseif {[catch {::vorlen::mda -spectrum $spec -width $width -energy $e -efficiency $eff \
				  -probability [dict get $line probability] \
				  -livetime [dict get $count -livetime]} m]} {
		dict set row note "not found; no MDA: $m"
	    } else {
		dict set row mda [expr {[dict get $m mda] / $decay}]
		dict set row ld [dict get $m ld]
		dict set row background [dict get $m background]
		dict set row efficiency [lindex [::vorlen::efficiency $eff $e] 0]
	    }
	}
	lappend out $row
	incr k
    }
    dict set d lines $out
    return $d
}

# result --
#	The last result (see compute), {} before one.

proc ::vorlen::activitypage::result {} {
    variable result
    return $result
}

# The result in the table: a row a nuclide with its mean, under it a
# row a line with its activity, or its MDA when not found.
proc ::vorlen::activitypage::ShowResult {} {
    variable w; variable result; variable summary; variable chosen
    if {$w eq "" || ![winfo exists $w.res.t]} {
	return
    }
    set t $w.res.t
    $t delete [$t children {}]
    if {![llength $result]} {
	::vorlen::tables::fit $t
	set summary "Choose nuclides and press Compute."
	return
    }
    set n ::vorlen::num::show
    set k 0
    foreach d [dict get $result nuclides] {
	set id n[incr k]
	set mean [expr {[dict get $d activity] eq "" ? "" : [::vorlen::num::plusMinus [dict get $d activity] [dict get $d dactivity]]}]
	$t insert {} end -id $id -text [dict get $d nuclide] -open 1 -values [list "" "" "" $mean ""]
	set j 0
	foreach l [dict get $d lines] {
	    set values [list [$n [dict get $l energy] %.2f]]
	    lappend values [expr {[dict get $l penergy] eq "" ? "" : [$n [dict get $l penergy] %.2f]}]
	    lappend values [expr {[dict get $l area] eq "" ? "" : [::vorlen::num::plusMinus [dict get $l area] [dict get $l darea]]}]
	    lappend values [expr {[dict get $l activity] eq "" ? "" : [::vorlen::num::plusMinus [dict get $l activity] [dict get $l dactivity]]}]
	    lappend values [expr {[dict get $l mda] eq "" ? "" : [$n [dict get $l mda] %.3g]}]
	    set label [expr {[dict get $l note] eq "" ? "" : [lindex [split [dict get $l note] {;}] 0]}]
	    $t insert $id end -id $id.[incr j] -text $label -values $values
	}
    }
    ::vorlen::tables::fit $t
    set how [dict get {absolute "an absolute efficiency (certified source)" given "the efficiency as loaded"} \
		 [dict get $result efficiency]]
    set summary "Activities at the reference date, from $how; MDA: Currie's limit over \u00b11.25 FWHM, at the reference date."
    set notes {}
    foreach d [dict get $result nuclides] {
	set found [llength [lmap l [dict get $d lines] {expr {[dict get $l penergy] eq "" ? [continue] : 1}}]]
	if {[dict get $d activity] ne ""} {
	    set text "[dict get $d nuclide]: the mean of $found line[expr {$found == 1 ? "" : "s"}]"
	    if {[dict get $d ndf] ne "" && [dict get $d ndf] > 0} {
		append text [format ", \u03c7\u00b2/ndf %s (%s)" \
				 [$n [expr {[dict get $d chisq] / double([dict get $d ndf])}] %.3g] [dict get $d quality]]
	    }
	    lappend notes $text
	} elseif {[dict get $d message] ne ""} {
	    lappend notes "[dict get $d nuclide]: [dict get $d message]"
	}
	foreach l [dict get $d lines] {
	    if {[string match "*;*" [dict get $l note]]} {
		lappend notes "[dict get $d nuclide] [format %.1f [dict get $l energy]] keV:[lindex [split [dict get $l note] {;}] 1]"
		break
	    }
	}
    }
    if {[llength $notes]} {
	append summary "\n" [join $notes \n]
    }
}

proc ::vorlen::activitypage::Announce {} {
    variable w
    if {$w ne "" && [winfo exists $w]} {
	event generate . <<VorlenActivity>>
    }
}

# ---- the page's work as data ---------------------------------------------

# state ?dict? --
#
#	The page's work as plain data: nuclides, start, reference,
#	livetime, realtime, tolerance (the fields' texts), peaks (calibrate
#	or table) and result (as compute gives it, {} for none). Given a
#	dict, checks all of it, then makes what it holds the page's (keys it
#	lacks stay as they are).

proc ::vorlen::activitypage::state {args} {
    variable entry; variable chosen; variable peaksFrom; variable result
    if {![llength $args]} {
	return [dict create nuclides $chosen start $entry(start) reference $entry(reference) \
		    livetime $entry(livetime) realtime $entry(realtime) tolerance $entry(tolerance) \
		    peaks $peaksFrom result $result]
    }
    if {[llength $args] != 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: state ?dict?"
    }
    set d [check [lindex $args 0]]
    foreach key {start reference livetime realtime tolerance} {
	if {[dict exists $d $key]} {
	    set entry($key) [dict get $d $key]
	}
    }
    if {[dict exists $d peaks]} {
	set peaksFrom [dict get $d peaks]
    }
    if {[dict exists $d nuclides]} {
	set chosen [dict get $d nuclides]
	ShowChosen
    }
    if {[dict exists $d result]} {
	set result [dict get $d result]
	ShowResult
    }
    return [state]
}

# check dict --
#
#	A state for the page checked and in its form; raises the first
#	problem in the user's words and changes nothing.

proc ::vorlen::activitypage::check {d} {
    variable maxNuclides
    if {[catch {dict size $d}]} {
	return -code error -errorcode {VORLEN USAGE} "the Activity page's state is a dict: \"$d\""
    }
    set out [dict create]
    dict for {key value} $d {
	switch -- $key {
	    start - reference - livetime - realtime - tolerance {
		if {![regexp {^[^[:cntrl:]]{0,64}$} $value]} {
		    return -code error -errorcode {VORLEN USAGE} "the $key is a short text: \"$value\""
		}
		dict set out $key $value
	    }
	    peaks {
		if {$value ni {calibrate table}} {
		    return -code error -errorcode {VORLEN USAGE} "the peaks come from calibrate or table, not \"$value\""
		}
		dict set out peaks $value
	    }
	    nuclides {
		if {[llength $value] > $maxNuclides} {
		    return -code error -errorcode {VORLEN LIMIT} "at most $maxNuclides nuclides"
		}
		dict set out nuclides [lmap n $value {::vorlen::nuclides::name $n}]
	    }
	    result {
		dict set out result [CheckResult $value]
	    }
	    default {
		return -code error -errorcode {VORLEN USAGE} "the Activity page keeps no \"$key\""
	    }
	}
    }
    return $out
}

# A result as compute gives it, numbers decimal or "", every key there.
proc ::vorlen::activitypage::CheckResult {r} {
    if {![llength $r]} {
	return {}
    }
    if {[catch {dict get $r nuclides} nuclides]} {
	return -code error -errorcode {VORLEN USAGE} "an activity result needs its nuclides"
    }
    set kind [expr {[dict exists $r efficiency] ? [dict get $r efficiency] : "given"}]
    if {$kind ni {absolute given}} {
	return -code error -errorcode {VORLEN USAGE} "an activity result's efficiency is absolute or given, not \"$kind\""
    }
    set out {}
    foreach d $nuclides {
	# the keys in compute's order, so a result checked is the same value
	set n [dict create nuclide [::vorlen::nuclides::name [dict get $d nuclide]]]
	foreach key {activity dactivity chisq ndf pvalue} {
	    if {$key ne "ndf"} {
		dict set n $key [Optional $d $key]
		continue
	    }
	    set ndf [expr {[dict exists $d ndf] ? [dict get $d ndf] : ""}]
	    dict set n ndf [expr {$ndf eq "" ? "" : [::vorlen::num::count $ndf 0 1000 "an ndf"]}]
	}
	foreach key {quality message} {
	    set v [expr {[dict exists $d $key] ? [dict get $d $key] : ""}]
	    dict set n $key [string range [regsub -all {[\x00-\x1f\x7f]+} $v " "] 0 511]
	}
	set lines {}
	foreach l [dict get $d lines] {
	    set q [dict create energy [::vorlen::analysis::decimal [dict get $l energy] "a line's energy"] \
		       probability [::vorlen::analysis::decimal [dict get $l probability] "a line's probability"]]
	    foreach key {penergy area darea efficiency defficiency activity dactivity mda ld background} {
		dict set q $key [Optional $l $key]
	    }
	    set note [expr {[dict exists $l note] ? [dict get $l note] : ""}]
	    dict set q note [string range [regsub -all {[\x00-\x1f\x7f]+} $note " "] 0 255]
	    lappend lines $q
	}
	dict set n lines $lines
	lappend out $n
    }
    return [dict create nuclides $out efficiency $kind]
}

proc ::vorlen::activitypage::Optional {d key} {
    if {![dict exists $d $key] || [dict get $d $key] eq ""} {
	return ""
    }
    return [::vorlen::analysis::decimal [dict get $d $key] "the $key"]
}

# ---- export ----------------------------------------------------------------

# The result, or an error when there is none.
proc ::vorlen::activitypage::Result {} {
    variable result
    if {![llength $result]} {
	return -code error -errorcode {VORLEN MISSING FIT} "no activities to export: press Compute first"
    }
    return $result
}

# A number as text, "" for none.
proc ::vorlen::activitypage::Number {value} {
    if {$value eq "" || ![::vorlen::num::isFinite $value]} {
	return ""
    }
    return [format %.10g $value]
}

# exportCSV file --
#
#	The result as comma-separated values: a header line, then for each
#	nuclide its mean (row "mean") and its lines (row "line", or "mda"
#	for a line not found).

proc ::vorlen::activitypage::exportCSV {file} {
    set r [Result]
    set keys {energy penergy area darea probability efficiency defficiency activity dactivity mda ld background}
    set lines [list [csv::join {nuclide row energy_keV peak_keV area darea probability efficiency
	defficiency activity_Bq dactivity_Bq mda_Bq ld_counts background_counts note}]]
    foreach d [dict get $r nuclides] {
	lappend lines [csv::join [list [dict get $d nuclide] mean "" "" "" "" "" "" "" \
				      [Number [dict get $d activity]] [Number [dict get $d dactivity]] \
				      "" "" "" [dict get $d message]]]
	foreach l [dict get $d lines] {
	    set row [list [dict get $d nuclide] [expr {[dict get $l penergy] eq "" ? "mda" : "line"}]]
	    foreach key $keys {
		lappend row [Number [dict get $l $key]]
	    }
	    lappend row [dict get $l note]
	    lappend lines [csv::join $row]
	}
    }
    ::vorlen::files::saveText $file [join $lines \n]\n
    ::vorlen::feedback::status "Activities saved in [file tail $file] (CSV)"
}

# exportJSON file --
#
#	The result as JSON (tcllib's json::write): the count (spectrum,
#	start, reference, live and real time), the efficiency's kind and
#	the nuclides with their lines; numbers not had are null.

proc ::vorlen::activitypage::exportJSON {file} {
    variable entry
    set r [Result]
    set was [list [json::write indented] [json::write aligned]]
    json::write aligned 0
    json::write indented 1
    try {
	set nuclides {}
	foreach d [dict get $r nuclides] {
	    set lines {}
	    foreach l [dict get $d lines] {
		set fields [list found [expr {[dict get $l penergy] eq "" ? "false" : "true"}]]
		foreach key {energy probability penergy area darea efficiency defficiency activity
		    dactivity mda ld background} {
		    lappend fields $key [JsonNumber [dict get $l $key]]
		}
		lappend fields note [json::write string [dict get $l note]]
		lappend lines [json::write object {*}$fields]
	    }
	    set fields [list nuclide [json::write string [dict get $d nuclide]]]
	    foreach key {activity dactivity chisq ndf pvalue} {
		lappend fields $key [JsonNumber [dict get $d $key]]
	    }
	    foreach key {quality message} {
		lappend fields $key [json::write string [dict get $d $key]]
	    }
	    lappend fields lines [json::write array {*}$lines]
	    lappend nuclides [json::write object {*}$fields]
	}
	set count {}
	foreach key {start reference} {
	    lappend count $key [json::write string [string trim $entry($key)]]
	}
	foreach key {livetime realtime} {
	    set v [string trim $entry($key)]
	    lappend count $key [expr {[::vorlen::num::isFinite $v] ? [JsonNumber [::vorlen::num::decimal $v]] : "null"}]
	}
	set text [json::write object \
		      spectrum [json::write string [::vorlen::fitpanel::spectrumFile]] \
		      count [json::write object {*}$count] \
		      efficiency [json::write string [dict get $r efficiency]] \
		      nuclides [json::write array {*}$nuclides]]
    } finally {
	json::write indented [lindex $was 0]
	json::write aligned [lindex $was 1]
    }
    ::vorlen::files::saveText $file $text\n
    ::vorlen::feedback::status "Activities saved in [file tail $file] (JSON)"
}

proc ::vorlen::activitypage::JsonNumber {value} {
    set v [Number $value]
    return [expr {$v eq "" ? "null" : $v}]
}

# exportDialog csv|json --
#	Asks for a file and exports the result into it.

proc ::vorlen::activitypage::exportDialog {kind} {
    set ext [dict get {csv .csv json .json} $kind]
    set types [dict get {csv {{CSV .csv}} json {{JSON .json}}} $kind]
    if {![::vorlen::feedback::guard "Export activities" ::vorlen::activitypage::Result]} {
	return
    }
    set file [tk_getSaveFile -parent . -title "Export the activities" -defaultextension $ext \
		  -filetypes [concat $types {{{All files} *}}]]
    if {$file ne ""} {
	::vorlen::feedback::guard "Cannot export the activities" \
	    [list ::vorlen::activitypage::export[string toupper $kind] $file]
    }
}
