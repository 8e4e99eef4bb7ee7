/*
 * Wave2DArgs.h --
 *
 *	Checks that the commands taking a Wave2D {x y z} and channel limits
 *	share, so that both report the same faults in the same order.
 */

#ifndef VORLEN_WAVE2DARGS_H
#define VORLEN_WAVE2DARGS_H

#include <tcl.h>
#include <bltVector.h>

#include <string>

#include "TclGlue.h"

/*
 * CheckWave2DLengths --
 *	y and z must hold at least as many values as x. withCounts adds the
 *	two lengths to the message, as Set2DImage reports them.
 */

inline int
CheckWave2DLengths(Tcl_Interp *interp, const WordList &names,
	Blt_Vector *const vectors[3], bool withCounts)
{
    const int count = vectors[0]->numValues;
    for (int i = 1; i < 3; i++) {
	if (vectors[i]->numValues < count) {
	    std::string message = std::string(i == 1 ? "y" : "z")
		    + " vector " + names.words[i]
		    + " is shorter than x vector " + names.words[0];
	    if (withCounts) {
		message += " (" + std::to_string(vectors[i]->numValues) + " < "
			+ std::to_string(count) + " values)";
	    }
	    SetCopiedResult(interp, message);
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * GetChannelLimits --
 *	Reads {xchmin ychmin xchmax ychmax} into limits.
 */

inline int
GetChannelLimits(Tcl_Interp *interp, const char *list, int limits[4])
{
    WordList limitWords;
    if (SplitWords(interp, list, limitWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (limitWords.count != 4) {
	SetStaticResult(interp, "limits must be {xchmin ychmin xchmax ychmax}");
	return TCL_ERROR;
    }
    for (int i = 0; i < 4; i++) {
	if (Tcl_GetInt(interp, limitWords.words[i], &limits[i]) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

#endif /* VORLEN_WAVE2DARGS_H */
