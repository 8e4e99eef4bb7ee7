# fit_helpers.tcl --
#
#	Helpers of the FitIterate test files: vectors made and destroyed per
#	test, the reset of the process-wide fit, a tolerance match, child
#	processes for a fresh state, and a small matrix inverse.

set testVectors {}

# Creates (or re-creates) the vectors given as name values pairs.
proc vectors {args} {
    foreach {name values} $args {
	catch {blt::vector destroy $name}
	blt::vector create $name
	if {[llength $values]} {
	    $name set $values
	}
	lappend ::testVectors $name
    }
}

# A vector filled with raw doubles, so that NaN can be given.
proc rawVector {name doubles} {
    catch {blt::vector destroy $name}
    blt::vector create $name
    # Named by process: test files may run side by side in one directory.
    set file [makeFile {} raw[pid].bin]
    set f [open $file wb]
    puts -nonewline $f $doubles
    close $f
    set f [open $file rb]
    $name binread $f [expr {[string length $doubles] / 8}]
    close $f
    removeFile raw[pid].bin
    lappend ::testVectors $name
}

proc values {name} {
    if {[$name length] == 0} {
	return {}
    }
    return [$name range 0 end]
}

# Brings the process-wide fit to one known state, whatever ran before: no
# fit under way and no arrays held (a fit of polynomial, which suits any
# count, finished), empty curve vectors of its own named, quiet 0, the
# peaks layout at its defaults; and destroys the vectors the test made.
# The model stays polynomial: only a child process sees none chosen.
proc resetFit {} {
    FitIterate configure -function polynomial
    catch {FitIterate finish}
    foreach {name values} {::rx {0} ::ry {0} ::rs {1} ::ra {0} ::re {0}
	    ::rh {1} ::rfx {} ::rfy {}} {
	catch {blt::vector destroy $name}
	blt::vector create $name
	if {[llength $values]} {
	    $name set $values
	}
    }
    FitIterate init -input ::rx ::ry ::rs
    FitIterate init -coefficient ::ra ::re ::rh
    FitIterate init -output ::rfx ::rfy
    FitIterate init -fit
    FitIterate finish
    FitIterate configure -quiet 0
    FitIterate configure -background 1
    FitIterate configure -shape gaussian
    FitIterate configure -width free
    foreach name $::testVectors {
	catch {blt::vector destroy $name}
    }
    set ::testVectors {}
}

# Lists of numbers equal within a relative 1e-9 (absolute near zero);
# words that are not numbers must be equal.
proc tolMatch {expected actual} {
    if {[llength $expected] != [llength $actual]} {
	return 0
    }
    foreach e $expected a $actual {
	if {[llength $e] > 1 || [llength $a] > 1} {
	    if {![tolMatch $e $a]} {
		return 0
	    }
	} elseif {[string is double -strict $e] && [string is double -strict $a]} {
	    if {abs($e - $a) > 1e-9 * (abs($e) > 1.0 ? abs($e) : 1.0)} {
		return 0
	    }
	} elseif {$e ne $a} {
	    return 0
	}
    }
    return 1
}
customMatch tol tolMatch

# Runs a script in a child vorlen; returns {stdout stderr}.
proc child {script {childEnv {}}} {
    set file [makeFile "package require BLT\n$script\nexit 0\n" child[pid].tcl]
    set errFile [makeFile {} child[pid].err]
    set out [exec env {*}$childEnv [info nameofexecutable] $file 2> $errFile]
    set f [open $errFile rb]
    set err [read $f]
    close $f
    removeFile child[pid].tcl
    removeFile child[pid].err
    list $out $err
}

# Inverse of a symmetric positive definite matrix (list of rows) through
# its Cholesky factor.
proc spdInverse {m} {
    set n [llength $m]
    for {set i 0} {$i < $n} {incr i} {
	for {set j 0} {$j <= $i} {incr j} {
	    set sum [lindex $m $i $j]
	    for {set k 0} {$k < $j} {incr k} {
		set sum [expr {$sum - $L($i,$k) * $L($j,$k)}]
	    }
	    set L($i,$j) [expr {$i == $j ? sqrt($sum) : $sum / $L($j,$j)}]
	}
    }
    # Columns of the inverse: solve L L' x = e_c.
    set inv {}
    for {set c 0} {$c < $n} {incr c} {
	for {set i 0} {$i < $n} {incr i} {
	    set sum [expr {$i == $c ? 1.0 : 0.0}]
	    for {set k 0} {$k < $i} {incr k} {
		set sum [expr {$sum - $L($i,$k) * $z($k)}]
	    }
	    set z($i) [expr {$sum / $L($i,$i)}]
	}
	for {set i [expr {$n - 1}]} {$i >= 0} {incr i -1} {
	    set sum $z($i)
	    for {set k [expr {$i + 1}]} {$k < $n} {incr k} {
		set sum [expr {$sum - $L($k,$i) * $w($k)}]
	    }
	    set w($i) [expr {$sum / $L($i,$i)}]
	}
	set col {}
	for {set i 0} {$i < $n} {incr i} {
	    lappend col $w($i)
	}
	lappend inv $col
    }
    return $inv
}

