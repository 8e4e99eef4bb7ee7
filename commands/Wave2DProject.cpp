/*
 * Wave2DProject.cpp --
 *
 *	The Wave2DProject command: projections and gated, background-
 *	subtracted sums of a Wave2D, and the matrix operations of symmetric
 *	coincidence matrices. The work is Wave2DProjectCore's; this file
 *	parses, looks up and commits.
 */

#include <tcl.h>
#include <bltVector.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "PolygonSelect.h"
#include "TclGlue.h"
#include "VectorCommit.h"
#include "VectorLookup.h"
#include "Wave2DProjectCore.h"
#include "WorkerPool.h"
#include "commands.h"

namespace {

const char usageText[] =
    "Usage:\n"
    "  Wave2DProject project wvectors x|y|xy ovectors ?-range {lo hi}?"
    " ?-gate {lo hi}? ... ?-background {lo hi}? ... ?-polygon {xs ys}?"
    " ?-bgpolygon {xs ys}? ?-scale channels|projected?\n"
    "  Wave2DProject symmetrise wvectors ovectors ?-progress script?\n"
    "  Wave2DProject background wvectors pvectors ovectors"
    " ?-progress script?\n"
    "  Wave2DProject range wvectors\n"
    "    where:\n"
    "      - wvectors is the Wave2D {x y z ?variance?}\n"
    "      - ovectors receive {channel content variance} (project onto x"
    " or y; twice, x then y, for xy) or {x y z variance} (symmetrise,"
    " background)\n"
    "      - pvectors is {channel background} of the total projection\n"
    "      - script is called with the fraction done; a break from it"
    " cancels\n"
    "    range returns {xmax ymax zminpositive zmax}, each empty when the"
    " Wave2D has no such value";

/* Every error carries {WAVE2DPROJECT KIND}; see the README. */
const char kCommand[] = "WAVE2DPROJECT";
const CommandErrors Fail = {kCommand};

int
FailQuoted(Tcl_Interp *interp, const char *kind, const char *text,
	const char *word)
{
    return Fail(interp, kind, std::string(text) + word);
}

Blt_Vector *
FindVector(Tcl_Interp *interp, const std::string &name)
{
    return LookupVector(interp, name.c_str());
}

/*
 * The names of a vector list of min .. max words, all of which must
 * exist, and their records (each looked up once).
 */
int
GetVectorNames(Tcl_Interp *interp, const char *word, int min, int max,
	const char *what, std::vector<std::string> *namesPtr,
	std::vector<Blt_Vector *> *vecsPtr)
{
    WordList words;
    if (SplitWords(interp, word, words) != TCL_OK) {
	return Fail(interp, "USAGE");
    }
    if (words.count < min || words.count > max) {
	return Fail(interp, "USAGE", std::string("invalid ") + what + ": \""
		+ word + "\" must list " + std::to_string(min)
		+ (min == max ? "" : " or " + std::to_string(max))
		+ " vector names");
    }
    namesPtr->assign(words.words, words.words + words.count);
    vecsPtr->clear();
    for (const std::string &name : *namesPtr) {
	vecsPtr->push_back(FindVector(interp, name));
	if (vecsPtr->back() == nullptr) {
	    return FailQuoted(interp, "USAGE", "invalid vector name: ",
		    name.c_str());
	}
    }
    return TCL_OK;
}

/* Output vectors; they must differ, each role getting its own values. */
int
GetOutputNames(Tcl_Interp *interp, const char *word, int count,
	std::vector<std::string> *namesPtr)
{
    std::vector<Blt_Vector *> vecs;
    if (GetVectorNames(interp, word, count, count, "ovectors", namesPtr,
	    &vecs) != TCL_OK) {
	return TCL_ERROR;
    }
    for (int a = 0; a < count; a++) {
	for (int b = 0; b < a; b++) {
	    if (vecs[a] == vecs[b]) {
		return FailQuoted(interp, "USAGE",
			"the output vectors must be distinct: ",
			(*namesPtr)[a].c_str());
	    }
	}
    }
    return TCL_OK;
}

/*
 * The Wave2D's points. The records are read at once and only until the
 * commit, during which no script can run before the values are copied.
 */
int
GetWave2D(Tcl_Interp *interp, const char *word, Wave2DPoints *pointsPtr)
{
    std::vector<std::string> names;
    std::vector<Blt_Vector *> vecs;
    if (GetVectorNames(interp, word, 3, 4, "wvectors", &names, &vecs)
	    != TCL_OK) {
	return TCL_ERROR;
    }
    int n = vecs[0]->numValues;
    static const char *const roles[4] = {"x", "y", "z", "variance"};
    for (size_t r = 1; r < names.size(); r++) {
	if (vecs[r]->numValues < n) {
	    return Fail(interp, "USAGE", std::string("invalid: the ") + roles[r]
		    + " vector of the Wave2D is shorter than its x vector");
	}
    }
    pointsPtr->x = vecs[0]->valueArr;
    pointsPtr->y = vecs[1]->valueArr;
    pointsPtr->z = vecs[2]->valueArr;
    pointsPtr->var = names.size() == 4 ? vecs[3]->valueArr : nullptr;
    pointsPtr->n = n;
    return TCL_OK;
}

/* The string API has no wide-integer reader; go through an object. */
bool
GetWide(Tcl_Interp *interp, const char *word, Tcl_WideInt *valuePtr)
{
    Tcl_Obj *obj = Tcl_NewStringObj(word, -1);
    Tcl_IncrRefCount(obj);
    bool ok = Tcl_GetWideIntFromObj(interp, obj, valuePtr) == TCL_OK;
    Tcl_DecrRefCount(obj);
    return ok;
}

/* {lo hi}: two whole channel numbers within +-2147483647. */
int
GetWindow(Tcl_Interp *interp, const char *option, const char *word,
	ChannelRange *rangePtr)
{
    WordList words;
    Tcl_WideInt v[2];
    bool ok = SplitWords(interp, word, words) == TCL_OK && words.count == 2;
    for (int i = 0; ok && i < 2; i++) {
	ok = GetWide(interp, words.words[i], &v[i])
		&& v[i] >= -2147483647 && v[i] <= 2147483647;
    }
    if (!ok) {
	return Fail(interp, "USAGE", std::string("invalid ") + option + " \""
		+ word + "\": expected {lo hi}, two whole channel numbers");
    }
    rangePtr->lo = v[0];
    rangePtr->hi = v[1];
    return TCL_OK;
}

/* {xs ys}: at least three vertices in channel coordinates. */
int
GetPolygon(Tcl_Interp *interp, const char *option, const char *word,
	PolygonGate *gatePtr)
{
    WordList pair, xs, ys;
    std::string bad = std::string("invalid ") + option + " \"" + word
	    + "\": ";
    if (SplitWords(interp, word, pair) != TCL_OK || pair.count != 2
	    || SplitWords(interp, pair.words[0], xs) != TCL_OK
	    || SplitWords(interp, pair.words[1], ys) != TCL_OK) {
	return Fail(interp, "USAGE", bad + "expected {xs ys}, two lists of "
		"vertex coordinates");
    }
    if (xs.count != ys.count || xs.count < 3) {
	return Fail(interp, "USAGE", bad + "needs as many ys as xs, at least 3");
    }
    std::vector<double> xp(xs.count), yp(ys.count);
    for (int i = 0; i < xs.count; i++) {
	if (Tcl_GetDouble(interp, xs.words[i], &xp[i]) != TCL_OK
		|| Tcl_GetDouble(interp, ys.words[i], &yp[i]) != TCL_OK) {
	    return Fail(interp, "USAGE", bad + "a vertex coordinate is not a "
		    "number");
	}
    }
    PreparePolygonGate(xp.data(), yp.data(), xs.count, gatePtr);
    return TCL_OK;
}

std::vector<double>
ChannelNumbers(long long first, size_t count)
{
    std::vector<double> c(count);
    for (size_t k = 0; k < count; k++) {
	c[k] = (double) (first + (long long) k);
    }
    return c;
}

/*
 * Wave2DProject project wvectors x|y|xy ovectors ?options?
 *
 * The projection onto the axis of everything, of the cut windows or of
 * the polygon, background-subtracted when background windows or a
 * background polygon are given. ovectors receive the channels, the
 * contents and the carried variances; for xy (no cut windows) those of
 * x, then those of y, from one selection. The result is the dict
 * {ratio r gatesize g backgroundsize b}.
 */
int
Project(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc < 5 || (argc - 5) % 2 != 0) {
	SetStaticResult(interp, usageText);
	return Fail(interp, "USAGE");
    }
    ProjectRequest req;
    static const char *const axes[3] = {"x", "y", "xy"};
    req.axis = -1;
    for (int a = 0; a < 3; a++) {
	if (std::strcmp(argv[3], axes[a]) == 0) {
	    req.axis = a;
	}
    }
    if (req.axis < 0) {
	return FailQuoted(interp, "USAGE", "invalid axis, expected x, y or xy: ",
		argv[3]);
    }
    const bool both = req.axis == 2;
    PolygonGate polygon, bgPolygon;
    for (int i = 5; i < argc; i += 2) {
	const char *option = argv[i], *value = argv[i + 1];
	ChannelRange window;
	if (std::strcmp(option, "-gate") == 0
		|| std::strcmp(option, "-background") == 0
		|| std::strcmp(option, "-range") == 0) {
	    if (GetWindow(interp, option, value, &window) != TCL_OK) {
		return TCL_ERROR;
	    }
	    if (option[1] == 'g') {
		req.gates.push_back(window);
	    } else if (option[1] == 'b') {
		req.backgrounds.push_back(window);
	    } else {
		req.haveRange = true;
		req.range = window;
	    }
	} else if (std::strcmp(option, "-polygon") == 0
		|| std::strcmp(option, "-bgpolygon") == 0) {
	    bool bg = option[1] == 'b';
	    if (GetPolygon(interp, option, value, bg ? &bgPolygon : &polygon)
		    != TCL_OK) {
		return TCL_ERROR;
	    }
	    (bg ? req.bgPolygon : req.polygon) = bg ? &bgPolygon : &polygon;
	} else if (std::strcmp(option, "-scale") == 0) {
	    if (std::strcmp(value, "channels") == 0) {
		req.scale = scaleByChannels;
	    } else if (std::strcmp(value, "projected") == 0) {
		req.scale = scaleByProjection;
	    } else {
		return FailQuoted(interp, "USAGE", "invalid -scale, expected "
			"channels or projected: ", value);
	    }
	} else {
	    return FailQuoted(interp, "USAGE", "unknown option, expected "
		    "-range, -gate, -background, -polygon, -bgpolygon or "
		    "-scale: ", option);
	}
    }

    Wave2DPoints points;
    std::vector<std::string> outNames;
    if (GetWave2D(interp, argv[2], &points) != TCL_OK
	    || GetOutputNames(interp, argv[4], both ? 6 : 3, &outNames)
		    != TCL_OK) {
	return TCL_ERROR;
    }

    req.threads = WorkerThreads();
    Projection result, yResult;
    std::string message = ProjectWave2D(points, req, &result, &yResult);
    if (!message.empty()) {
	return Fail(interp, "INVALID", message);
    }
    std::vector<double> channels = ChannelNumbers(result.first,
	    result.counts.size());
    std::vector<double> yChannels = ChannelNumbers(yResult.first,
	    yResult.counts.size());
    std::vector<VectorValues> values = {channels, result.counts,
	    result.variance};
    if (both) {
	values.insert(values.end(), {yChannels, yResult.counts,
		yResult.variance});
    }
    if (CommitVectors(interp, kCommand, outNames, values) != TCL_OK) {
	return TCL_ERROR;
    }
    Tcl_Obj *dict[6] = {
	Tcl_NewStringObj("ratio", -1), Tcl_NewDoubleObj(result.ratio),
	Tcl_NewStringObj("gatesize", -1), Tcl_NewDoubleObj(result.gateSize),
	Tcl_NewStringObj("backgroundsize", -1),
	Tcl_NewDoubleObj(result.backgroundSize)
    };
    Tcl_SetObjResult(interp, Tcl_NewListObj(6, dict));
    return TCL_OK;
}

/*
 * Writes a dense matrix as the Wave2D {x y z variance}, row by row; the
 * vectors adopt its arrays.
 */
int
CommitMatrix(Tcl_Interp *interp, const std::vector<std::string> &outNames,
	ChannelMatrix &m, size_t threads)
{
    CellArray xs, ys;
    MatrixChannels(m, &xs, &ys, threads);
    return CommitVectors(interp, kCommand, outNames, {xs, ys, m.content,
	    m.variance});
}

/*
 * The progress script of a matrix operation and the Wave2D it works on.
 * The script can run anything, so after each call the Wave2D's vectors
 * are found again by name: the operation goes on only while each is the
 * same array of the same length it started with, which keeps the core's
 * pointers valid.
 */
struct MatrixWatch {
    Tcl_Interp *interp;
    std::string script;
    std::vector<std::string> names;
    std::vector<const double *> arrays;
    std::vector<int> lengths;
    int code = TCL_OK;			/* The script's TCL_BREAK or TCL_ERROR. */
    bool changed = false;		/* A vector went or changed meanwhile. */
};

bool
RunMatrixProgress(void *clientData, double fraction)
{
    MatrixWatch *watch = static_cast<MatrixWatch *>(clientData);
    Tcl_Obj *command = Tcl_NewStringObj(watch->script.c_str(),
	    (int) watch->script.size());
    Tcl_IncrRefCount(command);
    int code = Tcl_ListObjAppendElement(watch->interp, command,
	    Tcl_NewDoubleObj(fraction));
    if (code == TCL_OK) {
	code = Tcl_EvalObjEx(watch->interp, command, TCL_EVAL_GLOBAL);
    }
    Tcl_DecrRefCount(command);
    if (code == TCL_BREAK || code == TCL_ERROR) {
	watch->code = code;
	return false;
    }
    for (size_t r = 0; r < watch->names.size(); r++) {
	Blt_Vector *vecPtr = FindVector(watch->interp, watch->names[r]);
	if (vecPtr == nullptr || vecPtr->valueArr != watch->arrays[r]
		|| vecPtr->numValues != watch->lengths[r]) {
	    watch->changed = true;
	    return false;
	}
    }
    return true;
}

/* The result of an operation stopped through its progress script. */
int
StoppedResult(Tcl_Interp *interp, const MatrixWatch &watch)
{
    if (watch.code == TCL_ERROR) {
	Tcl_AddErrorInfo(interp, "\n    (Wave2DProject -progress script)");
	return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (watch.changed) {
	SetStaticResult(interp, "the matrix was changed while it was being "
		"worked on");
	return Fail(interp, "CHANGED");
    }
    SetStaticResult(interp, "Wave2DProject: cancelled");
    return Fail(interp, "CANCELLED");
}

/*
 * Wave2DProject symmetrise wvectors ovectors ?-progress script?
 * Wave2DProject background wvectors pvectors ovectors ?-progress script?
 *
 * The symmetrised matrix, or the matrix less its background built from
 * the projections with pvectors {channel p}, p the background part of the
 * total projection on consecutive channels. ovectors {x y z variance}
 * receive the dense matrix of channels, row by row. A break from the
 * progress script, or a Wave2D changed by it, changes no vector.
 */
int
MatrixOperation(Tcl_Interp *interp, int argc, const char *argv[])
{
    bool symmetrise = std::strcmp(argv[1], "symmetrise") == 0;
    int plain = symmetrise ? 4 : 5;
    if ((argc != plain && argc != plain + 2)
	    || (argc == plain + 2 && std::strcmp(argv[plain], "-progress") != 0)) {
	SetStaticResult(interp, usageText);
	return Fail(interp, "USAGE");
    }
    Wave2DPoints points;
    std::vector<std::string> bgNames, outNames;
    if (GetWave2D(interp, argv[2], &points) != TCL_OK) {
	return TCL_ERROR;
    }
    long long bgFirst = 0;
    std::vector<double> bg;
    if (!symmetrise) {
	std::vector<Blt_Vector *> bgVecs;
	if (GetVectorNames(interp, argv[3], 2, 2, "pvectors", &bgNames,
		&bgVecs) != TCL_OK) {
	    return TCL_ERROR;
	}
	Blt_Vector *cv = bgVecs[0], *pv = bgVecs[1];
	int n = cv->numValues;
	if (pv->numValues != n) {
	    SetStaticResult(interp, "invalid pvectors: the channel and "
		    "background vectors differ in length");
	    return Fail(interp, "USAGE");
	}
	for (int k = 0; k < n; k++) {
	    double c = cv->valueArr[k];
	    if (!(std::fabs(c) <= 2147483647.0) || c != std::floor(c)
		    || (k > 0 && c != cv->valueArr[0] + k)) {
		SetStaticResult(interp, "invalid pvectors: the channels must "
			"be consecutive whole numbers");
		return Fail(interp, "USAGE");
	    }
	}
	bgFirst = n > 0 ? (long long) cv->valueArr[0] : 0;
	bg.assign(pv->valueArr, pv->valueArr + n);
    }
    if (GetOutputNames(interp, argv[plain - 1], 4, &outNames) != TCL_OK) {
	return TCL_ERROR;
    }
    MatrixWatch watch{interp, argc == plain + 2 ? argv[plain + 1] : "",
	    {}, {}, {}};
    MatrixProgress progress;
    if (argc == plain + 2) {
	std::vector<Blt_Vector *> vecs;
	if (GetVectorNames(interp, argv[2], 3, 4, "wvectors", &watch.names,
		&vecs) != TCL_OK) {
	    return TCL_ERROR;
	}
	for (Blt_Vector *vecPtr : vecs) {
	    watch.arrays.push_back(vecPtr->valueArr);
	    watch.lengths.push_back(vecPtr->numValues);
	}
	progress.report = RunMatrixProgress;
	progress.clientData = &watch;
    }
    ChannelMatrix m;
    const size_t threads = WorkerThreads();
    std::string message = symmetrise
	    ? SymmetriseWave2D(points, &m, &progress, threads)
	    : SubtractMatrixBackground(points, bgFirst, bg, &m, &progress,
		    threads);
    if (progress.cancelled) {
	return StoppedResult(interp, watch);
    }
    if (!message.empty()) {
	return Fail(interp, "INVALID", message);
    }
    if (CommitMatrix(interp, outNames, m, threads) != TCL_OK) {
	return TCL_ERROR;
    }
    // The progress script and the outputs' notify callbacks leave their
    // own results behind; the operation's result is empty.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* range wvectors: the Wave2D's extent, for a view of it. */
int
Range(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 3) {
	SetStaticResult(interp, usageText);
	return Fail(interp, "USAGE");
    }
    Wave2DPoints points;
    if (GetWave2D(interp, argv[2], &points) != TCL_OK) {
	return TCL_ERROR;
    }
    Wave2DExtent e = MeasureWave2D(points);
    Tcl_ResetResult(interp);
    for (double v : {e.xMax, e.yMax, e.zMinPositive, e.zMax}) {
	char text[TCL_DOUBLE_SPACE] = "";
	if (!std::isnan(v)) {
	    Tcl_PrintDouble(interp, v, text);
	}
	Tcl_AppendElement(interp, text);
    }
    return TCL_OK;
}

int
Wave2DProject(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc < 2) {
	SetStaticResult(interp, usageText);
	return Fail(interp, "USAGE");
    }
    if (std::strcmp(argv[1], "project") == 0) {
	return Project(interp, argc, argv);
    }
    if (std::strcmp(argv[1], "symmetrise") == 0
	    || std::strcmp(argv[1], "background") == 0) {
	return MatrixOperation(interp, argc, argv);
    }
    if (std::strcmp(argv[1], "range") == 0) {
	return Range(interp, argc, argv);
    }
    return FailQuoted(interp, "USAGE", "unknown subcommand, expected project, "
	    "symmetrise, background or range: ", argv[1]);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Wave2DProjectProc --
 *
 *	Command procedure of Wave2DProject; clientData is ignored.
 *
 * Results:
 *	TCL_OK with the subcommand's result, or TCL_ERROR with a message and
 *	the error code {WAVE2DPROJECT USAGE|INVALID|CHANGED|CANCELLED|VECTOR|
 *	MEMORY|INTERNAL}; an error of the progress script is passed on as
 *	it is.
 *
 * Side effects:
 *	On success the output vectors hold the results. On failure every
 *	vector is as it was.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Wave2DProjectProc(ClientData, Tcl_Interp *interp, int argc,
	const char *argv[])
{
    return GuardedCommand(interp, kCommand, "Wave2DProject: not enough memory",
	    "Wave2DProject: internal error",
	    [&] { return Wave2DProject(interp, argc, argv); });
}
