# files.tcl --
#
#	Opening the files that users name. [open] runs a pipeline when a
#	name begins with "|", so every user-given name is made absolute
#	first; and a file is saved by writing a temporary file beside it and
#	renaming that over it, so a failed write leaves the old file whole.

namespace eval ::vorlen::files {
    variable counter 0
}

# path name --
#
#	The name as an absolute path, which never begins with "|". A
#	relative name, or one that Tcl would expand as ~user, is taken in
#	the current directory.

proc ::vorlen::files::path {name} {
    if {[string index $name 0] eq "~"} {
	set name ./$name
    }
    if {[file pathtype $name] ne "absolute"} {
	set name [file join [pwd] $name]
    }
    return $name
}

# Reads a whole text file.
proc ::vorlen::files::read {name} {
    set f [open [path $name] r]
    try {
	return [::read $f]
    } finally {
	close $f
    }
}

# save name writer --
#
#	Writes a file through the command prefix writer, called with a
#	channel open on a new temporary file in the same directory. Only
#	when the writer returned and the channel closed without error (the
#	last buffered bytes are written at the close) does the temporary
#	file replace name.
#
# Results:
#	None; on failure the temporary file is removed, name is untouched
#	and the error message reads "cannot save NAME: REASON".

proc ::vorlen::files::save {name writer} {
    Replace $name [list apply {{writer tmp} {
	set f [open $tmp {WRONLY TRUNC}]
	try {
	    {*}$writer $f
	} on error {msg opts} {
	    catch {close $f}
	    return -options $opts $msg
	}
	close $f
    }} $writer]
}

# saveByName name writer --
#
#	As save, for writers that open the file themselves (a photo image's
#	write): writer is called with the temporary file's name.

proc ::vorlen::files::saveByName {name writer} {
    Replace $name $writer
}

proc ::vorlen::files::Replace {name writer} {
    variable counter
    set target [path $name]
    # [file rename] would move the file into a directory of that name.
    if {[file isdirectory $target]} {
	Fail $name "it is a directory" {}
    }
    set dir [file dirname $target]
    # A new name each time, created exclusively so that nothing already
    # there (a link, another program's file) is written through.
    for {set try 0} {1} {incr try} {
	set tmp [file join $dir .[file tail $target].[pid].[incr counter].tmp]
	if {![catch {close [open $tmp {WRONLY CREAT EXCL} 0666]} msg opts]} {
	    break
	}
	if {$try >= 100 || [lindex [dict get $opts -errorcode] 1] ne "EEXIST"} {
	    Fail $name $msg [dict get $opts -errorcode]
	}
    }
    try {
	{*}$writer $tmp
	file rename -force $tmp $target
    } on error {msg opts} {
	catch {file delete $tmp}
	# A writer's own message may name the temporary file.
	Fail $name [string map [list $tmp $target] $msg] [dict get $opts -errorcode]
    }
    return
}

# The reason in the system's words when there is one, which names no
# channel or temporary file.
proc ::vorlen::files::Fail {name msg code} {
    if {[lindex $code 0] eq "POSIX" && [llength $code] >= 3} {
	set msg [lindex $code 2]
    }
    return -code error -errorcode [list VORLEN SAVE $name] "cannot save $name: $msg"
}
