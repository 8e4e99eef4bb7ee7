# spectrumlist.tcl --
#
#	The open 1D spectra: every 1D file opened and every spectrum made
#	from others (a background spectrum subtracted, gated spectra
#	summed), each with its name, live time and calibration, kept in its
#	own channels. One of them is the fit panel's 1D spectrum: choosing
#	another puts it there in its calibration, with the markers it had
#	when it was last shown. Up to overlayMax others are drawn over the
#	fit panel's view, normalised to the live time of the one shown on
#	request. Results are spectra like any other: fitted, integrated and
#	saved through the fit panel.
#
#	Its API, for the window and the other views:
#	  create w                        the Spectra tab in a new frame w
#	  opened file info vectors        a 1D file just read into the fit
#	                                  panel's vectors {x y sigma} (in
#	                                  channels): listed and shown
#	  make name vectors meta          a spectrum made, listed and shown;
#	                                  meta: livetime realtime start title
#	                                  calibration made
#	  ids, entry id, vectors id, chosen, choose id, chooseIndex k, remove id
#	  overlay id ?on|off?, overlays, clearOverlays, normalise ?0|1?,
#	  showOverlays                    the overlays over the fit panel's view
#	  subtractBackground id background
#	                                  id less background scaled by their
#	                                  live times, a new spectrum
#	  followCalibration               takes the calibration the fit
#	                                  panel's spectrum shows as the chosen
#	                                  one's (after <<VorlenCalPanel>>)
#	  state ?dict?, check dict        the list as plain data (sessions)
#	It shows spectra through the fit panel's and the Calibrate tab's
#	APIs, announces each change of the list with <<VorlenSpectra>> on
#	".", and records the spectrum shown for undo (kind "spectrum").

namespace eval ::vorlen::spectrumlist {
    # id -> dict name file made livetime realtime start title format
    # calibration (the energy calibration its x is shown in, {} for
    # channels) markers (the view's, when it was last shown) vectors
    variable entries [dict create]
    # the ids in the order listed
    variable order {}
    variable counter 0
    variable chosen ""
    variable overlays {}
    variable normalise 0
    variable maxSpectra 32
    variable overlayMax 8
    variable colours {#c8281e #1f5fbf #2e8b3e #8a2be2 #d2691e #008b8b #b8860b #ff1493}
    variable w ""
    variable table ""
    # the Background list's choice, and the line under the table
    variable background ""
    variable details ""
}

# create w --
#	Builds the Spectra tab in a new frame w.

proc ::vorlen::spectrumlist::create {frame} {
    variable w $frame
    variable table $frame.tab.t
    ttk::frame $w
    ttk::frame $w.tab
    # columns as wide as what they hold: no number is cut short
    tablelist::tablelist $table -columns {0 "#" right 0 "name" left 0 "channels" right
	0 "live (s)" right 0 "calibration" left 0 "overlay" center} \
	-height 8 -width 50 -stretch all -selectmode extended -exportselection 0 \
	-yscrollcommand [list $w.tab.sy set]
    ttk::scrollbar $w.tab.sy -orient vertical -command [list $table yview]
    pack $w.tab.sy -side right -fill y
    pack $table -side left -fill both -expand 1
    pack $w.tab -fill both -expand 1
    bind [$table bodypath] <Double-Button-1> {+::vorlen::spectrumlist::ShowSelected}
    bind $table <<TablelistSelect>> ::vorlen::spectrumlist::ShowDetails
    ttk::frame $w.act
    ttk::button $w.act.show -text "Show in Fit" -command ::vorlen::spectrumlist::ShowSelected
    ttk::button $w.act.ov -text "Overlay" \
	-command {::vorlen::feedback::guard Overlay ::vorlen::spectrumlist::OverlaySelected}
    ttk::button $w.act.clr -text "Clear overlays" -command ::vorlen::spectrumlist::clearOverlays
    ttk::button $w.act.rm -text "Remove" \
	-command {::vorlen::feedback::guard Remove ::vorlen::spectrumlist::RemoveSelected}
    pack $w.act.show $w.act.ov $w.act.clr -side left -padx 2
    pack $w.act.rm -side right -padx 2
    pack $w.act -fill x
    ttk::checkbutton $w.norm -text "Overlays normalised to the live time of the spectrum shown" \
	-variable ::vorlen::spectrumlist::normalise -command ::vorlen::spectrumlist::showOverlays
    pack $w.norm -fill x -padx 2
    ttk::frame $w.bg
    ttk::label $w.bg.l -text "Background:"
    ttk::combobox $w.bg.name -state readonly -width 18 \
	-textvariable ::vorlen::spectrumlist::background
    ttk::button $w.bg.sub -text "Subtract background spectrum" \
	-command {::vorlen::feedback::guard "Subtract background" ::vorlen::spectrumlist::SubtractSelected}
    pack $w.bg.l $w.bg.name $w.bg.sub -side left -padx 2
    pack $w.bg -fill x
    ttk::label $w.details -textvariable ::vorlen::spectrumlist::details -anchor w \
	-justify left -wraplength 480
    pack $w.details -fill x
    Refresh
    return $w
}

# ---- the list ------------------------------------------------------

# ids --
#	The spectra listed, in order.

proc ::vorlen::spectrumlist::ids {} {
    variable order
    return $order
}

# entry id --
#	The spectrum's dict: name, file ("" for one made), made (how),
#	livetime, realtime (s, "" unknown), start, title, format,
#	calibration and markers.

proc ::vorlen::spectrumlist::entry {id} {
    return [dict remove [Entry $id] vectors]
}

# vectors id --
#	Its vectors {x y sigma}, in its channels.

proc ::vorlen::spectrumlist::vectors {id} {
    return [dict get [Entry $id] vectors]
}

# chosen --
#	The spectrum the fit panel shows, "" when it shows none of them.

proc ::vorlen::spectrumlist::chosen {} {
    variable chosen
    return $chosen
}

proc ::vorlen::spectrumlist::Entry {id} {
    variable entries
    if {![dict exists $entries $id]} {
	return -code error -errorcode {VORLEN SPECTRUM NOTFOUND} "no open spectrum \"$id\""
    }
    return [dict get $entries $id]
}

# Add record vectors --
#	A new entry holding copies of the vectors; its id.

proc ::vorlen::spectrumlist::Add {record vectors} {
    variable entries; variable order; variable counter; variable maxSpectra
    if {[llength $order] >= $maxSpectra} {
	return -code error -errorcode {VORLEN LIMIT} "at most $maxSpectra open spectra: remove some first"
    }
    set id s[incr counter]
    set own {}
    foreach role {x y s} from $vectors {
	set v [blt::vector create ::vorlen::spectrumlist::$role$counter]
	if {$from ne "" && [$from length]} {
	    $v set $from
	}
	lappend own $v
    }
    set defaults [dict create name $id file "" stamp "" made "" livetime "" realtime "" \
		      start "" title "" format "" calibration {} markers {}]
    dict set entries $id [dict merge $defaults $record [dict create vectors $own]]
    lappend order $id
    return $id
}

# The file's facts that an entry keeps.
proc ::vorlen::spectrumlist::FileFacts {info} {
    set d [dict create]
    foreach key {livetime realtime start title format} {
	if {[dict exists $info $key]} {
	    dict set d $key [dict get $info $key]
	}
    }
    return $d
}

# opened file info vectors --
#
#	A 1D file that was just read into the fit panel (info is the read's
#	dict, vectors the panel's {x y sigma}, still in channels): listed
#	and made the one shown. Its calibration follows with
#	followCalibration.
#
# Results:
#	Its id.

proc ::vorlen::spectrumlist::opened {file info vectors} {
    variable chosen; variable entries; variable order
    Keep
    set record [dict merge [FileFacts $info] [dict create name [file tail $file] file $file \
		    stamp [Stamp $file]]]
    # a file opened again replaces what was read of it before
    set path [file normalize $file]
    set id ""
    foreach old $order {
	if {[dict get $entries $old file] ne "" && [file normalize [dict get $entries $old file]] eq $path} {
	    set id $old
	    break
	}
    }
    if {$id eq ""} {
	MakeRoom
	set id [Add $record $vectors]
    } else {
	dict set entries $id [dict merge [dict get $entries $id] $record \
	    [dict create calibration {} markers {}]]
	foreach to [dict get $entries $id vectors] from $vectors {
	    ::vorlen::vec::copy $from $to
	}
    }
    set chosen $id
    showOverlays
    Refresh
    return $id
}

# The size and time of a file's last change, to tell whether it still
# holds what was read; "" when it is no file.
proc ::vorlen::spectrumlist::Stamp {file} {
    set path [::vorlen::files::path $file]
    if {[catch {file stat $path st}] || $st(type) ne "file"} {
	return ""
    }
    return [list $st(size) $st(mtime)]
}

# A full list makes room for a file opened by dropping the first file
# listed that is neither shown nor overlaid (it can be opened again);
# spectra made are never dropped.
proc ::vorlen::spectrumlist::MakeRoom {} {
    variable order; variable entries; variable maxSpectra; variable chosen; variable overlays
    if {[llength $order] < $maxSpectra} {
	return
    }
    foreach id $order {
	if {[dict get $entries $id file] ne "" && $id ne $chosen && $id ni $overlays} {
	    set name [dict get $entries $id name]
	    set k [lsearch -exact $order $id]
	    set order [lreplace $order $k $k]
	    blt::vector destroy {*}[dict get $entries $id vectors]
	    dict unset entries $id
	    ::vorlen::feedback::status "The list of spectra was full: $name left it (open it again to have it back)"
	    return
	}
    }
}

# make name vectors meta --
#
#	A spectrum made from others, in channels: listed and shown. meta
#	may give livetime, realtime, start, title, calibration (an energy
#	calibration or coefficients, c0 first) and made (how, in words).
#
# Results:
#	Its id.

proc ::vorlen::spectrumlist::make {name vectors meta} {
    set record [dict create name $name]
    foreach key {livetime realtime start title made} {
	if {[dict exists $meta $key]} {
	    dict set record $key [dict get $meta $key]
	}
    }
    if {[dict exists $meta calibration] && [llength [dict get $meta calibration]]} {
	set c [dict get $meta calibration]
	if {![dict exists $c kind]} {
	    set c [::vorlen::calibration::fromPolynomial $c]
	}
	dict set record calibration [::vorlen::calibration::check $c]
    }
    set id [Add $record $vectors]
    choose $id
    return $id
}

# Keep --
#	The shown spectrum's markers and calibration, kept in its entry.

proc ::vorlen::spectrumlist::Keep {} {
    variable chosen; variable entries
    if {$chosen eq "" || ![dict exists $entries $chosen]} {
	return
    }
    set view [::vorlen::fitpanel::view]
    if {$view ne "" && [winfo exists $view]} {
	dict set entries $chosen markers [::vorlen::specview::markers $view get]
    }
    dict set entries $chosen calibration [::vorlen::calpanel::spectrumCalibration]
}

# choose id --
#
#	Shows the spectrum in the fit panel as its 1D spectrum: its
#	channels, then its calibration, then the markers it had ("" shows
#	none); a step to undo ("show NAME").

proc ::vorlen::spectrumlist::choose {id} {
    variable chosen
    set name "no spectrum"
    if {$id ne ""} {
	set name [dict get [Entry $id] name]
    }
    set before $chosen
    ::vorlen::undo::quietly {
	Keep
	Show $id
    }
    if {$before ne $id && ![::vorlen::undo::replaying]} {
	::vorlen::undo::record spectrum "show $name" $before $id
    }
    Refresh
    ::vorlen::feedback::status "Showing $name in the Fit tab"
    return $id
}

# chooseIndex k --
#	choose for the k-th spectrum listed (0 the first): the fit panel's
#	list of spectra calls it.

proc ::vorlen::spectrumlist::chooseIndex {k} {
    variable order
    if {![string is integer -strict $k] || $k < 0 || $k >= [llength $order]} {
	return -code error -errorcode {VORLEN USAGE} "no open spectrum number $k"
    }
    choose [lindex $order $k]
}

# Show id --
#	Puts the entry in the fit panel; "" empties the panel's spectrum.

proc ::vorlen::spectrumlist::Show {id} {
    variable chosen; variable entries
    if {$id eq ""} {
	set chosen ""
	set none {::vorlen::spectrumlist::nx ::vorlen::spectrumlist::ny ::vorlen::spectrumlist::ns}
	foreach v $none {
	    ::vorlen::vec::ensure $v
	    $v length 0
	}
	::vorlen::fitpanel::takeSpectrum "" {} $none
	::vorlen::calpanel::spectrumLoaded
	::vorlen::fitpanel::showSource
	showOverlays
	return
    }
    set e [dict get $entries $id]
    set chosen $id
    set info [dict filter $e key livetime realtime start title format]
    if {[dict get $e file] eq "" && [dict get $e title] eq ""} {
	dict set info title [dict get $e name]
    }
    ::vorlen::fitpanel::takeSpectrum [dict get $e file] $info [dict get $e vectors]
    ::vorlen::calpanel::spectrumLoaded
    # in its calibration or its channels, said to whoever follows the
    # Calibrate tab's work
    if {[[lindex [dict get $e vectors] 0] length]} {
	::vorlen::calpanel::applySpectrum [dict get $e calibration]
    }
    ::vorlen::fitpanel::dataSource spectrum
    set view [::vorlen::fitpanel::view]
    if {$view ne "" && [winfo exists $view]} {
	# the panel's fit region follows its view's region marker
	set marks [dict get $e markers]
	foreach kind {region background peaks} {
	    ::vorlen::specview::markers $view set $kind \
		[expr {[dict exists $marks $kind] ? [dict get $marks $kind] : {}}]
	}
    }
    showOverlays
}

# remove id --
#
#	Drops a spectrum from the list (and the overlays); when it is the
#	one shown, the next one listed is shown, or none.

proc ::vorlen::spectrumlist::remove {id} {
    variable entries; variable order; variable chosen; variable overlays
    set e [Entry $id]
    set k [lsearch -exact $order $id]
    set order [lreplace $order $k $k]
    set overlays [lsearch -all -inline -not -exact $overlays $id]
    dict unset entries $id
    blt::vector destroy {*}[dict get $e vectors]
    if {$chosen eq $id} {
	set next [lindex $order [expr {min($k, [llength $order] - 1)}]]
	::vorlen::undo::quietly {
	    Show $next
	}
    } else {
	showOverlays
    }
    Refresh
    ::vorlen::undo::touch
    ::vorlen::feedback::status "Removed [dict get $e name]"
}

# ---- overlays ------------------------------------------------------

# overlay id ?on|off? --
#	Whether the spectrum is drawn over the fit panel's view; given a
#	state, draws it or takes it away.

proc ::vorlen::spectrumlist::overlay {id {how ""}} {
    variable overlays; variable overlayMax
    Entry $id
    switch -- $how {
	"" { return [expr {$id in $overlays}] }
	on {
	    if {$id ni $overlays} {
		if {[llength $overlays] >= $overlayMax} {
		    return -code error -errorcode {VORLEN LIMIT} "at most $overlayMax overlays: clear some first"
		}
		lappend overlays $id
	    }
	}
	off {
	    set overlays [lsearch -all -inline -not -exact $overlays $id]
	}
	default {
	    return -code error -errorcode {VORLEN USAGE} "overlay takes on or off, not \"$how\""
	}
    }
    showOverlays
    Refresh
    return [expr {$id in $overlays}]
}

# overlays --
#	The spectra overlaid, in the order they were.

proc ::vorlen::spectrumlist::overlays {} {
    variable overlays
    return $overlays
}

proc ::vorlen::spectrumlist::clearOverlays {} {
    variable overlays {}
    showOverlays
    Refresh
}

# normalise ?0|1? --
#	Whether overlays are scaled to the live time of the spectrum shown.

proc ::vorlen::spectrumlist::normalise {args} {
    variable normalise
    if {[llength $args]} {
	set normalise [expr {[lindex $args 0] ? 1 : 0}]
	showOverlays
    }
    return $normalise
}

# showOverlays --
#
#	Draws the overlays over the fit panel's view in its x: their
#	channels while it shows channels, else their calibrated values (an
#	overlay without a calibration is then left out, and said). With
#	normalise, each is scaled by the live time of the spectrum shown
#	over its own, when both are known.
#
# Results:
#	The ids drawn.

proc ::vorlen::spectrumlist::showOverlays {} {
    variable overlays; variable normalise; variable colours; variable chosen
    set view [::vorlen::fitpanel::view]
    if {$view eq "" || ![winfo exists $view]} {
	return {}
    }
    ::vorlen::specview::overlay $view clear
    set inChannels [expr {[::vorlen::fitpanel::xunit] eq "channel"}]
    set reference ""
    if {[::vorlen::fitpanel::dataSource] eq "spectrum" && $chosen ne ""} {
	set reference [dict get [Entry $chosen] livetime]
    }
    set ox ::vorlen::spectrumlist::ox
    set oy ::vorlen::spectrumlist::oy
    ::vorlen::vec::ensure $ox
    ::vorlen::vec::ensure $oy
    set drawn {}
    set left {}
    set k 0
    foreach id $overlays {
	set e [Entry $id]
	set colour [lindex $colours [expr {$k % [llength $colours]}]]
	incr k
	if {$id eq $chosen} {
	    continue
	}
	lassign [dict get $e vectors] x y
	if {[$x length] == 0} {
	    continue
	}
	$ox set $x
	if {!$inChannels} {
	    if {![llength [dict get $e calibration]]} {
		lappend left [dict get $e name]
		continue
	    }
	    ::vorlen::data::calibrate $ox [dict get [dict get $e calibration] coefficients]
	}
	$oy set $y
	set label [dict get $e name]
	set t [dict get $e livetime]
	if {$normalise && [Positive $reference] && [Positive $t]} {
	    set r [expr {double($reference) / $t}]
	    $oy expr "$oy * [format %.17g $r]"
	    append label [format " \u00d7 %.4g" $r]
	}
	::vorlen::specview::overlay $view set $id $ox $oy -color $colour -label $label
	lappend drawn $id
    }
    if {[llength $left]} {
	::vorlen::feedback::status "Not overlaid, having no calibration for the energies shown: [join $left {, }]"
    }
    return $drawn
}

proc ::vorlen::spectrumlist::Positive {value} {
    expr {[::vorlen::num::isFinite $value] && $value > 0}
}

# ---- arithmetic ------------------------------------------------------

# subtractBackground id background --
#
#	A new spectrum: id less background scaled by the ratio of their live
#	times, variances added (vorlen::spectrum subtract), in id's
#	channels and calibration, with id's live time; listed and shown.
#
# Results:
#	Its id.

proc ::vorlen::spectrumlist::subtractBackground {id background} {
    set a [Entry $id]
    set b [Entry $background]
    if {$id eq $background} {
	return -code error -errorcode {VORLEN SPECTRUM SUBTRACT} "a spectrum is not its own background: choose another as the background"
    }
    foreach e [list $a $b] {
	if {![Positive [dict get $e livetime]]} {
	    return -code error -errorcode {VORLEN SPECTRUM SUBTRACT} "[dict get $e name] has no live time, which the background's scale is taken from"
	}
    }
    set ta [dict get $a livetime]
    set tb [dict get $b livetime]
    set out {::vorlen::spectrumlist::rx ::vorlen::spectrumlist::ry ::vorlen::spectrumlist::rs}
    ::vorlen::spectrum subtract [dict get $a vectors] [dict get $b vectors] -livetime [list $ta $tb] $out
    try {
	set r [expr {double($ta) / $tb}]
	set meta [dict filter $a key livetime realtime start calibration]
	dict set meta made [format "%s less %s \u00d7 %.6g (live times %s s and %s s)" \
	    [dict get $a name] [dict get $b name] $r $ta $tb]
	dict set meta title "[dict get $a name] less background [dict get $b name]"
	return [make "[dict get $a name] - [dict get $b name]" $out $meta]
    } finally {
	blt::vector destroy {*}$out
    }
}

# ---- the calibration shown -------------------------------------------

# followCalibration --
#	The calibration the fit panel's 1D spectrum shows becomes the
#	chosen spectrum's, and the overlays follow its unit.

proc ::vorlen::spectrumlist::followCalibration {} {
    variable chosen; variable entries
    if {$chosen ne "" && [dict exists $entries $chosen]} {
	dict set entries $chosen calibration [::vorlen::calpanel::spectrumCalibration]
	Refresh
    }
    showOverlays
}

# ---- the tab ---------------------------------------------------------

# The tab's table, the fit panel's list of spectra and the Background
# list, from the entries.
proc ::vorlen::spectrumlist::Refresh {} {
    variable order; variable entries; variable table; variable chosen; variable overlays
    variable background; variable w
    set labels [Labels]
    if {$table ne "" && [winfo exists $table]} {
	set selected [lmap i [$table curselection] {lindex $order $i}]
	$table delete 0 end
	set k 0
	foreach id $order {
	    set e [dict get $entries $id]
	    set cal [dict get $e calibration]
	    set calText [expr {[llength $cal] ? "E = [::vorlen::data::polynomialText [dict get $cal coefficients]]" : "channels"}]
	    set live [dict get $e livetime]
	    $table insert end [list [incr k][expr {$id eq $chosen ? " \u25b8" : ""}] [dict get $e name] \
		[[lindex [dict get $e vectors] 0] length] \
		[expr {[::vorlen::num::isFinite $live] ? [format %.6g $live] : "\u2013"}] $calText \
		[expr {$id in $overlays ? "\u2713" : ""}]]
	}
	foreach id $selected {
	    set i [lsearch -exact $order $id]
	    if {$i >= 0} {
		$table selection set $i
	    }
	}
	$w.bg.name configure -values $labels
	if {$background ni $labels} {
	    set background ""
	}
    }
    set current [expr {$chosen eq "" ? "" : [lindex $labels [lsearch -exact $order $chosen]]}]
    ::vorlen::fitpanel::spectrumChoices $labels $current ::vorlen::spectrumlist::chooseIndex
    ShowDetails
    event generate . <<VorlenSpectra>>
}

# "k name" of each spectrum, as the lists show them.
proc ::vorlen::spectrumlist::Labels {} {
    variable order; variable entries
    set k 0
    lmap id $order {
	format "%d %s" [incr k] [dict get $entries $id name]
    }
}

# The spectra selected in the table; none selected is an error for the
# action named.
proc ::vorlen::spectrumlist::Selected {action} {
    variable table; variable order
    set ids [lmap i [$table curselection] {lindex $order $i}]
    if {![llength $ids]} {
	return -code error -errorcode {VORLEN MISSING SELECTION} "select a spectrum in the list to $action"
    }
    return $ids
}

proc ::vorlen::spectrumlist::ShowSelected {} {
    ::vorlen::feedback::guard Show {::vorlen::spectrumlist::choose [lindex [::vorlen::spectrumlist::Selected show] 0]}
}

# Overlay toggles the selected spectra: on, unless all of them are.
proc ::vorlen::spectrumlist::OverlaySelected {} {
    variable overlays
    set ids [Selected overlay]
    set how off
    foreach id $ids {
	if {$id ni $overlays} {
	    set how on
	}
    }
    foreach id $ids {
	overlay $id $how
    }
}

proc ::vorlen::spectrumlist::RemoveSelected {} {
    foreach id [Selected remove] {
	remove $id
    }
}

proc ::vorlen::spectrumlist::SubtractSelected {} {
    variable background; variable order
    set ids [Selected "subtract a background from"]
    set k [lsearch -exact [Labels] $background]
    if {$k < 0} {
	return -code error -errorcode {VORLEN MISSING SELECTION} "choose the background spectrum in the Background list"
    }
    subtractBackground [lindex $ids 0] [lindex $order $k]
}

# The line under the table: the spectrum selected (or shown) in full.
proc ::vorlen::spectrumlist::ShowDetails {} {
    variable table; variable order; variable chosen; variable details; variable entries
    set id $chosen
    if {$table ne "" && [winfo exists $table] && [llength [$table curselection]]} {
	set id [lindex $order [lindex [$table curselection] 0]]
    }
    if {$id eq "" || ![dict exists $entries $id]} {
	set details [expr {[llength $order] ? "" : "No 1D spectrum open: File \u25b8 Open spectrum"}]
	return
    }
    set e [dict get $entries $id]
    set text [dict get $e name]
    if {[dict get $e file] ne ""} {
	append text ": " [dict get $e file]
    } elseif {[dict get $e made] ne ""} {
	append text ": " [dict get $e made]
    }
    foreach {key label} {livetime "live" realtime "real"} {
	if {[::vorlen::num::isFinite [dict get $e $key]]} {
	    append text [format "; %s %.6g s" $label [dict get $e $key]]
	}
    }
    if {[dict get $e start] ne ""} {
	append text "; start [dict get $e start]"
    }
    set details $text
}

# ---- the list as data ------------------------------------------------

# state ?dict? --
#
#	The list as plain data: items (each name, file or the made
#	spectrum's x, y and sigma, made, livetime, realtime, start, title,
#	calibration without its kind, markers, overlay), shown (the number
#	of the one shown, from 1; 0 for none) and normalise. Given a dict,
#	checks it, then makes it the list: files are read again (one open
#	already is taken as it is; one gone is left out) and the one shown
#	is shown.

proc ::vorlen::spectrumlist::state {args} {
    variable order; variable entries; variable chosen; variable overlays; variable normalise
    if {![llength $args]} {
	Keep
	set items {}
	foreach id $order {
	    set e [dict get $entries $id]
	    set item [dict create name [Line [dict get $e name]]]
	    set file [dict get $e file]
	    if {$file ne "" && [dict get $e stamp] ne "" && [Stamp $file] eq [dict get $e stamp]} {
		dict set item file $file
	    } else {
		# a file changed or gone since it was read: what was read is kept
		if {$file ne "" && [dict get $e made] eq ""} {
		    dict set e made "read from $file, which has changed since"
		}
		foreach key {x y sigma} v [dict get $e vectors] {
		    dict set item $key [::vorlen::vec::values $v]
		}
	    }
	    foreach key {made start title} {
		if {[dict get $e $key] ne ""} {
		    dict set item $key [Line [dict get $e $key]]
		}
	    }
	    foreach key {livetime realtime} {
		if {[::vorlen::num::isFinite [dict get $e $key]]} {
		    dict set item $key [dict get $e $key]
		}
	    }
	    if {[llength [dict get $e calibration]]} {
		dict set item calibration [dict filter [dict get $e calibration] key \
		    degree coefficients covariance residuals chisq ndf status]
	    }
	    if {[llength [dict get $e markers]]} {
		dict set item markers [dict get $e markers]
	    }
	    dict set item overlay [expr {$id in $overlays}]
	    lappend items $item
	}
	set shown [expr {$chosen eq "" ? 0 : [lsearch -exact $order $chosen] + 1}]
	return [dict create items $items shown $shown normalise $normalise]
    }
    set d [check [lindex $args 0]]
    # a file open already is kept as it is, not read again
    set kept [dict create]
    dict for {id e} $entries {
	if {[dict get $e file] ne ""} {
	    dict set kept [file normalize [dict get $e file]] $id
	}
    }
    set newOrder {}
    set newOverlays {}
    set made {}
    try {
	foreach item [dict get $d items] {
	    set record [dict filter $item key name made livetime realtime start title calibration markers]
	    if {[dict exists $item file]} {
		set path [file normalize [dict get $item file]]
		if {![file isfile [::vorlen::files::path $path]]} {
		    # gone since (reading the session warned of it): left out
		    lappend newOrder ""
		    continue
		}
		if {[dict exists $kept $path] && [dict get $kept $path] ni $newOrder} {
		    set id [dict get $kept $path]
		    dict set entries $id [dict merge [dict get $entries $id] \
			[dict filter $record key name calibration markers]]
		} else {
		    set scratch {::vorlen::spectrumlist::fx ::vorlen::spectrumlist::fy ::vorlen::spectrumlist::fs}
		    foreach v $scratch { ::vorlen::vec::ensure $v }
		    set info [::vorlen::data::read1D [dict get $item file] $scratch]
		    set id [Add [dict merge [FileFacts $info] $record [dict create file [dict get $item file] \
			stamp [Stamp [dict get $item file]]]] $scratch]
		    blt::vector destroy {*}$scratch
		    lappend made $id
		}
	    } else {
		set scratch {::vorlen::spectrumlist::fx ::vorlen::spectrumlist::fy ::vorlen::spectrumlist::fs}
		foreach v $scratch values [list [dict get $item x] [dict get $item y] [dict get $item sigma]] {
		    ::vorlen::vec::ensure $v
		    ::vorlen::vec::assign $v $values
		}
		set id [Add $record $scratch]
		blt::vector destroy {*}$scratch
		lappend made $id
	    }
	    lappend newOrder $id
	    if {[dict get $item overlay]} {
		lappend newOverlays $id
	    }
	}
    } on error {msg opts} {
	foreach id $made {
	    blt::vector destroy {*}[dict get $entries $id vectors]
	    dict unset entries $id
	}
	set order [lmap id $order {expr {$id in $made ? [continue] : $id}}]
	return -options $opts $msg
    }
    foreach id $order {
	if {$id ni $newOrder} {
	    blt::vector destroy {*}[dict get $entries $id vectors]
	    dict unset entries $id
	}
    }
    set shown [dict get $d shown]
    set show [expr {$shown ? [lindex $newOrder $shown-1] : ""}]
    set order [lsearch -all -inline -not -exact $newOrder ""]
    set overlays $newOverlays
    set normalise [dict get $d normalise]
    set chosen ""
    ::vorlen::undo::quietly {
	Show $show
    }
    Refresh
    return [state]
}

# A text as one line of at most 256 characters, as the session keeps it.
proc ::vorlen::spectrumlist::Line {text} {
    string range [regsub -all {[\x00-\x1f\x7f]+} $text " "] 0 255
}

# check dict --
#
#	A state for the list (as state takes it) checked and completed:
#	each item a name with a file or with x, y and sigma of one length,
#	numbers as they must be; raises the first problem in the user's
#	words and changes nothing.

proc ::vorlen::spectrumlist::check {d} {
    variable maxSpectra; variable overlayMax
    if {[catch {dict size $d}]} {
	return -code error -errorcode {VORLEN USAGE} "the list of spectra is a dict: \"$d\""
    }
    set d [dict merge {items {} shown 0 normalise 0} $d]
    set items [dict get $d items]
    if {[llength $items] > $maxSpectra} {
	return -code error -errorcode {VORLEN LIMIT} "at most $maxSpectra open spectra, not [llength $items]"
    }
    set out {}
    set k 0
    foreach item $items {
	incr k
	if {[catch {dict size $item}] || ![dict exists $item name]} {
	    return -code error -errorcode {VORLEN USAGE} "spectrum $k: a spectrum needs a name"
	}
	set item [dict merge {overlay 0 markers {}} $item]
	if {[dict exists $item file] == [dict exists $item x]} {
	    return -code error -errorcode {VORLEN USAGE} "spectrum $k: either a file or the made spectrum's x, y and sigma"
	}
	if {[dict exists $item x]} {
	    foreach key {y sigma} {
		if {![dict exists $item $key] || [llength [dict get $item $key]] != [llength [dict get $item x]]} {
		    return -code error -errorcode {VORLEN SPECTRUM LENGTH} "spectrum $k: $key must have as many values as x"
		}
	    }
	    foreach key {x y sigma} {
		foreach v [dict get $item $key] {
		    if {![::vorlen::num::isFinite $v]} {
			return -code error -errorcode {VORLEN NUMBER NOTFINITE} "spectrum $k: $key holds \"$v\", not a finite number"
		    }
		}
	    }
	}
	if {[dict exists $item calibration] && [llength [dict get $item calibration]]} {
	    if {[catch {::vorlen::calibration::check [dict merge [dict get $item calibration] {kind energy}]} cal]} {
		return -code error -errorcode {VORLEN CALIBRATION INVALID} "spectrum $k: $cal"
	    }
	    dict set item calibration $cal
	}
	if {![string is boolean -strict [dict get $item overlay]]} {
	    return -code error -errorcode {VORLEN USAGE} "spectrum $k: overlay is 0 or 1"
	}
	dict set item overlay [expr {[dict get $item overlay] ? 1 : 0}]
	lappend out $item
    }
    set shown [dict get $d shown]
    if {![string is integer -strict $shown] || $shown < 0 || $shown > [llength $out]} {
	return -code error -errorcode {VORLEN USAGE} "the spectrum shown is a number from 0 to [llength $out], not \"$shown\""
    }
    if {[llength [lsearch -all -exact [lmap item $out {dict get $item overlay}] 1]] > $overlayMax} {
	return -code error -errorcode {VORLEN LIMIT} "at most $overlayMax overlays"
    }
    dict set d items $out
    dict set d normalise [expr {[dict get $d normalise] ? 1 : 0}]
    return $d
}
