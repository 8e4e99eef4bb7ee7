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
#include "VectorLookup.h"
#include "WorkerPool.h"
#include "commands.h"

namespace {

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
	vecs[i] = LookupVector(interp, words.words[i]);
	if (vecs[i] == nullptr) {
	    SetQuotedResult(interp, "invalid vector name: ", words.words[i]);
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * The vectors of one call, watched while scripts may run.
 * Blt_ResizeVector can run Tcl code before it returns (a notify callback
 * under "notify always", unset traces when vectors flush their variables),
 * and that code may destroy or resize any vector. BLT tells a vector's
 * clients of its destruction at once, whatever the notify mode, and then
 * frees their ids itself. So each vector gets a client id: while it has
 * not been told of a destruction, its record is alive and may be read, and
 * its length is checked against what the command left after every call
 * that can run a script.
 */

struct WatchedVector {
    const char *name = nullptr;	/* As the caller named it, for messages. */
    Blt_Vector *vecPtr = nullptr;	/* Alive while !destroyed. */
    Blt_VectorId id = nullptr;	/* Our client id; BLT's once destroyed. */
    bool destroyed = false;
    int length = 0;		/* What the command last left it holding. */
    int oldLength = 0;		/* What it held before the call. */
    std::vector<double> tail;	/* Outputs: their values from the new
				 * length on, to put back. */
};

void
VectorChanged(Tcl_Interp *, ClientData clientData, Blt_VectorNotify notify)
{
    if (notify == BLT_VECTOR_NOTIFY_DESTROY) {
	static_cast<WatchedVector *>(clientData)->destroyed = true;
    }
}

/*
 * The distinct vectors of the call, inputs first; roles naming the same
 * record share one entry. Fixed storage, since BLT holds the entries'
 * addresses.
 */

struct Watch {
    WatchedVector vectors[6];
    int count = 0;

    Watch() = default;
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    ~Watch() {
	for (int i = 0; i < count; i++) {
	    if (vectors[i].id != nullptr && !vectors[i].destroyed) {
		Blt_FreeVectorId(vectors[i].id);
	    }
	}
    }
};

/*
 * WatchVector --
 *	The entry of vecPtr, added (and given a client id) when new. Runs
 *	no script. Returns -1, with BLT's message, when no id can be had.
 */

int
WatchVector(Tcl_Interp *interp, Watch &watch, const char *name,
	Blt_Vector *vecPtr)
{
    for (int i = 0; i < watch.count; i++) {
	if (watch.vectors[i].vecPtr == vecPtr) {
	    return i;
	}
    }
    WatchedVector &v = watch.vectors[watch.count];
    // The qualified name finds this very record; BLT may edit a name
    // while parsing it, so it gets a copy.
    std::string qualified(Blt_NameOfVector(vecPtr));
    v.id = Blt_AllocVectorId(interp, &qualified[0]);
    if (v.id == nullptr) {
	return -1;
    }
    Blt_SetVectorChangedProc(v.id, VectorChanged, &v);
    v.name = name;
    v.vecPtr = vecPtr;
    v.length = v.oldLength = vecPtr->numValues;
    return watch.count++;
}

/*
 * Why a commit stopped: which vector, and what happened to it. Plain
 * pointers, so that noting it allocates nothing while vectors are half
 * resized; the message is made once they are put back.
 */

struct Problem {
    const char *name = nullptr;		/* Null: none. */
    const char *what = nullptr;		/* Follows "vector NAME". */
};

/*
 * Intact --
 *	Checks every watched vector after a call that may have run a
 *	script. Returns false, noting the first that has gone or whose
 *	length the command did not set.
 */

bool
Intact(const Watch &watch, Problem *problemPtr)
{
    for (int i = 0; i < watch.count; i++) {
	const WatchedVector &v = watch.vectors[i];
	if (v.destroyed) {
	    *problemPtr = {v.name,
		    " was destroyed while the outputs were resized"};
	    return false;
	}
	if (v.vecPtr->numValues != v.length) {
	    *problemPtr = {v.name,
		    " changed length while the outputs were resized"};
	    return false;
	}
    }
    return true;
}

/*
 * Resize --
 *	Blt_ResizeVector on a watched vector, recording the length it now
 *	has from the command. Every pointer into BLT may be stale afterwards.
 */

bool
Resize(WatchedVector &v, int length)
{
    if (Blt_ResizeVector(v.vecPtr, length) != TCL_OK) {
	return false;
    }
    v.length = length;
    return true;
}

/*
 * PutBack --
 *	Gives every surviving vector that the command resized, and that
 *	still holds the length the command left, its old length and values,
 *	in reverse order. Those gone, or resized by a script, are left as
 *	they are; each resize here may run scripts too, so every vector is
 *	checked again before it is touched.
 */

void
PutBack(Watch &watch, int count)
{
    for (int i = watch.count - 1; i >= 0; i--) {
	WatchedVector &v = watch.vectors[i];
	if (v.destroyed || v.vecPtr->numValues != v.length
		|| v.length == v.oldLength) {
	    continue;
	}
	const bool wasCut = v.length < v.oldLength;
	if (!Resize(v, v.oldLength) || v.destroyed
		|| v.vecPtr->numValues != v.oldLength) {
	    continue;
	}
	if (wasCut && !v.tail.empty()) {
	    std::memcpy(v.vecPtr->valueArr + count, v.tail.data(),
		    v.tail.size() * sizeof(double));
	}
    }
}

/*
 * GrowthFails --
 *
 *	BLT grows a vector's storage with Tcl_Alloc, which ends the process
 *	when the heap is exhausted instead of failing. So before any output
 *	changes, the storage each growing vector will ask for (BLT doubles
 *	from 64 values until the length fits) is tried all at once with
 *	Tcl_AttemptAlloc and given back. A probe, not a promise, but it turns
 *	a selection too large for the memory left into an error. Runs no
 *	script.
 *
 * Results:
 *	The role whose vector cannot be grown, or -1 when all can.
 */

int
GrowthFails(const Watch &watch, const int outputs[3], int count)
{
    void *probes[3] = {nullptr, nullptr, nullptr};
    int failed = -1;
    for (int r = 0; r < 3 && failed < 0; r++) {
	bool seen = false;
	for (int s = 0; s < r; s++) {
	    seen = seen || outputs[s] == outputs[r];
	}
	const WatchedVector &v = watch.vectors[outputs[r]];
	int target = std::max(v.oldLength, count);
	if (seen || target <= v.vecPtr->arraySize) {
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
 *	Growth comes first, because only growth needs memory; then every
 *	vector is cut to count (the resize that tells BLT's clients), and
 *	only when every resize has succeeded, and every watched vector is
 *	still there with the length the command gave it, are the values
 *	written: no script runs between that check and the writes. A failure
 *	puts back what the command changed. Roles that name the same vector
 *	share its entry, whose saved state is that vector's before the call.
 *
 * Results:
 *	TCL_OK with an empty result, or TCL_ERROR with a message when a
 *	resize fails or a script run by one destroyed or resized a vector
 *	of the call; never what such a script left in the result.
 *
 * Side effects:
 *	Resizes and writes the three output vectors.
 *
 *----------------------------------------------------------------------
 */

int
CommitOutputs(Tcl_Interp *interp, Watch &watch, const int outputs[3],
	const char *const names[3], int count,
	const GatheredPoints &points)
{
    int unfit = GrowthFails(watch, outputs, count);
    if (unfit >= 0) {
	SetQuotedResult(interp, "not enough memory to grow vector: ",
		names[unfit]);
	return TCL_ERROR;
    }
    Problem problem;
    for (int phase = 0; phase < 2 && problem.name == nullptr; phase++) {
	for (int r = 0; r < 3 && problem.name == nullptr; r++) {
	    WatchedVector &v = watch.vectors[outputs[r]];
	    int target = phase == 0 ? std::max(v.oldLength, count) : count;
	    if (phase == 0 && v.vecPtr->numValues >= target) {
		continue;
	    }
	    if (!Resize(v, target)) {
		problem = {names[r], nullptr};
	    } else {
		Intact(watch, &problem);
	    }
	}
    }
    if (problem.name != nullptr) {
	PutBack(watch, count);
	if (problem.what == nullptr) {
	    SetQuotedResult(interp, "cannot resize vector: ", problem.name);
	} else {
	    SetCopiedResult(interp,
		    std::string("vector ") + problem.name + problem.what);
	}
	return TCL_ERROR;
    }

    /* x, then y, then z: a vector named twice ends with the later role. */
    for (int r = 0; r < 3; r++) {
	if (count > 0) {
	    CopyValues(watch.vectors[outputs[r]].vecPtr->valueArr,
		    points.values[r].get(), (size_t) count, WorkerThreads());
	}
    }
    Tcl_ResetResult(interp);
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

    GatheredPoints points;
    GatherInPolygon(gate, wv[0]->valueArr, wv[1]->valueArr, wv[2]->valueArr,
	    ndata, WorkerThreads(), &points);
    int count = (int) points.count;

    /* Nothing has run a script yet: every record looked up is alive. */
    Watch watch;
    int outputs[3];
    for (int r = 0; r < 3; r++) {
	if (WatchVector(interp, watch, wWords.words[r], wv[r]) < 0) {
	    return TCL_ERROR;
	}
    }
    for (int r = 0; r < 3; r++) {
	outputs[r] = WatchVector(interp, watch, pWords.words[r], pv[r]);
	if (outputs[r] < 0) {
	    return TCL_ERROR;
	}
    }
    for (int r = 0; r < 3; r++) {
	WatchedVector &v = watch.vectors[outputs[r]];
	if (v.oldLength > count && v.tail.empty()) {
	    v.tail.assign(v.vecPtr->valueArr + count,
		    v.vecPtr->valueArr + v.oldLength);
	}
    }
    return CommitOutputs(interp, watch, outputs, pWords.words, count,
	    points);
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
 *	their order in the Wave2D. On failure every vector is as it was,
 *	except what a script run by a resize destroyed or resized itself.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Wave2DInPolygonProc(ClientData, Tcl_Interp *interp, int argc,
	const char *argv[])
{
    return GuardedCommand(interp, "Wave2DInPolygon: not enough memory",
	    "Wave2DInPolygon: internal error",
	    [&] { return Wave2DInPolygon(interp, argc, argv); });
}
