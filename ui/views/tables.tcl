# tables.tcl --
#
#	Tables that show every digit. A treeview clips a cell's text at the
#	column's edge without a sign, keeping its start: "± 0.0010" reads
#	"± 0.00". Its columns are therefore sized to their heading and their
#	widest cell, never narrower, and what the room lacks is scrolled to.
#
#	A line of text too long for its label is cut with an ellipsis, never
#	silently, and shown whole in the label's tooltip.
#
#	Its API, for the views:
#	  fit t           the columns of the treeview t asking for their
#	                  heading's width, drawn at least as wide as their
#	                  widest cell
#	  line w ?text?   the label w showing text on one line, cut to its
#	                  width with "…" and whole in its tooltip; returns
#	                  the whole text

package require tooltip

namespace eval ::vorlen::tables {
    # label -> the whole text of a line (line)
    variable lines [dict create]
    # A treeview cell draws its text 4 pixels in from each side of the
    # column; more keeps the last digit clear of the next column's.
    variable cellPadding 14
    variable minWidth 40
}

# fit t --
#
#	Sizes the columns of the treeview t: each asks for the width of its
#	heading, so the table asks the window for the same room whatever its
#	numbers, and is drawn at least as wide as its widest cell, so a table
#	with less room scrolls instead of clipping one.

proc ::vorlen::tables::fit {t} {
    variable cellPadding; variable minWidth
    set heading [Font Heading TkHeadingFont]
    set font [Font Treeview TkDefaultFont]
    set items [Items $t {}]
    set ids [$t cget -columns]
    # the tree's column also draws each item's indent and open sign
    set indent [ttk::style lookup Treeview -indent]
    if {![string is integer -strict $indent]} {
	set indent 20
    }
    # the tree's own column holds text too
    if {"tree" in [$t cget -show]} {
	set ids [linsert $ids 0 #0]
    }
    foreach id $ids {
	set head [expr {max($minWidth, [font measure $heading [$t heading $id -text]] + $cellPadding)}]
	set need $head
	foreach item $items {
	    # not through expr, which would write a number its own way
	    set inset 0
	    if {$id eq "#0"} {
		set text [$t item $item -text]
		set inset [expr {$indent * ([Depth $t $item] + 1)}]
	    } else {
		set text [$t set $item $id]
	    }
	    set need [expr {max($need, [font measure $font $text] + $cellPadding + $inset)}]
	}
	$t column $id -width $head -minwidth $need
    }
}

# How many parents the item has.
proc ::vorlen::tables::Depth {t item} {
    set depth 0
    while {[set item [$t parent $item]] ne ""} {
	incr depth
    }
    return $depth
}

# Every item below parent, at any depth.
proc ::vorlen::tables::Items {t parent} {
    set out {}
    foreach item [$t children $parent] {
	lappend out $item {*}[Items $t $item]
    }
    return $out
}

# The font a ttk style draws with, or the named default.
proc ::vorlen::tables::Font {style default} {
    set f [ttk::style lookup $style -font]
    return [expr {$f eq "" ? $default : $f}]
}

# line w ?text? --
#
#	The label w as one line: given text, shows it, cut to the label's
#	width with an ellipsis when it is longer, the whole text in the
#	label's tooltip; it follows the label's width.
#
# Results:
#	The whole text.

proc ::vorlen::tables::line {w args} {
    variable lines
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::tables::line w ?text?"
    }
    if {[llength $args]} {
	if {![dict exists $lines $w]} {
	    bind $w <Configure> +[list ::vorlen::tables::Cut $w]
	    bind $w <Destroy> +[list dict unset ::vorlen::tables::lines $w]
	}
	dict set lines $w [lindex $args 0]
	Cut $w
    }
    return [expr {[dict exists $lines $w] ? [dict get $lines $w] : [$w cget -text]}]
}

# The label's line cut to its width; its tooltip the whole text when cut.
proc ::vorlen::tables::Cut {w} {
    variable lines
    if {![winfo exists $w] || ![dict exists $lines $w]} {
	return
    }
    set text [dict get $lines $w]
    set font [$w cget -font]
    if {$font eq ""} {
	set font TkDefaultFont
    }
    set room [expr {[winfo width $w] - 4}]
    if {[winfo width $w] <= 1 || [font measure $font $text] <= $room} {
	$w configure -text $text
	tooltip::tooltip $w ""
	return
    }
    # the longest start that fits with the ellipsis, by halving
    set lo 0
    set hi [string length $text]
    while {$hi - $lo > 1} {
	set mid [expr {($lo + $hi) / 2}]
	if {[font measure $font "[string range $text 0 $mid-1]\u2026"] <= $room} {
	    set lo $mid
	} else {
	    set hi $mid
	}
    }
    $w configure -text "[string range $text 0 $lo-1]\u2026"
    tooltip::tooltip $w $text
}
