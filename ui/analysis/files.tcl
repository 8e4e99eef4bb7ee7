# files.tcl --
#
#	Opening the files that users name. [open] runs a pipeline when a
#	name begins with "|", so every user-given name is made absolute
#	first; and a file is saved by writing a temporary file beside it and
#	renaming that over it, so a failed write leaves the old file whole.
#	Every save of the window comes through here (spectra written by
#	SpectrumFile take their target from ::vorlen::files::target).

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

# read name --
#
#	The whole text of a file. A file that cannot be opened raises
#	'cannot open "PATH": REASON' (as the spectrum readers say it), with
#	the system's -errorcode.

proc ::vorlen::files::read {name} {
    set path [path $name]
    if {[catch {open $path r} f opts]} {
	set code [dict get $opts -errorcode]
	if {[lindex $code 0] eq "POSIX"} {
	    set f [string toupper [lindex $code 2] 0 0]
	}
	return -code error -errorcode $code "cannot open \"$path\": $f"
    }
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

# saveText name text, saveBytes name bytes --
#	save of a text, in UTF-8 and as it is (no newline added), or of
#	bytes as they are.

proc ::vorlen::files::saveText {name text} {
    save $name [list apply {{text f} {
	fconfigure $f -encoding utf-8
	puts -nonewline $f $text
    }} $text]
}

proc ::vorlen::files::saveBytes {name bytes} {
    save $name [list apply {{bytes f} {
	fconfigure $f -translation binary
	puts -nonewline $f $bytes
    }} $bytes]
}

# saveByName name writer --
#
#	As save, for writers that open the file themselves (a photo image's
#	write): writer is called with the temporary file's name.

proc ::vorlen::files::saveByName {name writer} {
    Replace $name $writer
}

# target name --
#
#	The file a save of name writes: the absolute path, and for a
#	symbolic link the file it names (links to links followed), so that
#	the link stays and the file it points to gets the new contents.
#
# Results:
#	The path. A target that exists and is not a regular file (a
#	directory, a device, a FIFO, a socket), or a chain of links that
#	does not end, raises "cannot save NAME: REASON" with -errorcode
#	{VORLEN SAVE name}: renaming over such a node would replace it.

proc ::vorlen::files::target {name} {
    set target [path $name]
    # the kernel's own bound on links followed in one lookup
    for {set hops 0} {1} {incr hops} {
	if {[catch {file lstat $target st}]} {
	    # nothing there yet: the save creates it
	    return $target
	}
	if {$st(type) ne "link"} {
	    break
	}
	if {$hops >= 40} {
	    Fail save $name "too many levels of symbolic links" {}
	}
	if {[catch {file readlink $target} link opts]} {
	    Fail save $name $link [dict get $opts -errorcode]
	}
	if {[string index $link 0] eq "~" || [file pathtype $link] ne "absolute"} {
	    set link [file join [file dirname $target] ./$link]
	}
	set target $link
    }
    if {$st(type) eq "file"} {
	return $target
    }
    set what [dict get {
	directory "a directory" characterSpecial "a device" blockSpecial "a device"
	fifo "a named pipe (FIFO)" socket "a socket"
    } $st(type)]
    set how [expr {$target eq [path $name] ? "is" : "links to"}]
    if {$st(type) eq "directory"} {
	Fail save $name "it $how $what" {}
    }
    Fail save $name "it $how $what, not a regular file" {}
}

proc ::vorlen::files::Replace {name writer} {
    variable counter
    set target [target $name]
    set dir [file dirname $target]
    # A new name each time, created exclusively so that nothing already
    # there (a link, another program's file) is written through.
    for {set try 0} {1} {incr try} {
	set tmp [file join $dir .[file tail $target].[pid].[incr counter].tmp]
	if {![catch {close [open $tmp {WRONLY CREAT EXCL} 0666]} msg opts]} {
	    break
	}
	if {$try >= 100 || [lindex [dict get $opts -errorcode] 1] ne "EEXIST"} {
	    Fail save $name $msg [dict get $opts -errorcode]
	}
    }
    try {
	# a file replaced keeps who may read it
	if {[file exists $target]} {
	    file attributes $tmp -permissions [file attributes $target -permissions]
	}
	{*}$writer $tmp
	file rename -force $tmp $target
    } on error {msg opts} {
	catch {file delete $tmp}
	# A writer's own message may name the temporary file.
	Fail save $name [string map [list $tmp $target] $msg] [dict get $opts -errorcode]
    }
    return
}

# Fail verb name msg code --
#
#	Raises "cannot VERB NAME: REASON", the reason in the system's words
#	when there is one, which name no channel or temporary file.

proc ::vorlen::files::Fail {verb name msg code} {
    if {[lindex $code 0] eq "POSIX" && [llength $code] >= 3} {
	set msg [lindex $code 2]
    }
    return -code error -errorcode [list VORLEN [string toupper $verb] $name] "cannot $verb $name: $msg"
}
