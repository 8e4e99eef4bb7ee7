/*
 * Wave2DReduce.cpp --
 *
 *	The Wave2DReduce command: the reduced Wave2D of one view of a large
 *	spectrum, at most one point per pixel, which Set2DImage draws into
 *	that view exactly as it draws every point, whatever the levels,
 *	palette and background. A map can build it once for a view it shows
 *	often (the whole matrix) and redraw from it on every level or palette
 *	change. The reduction itself is ReduceSpectrumView's.
 */

#include <tcl.h>
#include <bltVector.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Set2DImageCore.h"
#include "TclGlue.h"
#include "VectorLookup.h"
#include "Wave2DArgs.h"
#include "commands.h"

namespace {

const char usageText[] =
    "Usage:\n"
    "  Wave2DReduce wvectors limits width height rvectors\n"
    "    where:\n"
    "    - wvectors is a list containing the {x y z} vectors of a Wave2D\n"
    "    - limits is the list {xchmin ychmin xchmax ychmax} of the view\n"
    "    - width and height are the view's image size in pixels\n"
    "    - rvectors is a list of {x y z} vectors to receive the reduced Wave2D\n"
    "    Returns 1 when rvectors hold it, or 0, leaving them as they were,\n"
    "    when the view shows a point over more than one pixel or a content\n"
    "    that is not a number.";

/* Every error carries {WAVE2DREDUCE KIND}; see the README. */
const char kCommand[] = "WAVE2DREDUCE";
const CommandErrors Fail = {kCommand};

int
LookUpVectors(Tcl_Interp *interp, const char *list, WordList &names,
	Blt_Vector *vectors[3])
{
    if (SplitWords(interp, list, names) != TCL_OK) {
	return Fail(interp, "USAGE");
    }
    if (names.count != 3) {
	return Fail(interp, "USAGE", std::string("vectors must be a list of 3 "
		"vector names {x y z}: ") + list);
    }
    for (int i = 0; i < 3; i++) {
	vectors[i] = LookupVector(interp, names.words[i]);
	if (vectors[i] == nullptr) {
	    return Fail(interp, "USAGE");
	}
    }
    return TCL_OK;
}

/*
 * Wave2DReduce wvectors limits width height rvectors
 *
 * Checks the arguments in order, reduces into scratch (so the outputs may
 * be the inputs), then gives each output its length and values. Each
 * output is found again by name after its resize, which can run scripts.
 */

int
Wave2DReduce(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 6) {
	SetStaticResult(interp, usageText);
	return Fail(interp, "USAGE");
    }
    WordList inNames, outNames;
    Blt_Vector *in[3], *out[3];
    if (LookUpVectors(interp, argv[1], inNames, in) != TCL_OK) {
	return TCL_ERROR;
    }
    const int count = in[0]->numValues;
    if (CheckWave2DLengths(interp, inNames, in, false) != TCL_OK) {
	return Fail(interp, "USAGE");
    }
    int limits[4];
    if (GetChannelLimits(interp, argv[2], limits) != TCL_OK) {
	return Fail(interp, "USAGE");
    }
    int size[2];
    for (int i = 0; i < 2; i++) {
	if (Tcl_GetInt(interp, argv[3 + i], &size[i]) != TCL_OK) {
	    return Fail(interp, "USAGE");
	}
	if (size[i] < 1) {
	    return Fail(interp, "USAGE", std::string(i == 0 ? "width" : "height")
		    + " must be a positive number of pixels: " + argv[3 + i]);
	}
    }
    if (!ReduceViewFits(size[0], size[1])) {
	return Fail(interp, "INVALID", "a view of " + std::to_string(size[0])
		+ " x " + std::to_string(size[1])
		+ " pixels is too large to reduce");
    }
    if (LookUpVectors(interp, argv[5], outNames, out) != TCL_OK) {
	return TCL_ERROR;
    }

    SpectrumImageRequest request{};
    request.x = in[0]->valueArr;
    request.y = in[1]->valueArr;
    request.z = in[2]->valueArr;
    request.count = count > 0 ? static_cast<size_t>(count) : 0;
    request.xchmin = limits[0];
    request.ychmin = limits[1];
    request.xchmax = limits[2];
    request.ychmax = limits[3];
    request.pw = size[0];
    request.ph = size[1];
    std::vector<double> values[3];
    if (!ReduceSpectrumView(request, values)) {
	Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
	return TCL_OK;
    }

    const int kept = static_cast<int>(values[0].size());
    for (int r = 0; r < 3; r++) {
	const char *name = outNames.words[r];
	Blt_Vector *vecPtr = LookupVector(interp, name);
	if (vecPtr == nullptr) {
	    // a script run by an earlier resize removed it
	    return Fail(interp, "CHANGED");
	}
	if (Blt_ResizeVector(vecPtr, kept) != TCL_OK
		|| (vecPtr = LookupVector(interp, name)) == nullptr
		|| vecPtr->numValues != kept) {
	    return Fail(interp, "VECTOR", std::string("cannot resize vector: ")
		    + outNames.words[r]);
	}
	if (kept > 0) {
	    std::memcpy(vecPtr->valueArr, values[r].data(),
		    static_cast<size_t>(kept) * sizeof(double));
	}
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Wave2DReduceProc --
 *
 *	Command procedure of Wave2DReduce; clientData is ignored.
 *
 * Results:
 *	TCL_OK with 1 or 0, or TCL_ERROR with a message and the error code
 *	{WAVE2DREDUCE USAGE|INVALID|CHANGED|VECTOR|MEMORY|INTERNAL}.
 *
 * Side effects:
 *	With 1, the three output vectors hold the reduced Wave2D.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Wave2DReduceProc(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    return GuardedCommand(interp, kCommand, "Wave2DReduce: not enough memory",
	    "Wave2DReduce: internal error",
	    [&] { return Wave2DReduce(interp, argc, argv); });
}
