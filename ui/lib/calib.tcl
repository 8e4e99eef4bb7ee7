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
    variable xunit ""
    variable yunit ""
}

proc ::vorlen::calib::configure {xl xi yl yi} {
    foreach v [list $xl $xi $yl $yi] name {xlow xinc ylow yinc} {
	if {![string is double -strict $v]} {
	    return -code error "$name must be a number, not \"$v\""
	}
    }
    if {$xi == 0 || $yi == 0} {
	return -code error "a calibration increment must not be 0"
    }
    variable xlow $xl
    variable xinc $xi
    variable ylow $yl
    variable yinc $yi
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
