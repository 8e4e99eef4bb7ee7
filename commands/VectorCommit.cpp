/*
 * VectorCommit.cpp --
 *
 *	CommitVectors (see VectorCommit.h), shared by the commands that
 *	write whole results into vectors.
 */

#include "VectorCommit.h"

#include <bltVector.h>

#include <algorithm>

#include "TclGlue.h"
#include "VectorLookup.h"

/*
 *----------------------------------------------------------------------
 *
 * CommitVectors --
 *
 *	Sets each named vector to its values with Blt_ResetVector, handing
 *	it a CellArray's block without a copy, or a copy in one, and
 *	telling the vector's clients. That can run scripts (traces,
 *	notifications), so no record is held across it: each vector is
 *	looked up again before it is set, and after the last one every
 *	vector must still exist with its new length. When anything fails
 *	the vectors set so far get their old values back.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message and the error code {COMMAND
 *	USAGE|VECTOR|CHANGED}.
 *
 * Side effects:
 *	Replaces the vectors' contents; blocks adopted are released.
 *
 *----------------------------------------------------------------------
 */

int
CommitVectors(Tcl_Interp *interp, const char *command,
	const std::vector<std::string> &names,
	const std::vector<VectorValues> &values)
{
    /*
     * Every block is made before the first vector is set (running out of
     * memory then changes nothing): copies of the values not adopted,
     * and of the old values, to put back after a failure. Each holds one
     * cell at least, as BLT wants an array.
     */
    const size_t count = names.size();
    std::vector<CellArray> old(count), copies(count);
    std::vector<size_t> oldLength(count);
    for (size_t k = 0; k < count; k++) {
	Blt_Vector *vecPtr = LookupVector(interp, names[k].c_str());
	if (vecPtr == nullptr) {
	    return CommandError(interp, command, "USAGE",
		    "invalid vector name: " + names[k]);
	}
	oldLength[k] = (size_t) vecPtr->numValues;
	old[k] = CellArray(std::max(oldLength[k], (size_t) 1));
	std::copy(vecPtr->valueArr, vecPtr->valueArr + oldLength[k],
		old[k].data());
	if (values[k].block == nullptr || values[k].count == 0) {
	    copies[k] = CellArray(std::max(values[k].count, (size_t) 1));
	    std::copy(values[k].values, values[k].values + values[k].count,
		    copies[k].data());
	}
    }

    /*
     * Every array is handed over, copies too, as a block of Tcl's that the
     * vector owns as its own (Blocks.h): BLT frees a vector's old array
     * as its own whatever the new one's free procedure.
     */
    auto reset = [&](const std::string &name, CellArray &block,
	    size_t length) {
	Blt_Vector *vecPtr = LookupVector(interp, name.c_str());
	if (vecPtr == nullptr || Blt_ResetVector(vecPtr, block.data(),
		(int) length, (int) block.size(), TCL_DYNAMIC) != TCL_OK) {
	    return false;
	}
	block.Release();
	return true;
    };
    auto undo = [&](size_t done) {
	for (size_t s = done; s-- > 0;) {
	    reset(names[s], old[s], oldLength[s]);
	}
    };
    for (size_t k = 0; k < count; k++) {
	CellArray &block = copies[k].empty() ? *values[k].block : copies[k];
	if (!reset(names[k], block, values[k].count)) {
	    undo(k);
	    return CommandError(interp, command, "VECTOR",
		    "cannot set vector: " + names[k]);
	}
    }
    for (size_t k = 0; k < count; k++) {
	Blt_Vector *vecPtr = LookupVector(interp, names[k].c_str());
	if (vecPtr == nullptr
		|| (size_t) vecPtr->numValues != values[k].count) {
	    undo(count);
	    return CommandError(interp, command, "CHANGED",
		    "a script changed the vector while the results were "
		    "written: " + names[k]);
	}
    }
    return TCL_OK;
}

