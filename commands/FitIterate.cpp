/*
 * FitIterate.cpp --
 *
 *	The FitIterate command: Tcl glue over the fit session
 *	(FitSession.h). A Levenberg-Marquardt fit of one of the fit models
 *	to data in BLT vectors, driven by the script one step at a time
 *	(configure, init, iterate as often as wanted, finish); evaluate
 *	draws a model with given coefficients.
 *
 *	The session is one process-wide record. The vectors that the fit
 *	writes are remembered by their qualified names and looked up again
 *	at every use, so a vector destroyed behind the fit's back is noticed
 *	instead of written through a dangling record.
 */

#include <tcl.h>
#include <bltVector.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FitSession.h"
#include "TclGlue.h"
#include "VectorLookup.h"
#include "commands.h"

namespace {

FitSession fit;

/* Qualified names of the vectors the fit writes; empty when not given. */
struct TargetNames {
    std::string coeff;
    std::string error;
    std::string fx;
    std::string fy;
};

TargetNames names;

const char usageText[] =
    "Usage:\n\tFitIterate configure ?option? ?value?\n"
    "\tFitIterate cget ?option? ?value?\n"
    "\tFitIterate init ?option? ?values?\n"
    "\tFitIterate iterate\n\tFitIterate finish\n";

typedef int SubcommandProc(Tcl_Interp *interp, int argc, const char *argv[]);

/* One word of a dispatch table and its handler. */
struct Handler {
    const char *word;
    SubcommandProc *proc;
};

/* The handler of word, exactly matched, or null. */
template <size_t N>
SubcommandProc *
FindHandler(const Handler (&table)[N], const char *word)
{
    for (const Handler &h : table) {
	if (std::strcmp(h.word, word) == 0) {
	    return h.proc;
	}
    }
    return nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * FindVector --
 *
 *	Looks up a BLT vector by name, without BLT's range pass over its
 *	values: no caller reads the range.
 *
 * Results:
 *	The vector record, or null when there is no such vector.
 *
 * Side effects:
 *	BLT may leave a message in the interpreter result; callers
 *	replace it.
 *
 *----------------------------------------------------------------------
 */

Blt_Vector *
FindVector(Tcl_Interp *interp, const std::string &name)
{
    return LookupVector(interp, name.c_str());
}

/*
 * Looks up the words from argv[first] on in turn. The first that names
 * no vector answers its fixed message in place of BLT's.
 */
bool
FindVectors(Tcl_Interp *interp, const char *argv[], int first,
	const char *const messages[], int count, Blt_Vector *vecs[])
{
    for (int i = 0; i < count; i++) {
	vecs[i] = FindVector(interp, argv[first + i]);
	if (vecs[i] == nullptr) {
	    SetStaticResult(interp, messages[i]);
	    return false;
	}
    }
    return true;
}

/* The vectors one step writes, looked up afresh; fx, fy may stay null. */
struct Targets {
    Blt_Vector *coeff = nullptr;
    Blt_Vector *error = nullptr;
    Blt_Vector *fx = nullptr;
    Blt_Vector *fy = nullptr;
};

/* What to call when a target is gone; "ending" for finish, which ends
 * the fit whatever happens. */
const char *
Remedy(bool ending, bool holdsCoefficients)
{
    if (ending) {
	return "the fit has ended without results; start it again with "
		"FitIterate init";
    }
    if (holdsCoefficients) {
	return "call FitIterate finish, then init -coefficient again";
    }
    return "call FitIterate init -output again";
}

/*
 *----------------------------------------------------------------------
 *
 * FindTargets --
 *
 *	Looks up the vectors that a step writes and checks that the
 *	coefficient and error vectors still hold ma elements.
 *
 * Results:
 *	True when all are usable. Otherwise false, with a message naming
 *	the vector and what to call, in the interpreter result.
 *
 *----------------------------------------------------------------------
 */

bool
FindTargets(Tcl_Interp *interp, bool wantCurve, bool ending,
	Targets &targets)
{
    struct Named {
	const std::string *name;
	const char *role;
	Blt_Vector **slot;
	bool holdsCoefficients;
    };
    const Named named[] = {
	{&names.coeff, "coeff", &targets.coeff, true},
	{&names.error, "error", &targets.error, true},
	{&names.fx, "fx", &targets.fx, false},
	{&names.fy, "fy", &targets.fy, false},
    };
    for (const Named &n : named) {
	if (!n.holdsCoefficients && (!wantCurve || n.name->empty())) {
	    continue;
	}
	Blt_Vector *vecPtr = FindVector(interp, *n.name);
	if (vecPtr == nullptr) {
	    SetCopiedResult(interp, std::string("Invalid BLT vector for ")
		    + n.role + ": " + *n.name + " no longer exists - "
		    + Remedy(ending, n.holdsCoefficients));
	    return false;
	}
	if (n.holdsCoefficients && vecPtr->numValues < fit.ma) {
	    SetCopiedResult(interp, std::string("Invalid BLT vector for ")
		    + n.role + ": " + *n.name + " has fewer than "
		    + std::to_string(fit.ma) + " elements - "
		    + Remedy(ending, n.holdsCoefficients));
	    return false;
	}
	*n.slot = vecPtr;
    }
    return true;
}

/* Coefficients, errors and (when looked up) the curve, in place. */
void
WriteResults(const Targets &targets)
{
    FitResults(fit, targets.coeff->valueArr, targets.error->valueArr);
    if (targets.fy != nullptr) {
	int n = targets.fx->numValues < targets.fy->numValues
		? targets.fx->numValues : targets.fy->numValues;
	FitCurve(fit, targets.fx->valueArr, targets.fy->valueArr, n);
    }
}

void
SetFormatted(Tcl_Interp *interp, const char *format, double value)
{
    char str[80];
    std::snprintf(str, sizeof(str), format, value);
    Tcl_SetResult(interp, str, TCL_VOLATILE);
}

/* The count problem with whose count it is and what to call. */
void
SetCountProblem(Tcl_Interp *interp, const std::string &remedy)
{
    SetCopiedResult(interp, FitCountProblem(fit) + ", the fit has "
	    + std::to_string(fit.ma) + " - " + remedy);
}

/* The message for the statuses that several handlers share. */
void
SetStatusMessage(Tcl_Interp *interp, FitStatus status)
{
    switch (status) {
    case FIT_NOT_UNDER_WAY:
	SetStaticResult(interp, "No fit under way - call FitIterate init -fit "
		"first");
	break;
    case FIT_BAD_COUNT:
	SetCountProblem(interp, std::string("call FitIterate configure ")
		+ fit.model->fitRemedy);
	break;
    default:
	SetStaticResult(interp, "FitIterate: internal error");
	break;
    }
}

bool
NeedValue(Tcl_Interp *interp, int argc, const char *usage)
{
    if (argc < 4) {
	SetCopiedResult(interp, std::string("Invalid # of arguments - should "
		"be: FitIterate configure ") + usage);
	return false;
    }
    return true;
}

/*
 * FitIterate configure -function NAME
 *
 * A name of the model table selects that model; any other selects
 * gaussian. Words past NAME are ignored.
 */
int
ConfigureFunction(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (!NeedValue(interp, argc, "-function name")) {
	return TCL_ERROR;
    }
    const ModelEntry *model = FindModel(argv[3]);
    fit.model = model != nullptr ? model : FindModel("gaussian");
    return TCL_OK;
}

/*
 * FitIterate configure -quiet VALUE
 *
 * Any integer is stored as it is; non-zero means quiet.
 */
int
ConfigureQuiet(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (!NeedValue(interp, argc, "-quiet value")) {
	return TCL_ERROR;
    }
    int value;
    if (Tcl_GetInt(interp, argv[3], &value) != TCL_OK) {
	SetStaticResult(interp, "Invalid value - should be 0 or 1");
	return TCL_ERROR;
    }
    fit.quiet = value;
    return TCL_OK;
}

/*
 * FitIterate configure -background D
 *
 * The degree of the peaks model's polynomial background, -1 (none) to 6.
 */
int
ConfigureBackground(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (!NeedValue(interp, argc, "-background D")) {
	return TCL_ERROR;
    }
    int degree;
    if (Tcl_GetInt(interp, argv[3], &degree) != TCL_OK
	    || degree < kMinBackground || degree > kMaxBackground) {
	SetCopiedResult(interp, std::string("Invalid background degree \"")
		+ argv[3] + "\" - should be an integer from -1 (none) to 6");
	return TCL_ERROR;
    }
    fit.layout.background = degree;
    return TCL_OK;
}

/* Sets *slot from the two words a setting can take; else an error. */
bool
Choose(Tcl_Interp *interp, const char *value, const char *setting,
	const char *first, const char *second, int *slot)
{
    if (std::strcmp(value, first) == 0 || std::strcmp(value, second) == 0) {
	*slot = std::strcmp(value, first) == 0 ? 0 : 1;
	return true;
    }
    SetCopiedResult(interp, std::string("Invalid ") + setting + " \"" + value
	    + "\" - should be " + first + " or " + second);
    return false;
}

/*
 * FitIterate configure -shape gaussian|hypermet
 */
int
ConfigureShape(Tcl_Interp *interp, int argc, const char *argv[])
{
    int choice;
    if (!NeedValue(interp, argc, "-shape gaussian|hypermet")
	    || !Choose(interp, argv[3], "shape", "gaussian", "hypermet",
		    &choice)) {
	return TCL_ERROR;
    }
    fit.layout.shape = choice == 0 ? PEAK_GAUSSIAN : PEAK_HYPERMET;
    return TCL_OK;
}

/*
 * FitIterate configure -width free|shared
 */
int
ConfigureWidth(Tcl_Interp *interp, int argc, const char *argv[])
{
    int choice;
    if (!NeedValue(interp, argc, "-width free|shared")
	    || !Choose(interp, argv[3], "width", "free", "shared", &choice)) {
	return TCL_ERROR;
    }
    fit.layout.sharedWidth = choice == 1;
    return TCL_OK;
}

const Handler configureOptions[] = {
    {"-function", ConfigureFunction},
    {"-quiet", ConfigureQuiet},
    {"-background", ConfigureBackground},
    {"-shape", ConfigureShape},
    {"-width", ConfigureWidth},
};

/*
 * FitIterate configure option value
 *
 * An unrecognised option does nothing.
 */
int
ConfigureCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc < 3) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate configure option value");
	return TCL_ERROR;
    }
    SubcommandProc *proc = FindHandler(configureOptions, argv[2]);
    return proc != nullptr ? proc(interp, argc, argv) : TCL_OK;
}

/* FitIterate cget -function: the model's name, empty before any. */
int
CgetFunction(Tcl_Interp *interp, int, const char *[])
{
    SetStaticResult(interp, fit.model != nullptr ? fit.model->name : "");
    return TCL_OK;
}

/* FitIterate cget -quiet */
int
CgetQuiet(Tcl_Interp *interp, int, const char *[])
{
    SetStaticResult(interp, fit.quiet != 0 ? "1" : "0");
    return TCL_OK;
}

/* FitIterate cget -background */
int
CgetBackground(Tcl_Interp *interp, int, const char *[])
{
    SetCopiedResult(interp, std::to_string(fit.layout.background));
    return TCL_OK;
}

/* FitIterate cget -shape */
int
CgetShape(Tcl_Interp *interp, int, const char *[])
{
    SetStaticResult(interp, fit.layout.shape == PEAK_HYPERMET
	    ? "hypermet" : "gaussian");
    return TCL_OK;
}

/* FitIterate cget -width */
int
CgetWidth(Tcl_Interp *interp, int, const char *[])
{
    SetStaticResult(interp, fit.layout.sharedWidth ? "shared" : "free");
    return TCL_OK;
}

/*
 * FitIterate cget -chisquare
 *
 * The chi-square the last init -fit, iterate or finish reached, with
 * all 17 digits; empty when no fit was ever started.
 */
int
CgetChisquare(Tcl_Interp *interp, int, const char *[])
{
    if (fit.started) {
	SetFormatted(interp, "%.17g", fit.chisq);
    }
    return TCL_OK;
}

/* FitIterate cget -lambda: the current damping; empty before any fit. */
int
CgetLambda(Tcl_Interp *interp, int, const char *[])
{
    if (fit.started) {
	SetFormatted(interp, "%.17g", fit.alamda);
    }
    return TCL_OK;
}

/*
 * FitIterate cget -steps: steps since init -fit, its own included; empty
 * before any fit.
 */
int
CgetSteps(Tcl_Interp *interp, int, const char *[])
{
    if (fit.started) {
	SetCopiedResult(interp, std::to_string(fit.steps));
    }
    return TCL_OK;
}

/*
 * FitIterate cget -covariance
 *
 * After finish the ma x ma covariance, row by row (held rows and columns
 * 0); empty before the first finish and after the next init -fit.
 */
int
CgetCovariance(Tcl_Interp *interp, int, const char *[])
{
    std::string text;
    char str[32];
    for (double value : fit.covariance) {
	std::snprintf(str, sizeof(str), "%.17g", value);
	if (!text.empty()) {
	    text += ' ';
	}
	text += str;
    }
    SetCopiedResult(interp, text);
    return TCL_OK;
}

const Handler cgetOptions[] = {
    {"-function", CgetFunction},
    {"-quiet", CgetQuiet},
    {"-background", CgetBackground},
    {"-shape", CgetShape},
    {"-width", CgetWidth},
    {"-chisquare", CgetChisquare},
    {"-lambda", CgetLambda},
    {"-steps", CgetSteps},
    {"-covariance", CgetCovariance},
};

/*
 * FitIterate cget option
 *
 * Words past the option are ignored; an unrecognised option does
 * nothing.
 */
int
CgetCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc < 3) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate cget option");
	return TCL_ERROR;
    }
    SubcommandProc *proc = FindHandler(cgetOptions, argv[2]);
    return proc != nullptr ? proc(interp, argc, argv) : TCL_OK;
}

/*
 * FitIterate init -input x y sig
 *
 * Copies the three equally long data vectors; earlier data arrays are
 * given back once the new ones exist.
 */
int
InitInput(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 6) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init -input x y sig");
	return TCL_ERROR;
    }
    if (FitUnderWay(fit)) {
	SetStaticResult(interp, "A fit is under way - call FitIterate finish "
		"before FitIterate init -input");
	return TCL_ERROR;
    }
    static const char *const messages[] = {
	"Invalid BLT vector for x",
	"Invalid BLT vector for y",
	"Invalid BLT vector for sig"
    };
    Blt_Vector *vecs[3];
    if (!FindVectors(interp, argv, 3, messages, 3, vecs)) {
	return TCL_ERROR;
    }
    Blt_Vector *vx = vecs[0], *vy = vecs[1], *vsig = vecs[2];
    if (vx->numValues != vy->numValues || vx->numValues != vsig->numValues
	    || vy->numValues != vsig->numValues) {
	SetStaticResult(interp, "Error: vectors x, y and sig must have the "
		"same number of points");
	return TCL_ERROR;
    }
    if (FitSetData(fit, vx->valueArr, vy->valueArr, vsig->valueArr,
	    vx->numValues) != FIT_OK) {
	SetStaticResult(interp, "Not enough memory for the data of the fit - "
		"call FitIterate init -input with fewer points");
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * FitIterate init -coefficient coeff error hold
 *
 * Copies the start coefficients and the hold flags (a 0 frees a
 * coefficient) and takes the matrices; earlier coefficient arrays are
 * given back once the new ones exist.
 */
int
InitCoefficient(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 6) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init -coefficient coeff error hold");
	return TCL_ERROR;
    }
    if (FitUnderWay(fit)) {
	SetStaticResult(interp, "A fit is under way - call FitIterate finish "
		"before FitIterate init -coefficient");
	return TCL_ERROR;
    }
    static const char *const messages[] = {
	"Invalid BLT vector for coeff",
	"Invalid BLT vector for error",
	"Invalid BLT vector for hold"
    };
    Blt_Vector *vecs[3];
    if (!FindVectors(interp, argv, 3, messages, 3, vecs)) {
	return TCL_ERROR;
    }
    Blt_Vector *va = vecs[0], *verr = vecs[1], *vhold = vecs[2];
    int ma = va->numValues;
    if (verr->numValues < ma || vhold->numValues < ma) {
	SetStaticResult(interp, "Error: vectors error and hold must have at "
		"least as many points as coeff");
	return TCL_ERROR;
    }
    std::string coeffName(Blt_NameOfVector(va));
    std::string errorName(Blt_NameOfVector(verr));
    if (FitSetCoefficients(fit, va->valueArr, vhold->valueArr, ma)
	    != FIT_OK) {
	SetStaticResult(interp, "Not enough memory for the coefficients of "
		"the fit - call FitIterate init -coefficient with fewer "
		"coefficients");
	return TCL_ERROR;
    }
    names.coeff.swap(coeffName);
    names.error.swap(errorName);
    return TCL_OK;
}

/*
 * FitIterate init -output fx fy
 *
 * Names the curve's abscissae and the vector that receives its values;
 * allowed during a fit.
 */
int
InitOutput(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 5) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init -output fx fy");
	return TCL_ERROR;
    }
    static const char *const messages[] = {
	"Invalid BLT vector for fx",
	"Invalid BLT vector for fy"
    };
    Blt_Vector *vecs[2];
    if (!FindVectors(interp, argv, 3, messages, 2, vecs)) {
	return TCL_ERROR;
    }
    std::string fxName(Blt_NameOfVector(vecs[0]));
    std::string fyName(Blt_NameOfVector(vecs[1]));
    names.fx.swap(fxName);
    names.fy.swap(fyName);
    return TCL_OK;
}

/*
 * FitIterate init -fit
 *
 * Clears the numerical error flag and starts the fit, which already
 * takes the first step; nothing is written. A repeated init -fit starts
 * afresh from the current coefficients.
 */
int
InitFit(Tcl_Interp *interp, int argc, const char *[])
{
    if (argc != 3) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init -fit");
	return TCL_ERROR;
    }
    switch (FitStart(fit)) {
    case FIT_OK:
	return TCL_OK;
    case FIT_NO_DATA:
	SetStaticResult(interp, "No data to fit - call FitIterate init -input "
		"first");
	break;
    case FIT_NO_COEFFICIENTS:
	SetStaticResult(interp, "No coefficients to fit - call FitIterate "
		"init -coefficient first");
	break;
    case FIT_NO_MODEL:
	SetStaticResult(interp, "No model selected - call FitIterate "
		"configure -function first");
	break;
    case FIT_BAD_COUNT:
	SetCountProblem(interp, std::string("call FitIterate init "
		"-coefficient with ") + fit.model->countRemedy + " first");
	break;
    default:
	SetStaticResult(interp, "Not enough memory to start the fit - call "
		"FitIterate init -fit again");
	break;
    }
    return TCL_ERROR;
}

const Handler initOptions[] = {
    {"-input", InitInput},
    {"-coefficient", InitCoefficient},
    {"-output", InitOutput},
    {"-fit", InitFit},
};

/*
 * FitIterate init option ?values?
 *
 * An unrecognised option does nothing.
 */
int
InitCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc < 3) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init option ?values?");
	return TCL_ERROR;
    }
    SubcommandProc *proc = FindHandler(initOptions, argv[2]);
    return proc != nullptr ? proc(interp, argc, argv) : TCL_OK;
}

/*
 * FitIterate iterate
 *
 * One step. While the numerical error flag is raised the result is -1
 * and nothing is written; otherwise the coefficients, the square roots
 * of covar's diagonal (the curvature of the free coefficients, packed)
 * and, unless quiet, the curve. Every target is checked before the step,
 * so a failing call neither steps nor writes.
 */
int
IterateCmd(Tcl_Interp *interp, int, const char *[])
{
    FitStatus status = FitCanStep(fit);
    if (status != FIT_OK) {
	SetStatusMessage(interp, status);
	return TCL_ERROR;
    }
    Targets targets;
    if (!FindTargets(interp, fit.quiet == 0, false, targets)) {
	return TCL_ERROR;
    }
    if (FitStep(fit) == FIT_NUMERICAL_ERROR) {
	SetStaticResult(interp, "-1");
	return TCL_OK;
    }
    WriteResults(targets);
    SetFormatted(interp, "%g", fit.chisq);
    return TCL_OK;
}

/*
 * FitIterate finish
 *
 * Concludes the fit: the covariance replaces covar, the standard errors
 * (0 for held coefficients) and the curve are written whatever quiet
 * says, and every array of the fit is given back. Refused, like iterate,
 * while the model does not suit the coefficients; otherwise the fit ends
 * even when a target has gone, so that a new one can be prepared.
 */
int
FinishCmd(Tcl_Interp *interp, int, const char *[])
{
    FitStatus status = FitCanStep(fit);
    if (status != FIT_OK) {
	SetStatusMessage(interp, status);
	return TCL_ERROR;
    }
    Targets targets;
    bool usable = FindTargets(interp, true, true, targets);
    FitFinish(fit);
    if (usable) {
	WriteResults(targets);
	SetFormatted(interp, "%g", fit.chisq);
    }
    FitRelease(fit);
    return usable ? TCL_OK : TCL_ERROR;
}

/*
 * Whether BLT can grow a vector to n values. BLT takes the storage with
 * Tcl_Alloc, which ends the process when the heap is exhausted, so the
 * request (doubled from 64 values as BLT does) is tried first.
 */
bool
CanGrow(const Blt_Vector *vecPtr, int n)
{
    if (n <= vecPtr->arraySize) {
	return true;
    }
    size_t values = 64;
    while (values < (size_t) n) {
	values *= 2;
    }
    if (values * sizeof(double) > UINT_MAX) {
	return false;
    }
    char *probe = Tcl_AttemptAlloc((unsigned int) (values * sizeof(double)));
    if (probe == nullptr) {
	return false;
    }
    Tcl_Free(probe);
    return true;
}

/*
 * After a resize that may have run scripts: the vector called name, if
 * it still exists with n values; else null, with a message.
 */
Blt_Vector *
FindAgain(Tcl_Interp *interp, const std::string &name, const char *role,
	int n)
{
    Blt_Vector *vecPtr = FindVector(interp, name);
    if (vecPtr == nullptr || vecPtr->numValues != n) {
	SetCopiedResult(interp, std::string("Invalid BLT vector for ") + role
		+ ": " + name + (vecPtr == nullptr ? " no longer exists"
			: " changed length") + " while y was resized");
	return nullptr;
    }
    return vecPtr;
}

/*
 * Puts y back as it was (old holds its values) after a failed evaluate
 * resized it, if it still exists; the resize back may run scripts too,
 * so y is looked up once more before its values are written. The
 * message of the failure stays the result.
 */
void
RestoreVector(Tcl_Interp *interp, const std::string &name,
	const std::vector<double> &old)
{
    std::string message(Tcl_GetStringResult(interp));
    int n = (int) old.size();
    Blt_Vector *vecPtr = FindVector(interp, name);
    if (vecPtr != nullptr && vecPtr->numValues != n
	    && Blt_ResizeVector(vecPtr, n) == TCL_OK) {
	vecPtr = FindVector(interp, name);
    }
    if (vecPtr != nullptr && vecPtr->numValues == n && n > 0) {
	std::memcpy(vecPtr->valueArr, old.data(), (size_t) n * sizeof(double));
    }
    SetCopiedResult(interp, message);
}

/*
 * FitIterate evaluate coeff x y ?-component K?
 *
 * The selected model with the coefficients of coeff at every element of
 * x, into y, resized to the length of x; for peaks, -component 0 is the
 * background alone and K peak K alone. Everything is computed into
 * scratch before y changes. The resize can run scripts (BLT's notify
 * callbacks and traces), so x and y are looked up again after it, and a
 * y that survives a failure is put back. The fit is not touched.
 */
int
EvaluateCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if ((argc != 5 && argc != 7)
	    || (argc == 7 && std::strcmp(argv[5], "-component") != 0)) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate evaluate coeff x y ?-component K?");
	return TCL_ERROR;
    }
    int component = 0;
    if (argc == 7 && Tcl_GetInt(interp, argv[6], &component) != TCL_OK) {
	SetCopiedResult(interp, std::string("Invalid component \"") + argv[6]
		+ "\" - should be an integer");
	return TCL_ERROR;
    }
    if (fit.model == nullptr) {
	SetStaticResult(interp, "No model selected - call FitIterate "
		"configure -function first");
	return TCL_ERROR;
    }
    static const char *const messages[] = {
	"Invalid BLT vector for coeff",
	"Invalid BLT vector for x",
	"Invalid BLT vector for y"
    };
    Blt_Vector *vecs[3];
    if (!FindVectors(interp, argv, 2, messages, 3, vecs)) {
	return TCL_ERROR;
    }
    int n = vecs[1]->numValues;
    std::vector<double> values((size_t) n);
    std::string problem = EvaluateModel(*fit.model, fit.layout, vecs[0]->valueArr,
	    vecs[0]->numValues, vecs[1]->valueArr, n, values.data(), argc == 7,
	    component);
    if (!problem.empty()) {
	SetCopiedResult(interp, problem);
	return TCL_ERROR;
    }

    std::string xName(Blt_NameOfVector(vecs[1]));
    std::string yName(Blt_NameOfVector(vecs[2]));
    if (vecs[2]->numValues != n) {
	std::vector<double> old(vecs[2]->valueArr,
		vecs[2]->valueArr + vecs[2]->numValues);
	if (!CanGrow(vecs[2], n) || Blt_ResizeVector(vecs[2], n) != TCL_OK) {
	    SetCopiedResult(interp, "Not enough memory to resize " + yName
		    + " to " + std::to_string(n) + " values");
	    return TCL_ERROR;
	}
	/* vecs[] may have gone with the scripts the resize ran. */
	if (FindAgain(interp, yName, "y", n) == nullptr
		|| FindAgain(interp, xName, "x", n) == nullptr) {
	    RestoreVector(interp, yName, old);
	    return TCL_ERROR;
	}
    }
    Blt_Vector *yPtr = FindVector(interp, yName);
    if (n > 0) {
	std::memcpy(yPtr->valueArr, values.data(), (size_t) n * sizeof(double));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

const Handler subcommands[] = {
    {"configure", ConfigureCmd},
    {"cget", CgetCmd},
    {"init", InitCmd},
    {"iterate", IterateCmd},
    {"finish", FinishCmd},
    {"evaluate", EvaluateCmd},
};

int
Dispatch(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc <= 1) {
	SetStaticResult(interp, usageText);
	return TCL_OK;
    }
    SubcommandProc *proc = FindHandler(subcommands, argv[1]);
    return proc != nullptr ? proc(interp, argc, argv) : TCL_OK;
}

} /* namespace */

/*
 *----------------------------------------------------------------------
 *
 * FitIterateProc --
 *
 *	The FitIterate command: configure, cget, init, iterate, finish,
 *	evaluate. An unrecognised subcommand or option does nothing.
 *
 * Results:
 *	TCL_OK or TCL_ERROR, with the usage text, the chi-square, a value
 *	or a message in the interpreter result.
 *
 * Side effects:
 *	Changes the process-wide fit session, writes coefficient, error and
 *	curve vectors in place; evaluate resizes and writes its y vector.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
FitIterateProc(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    return GuardedCommand(interp, "FitIterate: out of memory",
	    "FitIterate: internal error",
	    [&] { return Dispatch(interp, argc, argv); });
}
