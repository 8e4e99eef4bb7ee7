/*
 * SpectrumMath.cpp --
 *
 *	The SpectrumMath command: work on whole 1D spectra, over the
 *	Tcl-free core in core/spectrum. This file parses the words, copies
 *	the spectra and sets the results.
 */

#include <tcl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SpectrumArgs.h"
#include "SpectrumMathCore.h"
#include "TclGlue.h"
#include "commands.h"

namespace {

const char kUsage[] =
	"wrong # args: should be \"SpectrumMath integrate spectrum {low high} ?{{low high} ...}?\"";

/* The view of a copied spectrum. */
SpectrumView
View(const SpectrumData &data)
{
    SpectrumView view;
    view.x = data.x.data();
    view.y = data.y.data();
    view.sigma = data.sigma.empty() ? nullptr : data.sigma.data();
    view.count = data.x.size();
    return view;
}

/* {low high}: two decimal numbers. */
int
GetRange(Tcl_Interp *interp, Tcl_Obj *obj, const char *what, XRange &range)
{
    int count;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(interp, obj, &count, &words) != TCL_OK) {
	return TCL_ERROR;
    }
    if (count != 2) {
	SetCopiedResult(interp, std::string("a ") + what + " is {low high}, not \""
		+ Tcl_GetString(obj) + "\"");
	return TCL_ERROR;
    }
    if (GetDecimal(interp, words[0], what, range.low) != TCL_OK
	    || GetDecimal(interp, words[1], what, range.high) != TCL_OK) {
	return TCL_ERROR;
    }
    return TCL_OK;
}

/* A number, or the empty string where there is none. */
Tcl_Obj *
Maybe(bool have, double value)
{
    return have ? Tcl_NewDoubleObj(value) : Tcl_NewObj();
}

/*
 * SpectrumMath integrate spectrum {low high} ?{{low high} ...}?
 *
 * The region's gross and net contents over a straight background through
 * the background regions' means, with errors, centroid and FWHM from the
 * moments (IntegrateRegion). The result is a dict.
 */
int
Integrate(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4 && objc != 5) {
	SetStaticResult(interp, kUsage);
	return TCL_ERROR;
    }
    IntegralRequest req;
    if (GetRange(interp, objv[3], "region", req.region) != TCL_OK) {
	return TCL_ERROR;
    }
    if (objc == 5) {
	int count;
	Tcl_Obj **words;
	if (Tcl_ListObjGetElements(interp, objv[4], &count, &words) != TCL_OK) {
	    return TCL_ERROR;
	}
	req.backgrounds.resize((size_t) count);
	for (int k = 0; k < count; k++) {
	    if (GetRange(interp, words[k], "background region",
		    req.backgrounds[(size_t) k]) != TCL_OK) {
		return TCL_ERROR;
	    }
	}
    }
    SpectrumData data;
    if (GetSpectrum(interp, objv[2], data) != TCL_OK) {
	return TCL_ERROR;
    }
    req.spectrum = View(data);
    IntegralResult res;
    std::string message = IntegrateRegion(req, res);
    if (!message.empty()) {
	SetCopiedResult(interp, message);
	return TCL_ERROR;
    }
    Tcl_Obj *dict = Tcl_NewDictObj();
    Put(dict, "channels", Tcl_NewWideIntObj((Tcl_WideInt) res.channels));
    double ends[2] = {res.first, res.last};
    Put(dict, "region", DoubleList(ends, 2));
    Put(dict, "gross", Tcl_NewDoubleObj(res.gross));
    Put(dict, "dgross", Tcl_NewDoubleObj(res.dgross));
    Put(dict, "background", Tcl_NewDoubleObj(res.background));
    Put(dict, "dbackground", Tcl_NewDoubleObj(res.dbackground));
    Put(dict, "net", Tcl_NewDoubleObj(res.net));
    Put(dict, "dnet", Tcl_NewDoubleObj(res.dnet));
    Put(dict, "centroid", Maybe(res.haveCentroid, res.centroid));
    Put(dict, "dcentroid", Maybe(res.haveCentroid, res.dcentroid));
    Put(dict, "fwhm", Maybe(res.haveFwhm, res.fwhm));
    double line[2] = {res.bgOffset, res.bgSlope};
    Put(dict, "bgline", DoubleList(line, 2));
    Put(dict, "bgchisq", Tcl_NewDoubleObj(res.bgChisq));
    Put(dict, "bgndf", Tcl_NewIntObj(res.bgNdf));
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

struct Subcommand {
    const char *name;
    int (*handler)(Tcl_Interp *, int, Tcl_Obj *const[]);
};

const Subcommand kSubcommands[] = {
    {"integrate", Integrate},
};

int
SpectrumMathCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc >= 2) {
	const char *name = Tcl_GetString(objv[1]);
	for (const Subcommand &sub : kSubcommands) {
	    if (std::strcmp(name, sub.name) == 0) {
		return sub.handler(interp, objc, objv);
	    }
	}
    }
    std::string names;
    for (const Subcommand &sub : kSubcommands) {
	names += names.empty() ? "" : ", ";
	names += sub.name;
    }
    SetCopiedResult(interp, std::string("wrong # args or unknown subcommand: should be \"SpectrumMath ")
	    + "subcommand ...\", subcommand one of " + names);
    return TCL_ERROR;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * SpectrumMathObjProc --
 *
 *	SpectrumMath subcommand ?arg ...?: see the handlers above.
 *
 * Results:
 *	A standard Tcl result.
 *
 * Side effects:
 *	None for integrate.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
SpectrumMathObjProc(ClientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return GuardedCommand(interp, "SpectrumMath: not enough memory",
	    "SpectrumMath: internal error",
	    [&] { return SpectrumMathCommand(interp, objc, objv); });
}
