# autosave.tcl --
#
#	Saves the session every few minutes into a file of this process in
#	the user's state directory ($XDG_STATE_HOME/vorlen, or
#	~/.local/state/vorlen), and removes it on a clean exit. A file left
#	there by a process of this machine that no longer runs is the work
#	of a crashed run, which the window offers to restore.
#
#	The file's name says whose it is: autosave-HOST-PID-START.json,
#	START being the process's start time in clock ticks since boot, so a
#	later process that got the same pid is not taken for the crashed one.

namespace eval ::vorlen::autosave {
    variable interval [expr {3 * 60 * 1000}]
    # A command that says whether there is work to keep (unsaved
    # changes); "" keeps the session always.
    variable condition ""
    variable timer ""
    # The parts written last, so an unchanged session is not written again.
    variable last ""
    variable lastError ""
    variable lastTime 0
}

proc ::vorlen::autosave::directory {} {
    global env
    # A relative XDG_STATE_HOME is invalid and ignored.
    if {[info exists env(XDG_STATE_HOME)] && [file pathtype $env(XDG_STATE_HOME)] eq "absolute"} {
	return [file join $env(XDG_STATE_HOME) vorlen]
    }
    return [file join [file normalize ~] .local state vorlen]
}

proc ::vorlen::autosave::Host {} {
    regsub -all {[^A-Za-z0-9.-]} [info hostname] _ host
    return [expr {$host eq "" ? "host" : $host}]
}

# The start time of process pid (field 22 of /proc/PID/stat), or "" when
# no such process runs; a killed process not yet reaped (a zombie) has
# stopped running.
proc ::vorlen::autosave::StartTime {pid} {
    if {[catch {open /proc/$pid/stat r} f]} {
	return ""
    }
    try {
	set text [read $f]
    } finally {
	close $f
    }
    # The command name in parentheses may hold blanks; fields follow it.
    set fields [split [string trim [string range $text [string last ) $text]+1 end]]]
    set fields [lsearch -all -inline -not -exact $fields ""]
    if {[lindex $fields 0] in {Z X x}} {
	return ""
    }
    return [lindex $fields 19]
}

proc ::vorlen::autosave::path {} {
    return [file join [directory] "autosave-[Host]-[pid]-[StartTime [pid]].json"]
}

# configure ?-interval ms? ?-condition cmd? --
#
#	The time between autosaves in milliseconds (at least 100); a running
#	timer takes the new interval from its next round. With a condition,
#	the session is kept only while cmd returns true (say, while there
#	are unsaved changes), and the autosave is removed otherwise.

proc ::vorlen::autosave::configure {args} {
    variable interval; variable condition
    if {![llength $args]} {
	return [dict create -interval $interval -condition $condition]
    }
    if {[llength $args] % 2} {
	return -code error "usage: configure ?-interval ms? ?-condition cmd?"
    }
    foreach {opt value} $args {
	switch -- $opt {
	    -interval {
		if {![string is integer -strict $value] || $value < 100} {
		    return -code error "the autosave interval is a number of milliseconds, at least 100, not \"$value\""
		}
	    }
	    -condition {}
	    default {
		return -code error "unknown option \"$opt\": must be -interval or -condition"
	    }
	}
    }
    foreach {opt value} $args {
	set [string range $opt 1 end] $value
    }
    return
}

# start / stop --
#
#	start saves every interval from now on. stop ends that and removes
#	this process's autosave (the clean exit).

proc ::vorlen::autosave::start {} {
    variable timer; variable interval
    after cancel $timer
    set timer [after $interval ::vorlen::autosave::Tick]
    return
}

proc ::vorlen::autosave::stop {} {
    variable timer; variable last
    after cancel $timer
    set timer ""
    set last ""
    file delete [path]
    return
}

proc ::vorlen::autosave::Tick {} {
    variable timer; variable interval
    # A failure (a full disk) is kept for status; the next round tries again.
    catch now
    set timer [after $interval ::vorlen::autosave::Tick]
}

# now --
#
#	Writes the session into this process's autosave file unless it is
#	as last written, or removes the file when the condition says there
#	is nothing to keep.
#
# Results:
#	1 when the file was written, else 0.

proc ::vorlen::autosave::now {} {
    variable last; variable lastError; variable lastTime; variable condition
    set target [path]
    try {
	if {$condition ne "" && ![uplevel #0 $condition]} {
	    file delete $target
	    set last ""
	    return 0
	}
	set document [::vorlen::session::collect]
	if {[dict get $document parts] eq $last && [file exists $target]} {
	    return 0
	}
	file mkdir [directory]
	catch {file attributes [directory] -permissions 0700}
	::vorlen::session::WriteAtomic $target [::vorlen::session::Text $document] 0600
    } on error msg {
	set lastError $msg
	return -code error "autosave failed: $msg"
    }
    set last [dict get $document parts]
    set lastError ""
    set lastTime [clock seconds]
    return 1
}

# status --
#
#	A dict file, interval, running (1 or 0), time (of the last autosave,
#	in seconds, 0 before the first) and error (of the last try, or "").

proc ::vorlen::autosave::status {} {
    variable interval; variable timer; variable lastTime; variable lastError
    return [dict create file [path] interval $interval running [expr {$timer ne ""}] \
		time $lastTime error $lastError]
}

# leftovers --
#
#	The autosaves of this machine's processes that no longer run,
#	newest first.
#
# Results:
#	A list of dicts file, pid, time (seconds, the file's last change).

proc ::vorlen::autosave::leftovers {} {
    set host [Host]
    set found {}
    foreach f [glob -nocomplain -types f -directory [directory] autosave-*.json] {
	if {![regexp {^autosave-(.+)-([0-9]+)-([0-9]*)\.json$} [file tail $f] -> h p start]} {
	    continue
	}
	if {$h ne $host || ($p == [pid] && $start eq [StartTime [pid]])} {
	    continue
	}
	set now [StartTime $p]
	if {$now ne "" && ($start eq "" || $now eq $start)} {
	    continue
	}
	if {[catch {file mtime $f} time]} {
	    continue
	}
	lappend found [dict create file $f pid $p time $time]
    }
    return [lsort -decreasing -integer -index 5 $found]
}

# restore file --
#
#	Opens a crashed run's autosave as the session and removes it.
#
# Results:
#	The warnings of session::open. A refused file is kept and raises the
#	refusal.

proc ::vorlen::autosave::restore {file} {
    set file [Own $file]
    set warnings [::vorlen::session::open $file]
    file delete $file
    return $warnings
}

# discard file --
#
#	Removes a crashed run's autosave the user does not want.

proc ::vorlen::autosave::discard {file} {
    file delete [Own $file]
    return
}

# Only autosave files of the state directory are restored or removed.
proc ::vorlen::autosave::Own {file} {
    set file [file normalize $file]
    if {[file dirname $file] ne [file normalize [directory]]
	    || ![regexp {^autosave-.+-[0-9]+-[0-9]*\.json$} [file tail $file]]} {
	return -code error "\"$file\" is not an autosave of Vorlen"
    }
    return $file
}
