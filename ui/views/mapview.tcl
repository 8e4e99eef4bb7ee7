# mapview.tcl --
#
#	The 2D map: the loaded Wave2D drawn by Set2DImage into a photo image
#	on a canvas, with channel (or calibrated) axes, a colour legend, the
#	pointer readout and zoom by dragging a rectangle or the wheel.
#
#	Its API, for the window and the other views:
#	  create w, toolbar w, readoutLine w   the canvas, its tool bar
#	                                       (levels, spacing, palette,
#	                                       background, Reset zoom) and
#	                                       the pointer's readout
#	  headerLine w, header                 a line saying which file the
#	                                       map shows, its text (fileInfo:
#	                                       what its read gave)
#	  rangeFields w                        the colour range's Min and Max
#	                                       fields (blank: the contents')
#	  load file ?progress?, replace wave   the matrix shown
#	  gatingWave, size, fileName, fileInfo, contentAt cx cy
#	  redraw, resize w h, fill, zoom ?x0 y0 x1 y1?, resetZoom,
#	  settings ?dict?                      levels spacing palette
#	                                       background zoom
#	  range ?min max?                      the colour range set ("": the
#	                                       contents' own)
#	  widget, imageArea, inImage x y, toCanvas cx cy, fromCanvas x y
#	                                       where the image lies on the
#	                                       canvas, for what is drawn over it
#	  mode ?zoom|NAME?                     who takes the first button:
#	                                       zoom, or another view (a gate
#	                                       drawn), which binds its own
#	                                       clicks on the canvas
#	Each change is announced on the canvas: <<MapLoaded>> (a file read
#	into the map) and <<MapDrawn>> (the map drawn again, at a new zoom,
#	size, data or setting), after which what lies over it is drawn again.

namespace eval ::vorlen::map {
    variable wave {::vorlen::map::wx ::vorlen::map::wy ::vorlen::map::wz}
    # A second Wave2D that a read of either dimension goes into: a matrix
    # read there is shown by the two changing places (take), never by a
    # copy, so wave names one of the two.
    variable spare {::vorlen::map::sx ::vorlen::map::sy ::vorlen::map::sz}
    # the contents' variance when they are not counts (a matrix made by
    # an operation), or ""
    variable variance ""
    variable canvas ""
    variable image ::vorlen::map::photo
    variable pw 512
    variable ph 512
    variable ox 64
    variable oy 12
    variable nx 0
    variable ny 0
    # the contents' smallest positive and largest value, and the colour
    # range the user set in their place ("": the contents'); the fields
    # hold what is typed until it is entered
    variable zmin 1.0
    variable zmax 1.0
    variable userMin ""
    variable userMax ""
    variable field
    array set field {min "" max ""}
    variable limits {0 0 1 1}
    variable file ""
    # the dict the file's read gave, and the line saying what it is
    variable info {}
    variable header "No matrix read"
    variable headerLabel ""
    # Bumped whenever the Wave2D's contents change, so that no reduced view
    # of older data is drawn.
    variable stamp 0

    # Smaller Wave2Ds that draw a view exactly as every point does (see
    # Reduce): one slot for the whole matrix, kept across zooms, and one
    # for the zoomed window. Each slot's key is {limits pw ph stamp}, ""
    # when empty. A key in "unreducible" is a view that could not be
    # reduced, not tried again.
    variable slots {
	whole {key "" vectors {::vorlen::map::wrx ::vorlen::map::wry ::vorlen::map::wrz}}
	window {key "" vectors {::vorlen::map::zrx ::vorlen::map::zry ::vorlen::map::zrz}}
    }
    variable unreducible {}
    # What the last redraw drew: "reduced" (a slot) or "all" points.
    variable drawn ""
    variable pending ""

    # Display settings, bound to the tool bar.
    variable levels 24
    variable spacing log
    variable palette rainbow
    variable background black
    variable mode zoom
    variable readout ""
    variable drag {}
}

# load file ?progress? --
#
#	Reads a 2D spectrum, in any format SpectrumFile reads, straight into
#	the map's Wave2D; only a file read without error replaces the loaded
#	one. The content range comes from one compiled pass, never a loop
#	over the channels.
#
# Results:
#	The file's dict (see ::vorlen::data::read2D).

proc ::vorlen::map::load {file {progress {}}} {
    variable wave
    set info [::vorlen::data::read2D $file $wave $progress]
    Loaded $file $info
    return $info
}

# spare --
#
#	The names of the spare Wave2D {x y z}, emptied, for a read that may
#	hold a matrix (see take).

proc ::vorlen::map::spare {} {
    variable spare
    foreach v $spare {
	::vorlen::vec::ensure $v
	$v length 0
    }
    return $spare
}

# take file info --
#
#	Shows the matrix read from file into the spare Wave2D (info being the
#	read's dict): the spare becomes the map's Wave2D, and the matrix shown
#	until now is let go.
#
# Results:
#	info.

proc ::vorlen::map::take {file info} {
    variable wave; variable spare
    lassign [list $spare $wave] wave spare
    foreach v $spare {
	$v length 0
    }
    Loaded $file $info
    return $info
}

# The map's state for a Wave2D just read from file.
proc ::vorlen::map::Loaded {file info} {
    variable nx; variable ny; variable limits
    variable variance ""
    lassign [dict get $info channels] nx ny
    ContentRange
    set limits [list 0 0 $nx $ny]
    set ::vorlen::map::file $file
    set ::vorlen::map::info $info
    set ::vorlen::map::header [::vorlen::data::headerText $file $info]
    ShowHeader
    Announce <<MapLoaded>>
    dataChanged
}

# The file the matrix shown was read from, "" before one is read.
proc ::vorlen::map::fileName {} {
    variable file
    return $file
}

# What the read of that file gave (::vorlen::data::read2D's dict), {}
# before one is read.
proc ::vorlen::map::fileInfo {} {
    variable info
    return $info
}

# The matrix's channels on each axis {nx ny}, 0 0 before one is read.
proc ::vorlen::map::size {} {
    variable nx; variable ny
    return [list $nx $ny]
}

proc ::vorlen::map::Announce {event} {
    variable canvas
    if {$canvas ne "" && [winfo exists $canvas]} {
	# Tk drops an event for a window it has not made yet; winfo id makes it.
	winfo id $canvas
	event generate $canvas $event
    }
}

# The smallest positive content and the largest, from one compiled pass
# (Wave2DProject range, or its result extent when the caller has it);
# without a positive content zmin stays 1.
proc ::vorlen::map::ContentRange {{extent ""}} {
    variable wave; variable zmin; variable zmax
    if {$extent eq ""} {
	set extent [Wave2DProject range $wave]
    }
    lassign $extent - - lo hi
    set zmin [expr {$lo eq "" ? 1.0 : $lo}]
    set zmax [expr {$hi eq "" || $hi < 0 ? 0.0 : $hi}]
}

# The Wave2D the gates project: the map's, with its variance if any.
proc ::vorlen::map::gatingWave {} {
    variable wave; variable variance
    if {$variance ne ""} {
	return [concat $wave [list $variance]]
    }
    return $wave
}

# replace wave --
#	Shows the Wave2D {x y z ?variance?} (copied) in place of the matrix
#	loaded, as an operation on the matrix makes it.

proc ::vorlen::map::replace {new} {
    variable wave; variable variance; variable nx; variable ny; variable limits
    foreach v $wave { ::vorlen::vec::ensure $v }
    foreach to $wave from [lrange $new 0 2] {
	$to set $from
    }
    set variance ""
    if {[llength $new] > 3} {
	set variance [::vorlen::vec::ensure ::vorlen::map::wv]
	$variance set [lindex $new 3]
    }
    set extent [Wave2DProject range $wave]
    lassign $extent xmax ymax
    set nx [expr {$xmax eq "" ? 0 : int($xmax) + 1}]
    set ny [expr {$ymax eq "" ? 0 : int($ymax) + 1}]
    ContentRange $extent
    set limits [list 0 0 $nx $ny]
    dataChanged
}

# dataChanged --
#
#	To be called whenever the Wave2D's contents change: drops the reduced
#	views, which then hold stale points, and gives their memory back.

proc ::vorlen::map::dataChanged {} {
    variable stamp; variable slots; variable unreducible {}; variable pending
    incr stamp
    after cancel $pending
    set pending ""
    foreach slot {whole window} {
	ClearSlot $slot
    }
}

proc ::vorlen::map::ClearSlot {slot} {
    variable slots
    dict set slots $slot key ""
    foreach v [dict get $slots $slot vectors] {
	if {[llength [info commands $v]]} {
	    $v length 0
	}
    }
}

# contentAt cx cy --
#
#	The content of the whole channel (cx, cy), 0 when the Wave2D has no
#	point there. A channel-ordered matrix has it at y·nx + x; other
#	layouts are searched by BLT, in compiled code.

proc ::vorlen::map::contentAt {cx cy} {
    variable wave; variable nx
    lassign $wave vx vy vz
    if {![llength [info commands $vx]] || [$vx length] == 0} {
	return 0
    }
    set i [expr {$cy * $nx + $cx}]
    if {$i < [$vx length] && int(floor([$vx index $i])) == $cx
	    && int(floor([$vy index $i])) == $cy} {
	return [$vz index $i]
    }
    foreach i [$vx search $cx [expr {$cx + 1 - 1e-9}]] {
	if {int(floor([$vy index $i])) == $cy} {
	    return [$vz index $i]
	}
    }
    return 0
}

# Channel coordinates of a pixel of the image (column, row from the top):
# the inverse of Set2DImage's leading-pixel mapping, so a vertex put on a
# pixel lands on the channel position drawn there.
proc ::vorlen::map::pixelToChannel {col row} {
    variable pw; variable ph; variable limits
    lassign $limits x0 y0 x1 y1
    set cx [expr {$x0 + $col * double($x1 - $x0) / ($pw - 1)}]
    set cy [expr {$y0 + ($ph - 1 - $row) * double($y1 - $y0) / ($ph - 1)}]
    return [list $cx $cy]
}

proc ::vorlen::map::channelToPixel {cx cy} {
    variable pw; variable ph; variable limits
    lassign $limits x0 y0 x1 y1
    set col [expr {($cx - $x0) * ($pw - 1) / double($x1 - $x0)}]
    set row [expr {$ph - 1 - ($cy - $y0) * ($ph - 1) / double($y1 - $y0)}]
    return [list $col $row]
}

# The whole channel under a pixel, for the readout.
proc ::vorlen::map::channelAt {col row} {
    variable pw; variable ph; variable limits
    lassign $limits x0 y0 x1 y1
    set cx [expr {int(floor($x0 + ($col + 0.5) * double($x1 - $x0) / ($pw - 1)))}]
    set cy [expr {int(floor($y0 + ($ph - 0.5 - $row) * double($y1 - $y0) / ($ph - 1)))}]
    return [list $cx $cy]
}

# create w --
#
#	Builds the map's canvas w, empty until a matrix is read.

proc ::vorlen::map::create {w} {
    variable canvas $w
    variable image; variable pw; variable ph; variable ox; variable oy
    variable wave
    # Empty until a file is read, so that the map can be drawn at once.
    foreach v $wave {
	::vorlen::vec::ensure $v
    }
    image create photo $image -width $pw -height $ph
    canvas $w -width [expr {$ox + $pw + 110}] -height [expr {$oy + $ph + 44}] \
	-background white -highlightthickness 0
    $w create image $ox $oy -anchor nw -image $image -tags map
    bind $w <Motion> [list ::vorlen::map::Motion %x %y]
    bind $w <Leave> {set ::vorlen::map::readout ""}
    bind $w <ButtonPress-1> [list ::vorlen::map::Press %x %y]
    bind $w <B1-Motion> [list ::vorlen::map::Drag %x %y]
    bind $w <ButtonRelease-1> [list ::vorlen::map::Release %x %y]
    bind $w <Button-4> [list ::vorlen::map::Wheel %x %y 1]
    bind $w <Button-5> [list ::vorlen::map::Wheel %x %y -1]
    bind $w <MouseWheel> {::vorlen::map::Wheel %x %y [expr {%D > 0 ? 1 : -1}]}
    return $w
}

# toolbar w --
#
#	The map's tool bar in a new frame w: levels, lin/log spacing,
#	palette, background and Reset zoom. A setting that cannot be drawn
#	is said through the feedback module.

proc ::vorlen::map::toolbar {t} {
    set redraw {::vorlen::feedback::guard Map ::vorlen::map::redraw}
    ttk::frame $t
    ttk::label $t.ll -text Levels
    ttk::spinbox $t.levels -from 1 -to $::vorlen::levels::maxLevels -width 4 \
	-textvariable ::vorlen::map::levels -command $redraw
    bind $t.levels <Return> $redraw
    ttk::radiobutton $t.lin -text lin -value lin -variable ::vorlen::map::spacing -command $redraw
    ttk::radiobutton $t.log -text log -value log -variable ::vorlen::map::spacing -command $redraw
    ttk::combobox $t.pal -values [::vorlen::levels::palettes] -state readonly -width 8 \
	-textvariable ::vorlen::map::palette
    bind $t.pal <<ComboboxSelected>> $redraw
    ttk::label $t.bl -text Background
    ttk::combobox $t.bg -values {black white grey20 navy} -width 8 -textvariable ::vorlen::map::background
    bind $t.bg <<ComboboxSelected>> $redraw
    bind $t.bg <Return> $redraw
    ttk::button $t.reset -text "Reset zoom" -command {::vorlen::feedback::guard Zoom ::vorlen::map::resetZoom}
    pack $t.ll $t.levels $t.lin $t.log $t.pal $t.bl $t.bg $t.reset -side left -padx 2
    return $t
}

# readoutLine w --
#	A label w that reads out the channel under the pointer and its
#	content.

proc ::vorlen::map::readoutLine {w} {
    ttk::label $w -textvariable ::vorlen::map::readout -anchor w
    return $w
}

# headerLine w --
#	A label w saying which file the map shows: its name, format, live
#	and real time with the dead time, start and title; cut to its width
#	(and whole in its tooltip) when longer.

proc ::vorlen::map::headerLine {w} {
    variable headerLabel $w
    ttk::label $w -anchor w
    ShowHeader
    return $w
}

# header --
#	The line saying which file the map shows, whole.

proc ::vorlen::map::header {} {
    variable header
    return $header
}

proc ::vorlen::map::ShowHeader {} {
    variable headerLabel; variable header
    if {$headerLabel ne "" && [winfo exists $headerLabel]} {
	::vorlen::tables::line $headerLabel $header
    }
}

# widget --
#	The map's canvas, "" before create.

proc ::vorlen::map::widget {} {
    variable canvas
    return $canvas
}

# imageArea --
#	Where the image lies on the canvas: {x y width height} in pixels.

proc ::vorlen::map::imageArea {} {
    variable ox; variable oy; variable pw; variable ph
    return [list $ox $oy $pw $ph]
}

# inImage x y --
#	1 when the canvas position (of an event: %x %y) lies on the image.

proc ::vorlen::map::inImage {x y} {
    return [expr {[llength [ImagePixel $x $y]] > 0}]
}

# toCanvas cx cy --
#	The canvas position {x y} of the channel position (cx, cy) at the
#	zoom shown.

proc ::vorlen::map::toCanvas {cx cy} {
    variable ox; variable oy
    lassign [channelToPixel $cx $cy] col row
    return [list [expr {$col + $ox}] [expr {$row + $oy}]]
}

# fromCanvas x y --
#	The channel position {cx cy} of a position on the canvas (of an
#	event: %x %y), through the image pixel under it.

proc ::vorlen::map::fromCanvas {x y} {
    variable canvas; variable ox; variable oy
    return [pixelToChannel [expr {[$canvas canvasx $x] - $ox}] [expr {[$canvas canvasy $y] - $oy}]]
}

# mode ?mode? --
#
#	Who takes the first button on the map: "zoom" (a drag zooms), or
#	any other name while a view that binds its own clicks on the canvas
#	(the gates' view, drawing a polygon) has it. Returns the mode.

proc ::vorlen::map::mode {args} {
    variable mode
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::map::mode ?mode?"
    }
    if {[llength $args]} {
	set mode [lindex $args 0]
    }
    return $mode
}

# settings ?dict? --
#
#	The map's display as a dict: levels, spacing, palette, background
#	and zoom (the channel window {x0 y0 x1 y1}). Given a dict, sets
#	those it names and draws the map again; the caller checks the
#	values, as the tool bar's controls offer only usable ones.

proc ::vorlen::map::settings {args} {
    variable levels; variable spacing; variable palette; variable background
    variable limits
    if {[llength $args] > 1} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::map::settings ?dict?"
    }
    if {[llength $args]} {
	set d [lindex $args 0]
	dict for {key value} $d {
	    if {$key ni {levels spacing palette background zoom}} {
		return -code error -errorcode {VORLEN USAGE} \
		    "unknown map setting \"$key\": must be levels, spacing, palette, background or zoom"
	    }
	}
	foreach key {levels spacing palette background} {
	    if {[dict exists $d $key]} {
		set $key [dict get $d $key]
	    }
	}
	if {[dict exists $d zoom] && [llength [dict get $d zoom]]} {
	    set limits [lmap v [dict get $d zoom] {expr {int($v)}}]
	}
	redraw
    }
    return [dict create levels $levels spacing $spacing palette $palette \
		background $background zoom $limits]
}

# range ?min max? --
#
#	The colour range: its lowest threshold and its top, each "" for the
#	contents' own (the smallest positive content, the largest). Given,
#	checks them, shows them in the fields and draws the map again; a
#	range refused changes nothing.
#
# Results:
#	{min max} as set.

proc ::vorlen::map::range {args} {
    variable userMin; variable userMax
    if {[llength $args] ni {0 2}} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::map::range ?min max?"
    }
    if {[llength $args]} {
	lassign [checkRange {*}$args] lo hi
	set userMin $lo
	set userMax $hi
	ShowRange
	redraw
    }
    return [list $userMin $userMax]
}

# checkRange min max ?spacing? --
#
#	A colour range as range takes it, checked for the spacing given (the
#	map's by default): decimal numbers or "", the minimum below the
#	maximum, above 0 on a log scale.
#
# Results:
#	{min max}, numbers as typed less their blanks.

proc ::vorlen::map::checkRange {lo hi {how ""}} {
    variable spacing; variable zmin; variable zmax
    if {$how eq ""} {
	set how $spacing
    }
    set out {}
    foreach v [list $lo $hi] what {minimum maximum} {
	set v [string trim $v]
	if {$v ne "" && [catch {::vorlen::num::decimal $v} v]} {
	    return -code error -errorcode {VORLEN USAGE} "the colour range's $what: $v"
	}
	lappend out $v
    }
    lassign $out lo hi
    set a [expr {$lo eq "" ? $zmin : $lo}]
    set b [expr {$hi eq "" ? $zmax : $hi}]
    if {$how eq "log" && $lo ne "" && $lo <= 0} {
	return -code error -errorcode {VORLEN USAGE} "a log scale's colour range starts above 0, not at $lo"
    }
    if {($lo ne "" || $hi ne "") && $a >= $b} {
	return -code error -errorcode {VORLEN USAGE} "the colour range's minimum $a is not below its maximum $b"
    }
    return $out
}

proc ::vorlen::map::ShowRange {} {
    variable userMin; variable userMax; variable field
    set field(min) $userMin
    set field(max) $userMax
}

# The fields' range entered: a range refused is said, and the fields go
# back to the range in force.
proc ::vorlen::map::RangeEntered {} {
    variable field; variable userMin; variable userMax
    if {$field(min) eq $userMin && $field(max) eq $userMax} {
	return
    }
    if {![::vorlen::feedback::guard "Colour range" [list ::vorlen::map::range $field(min) $field(max)]]} {
	ShowRange
    }
}

# rangeFields w --
#	The colour range's fields in a new frame w: Min and Max, blank for
#	the contents' own; Return or leaving a field enters them.

proc ::vorlen::map::rangeFields {w} {
    ttk::frame $w
    ttk::label $w.l -text "colour range"
    pack $w.l -side left -padx 2
    foreach key {min max} {
	ttk::label $w.l$key -text [string totitle $key]
	ttk::entry $w.$key -width 8 -textvariable ::vorlen::map::field($key)
	pack $w.l$key $w.$key -side left -padx 2
	bind $w.$key <Return> ::vorlen::map::RangeEntered
	bind $w.$key <FocusOut> ::vorlen::map::RangeEntered
    }
    return $w
}

# fill --
#
#	Gives the image the room the canvas has now (its margins aside),
#	redrawn, when that differs from the image's size; a size that cannot
#	be drawn is said through the feedback module.

proc ::vorlen::map::fill {} {
    variable canvas; variable ox; variable oy; variable pw; variable ph
    set w [expr {max(64, [winfo width $canvas] - $ox - 110)}]
    set h [expr {max(64, [winfo height $canvas] - $oy - 44)}]
    if {$w != $pw || $h != $ph} {
	::vorlen::feedback::guard Map [list ::vorlen::map::resize $w $h]
    }
}

proc ::vorlen::map::thresholds {} {
    variable spacing; variable levels
    lassign [Range] lo hi
    return [::vorlen::levels::thresholds $spacing $levels $lo $hi]
}

# The colour range drawn: the one set, else the contents'.
proc ::vorlen::map::Range {} {
    variable zmin; variable zmax; variable userMin; variable userMax
    list [expr {$userMin eq "" ? $zmin : $userMin}] [expr {$userMax eq "" ? $zmax : $userMax}]
}

# redraw --
#
#	Renders the map for the current window and settings, then the axes
#	and the legend.

proc ::vorlen::map::redraw {} {
    variable canvas; variable image; variable limits
    variable levels; variable palette; variable background
    set t [thresholds]
    set colours [::vorlen::levels::colours $palette $levels]
    Set2DImage $image [DrawSource] $limits $t $colours -background $background
    $canvas itemconfigure map -image $image
    Axes
    Legend $t $colours
    Announce <<MapDrawn>>
}

# The current view: {limits pw ph stamp}.
proc ::vorlen::map::ViewKey {} {
    variable limits; variable pw; variable ph; variable stamp
    return [list $limits $pw $ph $stamp]
}

# DrawSource --
#
#	The Wave2D to draw the current view from: a smaller one when a slot
#	holds it (see Reduce), else every point. The whole matrix is reduced
#	at once (at load or a size change; the cost pays back at the first
#	level change); a zoomed window is drawn from every point and reduced
#	when idle, so that a zoom costs one drawing and later redraws of that
#	window are cheap.

proc ::vorlen::map::DrawSource {} {
    variable wave; variable slots; variable drawn; variable nx; variable ny
    variable limits; variable unreducible; variable pending
    set key [ViewKey]
    set slot [expr {$limits eq [list 0 0 $nx $ny] ? "whole" : "window"}]
    if {[dict get $slots $slot key] ne $key && $key ni $unreducible} {
	if {$slot eq "whole"} {
	    Reduce $slot $key
	} elseif {$pending eq ""} {
	    # Once the drawing is on the screen and waiting events are seen.
	    set pending [after idle {after 0 ::vorlen::map::ReduceWhenIdle}]
	}
    }
    if {[dict get $slots $slot key] eq $key} {
	set drawn reduced
	return [dict get $slots $slot vectors]
    }
    set drawn all
    return $wave
}

proc ::vorlen::map::ReduceWhenIdle {} {
    variable pending ""; variable slots; variable nx; variable ny
    variable limits; variable unreducible
    set key [ViewKey]
    if {$limits ne [list 0 0 $nx $ny] && [dict get $slots window key] ne $key
	    && $key ni $unreducible} {
	Reduce window $key
    }
}

# Reduce slot key --
#
#	Fills the slot with a smaller Wave2D that draws the view key exactly
#	as every point does: its reduction, or for a small zoomed window the
#	points in it. Otherwise empties the slot and notes the view as
#	refused, so that it is not tried again.

proc ::vorlen::map::Reduce {slot key} {
    variable slots; variable unreducible
    lassign $key limits pw ph
    set vectors [dict get $slots $slot vectors]
    foreach v $vectors {
	::vorlen::vec::ensure $v
    }
    if {[Reduced $limits $pw $ph $vectors]
	    || ($slot eq "window" && [InWindow $limits $pw $ph $vectors])} {
	dict set slots $slot key $key
	return
    }
    # Only the last few refusals: a bound on the list.
    set unreducible [lrange [linsert $unreducible 0 $key] 0 7]
    # What the slot holds is another view's, not drawn again soon.
    ClearSlot $slot
}

# 1 when the vectors received the reduced Wave2D of the view. A reduction
# that fails (no memory for it) leaves the drawing of every point.
proc ::vorlen::map::Reduced {limits pw ph vectors} {
    variable wave
    lassign $limits x0 y0 x1 y1
    # Fewer channels than pixels: a point covers several pixels, which
    # Wave2DReduce refuses after a pass over every point. Fewer points
    # than twice the pixels: the copy would cost more than it saves.
    if {$x1 - $x0 < $pw || $y1 - $y0 < $ph
	    || [[lindex $wave 0] length] <= 2 * $pw * $ph} {
	return 0
    }
    if {[catch {Wave2DReduce $wave $limits $pw $ph $vectors} ok]} {
	return 0
    }
    return $ok
}

# 1 when the vectors received the points of a window of at most 2 pw ph
# channels and half the matrix's (so the copy stays small), in their order.
# Set2DImage skips the points outside the window, so a rectangle one
# channel wider on each side, whose edges no point of the window lies on,
# selects enough.
proc ::vorlen::map::InWindow {limits pw ph vectors} {
    variable wave; variable nx; variable ny
    lassign $limits x0 y0 x1 y1
    set area [expr {double($x1 - $x0) * ($y1 - $y0)}]
    if {$area > 2.0 * $pw * $ph || $area > 0.5 * $nx * $ny} {
	return 0
    }
    set xs [list [expr {$x0 - 1}] [expr {$x1 + 1}] [expr {$x1 + 1}] [expr {$x0 - 1}]]
    set ys [list [expr {$y0 - 1}] [expr {$y0 - 1}] [expr {$y1 + 1}] [expr {$y1 + 1}]]
    return [expr {![catch {Wave2DInPolygon $xs $ys {0 0 1 1} $wave $vectors}]}]
}

# resize width height --
#
#	Gives the map's image width x height pixels and redraws it.

proc ::vorlen::map::resize {width height} {
    variable canvas; variable image; variable pw; variable ph
    variable ox; variable oy
    set w [::vorlen::num::count $width 16 8192 "the map's width in pixels"]
    set h [::vorlen::num::count $height 16 8192 "the map's height in pixels"]
    set pw $w
    set ph $h
    $image configure -width $pw -height $ph
    $canvas configure -width [expr {$ox + $pw + 110}] -height [expr {$oy + $ph + 44}]
    redraw
}

# zoom ?x0 y0 x1 y1? --
#
#	Shows the channel window x0 <= x < x1, y0 <= y < y1; returns the
#	window shown.

proc ::vorlen::map::zoom {args} {
    variable limits
    if {![llength $args]} {
	return $limits
    }
    if {[llength $args] != 4} {
	return -code error -errorcode {VORLEN USAGE} "usage: ::vorlen::map::zoom ?x0 y0 x1 y1?"
    }
    lassign $args x0 y0 x1 y1
    if {$x1 - $x0 < 2 || $y1 - $y0 < 2} {
	return -code error -errorcode {VORLEN USAGE} "a zoom window needs at least 2 channels on each axis"
    }
    set limits [list $x0 $y0 $x1 $y1]
    redraw
    return $limits
}

proc ::vorlen::map::resetZoom {} {
    variable limits; variable nx; variable ny
    # before any matrix the view stays on one empty channel
    set limits [list 0 0 [expr {$nx > 0 ? $nx : 1}] [expr {$ny > 0 ? $ny : 1}]]
    # The window's copy is not needed again soon: give it back.
    ClearSlot window
    redraw
}

# A step of 1, 2 or 5 times a power of ten giving about n ticks.
proc ::vorlen::map::NiceStep {range n} {
    if {$range <= 0} {
	return 1.0
    }
    set raw [expr {abs($range) / double($n)}]
    set p [expr {pow(10, floor(log10($raw)))}]
    foreach m {1 2 5 10} {
	if {$m * $p >= $raw} {
	    return [expr {$m * $p}]
	}
    }
    return [expr {10 * $p}]
}

# ticks lo hi n --
#
#	About n tick values from lo to hi, at most 2n + 2. The ticks are
#	counted, not stepped up to hi: where the step lies below the values'
#	resolution (a large offset with a tiny increment) adding it changes
#	nothing, and where the values overflow there are none.

proc ::vorlen::map::ticks {lo hi n} {
    set limit 1.7976931348623157e308
    if {$lo > $hi} { lassign [list $hi $lo] lo hi }
    if {!(abs($lo) <= $limit && abs($hi) <= $limit && abs($hi - $lo) <= $limit)} {
	return {}
    }
    set step [NiceStep [expr {$hi - $lo}] $n]
    if {!($step > 0 && $step <= $limit)} {
	return {}
    }
    set first [expr {ceil($lo / $step)}]
    set count [expr {floor($hi / $step + 1e-9) - $first + 1}]
    if {!($count >= 0)} {
	set count 0
    } elseif {$count > 2 * $n + 2} {
	set count [expr {2 * $n + 2}]
    }
    set t {}
    for {set k 0} {$k < $count} {incr k} {
	set v [expr {($first + $k) * $step}]
	lappend t [expr {abs($v) < 1e-9 * $step ? 0.0 : $v}]
    }
    return $t
}

proc ::vorlen::map::Axes {} {
    variable canvas; variable limits; variable pw; variable ph; variable ox; variable oy
    $canvas delete axes
    lassign $limits x0 y0 x1 y1
    set c $canvas
    $c create rectangle [expr {$ox - 1}] [expr {$oy - 1}] [expr {$ox + $pw}] [expr {$oy + $ph}] \
	-outline black -tags axes
    foreach axis {x y} lo [list $x0 $y0] hi [list $x1 $y1] {
	set vlo [::vorlen::calib::toValue $axis $lo]
	set vhi [::vorlen::calib::toValue $axis $hi]
	foreach v [ticks $vlo $vhi 6] {
	    set ch [::vorlen::calib::toChannel $axis $v]
	    set label [format %g $v]
	    if {$axis eq "x"} {
		set px [expr {$ox + [lindex [channelToPixel $ch $y0] 0]}]
		$c create line $px [expr {$oy + $ph}] $px [expr {$oy + $ph + 5}] -tags axes
		$c create text $px [expr {$oy + $ph + 7}] -text $label -anchor n -tags axes -font TkSmallCaptionFont
	    } else {
		set py [expr {$oy + [lindex [channelToPixel $x0 $ch] 1]}]
		$c create line [expr {$ox - 6}] $py [expr {$ox - 1}] $py -tags axes
		$c create text [expr {$ox - 8}] $py -text $label -anchor e -tags axes -font TkSmallCaptionFont
	    }
	}
    }
    $c create text [expr {$ox + $pw / 2}] [expr {$oy + $ph + 26}] \
	-text "x ([::vorlen::calib::unit x])" -anchor n -tags axes
    $c create text 6 [expr {$oy + $ph / 2}] -text "y ([::vorlen::calib::unit y])" \
	-anchor n -angle 90 -tags axes
}

# Legend thresholds colours --
#
#	The colour bar right of the image, its title between the two (so it
#	reads as the bar's, clear of whatever lies beyond the map) and the
#	thresholds' values right of the bar, its top the range's top.

proc ::vorlen::map::Legend {thresholds colours} {
    variable canvas; variable pw; variable ph; variable ox; variable oy
    set zmax [lindex [Range] 1]
    $canvas delete legend
    set n [llength $thresholds]
    set x0 [expr {$ox + $pw + 24}]
    set h [expr {double($ph) / $n}]
    set every [expr {int(ceil($n / 16.0))}]
    for {set k 0} {$k < $n} {incr k} {
	set y1 [expr {$oy + $ph - $k * $h}]
	set y0 [expr {$y1 - $h}]
	$canvas create rectangle $x0 $y0 [expr {$x0 + 18}] $y1 \
	    -fill [lindex $colours $k] -outline "" -tags legend
	# the top edge has a label of its own
	if {$k % $every == 0 && $y1 - $oy >= 12} {
	    $canvas create text [expr {$x0 + 22}] $y1 -anchor w -tags legend \
		-text [format %.3g [lindex $thresholds $k]] -font TkSmallCaptionFont
	}
    }
    $canvas create text [expr {$x0 + 22}] $oy -anchor w -tags legend \
	-text [format %.3g $zmax] -font TkSmallCaptionFont
    $canvas create text [expr {$ox + $pw + 12}] [expr {$oy + $ph / 2}] -anchor center -angle 90 \
	-text "content per channel" -tags legend -font TkSmallCaptionFont
    $canvas create rectangle $x0 $oy [expr {$x0 + 18}] [expr {$oy + $ph}] -outline black -tags legend
}

# Image pixel under a canvas position, or {} outside the image.
proc ::vorlen::map::ImagePixel {x y} {
    variable canvas; variable pw; variable ph; variable ox; variable oy
    set col [expr {int([$canvas canvasx $x]) - $ox}]
    set row [expr {int([$canvas canvasy $y]) - $oy}]
    if {$col < 0 || $row < 0 || $col >= $pw || $row >= $ph} {
	return {}
    }
    return [list $col $row]
}

proc ::vorlen::map::Motion {x y} {
    variable readout
    set p [ImagePixel $x $y]
    if {![llength $p]} {
	set readout ""
    } else {
	lassign [channelAt {*}$p] cx cy
	set z [format %.10g [contentAt $cx $cy]]
	set readout [format "x %d  y %d  (%.4g, %.4g)  content %s" $cx $cy \
	    [::vorlen::calib::toValue x $cx] [::vorlen::calib::toValue y $cy] $z]
    }
}

# In another mode than zoom the view holding it takes the clicks.
proc ::vorlen::map::Press {x y} {
    variable mode; variable drag; variable canvas
    if {$mode ne "zoom"} {
	return
    }
    if {![llength [ImagePixel $x $y]]} {
	return
    }
    set drag [list $x $y]
    $canvas delete zoombox
    $canvas create rectangle $x $y $x $y -outline white -dash {4 2} -tags zoombox
}

proc ::vorlen::map::Drag {x y} {
    variable drag; variable canvas
    if {[llength $drag]} {
	$canvas coords zoombox {*}$drag $x $y
    }
}

proc ::vorlen::map::Release {x y} {
    variable drag; variable canvas; variable pw; variable ph; variable ox; variable oy
    if {![llength $drag]} {
	return
    }
    lassign $drag x0 y0
    set drag {}
    $canvas delete zoombox
    if {abs($x - $x0) < 4 || abs($y - $y0) < 4} {
	return
    }
    set clamp {{v lo hi} {expr {$v < $lo ? $lo : ($v > $hi ? $hi : $v)}}}
    set c0 [apply $clamp [expr {($x0 < $x ? $x0 : $x) - $ox}] 0 [expr {$pw - 1}]]
    set c1 [apply $clamp [expr {($x0 < $x ? $x : $x0) - $ox}] 0 [expr {$pw - 1}]]
    set r0 [apply $clamp [expr {($y0 < $y ? $y0 : $y) - $oy}] 0 [expr {$ph - 1}]]
    set r1 [apply $clamp [expr {($y0 < $y ? $y : $y0) - $oy}] 0 [expr {$ph - 1}]]
    lassign [pixelToChannel $c0 $r1] xa ya
    lassign [pixelToChannel $c1 $r0] xb yb
    if {[catch {zoom [expr {int(floor($xa))}] [expr {int(floor($ya))}] \
		     [expr {int(ceil($xb))}] [expr {int(ceil($yb))}]} msg]} {
	::vorlen::feedback::status $msg
    }
}

# Wheel x y dir --
#
#	A wheel step over the image zooms in (dir 1) or out about the
#	channel under the pointer, which stays under it; never beyond the
#	matrix, nor below 2 channels on an axis.

proc ::vorlen::map::Wheel {x y dir} {
    variable limits; variable nx; variable ny
    set p [ImagePixel $x $y]
    if {![llength $p] || $nx < 2 || $ny < 2} {
	return
    }
    lassign [pixelToChannel {*}$p] cx cy
    set f [expr {$dir > 0 ? 0.8 : 1.25}]
    lassign $limits x0 y0 x1 y1
    set new {}
    foreach {lo hi c n} [list $x0 $x1 $cx $nx $y0 $y1 $cy $ny] {
	set span [expr {max(2, min($n, int(round(($hi - $lo) * $f))))}]
	if {$span == $hi - $lo && $dir > 0} {
	    set span [expr {max(2, $span - 1)}]
	}
	set a [expr {int(round($c - ($c - $lo) * double($span) / ($hi - $lo)))}]
	set a [expr {max(0, min($n - $span, $a))}]
	lappend new $a [expr {$a + $span}]
    }
    lassign $new a0 a1 b0 b1
    if {[list $a0 $b0 $a1 $b1] ne $limits} {
	zoom $a0 $b0 $a1 $b1
    }
}
