# boundaries.tcl --
#
#	The modules' boundary rule over the scripts of ui/: no module writes
#	a variable of another module's namespace, nor calls another's
#	capitalised (internal) procedure. A module is one file; its own
#	namespaces are those it declares with "namespace eval" and their
#	children, and its own procedures those it defines.
#
#	tclsh boundaries.tcl DIR     lists each violation under DIR as
#	                             file:line: what; exits 1 when there is one
#
#	Sourced, it gives ::boundaries::violations FILES, which the rule's
#	own tests run over planted snippets.
#
#	A write is set with a value, lappend, append, incr, unset, lset,
#	array set/unset, dict set/unset/lappend/append/incr/with/update, a
#	vector created there (blt::vector create, vec::ensure), upvar,
#	namespace upvar and trace add variable on the name, and a widget's
#	-variable, -textvariable, -listvariable or -typevariable naming it.
#	A read ($name, a one-argument set) is allowed. Names built at run
#	time out of variables are not seen.

namespace eval ::boundaries {
    # a qualified name below ::vorlen, written literally (its tail may
    # hold a substitution or an index)
    variable name {(?:::)?vorlen(?:::[A-Za-z0-9_]+)*::[A-Za-z0-9_${}]+}
}

# Lines of a file with continuations joined and comment lines blanked,
# each with its line number: {number text ...}.
proc ::boundaries::Lines {file} {
    set f [open $file]
    try {
	fconfigure $f -encoding utf-8
	set text [read $f]
    } finally {
	close $f
    }
    set out {}
    set number 0
    set held ""
    set start 0
    foreach line [split $text \n] {
	incr number
	if {$held eq ""} {
	    set start $number
	}
	if {[regexp {(^|[^\\])(\\\\)*\\$} $line]} {
	    append held [string range $line 0 end-1] " "
	    continue
	}
	append held $line
	if {![regexp {^\s*#} $held]} {
	    lappend out $start $held
	}
	set held ""
    }
    return $out
}

# The namespace of a qualified name, absolute: ::vorlen::a::b for
# vorlen::a::b::c.
proc ::boundaries::NamespaceOf {qualified} {
    set n [regsub {^(::)?} $qualified ::]
    return [string range $n 0 [expr {[string last :: $n] - 1}]]
}

proc ::boundaries::TailOf {qualified} {
    return [string range $qualified [expr {[string last :: $qualified] + 2}] end]
}

# The files owning a namespace: those declaring the longest declared
# namespace it lies in, component by component.
proc ::boundaries::Owners {ns declared} {
    set parts [lrange [split [string map {:: \x01} $ns] \x01] 1 end]
    for {set k [llength $parts]} {$k > 0} {incr k -1} {
	set prefix ::[join [lrange $parts 0 $k-1] ::]
	if {[dict exists $declared $prefix]} {
	    return [dict get $declared $prefix]
	}
    }
    return {}
}

# violations files --
#
#	The violations of the rule among files, each {file line text}.

proc ::boundaries::violations {files} {
    variable name
    # namespace -> declaring files; procedure -> defining files
    set declared [dict create]
    set defined [dict create]
    set lines [dict create]
    foreach file $files {
	dict set lines $file [Lines $file]
	foreach {number text} [dict get $lines $file] {
	    foreach {- ns} [regexp -all -inline {namespace\s+eval\s+((?:::)?[A-Za-z0-9_:]+)} $text] {
		set ns [regsub {^(::)?} $ns ::]
		if {$file ni [expr {[dict exists $declared $ns] ? [dict get $declared $ns] : {}}]} {
		    dict lappend declared $ns $file
		}
	    }
	    if {[regexp {^\s*proc\s+((?:::)?[A-Za-z0-9_:]+)} $text -> p]} {
		dict lappend defined [regsub {^(::)?} $p ::] $file
	    }
	}
    }
    set found {}
    foreach file $files {
	foreach {number text} [dict get $lines $file] {
	    foreach {what qualified} [Writes $text] {
		set owners [Owners [NamespaceOf $qualified] $declared]
		if {[llength $owners] && $file ni $owners} {
		    lappend found [list $file $number "$what $qualified, a variable of [Module $owners]"]
		}
	    }
	    foreach qualified [Calls $text] {
		set p [regsub {^(::)?} $qualified ::]
		# its definer's, and its namespace's
		set owners [Owners [NamespaceOf $p] $declared]
		if {[dict exists $defined $p]} {
		    lappend owners {*}[dict get $defined $p]
		}
		if {[llength $owners] && $file ni $owners} {
		    lappend found [list $file $number "calls $p, internal to [Module $owners]"]
		}
	    }
	}
    }
    return $found
}

proc ::boundaries::Module {files} {
    return [join [lsort -unique [lmap f $files {file tail $f}]] " and "]
}

# The names a line writes, as {what name ...}.
proc ::boundaries::Writes {text} {
    variable name
    set out {}
    set lead {(?:^|[\s\[\{;])}
    # set with a value (a lone set reads); dict set and array set below
    set plain [regsub -all {(dict|array)(\s+)set} $text {\1\2-}]
    foreach {- n} [regexp -all -inline "${lead}set\\s+($name)(?:\\(\[^)\]*\\))?\\s+\[^\\s\\\]\};\]" $plain] {
	lappend out sets $n
    }
    set verbs {lappend|append|incr|unset(?:\s+-nocomplain)?|lset|array\s+(?:set|unset)|dict\s+(?:set|unset|lappend|append|incr|with|update)}
    foreach {- verb n} [regexp -all -inline "${lead}($verbs)\\s+($name)" $text] {
	lappend out [string map {" -nocomplain" ""} [regsub -all {\s+} $verb " "]] $n
    }
    foreach {- verb n} [regexp -all -inline "${lead}(blt::vector\\s+create|(?:::)?vorlen::vec::ensure)\\s+($name)" $text] {
	lappend out "creates a vector" $n
    }
    foreach {- n} [regexp -all -inline "trace\\s+add\\s+variable\\s+($name)" $text] {
	lappend out traces $n
    }
    foreach {- opt n} [regexp -all -inline "(-(?:text|list|type)?variable)\\s+($name)" $text] {
	lappend out "binds $opt to" $n
    }
    # namespace upvar names a namespace and its variables; upvar, every
    # literal name but the level
    if {[regexp "${lead}namespace\\s+upvar\\s+((?:::)?vorlen(?:::\[A-Za-z0-9_\]+)*)\\s+(\\S+)" $text -> ns var]} {
	lappend out "namespace upvars" [regsub {^(::)?} $ns ::]::$var
    } elseif {[regexp "${lead}upvar\\s+(.*)" $text -> rest]} {
	foreach {- n} [regexp -all -inline "(?:^|\\s)($name)" $rest] {
	    lappend out upvars $n
	}
    }
    return $out
}

# The capitalised procedures a line names (not read as $variables).
proc ::boundaries::Calls {text} {
    variable name
    set out {}
    foreach {- before n} [regexp -all -inline "(^|\[^\$:A-Za-z0-9_\])($name)" $text] {
	if {[regexp {^[A-Z]} [TailOf $n]] && ![regexp {[${}]} [TailOf $n]]} {
	    lappend out $n
	}
    }
    return $out
}

if {[info exists argv0] && [file normalize $argv0] eq [file normalize [info script]]} {
    if {[llength $argv] != 1} {
	puts stderr "usage: tclsh boundaries.tcl DIR"
	exit 2
    }
    proc ::boundaries::Tcl {dir} {
	set out [lsort [glob -nocomplain -directory $dir -types f *.tcl]]
	foreach sub [lsort [glob -nocomplain -directory $dir -types d *]] {
	    lappend out {*}[Tcl $sub]
	}
	return $out
    }
    set found [::boundaries::violations [::boundaries::Tcl [lindex $argv 0]]]
    foreach v $found {
	lassign $v file number what
	puts "$file:$number: $what"
    }
    exit [expr {[llength $found] > 0}]
}
