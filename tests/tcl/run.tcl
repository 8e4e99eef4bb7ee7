# run.tcl --
#
#	Runs one tcltest file inside the built vorlen and exits with 1 when
#	any of its tests failed, so that CTest judges by the exit code.
#
#	Usage: vorlen run.tcl FILE.test ?tcltest options?

package require tcltest 2.5

set ::vorlenTestFailed 0
proc ::tcltest::cleanupTestsHook {} {
    set ::vorlenTestFailed $::tcltest::numTests(Failed)
}

# tcltest ends a Tk program with a plain [exit] after its summary.
rename ::exit ::vorlenRealExit
proc ::exit {{code 0}} {
    if {$code == 0 && $::vorlenTestFailed > 0} {
	set code 1
    }
    ::vorlenRealExit $code
}

set testFile [file normalize [lindex $argv 0]]
# Each test file works in a directory of its own: test files run in
# parallel, and two of them making the same temporary name would clobber
# each other.
set workDir [file join [pwd] work [file rootname [file tail $testFile]]]
file delete -force $workDir
file mkdir $workDir
cd $workDir
tcltest::configure -testdir [file dirname $testFile] -tmpdir $workDir \
    -singleproc 1 {*}[lrange $argv 1 end]
set argv {}
set argc 0
source $testFile
# A file that forgets cleanupTests still reports and ends.
tcltest::cleanupTests
exit
