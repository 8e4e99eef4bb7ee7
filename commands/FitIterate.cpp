/*
 * FitIterate.cpp --
 *
 *	The FitIterate command: a Levenberg-Marquardt fit of one of the fit
 *	models to data in BLT vectors, driven by the script one step at a
 *	time (configure, init, iterate as often as wanted, finish).
 *	Coefficients, their errors and the fitted curve go back into
 *	vectors; the chi-square is the result.
 *
 *	The fit state is one process-wide record. The vectors that the fit
 *	writes are remembered by their qualified names and looked up again
 *	at every use, so a vector destroyed behind the fit's back is noticed
 *	instead of written through a dangling record.
 */

#include <tcl.h>
#include <bltVector.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "arrays.h"
#include "TclGlue.h"
#include "commands.h"
#include "models.h"
#include "mrqmin.h"

namespace {

/*
 * The fit state. Arrays are offset-indexed from 1 and null while absent;
 * the data arrays exist from init -input, the coefficient arrays and both
 * matrices from init -coefficient, until finish (or a repeated init)
 * gives them back.
 */
struct FitState {
    ModelFunction *fitfunction = nullptr; /* model fitted and drawn */
    int quiet = 0;		/* non-zero: iterate draws no curve */

    int npt = 0;		/* number of data points */
    double *x = nullptr;	/* copies of the data, 1..npt */
    double *y = nullptr;
    double *sig = nullptr;

    int ma = 0;			/* number of coefficients */
    int matOrder = 0;		/* rows and columns of covar and alpha */
    int *ia = nullptr;		/* 1: free, 0: held; 1..ma */
    double *a = nullptr;	/* current coefficients, 1..ma */
    double *dyda = nullptr;	/* derivative scratch for the curve */
    double **covar = nullptr;	/* step routine's matrices */
    double **alpha = nullptr;

    std::string coeffName;	/* qualified names of the vectors written */
    std::string errorName;	/* by the fit; empty when not given */
    std::string fxName;
    std::string fyName;

    bool fitting = false;	/* between init -fit and finish */
    double alamda = 0.0;	/* damping; < 0 starts, 0 concludes */
    double chisq = 0.0;
};

FitState fit;

const char usageText[] =
    "Usage:\n\tFitIterate configure ?option? ?value?\n"
    "\tFitIterate cget ?option? ?value?\n"
    "\tFitIterate init ?option? ?values?\n"
    "\tFitIterate iterate\n\tFitIterate finish\n";

/*
 *----------------------------------------------------------------------
 *
 * FindVector --
 *
 *	Looks up a BLT vector by name.
 *
 * Results:
 *	The vector record, or null when there is no such vector.
 *
 * Side effects:
 *	BLT may leave a message in the interpreter result; callers
 *	replace it. BLT edits the name in place while it parses the
 *	namespace, so it is handed a copy, never an argv word.
 *
 *----------------------------------------------------------------------
 */

Blt_Vector *
FindVector(Tcl_Interp *interp, const std::string &name)
{
    std::string copy(name);
    Blt_Vector *vecPtr = nullptr;
    if (Blt_GetVector(interp, &copy[0], &vecPtr) != TCL_OK) {
	return nullptr;
    }
    return vecPtr;
}

/*
 * Looks up words 3 and on in turn. The first that names no vector answers
 * its fixed message in place of BLT's.
 */
bool
FindInitVectors(Tcl_Interp *interp, const char *argv[],
	const char *const messages[], int count, Blt_Vector *vecs[])
{
    for (int i = 0; i < count; i++) {
	vecs[i] = FindVector(interp, argv[3 + i]);
	if (vecs[i] == nullptr) {
	    SetStaticResult(interp, messages[i]);
	    return false;
	}
    }
    return true;
}

/* Coefficients that a model reads whatever count it is given. */
int
ModelCoefficients(ModelFunction *model)
{
    if (model == gaussian || model == lorentzian) {
	return 5;
    }
    if (model == exponential) {
	return 4;
    }
    return 0;
}

const char *
ModelName(ModelFunction *model)
{
    if (model == gaussian) {
	return "gaussian";
    }
    if (model == lorentzian) {
	return "lorentzian";
    }
    if (model == exponential) {
	return "exponential";
    }
    if (model == polynomial) {
	return "polynomial";
    }
    return "";
}

/* Hold rule: a zero (either sign) frees the coefficient; anything else,
 * NaN included, holds it. */
int
IsFree(double hold)
{
    return hold == 0.0 ? 1 : 0;
}

void
FreeData(double *x, double *y, double *sig, int npt)
{
    if (x != nullptr) {
	free_dVector(x, 1, npt);
    }
    if (y != nullptr) {
	free_dVector(y, 1, npt);
    }
    if (sig != nullptr) {
	free_dVector(sig, 1, npt);
    }
}

void
FreeCoefficients(double **alpha, double **covar, int *ia, double *a,
	double *dyda, int ma, int matOrder)
{
    if (alpha != nullptr) {
	free_dmatrix(alpha, 1, matOrder, 1, matOrder);
    }
    if (covar != nullptr) {
	free_dmatrix(covar, 1, matOrder, 1, matOrder);
    }
    if (ia != nullptr) {
	free_iVector(ia, 1, ma);
    }
    if (a != nullptr) {
	free_dVector(a, 1, ma);
    }
    if (dyda != nullptr) {
	free_dVector(dyda, 1, ma);
    }
}

/*
 * Gives back every array of the fit, in the order alpha, covar, ia, a,
 * dyda, x, y, sig.
 */
void
ReleaseFitArrays()
{
    FreeCoefficients(fit.alpha, fit.covar, fit.ia, fit.a, fit.dyda, fit.ma,
	    fit.matOrder);
    fit.alpha = fit.covar = nullptr;
    fit.ia = nullptr;
    fit.a = fit.dyda = nullptr;
    FreeData(fit.x, fit.y, fit.sig, fit.npt);
    fit.x = fit.y = fit.sig = nullptr;
}

/*
 * The vectors one step writes, looked up afresh. fx and fy stay null when
 * no init -output was given or the curve is not wanted.
 */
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
 * Side effects:
 *	None.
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
	{&fit.coeffName, "coeff", &targets.coeff, true},
	{&fit.errorName, "error", &targets.error, true},
	{&fit.fxName, "fx", &targets.fx, false},
	{&fit.fyName, "fy", &targets.fy, false},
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

/* Coefficients, and the square roots of covar's diagonal as errors. */
void
WriteCoefficients(const Targets &targets)
{
    for (int i = 0; i < fit.ma; i++) {
	targets.coeff->valueArr[i] = fit.a[i + 1];
	targets.error->valueArr[i] = std::sqrt(fit.covar[i + 1][i + 1]);
    }
}

/*
 * The model at each abscissa of fx into fy, in place; lengths are read
 * again on every pass and nothing is written past either vector.
 */
void
DrawCurve(const Targets &targets)
{
    for (int i = 0; i < targets.fx->numValues && i < targets.fy->numValues;
	    i++) {
	fit.fitfunction(targets.fx->valueArr[i], fit.a,
		&targets.fy->valueArr[i], fit.dyda, fit.ma);
    }
}

void
SetChisqResult(Tcl_Interp *interp)
{
    char str[80];
    std::snprintf(str, sizeof(str), "%g", fit.chisq);
    Tcl_SetResult(interp, str, TCL_VOLATILE);
}

/* Gives the step routine what the fit state holds. */
void
Step()
{
    mrqmin(fit.x, fit.y, fit.sig, fit.npt, fit.a, fit.ia, fit.ma, fit.covar,
	    fit.alpha, &fit.chisq, fit.fitfunction, &fit.alamda);
}

/*
 * Too few coefficients for the model: the message, or empty when the
 * count suits.
 */
std::string
CountProblem(const char *remedy)
{
    int needed = ModelCoefficients(fit.fitfunction);
    if (fit.ma >= needed) {
	return std::string();
    }
    return std::string("Too few coefficients for the ")
	    + ModelName(fit.fitfunction) + " model: it needs "
	    + std::to_string(needed) + ", the fit has "
	    + std::to_string(fit.ma) + " - " + remedy;
}

/*
 * FitIterate configure -function NAME
 * FitIterate configure -quiet VALUE
 *
 * Anything but lorentzian, exponential or polynomial selects gaussian;
 * any integer is a valid quiet flag.
 */
int
ConfigureCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc < 3) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate configure option value");
	return TCL_ERROR;
    }
    std::string option(argv[2]);
    if (option == "-function") {
	if (argc < 4) {
	    SetStaticResult(interp, "Invalid # of arguments - should be: "
		    "FitIterate configure -function name");
	    return TCL_ERROR;
	}
	std::string name(argv[3]);
	fit.fitfunction = gaussian;
	if (name == "lorentzian") {
	    fit.fitfunction = lorentzian;
	} else if (name == "exponential") {
	    fit.fitfunction = exponential;
	} else if (name == "polynomial") {
	    fit.fitfunction = polynomial;
	}
    } else if (option == "-quiet") {
	if (argc < 4) {
	    SetStaticResult(interp, "Invalid # of arguments - should be: "
		    "FitIterate configure -quiet value");
	    return TCL_ERROR;
	}
	int value;
	if (Tcl_GetInt(interp, argv[3], &value) != TCL_OK) {
	    SetStaticResult(interp, "Invalid value - should be 0 or 1");
	    return TCL_ERROR;
	}
	fit.quiet = value;
    }
    return TCL_OK;
}

/*
 * FitIterate cget -function
 * FitIterate cget -quiet
 */
int
CgetCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc < 3) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate cget option");
	return TCL_ERROR;
    }
    std::string option(argv[2]);
    if (option == "-function") {
	SetStaticResult(interp, ModelName(fit.fitfunction));
    } else if (option == "-quiet") {
	SetStaticResult(interp, fit.quiet != 0 ? "1" : "0");
    }
    return TCL_OK;
}

/*
 * FitIterate init -input x y sig
 *
 * Copies the three equally long data vectors; earlier data arrays are
 * given back once the new ones exist.
 */
int
InitInputCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 6) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init -input x y sig");
	return TCL_ERROR;
    }
    if (fit.fitting) {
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
    if (!FindInitVectors(interp, argv, messages, 3, vecs)) {
	return TCL_ERROR;
    }
    Blt_Vector *vx = vecs[0], *vy = vecs[1], *vsig = vecs[2];
    if (vx->numValues != vy->numValues || vx->numValues != vsig->numValues
	    || vy->numValues != vsig->numValues) {
	SetStaticResult(interp, "Error: vectors x, y and sig must have the "
		"same number of points");
	return TCL_ERROR;
    }

    int npt = vx->numValues;
    /* Stop at the first failure: one report is enough. */
    double *x = dVector(1, npt);
    double *y = x != nullptr ? dVector(1, npt) : nullptr;
    double *sig = y != nullptr ? dVector(1, npt) : nullptr;
    if (sig == nullptr) {
	FreeData(x, y, sig, npt);
	SetStaticResult(interp, "Not enough memory for the data of the fit - "
		"call FitIterate init -input with fewer points");
	return TCL_ERROR;
    }
    for (int i = 0; i < npt; i++) {
	x[i + 1] = vx->valueArr[i];
	y[i + 1] = vy->valueArr[i];
	sig[i + 1] = vsig->valueArr[i];
    }

    FreeData(fit.x, fit.y, fit.sig, fit.npt);
    fit.npt = npt;
    fit.x = x;
    fit.y = y;
    fit.sig = sig;
    return TCL_OK;
}

/*
 * FitIterate init -coefficient coeff error hold
 *
 * Copies the start coefficients and the hold flags and takes the
 * matrices, zeroed, so that the errors of held coefficients read 0 while
 * iterating. Earlier coefficient arrays are given back once the new ones
 * exist.
 */
int
InitCoefficientCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 6) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init -coefficient coeff error hold");
	return TCL_ERROR;
    }
    if (fit.fitting) {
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
    if (!FindInitVectors(interp, argv, messages, 3, vecs)) {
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

    /* A matrix needs at least one row, even for a fit of no
     * coefficients. Stop at the first failure: one report is enough. */
    int matOrder = ma > 0 ? ma : 1;
    int *ia = iVector(1, ma);
    double *a = ia != nullptr ? dVector(1, ma) : nullptr;
    double *dyda = a != nullptr ? dVector(1, ma) : nullptr;
    double **covar = dyda != nullptr
	    ? dmatrix(1, matOrder, 1, matOrder) : nullptr;
    double **alpha = covar != nullptr
	    ? dmatrix(1, matOrder, 1, matOrder) : nullptr;
    if (alpha == nullptr) {
	FreeCoefficients(alpha, covar, ia, a, dyda, ma, matOrder);
	SetStaticResult(interp, "Not enough memory for the coefficients of "
		"the fit - call FitIterate init -coefficient with fewer "
		"coefficients");
	return TCL_ERROR;
    }
    for (int i = 0; i < ma; i++) {
	ia[i + 1] = IsFree(vhold->valueArr[i]);
	a[i + 1] = va->valueArr[i];
	dyda[i + 1] = 0.0;
    }
    for (int i = 1; i <= matOrder; i++) {
	for (int j = 1; j <= matOrder; j++) {
	    covar[i][j] = 0.0;
	    alpha[i][j] = 0.0;
	}
    }

    FreeCoefficients(fit.alpha, fit.covar, fit.ia, fit.a, fit.dyda, fit.ma,
	    fit.matOrder);
    fit.ma = ma;
    fit.matOrder = matOrder;
    fit.ia = ia;
    fit.a = a;
    fit.dyda = dyda;
    fit.covar = covar;
    fit.alpha = alpha;
    fit.coeffName.swap(coeffName);
    fit.errorName.swap(errorName);
    return TCL_OK;
}

/*
 * FitIterate init -output fx fy
 *
 * Names the curve's abscissae and the vector that receives its values;
 * allowed during a fit.
 */
int
InitOutputCmd(Tcl_Interp *interp, int argc, const char *argv[])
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
    if (!FindInitVectors(interp, argv, messages, 2, vecs)) {
	return TCL_ERROR;
    }
    Blt_Vector *fx = vecs[0], *fy = vecs[1];
    std::string fxName(Blt_NameOfVector(fx));
    std::string fyName(Blt_NameOfVector(fy));
    fit.fxName.swap(fxName);
    fit.fyName.swap(fyName);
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
InitFitCmd(Tcl_Interp *interp, int argc)
{
    if (argc != 3) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init -fit");
	return TCL_ERROR;
    }
    if (fit.x == nullptr) {
	SetStaticResult(interp, "No data to fit - call FitIterate init -input "
		"first");
	return TCL_ERROR;
    }
    if (fit.a == nullptr) {
	SetStaticResult(interp, "No coefficients to fit - call FitIterate "
		"init -coefficient first");
	return TCL_ERROR;
    }
    if (fit.fitfunction == nullptr) {
	SetStaticResult(interp, "No model selected - call FitIterate "
		"configure -function first");
	return TCL_ERROR;
    }
    std::string problem = CountProblem("call FitIterate init -coefficient "
	    "with more coefficients first");
    if (!problem.empty()) {
	SetCopiedResult(interp, problem);
	return TCL_ERROR;
    }
    gNumrecError = 0;
    fit.alamda = -1.0;
    fit.fitting = true;
    Step();
    if (!MrqminUnderWay()) {
	/* The step routine could not get its work arrays. */
	fit.fitting = false;
	SetStaticResult(interp, "Not enough memory to start the fit - call "
		"FitIterate init -fit again");
	return TCL_ERROR;
    }
    return TCL_OK;
}

int
InitCmd(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc < 3) {
	SetStaticResult(interp, "Invalid # of arguments - should be: "
		"FitIterate init option ?values?");
	return TCL_ERROR;
    }
    std::string option(argv[2]);
    if (option == "-input") {
	return InitInputCmd(interp, argc, argv);
    }
    if (option == "-coefficient") {
	return InitCoefficientCmd(interp, argc, argv);
    }
    if (option == "-output") {
	return InitOutputCmd(interp, argc, argv);
    }
    if (option == "-fit") {
	return InitFitCmd(interp, argc);
    }
    return TCL_OK;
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
IterateCmd(Tcl_Interp *interp)
{
    if (!fit.fitting) {
	SetStaticResult(interp, "No fit under way - call FitIterate init -fit "
		"first");
	return TCL_ERROR;
    }
    std::string problem = CountProblem("call FitIterate configure -function "
	    "with the model of the fit");
    if (!problem.empty()) {
	SetCopiedResult(interp, problem);
	return TCL_ERROR;
    }
    Targets targets;
    if (!FindTargets(interp, fit.quiet == 0, false, targets)) {
	return TCL_ERROR;
    }
    Step();
    if (gNumrecError == 1) {
	SetStaticResult(interp, "-1");
	return TCL_OK;
    }
    WriteCoefficients(targets);
    if (targets.fy != nullptr) {
	DrawCurve(targets);
    }
    SetChisqResult(interp);
    return TCL_OK;
}

/*
 * FitIterate finish
 *
 * Concludes the fit: the covariance replaces covar, the standard errors
 * (0 for held coefficients) and the curve are written whatever quiet
 * says, and every array of the fit is given back. The fit ends even when
 * a target has gone, so that a new one can be prepared.
 */
int
FinishCmd(Tcl_Interp *interp)
{
    if (!fit.fitting) {
	SetStaticResult(interp, "No fit under way - call FitIterate init -fit "
		"first");
	return TCL_ERROR;
    }
    Targets targets;
    bool usable = FindTargets(interp, true, true, targets);
    fit.alamda = 0.0;
    Step();
    fit.fitting = false;
    if (usable) {
	WriteCoefficients(targets);
	if (targets.fy != nullptr) {
	    DrawCurve(targets);
	}
	SetChisqResult(interp);
    }
    ReleaseFitArrays();
    return usable ? TCL_OK : TCL_ERROR;
}

int
Dispatch(Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc <= 1) {
	SetStaticResult(interp, usageText);
	return TCL_OK;
    }
    std::string subcommand(argv[1]);
    if (subcommand == "configure") {
	return ConfigureCmd(interp, argc, argv);
    }
    if (subcommand == "cget") {
	return CgetCmd(interp, argc, argv);
    }
    if (subcommand == "init") {
	return InitCmd(interp, argc, argv);
    }
    if (subcommand == "iterate") {
	return IterateCmd(interp);
    }
    if (subcommand == "finish") {
	return FinishCmd(interp);
    }
    return TCL_OK;
}

} /* namespace */

/*
 *----------------------------------------------------------------------
 *
 * FitIterateProc --
 *
 *	The FitIterate command: configure, cget, init, iterate, finish.
 *	An unrecognised subcommand or option does nothing.
 *
 * Results:
 *	TCL_OK or TCL_ERROR, with the usage text, the chi-square or a
 *	message in the interpreter result.
 *
 * Side effects:
 *	Changes the process-wide fit state, writes coefficient, error and
 *	curve vectors in place.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
FitIterateProc(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    try {
	return Dispatch(interp, argc, argv);
    } catch (const std::bad_alloc &) {
	SetStaticResult(interp, "FitIterate: out of memory");
    } catch (...) {
	SetStaticResult(interp, "FitIterate: internal error");
    }
    return TCL_ERROR;
}
