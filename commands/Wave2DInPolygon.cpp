/*
 * Wave2DInPolygon.cpp --
 *
 *	The Wave2DInPolygon command: selects the points of a Wave2D that lie
 *	inside a polygon given in calibrated coordinates and writes them into
 *	three other BLT vectors. The selection itself is PolygonSelect's;
 *	this file parses, looks up and commits.
 */

#include <tcl.h>
#include <bltVector.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PolygonSelect.h"
#include "TclGlue.h"
#include "commands.h"

namespace {

/* What an output vector held before the commit, to put back on failure. */
struct SavedOutput {
    Blt_Vector *vecPtr = nullptr;
    const char *name = nullptr;
    int oldLength = 0;
    std::vector<double> tail;	/* Its values from the new length on. */
};

void
SetQuotedResult(Tcl_Interp *interp, const char *text, const char *word)
{
    SetCopiedResult(interp, std::string(text) + word);
}

/* Converts every word, stopping at the first that is no number. */
int
GetCoordinates(Tcl_Interp *interp, const WordList &words,
	const char *what, std::vector<double> *valuesPtr)
{
    valuesPtr->resize(words.count);
    for (int i = 0; i < words.count; i++) {
	if (Tcl_GetDouble(interp, words.words[i], &(*valuesPtr)[i])
		!= TCL_OK) {
	    SetQuotedResult(interp, what, words.words[i]);
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

int
GetVectors(Tcl_Interp *interp, const WordList &words, Blt_Vector *vecs[3])
{
    for (int i = 0; i < 3; i++) {
	if (Blt_GetVector(interp, const_cast<char *>(words.words[i]),
		&vecs[i]) != TCL_OK) {
	    SetQuotedResult(interp, "invalid vector name: ", words.words[i]);
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * GrowthFails --
 *
 *	BLT grows a vector's storage with Tcl_Alloc, which ends the process
 *	when the heap is exhausted instead of failing. So before any output
 *	changes, the storage each growing vector will ask for (BLT doubles
 *	from 64 values until the length fits) is tried all at once with
 *	Tcl_AttemptAlloc and given back. A probe, not a promise, but it turns
 *	a selection too large for the memory left into an error.
 *
 * Results:
 *	The role whose vector cannot be grown, or -1 when all can.
 */

int
GrowthFails(const SavedOutput out[3], int count)
{
    void *probes[3] = {nullptr, nullptr, nullptr};
    int failed = -1;
    for (int r = 0; r < 3 && failed < 0; r++) {
	bool seen = false;
	for (int s = 0; s < r; s++) {
	    seen = seen || out[s].vecPtr == out[r].vecPtr;
	}
	int target = std::max(out[r].oldLength, count);
	if (seen || target <= out[r].vecPtr->arraySize) {
	    continue;
	}
	size_t values = 64;
	while (values < (size_t) target) {
	    values *= 2;
	}
	size_t bytes = values * sizeof(double);
	if (bytes > UINT_MAX) {
	    failed = r;
	    break;
	}
	probes[r] = Tcl_AttemptAlloc((unsigned int) bytes);
	if (probes[r] == nullptr) {
	    failed = r;
	}
    }
    for (void *probe : probes) {
	if (probe != nullptr) {
	    Tcl_Free((char *) probe);
	}
    }
    return failed;
}

/*
 *----------------------------------------------------------------------
 *
 * CommitOutputs --
 *
 *	Gives each output vector the length count and the selected values.
 *	Growth comes first, because only growth needs memory; a failure
 *	there is undone by cutting the grown vectors back, which keeps their
 *	leading values. Then every vector is cut to count (the resize that
 *	tells BLT's clients), and only when every resize has succeeded are
 *	the values written, so a failing resize leaves nothing half written.
 *	Roles that name the same vector are handled alike: each role's saved
 *	state is that vector's state before the call, and the undo runs in
 *	reverse order.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message when a resize fails; the
 *	outputs then hold their old lengths and contents.
 *
 * Side effects:
 *	Resizes and writes the three output vectors.
 *
 *----------------------------------------------------------------------
 */

int
CommitOutputs(Tcl_Interp *interp, SavedOutput out[3], int count,
	const std::vector<double> values[3])
{
    int unfit = GrowthFails(out, count);
    if (unfit >= 0) {
	SetQuotedResult(interp, "not enough memory to grow vector: ",
		out[unfit].name);
	return TCL_ERROR;
    }
    for (int r = 0; r < 3; r++) {
	int target = std::max(out[r].oldLength, count);
	if (out[r].vecPtr->numValues < target
		&& Blt_ResizeVector(out[r].vecPtr, target) != TCL_OK) {
	    for (int s = r - 1; s >= 0; s--) {
		Blt_ResizeVector(out[s].vecPtr, out[s].oldLength);
	    }
	    SetQuotedResult(interp, "cannot resize vector: ", out[r].name);
	    return TCL_ERROR;
	}
    }
    for (int r = 0; r < 3; r++) {
	if (Blt_ResizeVector(out[r].vecPtr, count) != TCL_OK) {
	    for (int s = 2; s >= 0; s--) {
		Blt_Vector *vecPtr = out[s].vecPtr;
		if (Blt_ResizeVector(vecPtr, out[s].oldLength) == TCL_OK
			&& !out[s].tail.empty()) {
		    std::memcpy(vecPtr->valueArr + count, out[s].tail.data(),
			    out[s].tail.size() * sizeof(double));
		}
	    }
	    SetQuotedResult(interp, "cannot resize vector: ", out[r].name);
	    return TCL_ERROR;
	}
    }

    /* x, then y, then z: a vector named twice ends with the later role. */
    for (int r = 0; r < 3; r++) {
	if (count > 0) {
	    std::memcpy(out[r].vecPtr->valueArr, values[r].data(),
		    (size_t) count * sizeof(double));
	}
    }
    return TCL_OK;
}

/*
 * Wave2DInPolygon xpolygon ypolygon scale wvectors pvectors
 *
 * Checks the arguments in order, stopping at the first problem; selects
 * into scratch, which reads every input value before any output changes
 * (so outputs may be inputs, in any role); then commits.
 */

int
Wave2DInPolygon(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc <= 5) {
	SetStaticResult(interp, wave2DInPolygonUsage);
	return TCL_ERROR;
    }

    WordList xWords, yWords, scaleWords, wWords, pWords;
    std::vector<double> xpoly, ypoly;
    if (SplitWords(interp, argv[1], xWords) != TCL_OK) {
	return TCL_ERROR;
    }
    int npoly = xWords.count;
    if (GetCoordinates(interp, xWords, "invalid xpolygon entry: ", &xpoly)
	    != TCL_OK) {
	return TCL_ERROR;
    }
    if (SplitWords(interp, argv[2], yWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (yWords.count != npoly) {
	SetStaticResult(interp, "invalid: the xpolygon and ypolygon lists "
		"have different lengthes");
	return TCL_ERROR;
    }
    if (GetCoordinates(interp, yWords, "invalid ypolygon entry: ", &ypoly)
	    != TCL_OK) {
	return TCL_ERROR;
    }

    if (SplitWords(interp, argv[3], scaleWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (scaleWords.count != 4) {
	SetStaticResult(interp, "invalid: the scale list must contain the 4 "
		"members {xlow ylow xinc yinc}");
	return TCL_ERROR;
    }
    static const char *const scaleMessages[4] = {
	"invalid xlow entry", "invalid ylow entry",
	"invalid xinc entry", "invalid yinc entry"
    };
    double scaleValues[4];
    for (int i = 0; i < 4; i++) {
	if (Tcl_GetDouble(interp, scaleWords.words[i], &scaleValues[i])
		!= TCL_OK) {
	    SetStaticResult(interp, scaleMessages[i]);
	    return TCL_ERROR;
	}
    }
    PolygonScale scale = {scaleValues[0], scaleValues[1], scaleValues[2],
	    scaleValues[3]};

    Blt_Vector *wv[3], *pv[3];
    if (SplitWords(interp, argv[4], wWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (wWords.count != 3) {
	SetStaticResult(interp,
		"invalid: the list must contain the 3 Wave2D vectors {x y z}");
	return TCL_ERROR;
    }
    if (GetVectors(interp, wWords, wv) != TCL_OK) {
	return TCL_ERROR;
    }
    int ndata = wv[0]->numValues;

    /* Every point is read from all three; a short one would be overrun. */
    if (wv[1]->numValues < ndata) {
	SetStaticResult(interp, "invalid: the y vector of the Wave2D is "
		"shorter than its x vector");
	return TCL_ERROR;
    }
    if (wv[2]->numValues < ndata) {
	SetStaticResult(interp, "invalid: the z vector of the Wave2D is "
		"shorter than its x vector");
	return TCL_ERROR;
    }

    if (SplitWords(interp, argv[5], pWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (pWords.count != 3) {
	SetStaticResult(interp,
		"invalid: the list must contain the 3 vectors {x y z}");
	return TCL_ERROR;
    }
    if (GetVectors(interp, pWords, pv) != TCL_OK) {
	return TCL_ERROR;
    }

    /* The polygon, not the data, goes into channel coordinates. */
    std::vector<double> xbpoly(npoly), ybpoly(npoly);
    ChannelPolygon(xpoly.data(), ypoly.data(), npoly, scale, xbpoly.data(),
	    ybpoly.data());
    PolygonGate gate;
    PreparePolygonGate(xbpoly.data(), ybpoly.data(), npoly, &gate);

    std::unique_ptr<int[]> selected(new int[std::max(ndata, 1)]);
    int count = SelectInPolygon(gate, wv[0]->valueArr, wv[1]->valueArr,
	    ndata, selected.get());
    std::vector<double> values[3];
    for (int r = 0; r < 3; r++) {
	values[r].resize(count);
	const double *from = wv[r]->valueArr;
	double *to = values[r].data();
	for (int k = 0; k < count; k++) {
	    to[k] = from[selected[k]];
	}
    }
    selected.reset();

    SavedOutput out[3];
    for (int r = 0; r < 3; r++) {
	out[r].vecPtr = pv[r];
	out[r].name = pWords.words[r];
	out[r].oldLength = pv[r]->numValues;
	if (out[r].oldLength > count) {
	    out[r].tail.assign(pv[r]->valueArr + count,
		    pv[r]->valueArr + out[r].oldLength);
	}
    }
    return CommitOutputs(interp, out, count, values);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Wave2DInPolygonProc --
 *
 *	Command procedure of Wave2DInPolygon; clientData is ignored.
 *
 * Results:
 *	TCL_OK with an empty result, or TCL_ERROR with a message.
 *
 * Side effects:
 *	On success the three output vectors hold the selected points, in
 *	their order in the Wave2D. On failure every vector is as it was.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Wave2DInPolygonProc(ClientData, Tcl_Interp *interp, int argc,
	const char *argv[])
{
    try {
	return Wave2DInPolygon(interp, argc, argv);
    } catch (const std::bad_alloc &) {
	SetStaticResult(interp, "Wave2DInPolygon: not enough memory");
    } catch (...) {
	SetStaticResult(interp, "Wave2DInPolygon: internal error");
    }
    return TCL_ERROR;
}
