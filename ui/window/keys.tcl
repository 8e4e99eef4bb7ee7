# keys.tcl --
#
#	The shortcuts: one table, read both by the bindings and by Help ▸
#	Keys, so that the list shown is the list bound. Rows whose command
#	is empty are bound by Tk itself or by a view of its own (the map,
#	the spectrum views) and listed here for the user.

namespace eval ::vorlen::keys {
    # where, keys as shown, what it does, sequences, command (bound on all)
    variable table {
	Window Ctrl+O "open a spectrum, 2D or 1D" {<Control-o>} ::vorlen::app::openAny
	Window Ctrl+S "save the session" {<Control-s>} ::vorlen::workspace::saveCurrent
	Window Ctrl+Z "undo" {<Control-z>} ::vorlen::history::undo
	Window Ctrl+Shift+Z "redo" {<Control-Z>} ::vorlen::history::redo
	Window Ctrl+Q "quit (asks when there are unsaved changes)" {<Control-q>} ::vorlen::app::quit
	Window F1 "this list of keys" {<F1>} ::vorlen::keys::show
	Window F10 "the menu bar (then the arrow keys)" {<F10>} {}
	Map drag "zoom to the rectangle" {} {}
	Map wheel "zoom in or out about the pointer" {} {}
	Map "click, double-click or Return" "gate vertices; close the gate" {} {}
	Map Escape "cancel the gate being drawn" {} {}
	Spectrum drag "zoom to the box (a flat drag: x only)" {} {}
	Spectrum wheel "zoom x about the pointer; with Ctrl, y" {} {}
	Spectrum "middle drag, Shift+drag" "pan" {} {}
	Spectrum Ctrl+drag "fit region (on the cut view: a gate window)" {} {}
	Spectrum Ctrl+click "peak marker" {} {}
	Spectrum Ctrl+Shift+drag "background region (on the cut view: a background window)" {} {}
	Spectrum "right click" "remove the nearest marker" {} {}
	Spectrum "drag the legend" "move it off the data" {} {}
	Spectrum "r r" "fit region edges at the pointer" {} {}
	Spectrum "b b" "background region edges at the pointer" {} {}
	Spectrum p "peak marker at the pointer" {} {}
	Spectrum "Delete, d" "remove the nearest marker" {} {}
	Spectrum Escape "drop a half-set edge" {} {}
	Spectrum "arrow keys" "pan" {} {}
	Spectrum "+ -" "zoom x about the centre" {} {}
	Spectrum "f, Home" "show everything" {} {}
	Spectrum "BackSpace, z" "zoom back" {} {}
	Spectrum e "expand to the fit region" {} {}
	Spectrum l "log scale on or off" {} {}
	Spectrum i "integrate the fit region (the fit panel's view)" {} {}
    }
}

# bind --
#
#	Binds the window's shortcuts of the table on every widget.

proc ::vorlen::keys::bind {} {
    variable table
    foreach {where keys what sequences command} $table {
	if {$command eq ""} {
	    continue
	}
	foreach seq $sequences {
	    ::bind all $seq $command
	}
    }
}

# shield --
#
#	The spectrum views bind plain letters (z steps back), which Tk
#	also matches with Ctrl held: on each view's plot the window's
#	shortcuts come first and stop there.

proc ::vorlen::keys::shield {} {
    variable table
    foreach w [::vorlen::specview::names] {
	if {![winfo exists $w.g]} {
	    continue
	}
	foreach {where keys what sequences command} $table {
	    if {$command eq ""} {
		continue
	    }
	    foreach seq $sequences {
		::bind $w.g $seq "$command; break"
	    }
	}
    }
}

# The table's rows as lines: where, keys, what.
proc ::vorlen::keys::lines {} {
    variable table
    set out {}
    foreach {where keys what sequences command} $table {
	lappend out [format "%-9s %-28s %s" $where $keys $what]
    }
    return $out
}

# show --
#
#	Help ▸ Keys: the table in a window of its own.

proc ::vorlen::keys::show {} {
    set w .keys
    if {[winfo exists $w]} {
	wm deiconify $w
	raise $w
	return $w
    }
    toplevel $w
    wm title $w "Vorlen keys"
    wm transient $w .
    # as wide and as tall as the list, so that no line is cut off
    set lines [lines]
    set width 0
    foreach line $lines {
	if {[string length $line] > $width} {
	    set width [string length $line]
	}
    }
    text $w.t -width [expr {$width + 2}] -height [expr {[llength $lines] + 1}] \
	-font TkFixedFont -wrap none -relief flat
    $w.t insert end [join $lines \n]
    $w.t configure -state disabled
    ttk::button $w.close -text Close -command [list destroy $w]
    pack $w.t -fill both -expand 1 -padx 6 -pady 6
    pack $w.close -pady 4
    ::bind $w <Escape> [list destroy $w]
    return $w
}
