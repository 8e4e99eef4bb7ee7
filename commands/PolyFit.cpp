/*
 * PolyFit.cpp --
 *
 *	The PolyFit command: a polynomial least-squares fit of a spectrum,
 *	over the Tcl-free core in numerics/polyfit.
 */

#include <tcl.h>

#include <cmath>
#include <cstring>
#include <string>

#include "FitStatistics.h"
#include "SpectrumArgs.h"
#include "TclGlue.h"
#include "commands.h"
#include "polyfit.h"

namespace {

const char kUsage[] =
	"wrong # args: should be \"PolyFit spectrum degree ?-nointercept? ?-errors given|residual?\"";

/* Every error carries {POLYFIT KIND}; see the README. */
const char kCommand[] = "POLYFIT";

Tcl_Obj *
ResultDict(const PolyFitResult &res)
{
    size_t rows = res.coefficients.size();
    Tcl_Obj *dict = Tcl_NewDictObj();
    Put(dict, "status", Tcl_NewStringObj(PolyFitStatusName(res.status), -1));
    Put(dict, "coefficients", DoubleList(res.coefficients.data(), rows));
    std::vector<double> errors(rows);
    for (size_t k = 0; k < rows; k++) {
	errors[k] = std::sqrt(std::fmax(res.covariance[k * rows + k], 0.0));
    }
    Put(dict, "errors", DoubleList(errors.data(), rows));
    Tcl_Obj *cov = Tcl_NewListObj(0, nullptr);
    for (size_t k = 0; k < rows; k++) {
	Tcl_ListObjAppendElement(nullptr, cov, DoubleList(&res.covariance[k * rows], rows));
    }
    Put(dict, "covariance", cov);
    Put(dict, "chisq", Tcl_NewDoubleObj(res.chisq));
    Put(dict, "ndf", Tcl_NewIntObj(res.ndf));
    /* With no degree of freedom left there is no residual spread. */
    Put(dict, "residualsd", res.ndf > 0 ? Tcl_NewDoubleObj(std::sqrt(res.chisq / res.ndf))
	    : Tcl_NewStringObj("", 0));
    Put(dict, "condition", Tcl_NewDoubleObj(res.condition));
    Put(dict, "message", Tcl_NewStringObj(res.message.c_str(), -1));
    /* chisq against its distribution: empty without a degree of freedom */
    Put(dict, "pvalue", res.ndf > 0 ? Tcl_NewDoubleObj(ChiSquarePValue(res.chisq, res.ndf))
	    : Tcl_NewStringObj("", 0));
    return dict;
}

int
PolyFitCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
	SetStaticResult(interp, kUsage);
	return CommandError(interp, kCommand, "USAGE");
    }
    PolyFitRequest req;
    if (GetDecimalInt(interp, objv[2], "degree", req.degree) != TCL_OK) {
	return CommandError(interp, kCommand, "USAGE");
    }
    for (int i = 3; i < objc; i++) {
	const char *opt = Tcl_GetString(objv[i]);
	if (std::strcmp(opt, "-nointercept") == 0) {
	    req.intercept = false;
	} else if (std::strcmp(opt, "-errors") == 0 && i + 1 < objc) {
	    const char *how = Tcl_GetString(objv[++i]);
	    if (std::strcmp(how, "residual") == 0) {
		req.residualErrors = true;
	    } else if (std::strcmp(how, "given") == 0) {
		req.residualErrors = false;
	    } else {
		return CommandError(interp, kCommand, "USAGE",
			std::string("bad -errors \"") + how
			+ "\": must be given or residual");
	    }
	} else {
	    return CommandError(interp, kCommand, "USAGE",
		    std::string("bad option \"") + opt
		    + "\": must be -nointercept or -errors given|residual");
	}
    }
    SpectrumData data;
    if (GetSpectrum(interp, objv[1], data) != TCL_OK) {
	return CommandError(interp, kCommand, "USAGE");
    }
    req.x = data.x.data();
    req.y = data.y.data();
    req.sigma = data.sigma.empty() ? nullptr : data.sigma.data();
    req.count = data.x.size();
    PolyFitResult res;
    std::string error = PolyFit(req, res);
    if (!error.empty()) {
	return CommandError(interp, kCommand, "INVALID", error);
    }
    Tcl_SetObjResult(interp, ResultDict(res));
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PolyFitObjProc --
 *
 *	PolyFit spectrum degree ?-nointercept? ?-errors given|residual?
 *	Fits sum b_k x^k (k = 0..degree; b_0 held at 0 without intercept)
 *	weighted by 1/sigma (weights 1 without a sigma vector).
 *
 * Results:
 *	A dict: status (converged, illconditioned, singular), coefficients
 *	and errors (x^0 first), covariance (list of rows), chisq, ndf,
 *	residualsd (sqrt(chisq/ndf), empty when ndf is 0), condition and
 *	message (the status in words). A chi-square, coefficient or error
 *	that is not finite is never converged.
 *	With -errors residual the errors and covariance are scaled by
 *	chisq/ndf. An error carries {POLYFIT USAGE|INVALID|MEMORY|INTERNAL}.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
PolyFitObjProc(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return GuardedCommand(interp, kCommand, "PolyFit: not enough memory",
	    "PolyFit: internal error",
	    [&] { return PolyFitCommand(interp, objc, objv); });
}
