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
#
#	A restore marks its autosave first (autosave-...restoring beside it)
#	and removes the mark once done: an autosave whose restore failed, or
#	ended the process, keeps its mark, so the next offer can say so
#	instead of ending the process again at every start.

namespace eval ::vorlen::autosave {
    variable interval [expr {3 * 60 * 1000}]
    # A command that says whether there is work to keep (unsaved
    # changes); "" keeps the session always.
    variable condition ""
    # A command prefix told, with the message, of the first failure of
    # the timer's autosaves after a success (or at the first); "" for
    # none.
    variable report ""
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
    if {![info exists env(HOME)] || [file pathtype $env(HOME)] ne "absolute"} {
	return -code error -errorcode {VORLEN AUTOSAVE NOPLACE} \
	    "there is no folder for autosaves: neither XDG_STATE_HOME nor HOME names one"
    }
    return [file join $env(HOME) .local state vorlen]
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

# configure ?-interval ms? ?-condition cmd? ?-report cmd? --
#
#	The time between autosaves in milliseconds (at least 100); a running
#	timer takes the new interval from its next round. With a condition,
#	the session is kept only while cmd returns true (say, while there
#	are unsaved changes), and the autosave is removed otherwise. The
#	report command is called with the message of the first of the
#	timer's autosaves that fails (the next after a success again).

proc ::vorlen::autosave::configure {args} {
    variable interval; variable condition; variable report
    if {![llength $args]} {
	return [dict create -interval $interval -condition $condition -report $report]
    }
    if {[llength $args] % 2} {
	return -code error -errorcode {VORLEN USAGE} "usage: configure ?-interval ms? ?-condition cmd? ?-report cmd?"
    }
    foreach {opt value} $args {
	switch -- $opt {
	    -interval {
		if {![string is integer -strict $value] || $value < 100} {
		    return -code error -errorcode {VORLEN USAGE} "the autosave interval is a number of milliseconds, at least 100, not \"$value\""
		}
	    }
	    -condition - -report {}
	    default {
		return -code error -errorcode {VORLEN USAGE} "unknown option \"$opt\": must be -interval, -condition or -report"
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
    variable timer; variable interval; variable lastError
    after cancel $timer
    # the timer's first failure is told
    set lastError ""
    set timer [after $interval ::vorlen::autosave::Tick]
    return
}

proc ::vorlen::autosave::stop {} {
    variable timer; variable last; variable lastError
    after cancel $timer
    set timer ""
    set last ""
    set lastError ""
    # without a folder for autosaves there is none to remove
    catch {file delete [path]}
    return
}

proc ::vorlen::autosave::Tick {} {
    variable timer; variable interval; variable lastError; variable report
    # A failure (a full disk) is kept for status and told once; the next
    # round tries again.
    set first [expr {$lastError eq ""}]
    if {[catch now msg] && $first && $report ne ""} {
	catch {uplevel #0 [list {*}$report $msg]}
    }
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
    try {
	set target [path]
	if {$condition ne "" && ![uplevel #0 $condition]} {
	    file delete $target
	    set last ""
	    return 0
	}
	set document [::vorlen::session::collect]
	if {[dict get $document parts] eq $last && [file exists $target]} {
	    return 0
	}
	set dir [directory]
	if {[catch {file mkdir $dir} msg opts]} {
	    set code [dict get $opts -errorcode]
	    if {[lindex $code 0] eq "POSIX"} {
		set msg [lindex $code 2]
	    }
	    # Tcl says "file already exists" of a file in the folder's path
	    for {set p $dir} {![file exists $p] && $p ne [file dirname $p]} {set p [file dirname $p]} {}
	    if {[file exists $p] && ![file isdirectory $p]} {
		set msg "$p is a file, not a folder"
	    }
	    throw {VORLEN AUTOSAVE FOLDER} "cannot make the folder $dir: $msg"
	}
	catch {file attributes $dir -permissions 0700}
	::vorlen::session::writeAtomic $target [::vorlen::session::textOf $document] 0600
    } on error msg {
	set lastError $msg
	return -code error -errorcode {VORLEN AUTOSAVE FAILED} "autosave failed: $msg"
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
    if {[catch path file]} {
	set file ""
    }
    return [dict create file $file interval $interval running [expr {$timer ne ""}] \
		time $lastTime error $lastError]
}

# leftovers --
#
#	The autosaves of this machine's processes that no longer run,
#	newest first; none without a folder for autosaves. One that another
#	running process is restoring is left to it.
#
# Results:
#	A list of dicts file, pid, time (seconds, the file's last change)
#	and restore: "" when no restore of it was tried, else how the last
#	try ended, "failed: REASON" or "ended" (the process ended before
#	the restore was done).

proc ::vorlen::autosave::leftovers {} {
    if {[catch directory dir]} {
	return {}
    }
    set host [Host]
    set found {}
    foreach f [glob -nocomplain -types f -directory $dir autosave-*.json] {
	if {![regexp {^autosave-(.+)-([0-9]+)-([0-9]*)\.json$} [file tail $f] -> h p start]} {
	    continue
	}
	if {$h ne $host || ($p == [pid] && $start eq [StartTime [pid]])} {
	    continue
	}
	if {[Running $p $start]} {
	    continue
	}
	if {[catch {file mtime $f} time]} {
	    continue
	}
	set mark [ReadMark $f]
	if {[dict exists $mark pid] && [Running [dict get $mark pid] [dict get $mark start]]} {
	    continue
	}
	set how ""
	if {[dict exists $mark error]} {
	    set how "failed: [dict get $mark error]"
	} elseif {[dict size $mark]} {
	    set how ended
	}
	lappend found [dict create file $f pid $p time $time restore $how]
    }
    return [lsort -decreasing -integer -index 5 $found]
}

# 1 when process pid, started at start (clock ticks since boot, "" when
# not known), still runs.
proc ::vorlen::autosave::Running {pid start} {
    set now [StartTime $pid]
    return [expr {$now ne "" && ($start eq "" || $now eq $start)}]
}

# restore file ?progress? --
#
#	Opens a crashed run's autosave as the session and removes it; the
#	restore mark kept meanwhile says, should the process end before the
#	restore is done, that it did not finish. progress goes to
#	session::open.
#
# Results:
#	The warnings of session::open. A refused file is kept, marked with
#	the reason, and raises the refusal; a cancelled restore leaves the
#	file as it was.

proc ::vorlen::autosave::restore {file {progress ""}} {
    set file [Own $file]
    set mark [MarkOf $file]
    set was [ReadMark $file]
    # the mark is a help, not a condition: a folder that takes no file
    # still lets the work be restored
    catch {WriteMark $mark [dict create pid [pid] start [StartTime [pid]]]}
    try {
	set warnings [::vorlen::session::open $file $progress]
    } trap {VORLEN CANCELLED} {msg opts} {
	catch {file delete $mark}
	if {[dict size $was]} {
	    catch {WriteMark $mark $was}
	}
	return -options $opts $msg
    } on error {msg opts} {
	catch {WriteMark $mark [dict create error [string range $msg 0 999]]}
	return -options $opts $msg
    }
    file delete $file $mark
    return $warnings
}

# discard file --
#
#	Removes a crashed run's autosave the user does not want.

proc ::vorlen::autosave::discard {file} {
    set file [Own $file]
    file delete $file [MarkOf $file]
    return
}

# setAside file --
#
#	Keeps a crashed run's autosave out of the offers: it is renamed
#	kept-HOST-PID-START.json in the same folder, a session file that
#	File ▸ Open session still opens.
#
# Results:
#	The new path.

proc ::vorlen::autosave::setAside {file} {
    set file [Own $file]
    set kept [file join [file dirname $file] kept-[string range [file tail $file] 9 end]]
    file rename -force $file $kept
    file delete [MarkOf $file]
    return $kept
}

# Only autosave files of the state directory are restored or removed.
proc ::vorlen::autosave::Own {file} {
    set file [file normalize [::vorlen::files::path $file]]
    if {[catch directory dir] || [file dirname $file] ne [file normalize $dir]
	    || ![regexp {^autosave-.+-[0-9]+-[0-9]*\.json$} [file tail $file]]} {
	return -code error -errorcode {VORLEN AUTOSAVE FOREIGN} "\"$file\" is not an autosave of Vorlen"
    }
    return $file
}

# The restore mark of an autosave: autosave-HOST-PID-START.restoring.
proc ::vorlen::autosave::MarkOf {file} {
    return [file rootname $file].restoring
}

# The mark's dict, written as a plain list of words: pid and start while
# a restore runs, error once one failed; empty when there is no mark. A
# mark that cannot be read counts as a restore that did not finish.
proc ::vorlen::autosave::ReadMark {file} {
    set mark [MarkOf $file]
    if {![file exists $mark]} {
	return {}
    }
    if {[catch {
	if {[file size $mark] > 4096} {
	    throw {VORLEN AUTOSAVE MARK} "not a mark"
	}
	set f [::open $mark r]
	try {
	    fconfigure $f -encoding utf-8
	    set text [::read $f]
	} finally {
	    close $f
	}
	dict size $text
    }]} {
	return {ended 1}
    }
    set d [dict filter $text key pid start error]
    if {[dict exists $d pid] && (![regexp {^[0-9]{1,10}$} [dict get $d pid]]
				 || ![dict exists $d start] || ![regexp {^[0-9]*$} [dict get $d start]])} {
	return {ended 1}
    }
    return [expr {[dict size $d] ? $d : {ended 1}}]
}

proc ::vorlen::autosave::WriteMark {mark d} {
    ::vorlen::files::saveText $mark $d
}
