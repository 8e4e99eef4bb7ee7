# calib.tcl --
#
#	Linear calibration of the two map axes: value = low + channel * inc.
#	The axes label calibrated values with it and Wave2DInPolygon
#	receives it as {xlow ylow xinc yinc}.

namespace eval ::vorlen::calib {
    variable xlow 0.0
    variable xinc 1.0
    variable ylow 0.0
    variable yinc 1.0
    # the calibrated values' unit on each axis
    variable xunit keV
    variable yunit keV
}

# Sets the calibration from four decimal numbers (entries give text), and
# the unit of both axes when one is given.
proc ::vorlen::calib::configure {xl xi yl yi {unit ""}} {
    set values {}
    foreach v [list $xl $xi $yl $yi] name {xlow xinc ylow yinc} {
	if {[catch {::vorlen::num::decimal $v} d opts]} {
	    if {[lindex [dict get $opts -errorcode] 2] eq "NOTFINITE"} {
		return -code error -errorcode [dict get $opts -errorcode] "$name must be a finite number, not \"$v\""
	    }
	    return -code error -errorcode [dict get $opts -errorcode] "$name must be a number, not \"$v\""
	}
	lappend values $d
    }
    lassign $values xl xi yl yi
    if {$xi == 0 || $yi == 0} {
	return -code error -errorcode {VORLEN CALIBRATION INVALID} "a calibration increment must not be 0"
    }
    variable xlow $xl
    variable xinc $xi
    variable ylow $yl
    variable yinc $yi
    if {$unit ne ""} {
	variable xunit $unit
	variable yunit $unit
    }
    return
}

proc ::vorlen::calib::isIdentity {} {
    variable xlow; variable xinc; variable ylow; variable yinc
    return [expr {$xlow == 0 && $xinc == 1 && $ylow == 0 && $yinc == 1}]
}

# The scale list in the order Wave2DInPolygon takes it.
proc ::vorlen::calib::scale {} {
    variable xlow; variable xinc; variable ylow; variable yinc
    return [list $xlow $ylow $xinc $yinc]
}

proc ::vorlen::calib::toValue {axis channel} {
    variable ${axis}low
    variable ${axis}inc
    return [expr {[set ${axis}low] + $channel * [set ${axis}inc]}]
}

proc ::vorlen::calib::toChannel {axis value} {
    variable ${axis}low
    variable ${axis}inc
    return [expr {($value - [set ${axis}low]) / double([set ${axis}inc])}]
}

# The axis's calibration as polynomial coefficients {low inc}, as files
# keep it; {} when it leaves channels as they are.
proc ::vorlen::calib::polynomial {axis} {
    variable ${axis}low
    variable ${axis}inc
    if {[set ${axis}low] == 0 && [set ${axis}inc] == 1} {
	return {}
    }
    return [list [set ${axis}low] [set ${axis}inc]]
}

# The unit an axis is labelled in: "channel" while it is not calibrated.
proc ::vorlen::calib::unit {axis} {
    variable ${axis}low
    variable ${axis}inc
    variable ${axis}unit
    if {[set ${axis}low] == 0 && [set ${axis}inc] == 1} {
	return channel
    }
    return [set ${axis}unit]
}

# The title of a projection's axis: its channels, or the energy in the
# calibration's unit.
proc ::vorlen::calib::title {axis} {
    set unit [unit $axis]
    if {$unit eq "channel"} {
	return "$axis channel"
    }
    return "$axis energy ($unit)"
}
