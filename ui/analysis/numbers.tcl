# numbers.tcl --
#
#	Numbers typed by the user or read from files. They are decimal
#	whatever their form: Tcl would read "0010" as octal 8 and refuse
#	"0008", and [string is double] also passes hexadecimal, NaN and
#	infinities. Every number from outside goes through here before it
#	reaches expr or a vector.

namespace eval ::vorlen::num {}

# decimal word --
#
#	Checks that word is one finite decimal number.
#
# Results:
#	The word with leading zeros of its integer part removed, so that Tcl
#	reads it as the same decimal value; an error with -errorcode
#	{VORLEN NUMBER NOTNUMBER|NOTFINITE} and the message
#	"WORD" is not a (finite) number.

proc ::vorlen::num::decimal {word} {
    set w [string trim $word]
    # [scan %g] reads decimal only; %c catches anything left over.
    if {[scan $w %g%c value extra] != 1} {
	if {[regexp -nocase {^[-+]?nan} $w]} {
	    return -code error -errorcode {VORLEN NUMBER NOTFINITE} "\"$word\" is not a finite number"
	}
	return -code error -errorcode {VORLEN NUMBER NOTNUMBER} "\"$word\" is not a number"
    }
    if {!(abs($value) <= 1.7976931348623157e308)} {
	return -code error -errorcode {VORLEN NUMBER NOTFINITE} "\"$word\" is not a finite number"
    }
    if {[string match {[-+0]*} $w] && [regexp {^[-+]?0[0-9]} $w]} {
	regsub {^([-+]?)0+(?=[0-9])} $w {\1} w
    }
    return $w
}

# count word min max what --
#
#	A whole decimal number from min to max; what names it in the
#	message.

proc ::vorlen::num::count {word min max what} {
    if {[scan [string trim $word] %d%c value extra] != 1 || $value < $min || $value > $max} {
	return -code error -errorcode {VORLEN NUMBER RANGE} \
	    "$what must be a whole number from $min to $max, not \"$word\""
    }
    return $value
}

# True when word is a finite number, such as a chi-square that FitIterate
# answered ("nan" and "inf" are not).
proc ::vorlen::num::isFinite {word} {
    return [expr {[scan $word %g%c value extra] == 1 && abs($value) <= 1.7976931348623157e308}]
}

# plusMinus value error --
#	"value ± error": the error to two significant digits, the value to
#	the same decimal place; in exponent form where fixed would take more
#	than ten decimals or nine whole digits. A value or an error that is
#	not finite is shown as it is.
proc ::vorlen::num::plusMinus {value error} {
    if {![isFinite $value]} {
	return [show $value %g]
    }
    if {![isFinite $error] || $error <= 0} {
	return "[format %.6g $value] \u00b1 [show $error %.2g]"
    }
    set exp [expr {int(floor(log10($error)))}]
    set places [expr {max(0, 1 - $exp)}]
    if {$places <= 10 && abs($value) < 1e9 && $exp < 9} {
	return [format "%.*f \u00b1 %.*f" $places $value $places $error]
    }
    set lead [expr {$value == 0 ? $exp : int(floor(log10(abs($value))))}]
    return [format "%.*e \u00b1 %.1e" [expr {max(1, $lead - $exp + 1)}] $value $error]
}

# Text of a number in a format; NaN and infinities, which [format]
# refuses or prints oddly, read "nan", "inf" and "-inf".
proc ::vorlen::num::show {value fmt} {
    if {[isFinite $value]} {
	return [format $fmt $value]
    }
    set v [string tolower [string trim $value]]
    if {![string match *inf* $v]} {
	return nan
    }
    # Not through expr, which would turn the word back into Inf.
    if {[string index $v 0] eq "-"} {
	return -inf
    }
    return inf
}
