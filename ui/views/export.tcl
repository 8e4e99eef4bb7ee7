# export.tcl --
#
#	Pictures of the views for papers: the spectrum view (its graph with
#	the residual strip), the map (its canvas: image, axes, gates and
#	colour legend), or any BLT graph, canvas or window holding them, as
#	PDF or SVG drawn in vectors, or as PNG.
#
#	::vorlen::export::write WIDGET FILE ?-format png|pdf|svg?
#	    Writes what WIDGET shows into FILE, in the format given or else
#	    the one FILE's extension names (.png, .pdf, .svg, in any case).
#	    PDF and SVG draw a BLT graph or a canvas, or a window's graphs
#	    and canvases at their places in it (a spectrum view's graph above
#	    its residual strip); PNG takes any window as it is on the
#	    screen. The save goes through ::vorlen::files::save: a failure
#	    leaves FILE as it was and no temporary file.
#	::vorlen::export::formatOf FILE ?FALLBACK?
#	    The format FILE's extension names, else FALLBACK (an error when
#	    that is empty).
#	::vorlen::export::dialog WIDGET WHAT
#	    Asks for a file (PDF, SVG or PNG) and exports WIDGET, WHAT
#	    naming it in the dialog and the status line.
#
#	Errors carry -errorcode {VORLEN EXPORT FORMAT name} for a format
#	not known or not told, {VORLEN EXPORT WIDGET w} for a widget that
#	is not on the screen or holds nothing to draw in vectors, and
#	{VORLEN EXPORT TOOL program package} for a missing program and
#	{VORLEN EXPORT FAILED what} for a step that failed; a failed save
#	has {VORLEN SAVE file}.
#
#	BLT's graph and Tk's canvas write PostScript; Ghostscript's gs
#	(package ghostscript) makes a PDF of it cropped to the drawing,
#	fonts embedded, and poppler's pdftocairo (package poppler-utils) an
#	SVG of that PDF, glyphs as paths, so no reader needs the fonts.

namespace eval ::vorlen::export {
    variable formats {png pdf svg}
    # the programs each format runs: {program package} pairs
    variable tools {
	png {}
	pdf {{gs ghostscript}}
	svg {{gs ghostscript} {pdftocairo poppler-utils}}
    }
    # the dialog's file types and the format of each
    variable fileTypes {{PDF {.pdf}} {SVG {.svg}} {PNG {.png}}}
    variable type PDF
    # Tk font name -> {PostScript font, size} for a canvas's PostScript
    variable fontmap
    array set fontmap {}
    # BLT writes the low byte of each character: codes 0x80 to 0x9F,
    # never shown as text, stand in for the characters beyond Latin-1
    variable spareCodes 32
}

# formatOf file ?fallback? --
#
#	The format the extension of file names, else fallback.

proc ::vorlen::export::formatOf {file {fallback ""}} {
    variable formats
    set ext [string tolower [string range [file extension $file] 1 end]]
    if {$ext in $formats} {
	return $ext
    }
    if {$fallback ne ""} {
	return [Format $fallback]
    }
    return -code error -errorcode {VORLEN EXPORT FORMAT {}} \
	"cannot tell the picture format of \"[file tail $file]\": give -format png, pdf or svg"
}

proc ::vorlen::export::Format {name} {
    variable formats
    if {$name ni $formats} {
	return -code error -errorcode [list VORLEN EXPORT FORMAT $name] \
	    "unknown picture format \"$name\": must be [join $formats {, }]"
    }
    return $name
}

# write widget file ?-format png|pdf|svg? --
#
#	See the header. The checks come before anything is drawn or run:
#	the format, the widget, the programs, then the target.

proc ::vorlen::export::write {w file args} {
    if {[llength $args] == 2 && [lindex $args 0] eq "-format"} {
	set format [Format [lindex $args 1]]
    } elseif {[llength $args] == 0} {
	set format [formatOf $file]
    } else {
	return -code error -errorcode {VORLEN USAGE} "wrong # args: should be \"::vorlen::export::write widget file ?-format png|pdf|svg?\""
    }
    # what the screen shows, the last changes (a tab raised) laid out
    update idletasks
    if {![winfo exists $w] || ![winfo viewable $w]} {
	return -code error -errorcode [list VORLEN EXPORT WIDGET $w] \
	    "cannot export $w: it is not on the screen"
    }
    set programs [Programs $format]
    # a target that is not a regular file is refused before any work
    ::vorlen::files::target $file
    if {$format eq "png"} {
	WritePng $w $file
	return
    }
    set ps [PostScript $w]
    set scratch {}
    try {
	set psFile [Scratch scratch .ps]
	set f [open $psFile w]
	try {
	    fconfigure $f -encoding utf-8 -translation lf
	    puts -nonewline $f $ps
	} finally {
	    close $f
	}
	set gs [lindex $programs 0]
	if {$format eq "pdf"} {
	    ::vorlen::files::save $file [list ::vorlen::export::Run gs $gs $psFile]
	} else {
	    set pdfFile [Scratch scratch .pdf]
	    set f [open $pdfFile w]
	    try {
		Run gs $gs $psFile $f
	    } finally {
		close $f
	    }
	    ::vorlen::files::save $file [list ::vorlen::export::Run pdftocairo \
					     [lindex $programs 1] $pdfFile]
	}
    } finally {
	file delete {*}$scratch
    }
    return
}

# The absolute paths of the programs a format runs, looked up on PATH at
# each export; a missing one says which package brings it.
proc ::vorlen::export::Programs {format} {
    variable tools
    set paths {}
    foreach tool [dict get $tools $format] {
	lassign $tool program package
	set found ""
	if {[info exists ::env(PATH)]} {
	    foreach dir [split $::env(PATH) :] {
		set candidate [file join [::vorlen::files::path [expr {$dir eq "" ? "." : $dir}]] $program]
		if {[file isfile $candidate] && [file executable $candidate]} {
		    set found $candidate
		    break
		}
	    }
	}
	if {$found eq ""} {
	    return -code error -errorcode [list VORLEN EXPORT TOOL $program $package] \
		"[string toupper $format] export needs the program $program: install the package $package"
	}
	lappend paths $found
    }
    return $paths
}

# A new private file for intermediate output, its name added to the list
# in the caller's variable scratchVar.
proc ::vorlen::export::Scratch {scratchVar ext} {
    upvar 1 $scratchVar scratch
    close [file tempfile path vorlen-export$ext]
    set path [::vorlen::files::path $path]
    lappend scratch $path
    return $path
}

# Run which program input out --
#
#	Runs gs (PostScript to PDF) or pdftocairo (PDF to SVG) on the file
#	input, its output into the channel out. The argument lists are
#	fixed, and every name in them absolute, so no name is read as an
#	option or (by gs) as a device or pipe.

proc ::vorlen::export::Run {which program input out} {
    if {$which eq "gs"} {
	# Pages as drawn, never turned by their text; images without
	# lossy compression or resampling.
	set cmd [list $program -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dEPSCrop \
		     -dAutoRotatePages=/None -dEmbedAllFonts=true -dSubsetFonts=true \
		     -dAutoFilterColorImages=false -dColorImageFilter=/FlateEncode \
		     -dDownsampleColorImages=false -sOutputFile=- -f $input]
    } else {
	set cmd [list $program -svg $input -]
    }
    fconfigure $out -translation binary
    flush $out
    if {[catch {exec {*}$cmd >@ $out} msg opts]} {
	# An exit status of 0 with words on standard error is a warning.
	if {[lindex [dict get $opts -errorcode] 0] ne "NONE"} {
	    set msg [string trim $msg]
	    if {[lindex [dict get $opts -errorcode] 0] eq "CHILDSTATUS"} {
		regsub {\n?child process exited abnormally$} $msg "" msg
	    }
	    return -code error -errorcode [list VORLEN EXPORT FAILED $which] \
		"[file tail $program] failed[expr {$msg eq "" ? "" : ": [string trim $msg]"}]"
	}
    }
}

proc ::vorlen::export::WritePng {w file} {
    set img [image create photo]
    try {
	blt::winop snap $w $img
	# Tk's own file writer drops the error of its last write, which a
	# full disk gives to a small picture: the bytes go through a channel
	# of ours
	::vorlen::files::saveBytes $file [$img data -format png]
    } finally {
	image delete $img
    }
}

# ---- PostScript ------------------------------------------------------

# PostScript w --
#
#	One EPS page of w: a graph or canvas alone, or the graphs and
#	canvases shown in w placed as on the screen. One pixel is drawn as
#	72 / (pixels per inch) points, the size the screen shows.

proc ::vorlen::export::PostScript {w} {
    set parts [Parts $w]
    if {![llength $parts]} {
	return -code error -errorcode [list VORLEN EXPORT WIDGET $w] \
	    "cannot export $w as PDF or SVG: it shows no graph or canvas"
    }
    set s [expr {1.0 / [winfo fpixels $w 1p]}]
    # the extent of the parts, in pixels from w's corner
    set x0 Inf; set y0 Inf; set x1 -Inf; set y1 -Inf
    foreach part $parts {
	lassign $part - px py pw ph
	set x0 [expr {min($x0, $px)}]
	set y0 [expr {min($y0, $py)}]
	set x1 [expr {max($x1, $px + $pw)}]
	set y1 [expr {max($y1, $py + $ph)}]
    }
    set width [expr {($x1 - $x0) * $s}]
    set height [expr {($y1 - $y0) * $s}]
    set body ""
    foreach part $parts {
	lassign $part child px py pw ph
	# the part's lower left corner on the page
	set tx [expr {($px - $x0) * $s}]
	set ty [expr {($y1 - $py - $ph) * $s}]
	if {[winfo class $child] eq "Graph"} {
	    append body [Embed [GraphPs $child] $tx $ty]
	} else {
	    append body [CanvasPs $child $tx $ty $s]
	}
    }
    return [string cat "%!PS-Adobe-3.0 EPSF-3.0\n" \
		"%%BoundingBox: 0 0 [expr {int(ceil($width))}] [expr {int(ceil($height))}]\n" \
		"%%HiResBoundingBox: 0 0 [format %.3f $width] [format %.3f $height]\n" \
		"%%Creator: Vorlen\n%%Pages: 1\n%%EndComments\n" \
		"%%BeginProlog\n" [Prolog] "%%EndProlog\n%%Page: 1 1\n" \
		$body "showpage\n%%EOF\n"]
}

# Parts w --
#
#	{widget x y width height} of each graph or canvas that w is or shows
#	(its mapped descendants), in pixels from w's corner: a graph at its
#	size on the screen, a canvas at its whole configured size.

proc ::vorlen::export::Parts {w} {
    set parts {}
    set queue [list $w]
    # a tree of windows is finite: each is visited once
    while {[llength $queue]} {
	set queue [lassign $queue c]
	if {![winfo ismapped $c]} {
	    continue
	}
	switch -- [winfo class $c] {
	    Graph {
		set size [list [winfo width $c] [winfo height $c]]
	    }
	    Canvas {
		set size [CanvasSize $c]
	    }
	    default {
		lappend queue {*}[winfo children $c]
		continue
	    }
	}
	lappend parts [list $c [expr {[winfo rootx $c] - [winfo rootx $w]}] \
			   [expr {[winfo rooty $c] - [winfo rooty $w]}] {*}$size]
    }
    return $parts
}

proc ::vorlen::export::CanvasSize {c} {
    return [list [winfo pixels $c [$c cget -width]] [winfo pixels $c [$c cget -height]]]
}

# Adobe's way of including one EPS in another: its showpage ignored, its
# dictionaries and stack given back.
proc ::vorlen::export::Prolog {} {
    return {/BeginEPSF { /VorlenEPSState save def /VorlenDicts countdictstack def
  /VorlenOps count 1 sub def userdict begin /showpage { } def
  0 setgray 0 setlinecap 1 setlinewidth 0 setlinejoin 10 setmiterlimit [ ] 0 setdash
  newpath false setoverprint } bind def
/EndEPSF { count VorlenOps sub { pop } repeat
  countdictstack VorlenDicts sub { end } repeat VorlenEPSState restore } bind def
}
}

# The EPS text eps drawn with its bounding box's lower left corner at
# (tx, ty).
proc ::vorlen::export::Embed {eps tx ty} {
    lassign [BoundingBox $eps] llx lly
    return [string cat "BeginEPSF\n" "[F $tx] [F $ty] translate [F [expr {-$llx}]] [F [expr {-$lly}]] translate\n" \
		"%%BeginDocument: part\n" $eps "\n%%EndDocument\nEndEPSF\n"]
}

proc ::vorlen::export::BoundingBox {eps} {
    if {![regexp -line {^%%BoundingBox:\s+(-?[0-9.]+)\s+(-?[0-9.]+)\s+(-?[0-9.]+)\s+(-?[0-9.]+)\s*$} \
	      $eps -> llx lly urx ury]} {
	return -code error -errorcode {VORLEN EXPORT FAILED postscript} "the PostScript written has no bounding box"
    }
    return [list $llx $lly $urx $ury]
}

proc ::vorlen::export::F {x} {
    format %.4f $x
}

# GraphPs g --
#
#	The EPS of the BLT graph g, without its window decorations (the
#	page white, as a paper wants it), its texts in the standard
#	PostScript fonts nearest to its own. BLT writes each character as its
#	low byte, in ISO Latin-1: while it writes, each character beyond
#	Latin-1 in the graph's texts is replaced by a spare code, which the
#	font's encoding then maps to the character's glyph.

proc ::vorlen::export::GraphPs {g} {
    variable spareCodes
    set texts [GraphTexts $g]
    set glyphs {}
    set map {}
    foreach {setter text} $texts {
	foreach ch [split $text ""] {
	    if {[scan $ch %c] > 0xFF && ![dict exists $map $ch]
		    && [dict size $map] < $spareCodes} {
		set code [expr {0x80 + [dict size $map]}]
		dict set map $ch [format %c $code]
		lappend glyphs $code [GlyphName $ch]
	    }
	}
    }
    variable fontmap
    array unset fontmap
    foreach font [GraphFonts $g] {
	set fontmap($font) [PsFont $g $font]
    }
    set before [lmap o {-decorations -fontmap} {$g postscript cget $o}]
    try {
	if {[dict size $map]} {
	    foreach {setter text} $texts {
		{*}$setter [string map $map $text]
	    }
	}
	set ps [$g postscript output -decorations 0 -fontmap ::vorlen::export::fontmap]
    } finally {
	if {[dict size $map]} {
	    foreach {setter text} $texts {
		{*}$setter $text
	    }
	}
	$g postscript configure -decorations [lindex $before 0] -fontmap [lindex $before 1]
    }
    if {![llength $glyphs]} {
	return $ps
    }
    # The prolog's ISOEncode is looked up by name when a font is set:
    # defined again after it, it gives every font the spare glyphs.
    set encoding "/VorlenEncoding ISOLatin1Encoding dup length array copy def\n"
    foreach {code name} $glyphs {
	append encoding "VorlenEncoding $code /$name put\n"
    }
    append encoding "/ISOEncode { dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\
	/Encoding VorlenEncoding def currentdict end /Temporary exch definefont } bind def\n"
    set at [string first "%%EndProlog" $ps]
    if {$at < 0} {
	return -code error -errorcode {VORLEN EXPORT FAILED postscript} "the graph's PostScript has no prolog to extend"
    }
    return [string cat [string range $ps 0 [expr {$at - 1}]] $encoding [string range $ps $at end]]
}

# The graph's texts that BLT writes as given, as {setter text} pairs: the
# title, the axes' titles, the elements' labels and the text markers'.
proc ::vorlen::export::GraphTexts {g} {
    set texts [list [list $g configure -title] [$g cget -title]]
    foreach axis [$g axis names] {
	lappend texts [list $g axis configure $axis -title] [$g axis cget $axis -title]
    }
    foreach element [$g element names] {
	lappend texts [list $g element configure $element -label] [$g element cget $element -label]
    }
    foreach marker [$g marker names] {
	if {[$g marker type $marker] eq "text"} {
	    lappend texts [list $g marker configure $marker -text] [$g marker cget $marker -text]
	}
    }
    return $texts
}

# The fonts of the graph's texts: title, axes, legend and text markers.
proc ::vorlen::export::GraphFonts {g} {
    set fonts [list [$g cget -font] [$g legend cget -font]]
    foreach axis [$g axis names] {
	lappend fonts [$g axis cget $axis -tickfont] [$g axis cget $axis -titlefont]
    }
    foreach marker [$g marker names] {
	if {[$g marker type $marker] eq "text"} {
	    lappend fonts [$g marker cget $marker -font]
	}
    }
    return [lsort -unique $fonts]
}

# The PostScript glyph name of a character: Tk's own table, else the
# uniXXXX name.
proc ::vorlen::export::GlyphName {ch} {
    ::tk::ensure_psenc_is_loaded
    set hex [format %04X [scan $ch %c]]
    if {[info exists ::tk::psglyphs($hex)]} {
	return $::tk::psglyphs($hex)
    }
    return uni$hex
}

# CanvasPs c tx ty s --
#
#	The canvas c drawn with its lower left corner at (tx, ty), s points
#	a pixel: its photo images as images of their own, each one whole
#	(Tk's PostScript draws a photo row by row, which shows seams), then
#	its other items over them, their texts in the standard PostScript
#	font nearest to each Tk font at its size on the screen. The images
#	lie under the items, as the map's does.

proc ::vorlen::export::CanvasPs {c tx ty s} {
    variable fontmap
    lassign [CanvasSize $c] cw ch
    set out "gsave\n[F $tx] [F $ty] [F [expr {$cw * $s}]] [F [expr {$ch * $s}]] rectclip\n"
    set hidden {}
    array unset fontmap
    foreach id [$c find all] {
	switch -- [$c type $id] {
	    image {
		if {[$c itemcget $id -state] ne "hidden"} {
		    set img [$c itemcget $id -image]
		    if {$img ne "" && [image type $img] eq "photo"} {
			lassign [$c bbox $id] ix iy
			append out [PhotoPs $img [expr {$tx + $ix * $s}] \
					[expr {$ty + ($ch - $iy - [image height $img]) * $s}] $s]
			lappend hidden $id [$c itemcget $id -state]
		    }
		}
	    }
	    text {
		set font [$c itemcget $id -font]
		set fontmap($font) [PsFont $c $font]
	    }
	}
    }
    try {
	foreach {id state} $hidden {
	    $c itemconfigure $id -state hidden
	}
	set eps [$c postscript -x 0 -y 0 -width $cw -height $ch -colormode color \
		     -pagex 0 -pagey 0 -pageanchor sw -pagewidth [F [expr {$cw * $s}]]p \
		     -fontmap ::vorlen::export::fontmap]
    } finally {
	foreach {id state} $hidden {
	    $c itemconfigure $id -state $state
	}
    }
    append out [Embed $eps $tx $ty] "grestore\n"
    return $out
}

# The standard PostScript font of the Tk font's family, weight and slant,
# at its size in pixels (a graph's and a canvas's PostScript draw in
# pixels, scaled to points as a whole).
proc ::vorlen::export::PsFont {c font} {
    array set a [font actual $font]
    set family [string tolower $a(-family)]
    if {[regexp {mono|courier|fixed|typewriter|terminal} $family]} {
	set names {Courier Courier-Bold Courier-Oblique Courier-BoldOblique}
    } elseif {![string match *sans* $family]
	      && [regexp {times|serif|roman|georgia|palatino|bookman|schoolbook} $family]} {
	set names {Times-Roman Times-Bold Times-Italic Times-BoldItalic}
    } else {
	set names {Helvetica Helvetica-Bold Helvetica-Oblique Helvetica-BoldOblique}
    }
    set k [expr {($a(-weight) eq "bold") + 2 * ($a(-slant) eq "italic")}]
    set size [expr {$a(-size) < 0 ? -$a(-size) : $a(-size) * [winfo fpixels $c 1p]}]
    # BLT reads whole sizes only
    return [list [lindex $names $k] [expr {max(1, round($size))}]]
}

# The photo image img as one RGB image of s points a pixel, its lower
# left corner at (x, y): the pixels of its PPM form, hex encoded.
proc ::vorlen::export::PhotoPs {img x y s} {
    set ppm [$img data -format ppm]
    if {![regexp -indices {^P6\s+(\d+)\s+(\d+)\s+\d+\s} $ppm header]} {
	return -code error -errorcode {VORLEN EXPORT FAILED image} "the image $img gives no PPM data"
    }
    set w [image width $img]
    set h [image height $img]
    set hex [binary encode hex [string range $ppm [expr {[lindex $header 1] + 1}] end]]
    # DSC keeps lines below 256 characters
    regsub -all {.{128}} $hex "&\n" hex
    return [string cat "gsave\n[F $x] [F $y] translate [F [expr {$w * $s}]] [F [expr {$h * $s}]] scale\n" \
		"/DeviceRGB setcolorspace\n" \
		"<< /ImageType 1 /Width $w /Height $h /BitsPerComponent 8 /Decode \[0 1 0 1 0 1\]\n" \
		"   /ImageMatrix \[$w 0 0 -$h 0 $h\] /DataSource currentfile /ASCIIHexDecode filter >>\n" \
		"image\n" $hex ">\ngrestore\n"]
}

# ---- the window ------------------------------------------------------

# dialog w what --
#
#	See the header. The format is the extension's, else the file type
#	chosen; a failure is shown as the window shows them.

proc ::vorlen::export::dialog {w what} {
    variable fileTypes; variable type
    set file [tk_getSaveFile -parent . -title "Export $what" -filetypes $fileTypes \
		  -typevariable ::vorlen::export::type]
    if {$file eq ""} {
	return
    }
    ::vorlen::feedback::guard "Cannot export $what" [list apply {{w what file type} {
	set format [::vorlen::export::formatOf $file [string tolower $type]]
	::vorlen::export::write $w $file -format $format
	::vorlen::feedback::status "Exported $what as [string toupper $format] in [file tail $file]"
    }} $w $what $file $type]
}
