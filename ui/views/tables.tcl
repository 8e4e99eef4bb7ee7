# tables.tcl --
#
#	Tables that show every digit. A treeview clips a cell's text at the
#	column's edge without a sign, keeping its start: "± 0.0010" reads
#	"± 0.00". Its columns are therefore sized to their heading and their
#	widest cell, never narrower, and what the room lacks is scrolled to.
#
#	Its API, for the views:
#	  fit t           the columns of the treeview t asking for their
#	                  heading's width, drawn at least as wide as their
#	                  widest cell

namespace eval ::vorlen::tables {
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
    foreach id [$t cget -columns] {
	set head [expr {max($minWidth, [font measure $heading [$t heading $id -text]] + $cellPadding)}]
	set need $head
	foreach item [$t children {}] {
	    set need [expr {max($need, [font measure $font [$t set $item $id]] + $cellPadding)}]
	}
	$t column $id -width $head -minwidth $need
    }
}

# The font a ttk style draws with, or the named default.
proc ::vorlen::tables::Font {style default} {
    set f [ttk::style lookup $style -font]
    return [expr {$f eq "" ? $default : $f}]
}
