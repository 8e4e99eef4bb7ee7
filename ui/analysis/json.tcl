# json.tcl --
#
#	JSON text read in steps. tcllib's parser takes a large text in one
#	call that holds the event loop for seconds and recurses once per
#	level of nesting; here the text is cut into tokens a window at a time
#	(one regular expression, in C) and the values are built by a loop
#	that keeps its own stack, calling a progress command between windows.
#	The values are those tcllib gives: objects as dicts, arrays as lists,
#	strings unescaped, numbers, true, false and null as their text.
#
#	The text must have passed json::validate: every character outside
#	the tokens is white space.

namespace eval ::vorlen::json {
    # Deeper nesting is refused; no document of ours comes near it.
    variable maxDepth 64
    # Characters cut into tokens at a time.
    variable window 1048576
    # A token; a string that runs to the end of a window is taken whole
    # so that its contents are never read as tokens (the window is then
    # cut before it). Numbers are runs of their characters: the text was
    # validated, and callers check each number's form. An array of
    # numbers alone (the bulk of a large document) is one token.
    variable tokenRE {[][{}:,]|"(?:[^"\\]|\\.)*"|"(?:[^"\\]|\\.)*\\?$|[-+.0-9eE]+|true|false|null|\[[-+.0-9eE,\s]*\]}
    variable numbersRE {^\s*(?:[-+.0-9eE]+\s*(?:,\s*[-+.0-9eE]+\s*)*)?$}
}

# values text ?progress? --
#
#	The JSON values of text, in order (one for a document).
#
#	progress is a command prefix called with the fraction of the text
#	read (0 .. 1) after every window; a break from it cancels.
#
# Results:
#	A list of the values. A text that ends inside a value raises
#	-errorcode {VORLEN JSON CUT}, one nested deeper than maxDepth
#	{VORLEN JSON DEEP}, any other misplaced token {VORLEN JSON
#	MALFORMED}; a cancel {VORLEN CANCELLED}.

proc ::vorlen::json::values {text {progress ""}} {
    variable window; variable tokenRE; variable maxDepth
    set length [string length $text]
    set stack {}
    # The container being filled: its kind (top, object, array), its value
    # so far and, in an object, the key whose value comes next.
    set kind top
    set cur {}
    set key ""
    # What may come: value; first (a value, or the array's end); key;
    # key0 (a key, or the object's end); colon; after (a comma, or the
    # container's end).
    set state value
    set pos 0
    set size $window
    while {$pos < $length} {
	set chunk [string range $text $pos [expr {$pos + $size - 1}]]
	set tokens [regexp -all -inline -- $tokenRE $chunk]
	if {$pos + $size < $length} {
	    # The window's last token may be cut (a number, a string): it is
	    # read again at the start of the next. After it the window holds
	    # white space, or the start of a word, in which it cannot occur.
	    set last [string last [lindex $tokens end] $chunk]
	    if {![llength $tokens] || $last <= 0} {
		# one token longer than the window
		set size [expr {2 * $size}]
		continue
	    }
	    set tokens [lrange $tokens 0 end-1]
	    incr pos $last
	} else {
	    set pos $length
	}
	foreach tok $tokens {
	    switch -exact -- $tok {
		"\{" - "\[" {
		    if {$state ni {value first}} {
			Malformed $tok
		    }
		    if {[llength $stack] >= $maxDepth} {
			Deep
		    }
		    lappend stack [list $kind $cur $key]
		    set cur {}
		    if {$tok eq "\{"} {
			set kind object
			set state key0
		    } else {
			set kind array
			set state first
		    }
		}
		"\}" - "\]" {
		    if {$tok eq "\}" ? ($kind ne "object" || $state ni {key0 after})
			: ($kind ne "array" || $state ni {first after})} {
			Malformed $tok
		    }
		    set value $cur
		    lassign [lindex $stack end] kind cur key
		    set stack [lreplace $stack[set stack {}] end end]
		    switch -- $kind {
			object { dict set cur $key $value; set state after }
			array { lappend cur $value; set state after }
			top { lappend cur $value; set state value }
		    }
		}
		":" {
		    if {$state ne "colon"} {
			Malformed $tok
		    }
		    set state value
		}
		"," {
		    if {$state ne "after"} {
			Malformed $tok
		    }
		    set state [expr {$kind eq "object" ? "key" : "value"}]
		}
		default {
		    set c [string index $tok 0]
		    if {$c eq "\""} {
			set value [Unquote $tok]
		    } elseif {$c eq "\["} {
			if {[llength $stack] >= $maxDepth} {
			    Deep
			}
			set value [Numbers $tok]
		    } else {
			set value $tok
		    }
		    switch -- $state {
			value - first {
			    switch -- $kind {
				object { dict set cur $key $value; set state after }
				array { lappend cur $value; set state after }
				top { lappend cur $value }
			    }
			}
			key - key0 {
			    if {$c ne "\""} {
				Malformed $tok
			    }
			    set key $value
			    set state colon
			}
			default {
			    Malformed $tok
			}
		    }
		}
	    }
	}
	if {$progress ne "" && [catch {uplevel #0 [list {*}$progress [expr {double($pos) / $length}]]} msg opts]} {
	    if {[dict get $opts -code] == 3} {
		return -code error -errorcode {VORLEN CANCELLED} "cancelled"
	    }
	    return -options $opts $msg
	}
    }
    if {$kind ne "top" || $state ne "value"} {
	return -code error -errorcode {VORLEN JSON CUT} "the JSON text ends inside a value"
    }
    return $cur
}

proc ::vorlen::json::Deep {} {
    variable maxDepth
    return -code error -errorcode {VORLEN JSON DEEP} "the JSON text nests deeper than $maxDepth levels"
}

# The numbers of an array token, in C: a check of its commas, then its
# numbers picked out.
proc ::vorlen::json::Numbers {tok} {
    variable numbersRE
    set inner [string range $tok 1 end-1]
    if {![regexp $numbersRE $inner]} {
	Malformed $tok
    }
    return [regexp -all -inline {[-+.0-9eE]+} $inner]
}

proc ::vorlen::json::Malformed {tok} {
    if {[string length $tok] > 20} {
	set tok [string range $tok 0 16]...
    }
    return -code error -errorcode {VORLEN JSON MALFORMED} "unexpected \"$tok\" in the JSON text"
}

# The characters of a string token: escapes replaced, nothing evaluated.
proc ::vorlen::json::Unquote {tok} {
    set s [string range $tok 1 end-1]
    if {[string first \\ $s] < 0} {
	return $s
    }
    set out ""
    set at 0
    foreach m [regexp -all -inline -indices {\\(?:u[0-9a-fA-F]{4}|.)} $s] {
	lassign $m from to
	append out [string range $s $at [expr {$from - 1}]]
	set e [string range $s [expr {$from + 1}] $to]
	switch -- [string index $e 0] {
	    u { append out [format %c [scan [string range $e 1 end] %x]] }
	    b { append out \b }
	    f { append out \f }
	    n { append out \n }
	    r { append out \r }
	    t { append out \t }
	    \" - \\ - / { append out $e }
	    default { Malformed \\$e }
	}
	set at [expr {$to + 1}]
    }
    append out [string range $s $at end]
    return $out
}
