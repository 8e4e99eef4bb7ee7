/*
 * CurveFit.cpp --
 *
 *	The CurveFit command: Tcl glue over the one-peak fit of the peak
 *	core (core/peaks/CurveFit.h), stepped so that the window can show
 *	each step. One fit at a time, as the one-peak page has one.
 *
 *	CurveFit start MODEL XS YS SIGMAS COEFFICIENTS HOLDS
 *	CurveFit step
 *	CurveFit finish
 */

#include <tcl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CurveFit.h"
#include "SpectrumArgs.h"
#include "TclGlue.h"
#include "commands.h"
#include "models.h"

namespace {

const char kUsage[] = "wrong # args: should be \"CurveFit start model xs ys "
	"sigmas coefficients holds\", \"CurveFit step\" or \"CurveFit finish\"";

/* The fit under way, from start to finish; null when there is none. */
std::unique_ptr<CurveSession> gSession;

int
GetList(Tcl_Interp *interp, Tcl_Obj *obj, const char *what,
	std::vector<double> &out)
{
    int count;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, obj, &count, &items) != TCL_OK) {
	return TCL_ERROR;
    }
    out.resize((size_t) count);
    for (int i = 0; i < count; i++) {
	if (Tcl_GetDoubleFromObj(nullptr, items[i], &out[i]) != TCL_OK) {
	    SetCopiedResult(interp, std::string(what) + ": \""
		    + Tcl_GetString(items[i]) + "\" is not a number");
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

const char *
OutcomeName(FitOutcome outcome)
{
    switch (outcome) {
    case FIT_RUNNING: return "running";
    case FIT_CONVERGED: return "converged";
    case FIT_LIMIT: return "limit";
    case FIT_SINGULAR: return "singular";
    default: return "nan";
    }
}

/* {status S steps N chisq X} of the fit where it stands. */
Tcl_Obj *
RunDict(const CurveSession &s)
{
    Tcl_Obj *d = Tcl_NewDictObj();
    Put(d, "status", Tcl_NewStringObj(OutcomeName(s.outcome), -1));
    Put(d, "steps", Tcl_NewLongObj(s.state.steps));
    Put(d, "chisq", Tcl_NewDoubleObj(s.state.objective));
    return d;
}

/*
 * CurveFit start MODEL XS YS SIGMAS COEFFICIENTS HOLDS
 *
 * MODEL one of gaussian, lorentzian, exponential, polynomial; the data
 * and the coefficients as lists; a hold of 0 frees a coefficient. The
 * weights are those the data call for: Poisson for counts with the
 * readers' default sigma, chi-square with the sigmas otherwise.
 */
int
StartCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 8) {
	SetStaticResult(interp, kUsage);
	return TCL_ERROR;
    }
    if (gSession) {
	SetStaticResult(interp, "a fit is already running");
	return CommandError(interp, "CURVEFIT", "RUNNING");
    }
    const char *name = Tcl_GetString(objv[2]);
    const ModelEntry *model = FindModel(name);
    if (model == nullptr || model->function == nullptr) {
	SetCopiedResult(interp, std::string("unknown model \"") + name
		+ "\": must be gaussian, lorentzian, exponential or polynomial");
	return TCL_ERROR;
    }
    std::vector<double> x, y, sigma, start, holds;
    if (GetList(interp, objv[3], "x", x) != TCL_OK
	    || GetList(interp, objv[4], "y", y) != TCL_OK
	    || GetList(interp, objv[5], "sigma", sigma) != TCL_OK
	    || GetList(interp, objv[6], "a start value", start) != TCL_OK
	    || GetList(interp, objv[7], "a hold", holds) != TCL_OK) {
	return TCL_ERROR;
    }
    if (y.size() != x.size() || sigma.size() != x.size()) {
	SetStaticResult(interp, "x, y and sigma must have one value per point");
	return TCL_ERROR;
    }
    if (holds.size() != start.size()) {
	SetStaticResult(interp, "the hold list must have one value per coefficient");
	return TCL_ERROR;
    }
    std::string count = model->countProblem((int) start.size(), PeakLayout());
    if (!count.empty()) {
	SetCopiedResult(interp, count + ", the fit has "
		+ std::to_string(start.size()));
	return TCL_ERROR;
    }
    CurveRequest req;
    req.x = x.data();
    req.y = y.data();
    req.sigma = sigma.data();
    req.n = x.size();
    req.model = model->function;
    req.kind = std::strcmp(name, "polynomial") == 0 ? CURVE_POLYNOMIAL
	    : std::strcmp(name, "exponential") == 0 ? CURVE_EXPONENTIAL
	    : CURVE_PEAK;
    req.evenWidth = std::strcmp(name, "gaussian") == 0;
    req.start = start;
    for (double h : holds) {
	req.held.push_back(h == 0.0 ? 0 : 1);
    }
    std::unique_ptr<CurveSession> session(new CurveSession());
    std::string refusal = CurveBegin(req, *session);
    if (!refusal.empty()) {
	SetCopiedResult(interp, refusal);
	Tcl_SetErrorCode(interp, "VORLEN", "CURVEFIT", nullptr);
	return TCL_ERROR;
    }
    gSession = std::move(session);
    Tcl_SetObjResult(interp, RunDict(*gSession));
    return TCL_OK;
}

/* CurveFit step: one step; the run dict. */
int
StepCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const[])
{
    if (objc != 2) {
	SetStaticResult(interp, kUsage);
	return TCL_ERROR;
    }
    if (!gSession) {
	SetStaticResult(interp, "no fit is running");
	return CommandError(interp, "CURVEFIT", "NONE");
    }
    CurveStep(*gSession);
    Tcl_SetObjResult(interp, RunDict(*gSession));
    return TCL_OK;
}

/*
 * CurveFit finish: the result where the fit stands, and the fit gone:
 * status, message, steps, chisq, ndf, chisqndf, pvalue, quality,
 * warning, weights, coefficients, errors, covariance (rows).
 */
int
FinishCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const[])
{
    if (objc != 2) {
	SetStaticResult(interp, kUsage);
	return TCL_ERROR;
    }
    if (!gSession) {
	SetStaticResult(interp, "no fit to finish");
	return CommandError(interp, "CURVEFIT", "NONE");
    }
    std::unique_ptr<CurveSession> session = std::move(gSession);
    CurveResult r;
    CurveFinish(*session, r);
    size_t na = r.coefficients.size();
    Tcl_Obj *d = Tcl_NewDictObj();
    Put(d, "status", Tcl_NewStringObj(r.status.c_str(), -1));
    Put(d, "message", Tcl_NewStringObj(r.message.c_str(), -1));
    Put(d, "steps", Tcl_NewLongObj(r.steps));
    Put(d, "chisq", Tcl_NewDoubleObj(r.chisq));
    Put(d, "ndf", Tcl_NewLongObj(r.ndf));
    Put(d, "chisqndf", Tcl_NewDoubleObj(r.chisqndf));
    Put(d, "pvalue", Tcl_NewDoubleObj(r.pvalue));
    Put(d, "quality", Tcl_NewStringObj(r.quality.c_str(), -1));
    Put(d, "warning", Tcl_NewStringObj(r.warning.c_str(), -1));
    Put(d, "weights", Tcl_NewStringObj(r.weights.c_str(), -1));
    Put(d, "coefficients", DoubleList(r.coefficients.data(), na));
    Put(d, "errors", DoubleList(r.errors.data(), na));
    Tcl_Obj *rows = Tcl_NewListObj(0, nullptr);
    for (size_t i = 0; i < na; i++) {
	Tcl_ListObjAppendElement(nullptr, rows, DoubleList(&r.covariance[i * na], na));
    }
    Put(d, "covariance", rows);
    Tcl_SetObjResult(interp, d);
    return TCL_OK;
}

int
CurveFitCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
	SetStaticResult(interp, kUsage);
	return TCL_ERROR;
    }
    const char *sub = Tcl_GetString(objv[1]);
    if (std::strcmp(sub, "start") == 0) {
	return StartCmd(interp, objc, objv);
    }
    if (std::strcmp(sub, "step") == 0) {
	return StepCmd(interp, objc, objv);
    }
    if (std::strcmp(sub, "finish") == 0) {
	return FinishCmd(interp, objc, objv);
    }
    SetCopiedResult(interp, std::string("bad subcommand \"") + sub
	    + "\": must be start, step or finish");
    return TCL_ERROR;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * CurveFitObjProc --
 *
 *	CurveFit start | step | finish: the one-peak fit, a step per call.
 *
 * Results:
 *	start and step: {status steps chisq}; finish: the result dict.
 *
 * Side effects:
 *	start takes the fit, finish gives it back.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
CurveFitObjProc(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return GuardedCommand(interp, "CURVEFIT", "CurveFit: not enough memory",
	    "CurveFit: internal error", [&] {
		return FallbackErrorCode(interp, CurveFitCommand(interp, objc, objv),
			"CURVEFIT", "USAGE");
	    });
}
