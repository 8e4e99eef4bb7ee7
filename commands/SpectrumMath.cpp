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

#include "FitStatistics.h"
#include "SpectrumArgs.h"
#include "SpectrumMathCore.h"
#include "TclGlue.h"
#include "VectorCommit.h"
#include "VectorLookup.h"
#include "commands.h"

namespace {

/* Every error carries {SPECTRUMMATH KIND}; see the README. */
const char kCommand[] = "SPECTRUMMATH";

/* The words of the call refused, by this file or by Tcl or BLT. */
int
Usage(Tcl_Interp *interp)
{
    return CommandError(interp, kCommand, "USAGE");
}

/* The core's refusal of a request read. */
int
Invalid(Tcl_Interp *interp, const std::string &message)
{
    return CommandError(interp, kCommand, "INVALID", message);
}

/* The usage of each subcommand, for its own refusal. */
const char kIntegrateUsage[] =
	"wrong # args: should be \"SpectrumMath integrate spectrum {low high} ?{{low high} ...}?\"";
const char kAddUsage[] = "wrong # args: should be \"SpectrumMath add a b out\"";
const char kSubtractUsage[] = "wrong # args: should be \"SpectrumMath subtract a b ratio out\"";
const char kScaleUsage[] = "wrong # args: should be \"SpectrumMath scale a ratio out\"";
const char kRebinUsage[] = "wrong # args: should be \"SpectrumMath rebin a k out\"";
const char kGainMatchUsage[] =
	"wrong # args: should be \"SpectrumMath gainmatch a calfrom calto out\"";
const char kSumUsage[] =
	"wrong # args: should be \"SpectrumMath sum {a ...} {cal ...} calto out\"";
const char kPoissonUsage[] = "wrong # args: should be \"SpectrumMath poisson model seed out\"";
const char kSigmaUsage[] = "wrong # args: should be \"SpectrumMath sigma spectrum out\"";
const char kPValueUsage[] = "wrong # args: should be \"SpectrumMath pvalue chisq ndf\"";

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
	return Usage(interp);
    }
    if (count != 2) {
	SetCopiedResult(interp, std::string("a ") + what + " is {low high}, not \""
		+ Tcl_GetString(obj) + "\"");
	return Usage(interp);
    }
    if (GetDecimal(interp, words[0], what, range.low) != TCL_OK
	    || GetDecimal(interp, words[1], what, range.high) != TCL_OK) {
	return Usage(interp);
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
	SetStaticResult(interp, kIntegrateUsage);
	return Usage(interp);
    }
    IntegralRequest req;
    if (GetRange(interp, objv[3], "region", req.region) != TCL_OK) {
	return Usage(interp);
    }
    if (objc == 5) {
	int count;
	Tcl_Obj **words;
	if (Tcl_ListObjGetElements(interp, objv[4], &count, &words) != TCL_OK) {
	    return Usage(interp);
	}
	req.backgrounds.resize((size_t) count);
	for (int k = 0; k < count; k++) {
	    if (GetRange(interp, words[k], "background region",
		    req.backgrounds[(size_t) k]) != TCL_OK) {
		return Usage(interp);
	    }
	}
    }
    SpectrumData data;
    if (GetSpectrum(interp, objv[2], data) != TCL_OK) {
	return Usage(interp);
    }
    req.spectrum = View(data);
    IntegralResult res;
    std::string message = IntegrateRegion(req, res);
    if (!message.empty()) {
	return Invalid(interp, message);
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

/* The output vectors {x y ?sigma?}: existing and distinct. */
int
GetOutput(Tcl_Interp *interp, Tcl_Obj *obj, std::vector<std::string> &names)
{
    int count;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(interp, obj, &count, &words) != TCL_OK) {
	return Usage(interp);
    }
    if (count != 2 && count != 3) {
	SetCopiedResult(interp, std::string("the output is {x y ?sigma?}, not \"")
		+ Tcl_GetString(obj) + "\"");
	return Usage(interp);
    }
    std::vector<Blt_Vector *> vecs;
    for (int k = 0; k < count; k++) {
	names.push_back(Tcl_GetString(words[k]));
	Blt_Vector *vecPtr = LookupVector(interp, names.back().c_str());
	if (vecPtr == nullptr) {
	    return Usage(interp);
	}
	for (Blt_Vector *other : vecs) {
	    if (other == vecPtr) {
		SetCopiedResult(interp, "the output vectors must be distinct: "
			+ names.back());
		return Usage(interp);
	    }
	}
	vecs.push_back(vecPtr);
    }
    return TCL_OK;
}

/* The spectrum into the output vectors (sigma when there are three). */
int
Commit(Tcl_Interp *interp, const std::vector<std::string> &names,
	const SpectrumArrays &s)
{
    std::vector<VectorValues> values = {s.x, s.y};
    if (names.size() == 3) {
	values.push_back(s.sigma);
    }
    return CommitVectors(interp, kCommand, names, values);
}

/* A calibration: one decimal coefficient or more, c_0 first. */
int
GetCalibration(Tcl_Interp *interp, Tcl_Obj *obj, Calibration &cal)
{
    int count;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(interp, obj, &count, &words) != TCL_OK) {
	return Usage(interp);
    }
    if (count < 1 || count > 16) {
	SetCopiedResult(interp, std::string("a calibration is 1 to 16 coefficients, c0 first, not \"")
		+ Tcl_GetString(obj) + "\"");
	return Usage(interp);
    }
    cal.resize((size_t) count);
    for (int k = 0; k < count; k++) {
	if (GetDecimal(interp, words[k], "a calibration coefficient", cal[(size_t) k]) != TCL_OK) {
	    return Usage(interp);
	}
    }
    return TCL_OK;
}

/* A number that must be finite (GetDecimal takes no NaN or Inf, but
 * 1e999 overflows). */
int
GetFinite(Tcl_Interp *interp, Tcl_Obj *obj, const char *what, double &value)
{
    if (GetDecimal(interp, obj, what, value) != TCL_OK) {
	return Usage(interp);
    }
    if (!std::isfinite(value)) {
	SetCopiedResult(interp, std::string(what) + ": \"" + Tcl_GetString(obj)
		+ "\" is not a finite number");
	return Usage(interp);
    }
    return TCL_OK;
}

/* The core's answer: its refusal, or the spectrum committed. */
int
Finish(Tcl_Interp *interp, const std::string &message,
	const std::vector<std::string> &names, const SpectrumArrays &s)
{
    if (!message.empty()) {
	return Invalid(interp, message);
    }
    return Commit(interp, names, s);
}

/*
 * SpectrumMath add a b out
 * SpectrumMath subtract a b ratio out
 *
 * a + b, or a - ratio b, channel by channel, the variances added
 * (ratio^2 times b's); the x must agree.
 */
int
Combine(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    bool subtract = std::strcmp(Tcl_GetString(objv[1]), "subtract") == 0;
    if (objc != (subtract ? 6 : 5)) {
	SetStaticResult(interp, subtract ? kSubtractUsage : kAddUsage);
	return Usage(interp);
    }
    double r = 1.0;
    if (subtract && GetFinite(interp, objv[4], "ratio", r) != TCL_OK) {
	return Usage(interp);
    }
    SpectrumData a, b;
    std::vector<std::string> names;
    if (GetSpectrum(interp, objv[2], a) != TCL_OK || GetSpectrum(interp, objv[3], b) != TCL_OK
	    || GetOutput(interp, objv[objc - 1], names) != TCL_OK) {
	return Usage(interp);
    }
    SpectrumArrays out;
    return Finish(interp, CombineSpectra(View(a), View(b), subtract ? -r : 1.0, out),
	    names, out);
}

/*
 * SpectrumMath scale a ratio out
 */
int
Scale(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 5) {
	SetStaticResult(interp, kScaleUsage);
	return Usage(interp);
    }
    double r;
    SpectrumData a;
    std::vector<std::string> names;
    if (GetFinite(interp, objv[3], "ratio", r) != TCL_OK
	    || GetSpectrum(interp, objv[2], a) != TCL_OK
	    || GetOutput(interp, objv[4], names) != TCL_OK) {
	return Usage(interp);
    }
    SpectrumArrays out;
    return Finish(interp, ScaleSpectrum(View(a), r, out), names, out);
}

/*
 * SpectrumMath rebin a k out
 *
 * k channels into one at their mean x; a last group of fewer is one too.
 */
int
Rebin(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 5) {
	SetStaticResult(interp, kRebinUsage);
	return Usage(interp);
    }
    int k;
    SpectrumData a;
    std::vector<std::string> names;
    if (GetDecimalInt(interp, objv[3], "k", k) != TCL_OK) {
	return Usage(interp);
    }
    if (k < 1) {
	SetCopiedResult(interp, std::string("k: \"") + Tcl_GetString(objv[3])
		+ "\" must be a whole number of at least 1");
	return Usage(interp);
    }
    if (GetSpectrum(interp, objv[2], a) != TCL_OK || GetOutput(interp, objv[4], names) != TCL_OK) {
	return Usage(interp);
    }
    SpectrumArrays out;
    return Finish(interp, RebinSpectrum(View(a), (size_t) k, out), names, out);
}

/*
 * SpectrumMath gainmatch a calfrom calto out
 * SpectrumMath sum {a ...} {cal ...} calto out
 *
 * The spectra, each with its calibration, onto the channels of calto
 * (GainMatch), summed.
 */
int
Match(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    bool sum = std::strcmp(Tcl_GetString(objv[1]), "sum") == 0;
    if (objc != 6) {
	SetStaticResult(interp, sum ? kSumUsage : kGainMatchUsage);
	return Usage(interp);
    }
    std::vector<Tcl_Obj *> spectra, cals;
    if (sum) {
	int ns, nc;
	Tcl_Obj **ws, **wc;
	if (Tcl_ListObjGetElements(interp, objv[2], &ns, &ws) != TCL_OK
		|| Tcl_ListObjGetElements(interp, objv[3], &nc, &wc) != TCL_OK) {
	    return Usage(interp);
	}
	if (ns < 1 || ns != nc) {
	    SetCopiedResult(interp, "sum needs one calibration for each spectrum, and a spectrum: got "
		    + std::to_string(ns) + " spectra and " + std::to_string(nc) + " calibrations");
	    return Usage(interp);
	}
	spectra.assign(ws, ws + ns);
	cals.assign(wc, wc + nc);
    } else {
	spectra.push_back(objv[2]);
	cals.push_back(objv[3]);
    }
    std::vector<Calibration> from(cals.size());
    Calibration to;
    for (size_t k = 0; k < cals.size(); k++) {
	if (GetCalibration(interp, cals[k], from[k]) != TCL_OK) {
	    return Usage(interp);
	}
    }
    if (GetCalibration(interp, objv[4], to) != TCL_OK) {
	return Usage(interp);
    }
    std::vector<SpectrumData> data(spectra.size());
    std::vector<SpectrumView> views;
    for (size_t k = 0; k < spectra.size(); k++) {
	if (GetSpectrum(interp, spectra[k], data[k]) != TCL_OK) {
	    return Usage(interp);
	}
	views.push_back(View(data[k]));
    }
    std::vector<std::string> names;
    if (GetOutput(interp, objv[5], names) != TCL_OK) {
	return Usage(interp);
    }
    SpectrumArrays out;
    return Finish(interp, GainMatch(views, from, to, out), names, out);
}

/*
 * SpectrumMath poisson model seed out
 *
 * Poisson counts of means the model's contents; one seed, one replica.
 */
int
Poisson(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 5) {
	SetStaticResult(interp, kPoissonUsage);
	return Usage(interp);
    }
    const char *seedText = Tcl_GetString(objv[3]);
    Tcl_WideInt seed;
    if (!IsDecimal(seedText, true) || Tcl_GetWideIntFromObj(nullptr, objv[3], &seed) != TCL_OK
	    || seed < 0) {
	SetCopiedResult(interp, std::string("seed: \"") + seedText
		+ "\" is not a whole number of at least 0");
	return Usage(interp);
    }
    SpectrumData model;
    std::vector<std::string> names;
    if (GetSpectrum(interp, objv[2], model) != TCL_OK || GetOutput(interp, objv[4], names) != TCL_OK) {
	return Usage(interp);
    }
    SpectrumArrays out;
    return Finish(interp, PoissonReplica(View(model), (unsigned long long) seed, out), names, out);
}

/*
 * SpectrumMath sigma spectrum out
 *
 * The vector out gets the sigma of each channel as the fits take it: the
 * spectrum's own where positive, else sqrt(max(y, 1)) (FitSigma), so
 * that the views and the readers give counts one and the same error.
 */
int
Sigma(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
	SetStaticResult(interp, kSigmaUsage);
	return Usage(interp);
    }
    SpectrumData data;
    if (GetSpectrum(interp, objv[2], data) != TCL_OK) {
	return Usage(interp);
    }
    std::vector<std::string> names = {Tcl_GetString(objv[3])};
    if (LookupVector(interp, names[0].c_str()) == nullptr) {
	return Usage(interp);
    }
    std::vector<double> sigma = FitSigma(View(data));
    return CommitVectors(interp, kCommand, names, {VectorValues(sigma)});
}

/*
 * SpectrumMath pvalue chisq ndf
 *
 * The probability of a chi-square at least chisq with ndf degrees of
 * freedom, as every fit gives it (ChiSquarePValue); "" for an ndf below
 * 1, where nothing is tested.
 */
int
PValue(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
	SetStaticResult(interp, kPValueUsage);
	return Usage(interp);
    }
    double chisq;
    Tcl_WideInt ndf;
    if (Tcl_GetDoubleFromObj(nullptr, objv[2], &chisq) != TCL_OK || !std::isfinite(chisq)) {
	SetCopiedResult(interp, std::string("chisq: \"") + Tcl_GetString(objv[2])
		+ "\" is not a finite number");
	return Usage(interp);
    }
    if (Tcl_GetWideIntFromObj(nullptr, objv[3], &ndf) != TCL_OK) {
	SetCopiedResult(interp, std::string("ndf: \"") + Tcl_GetString(objv[3])
		+ "\" is not a whole number");
	return Usage(interp);
    }
    double p = ChiSquarePValue(chisq, ndf < 1 ? 0 : (long) ndf);
    Tcl_SetObjResult(interp, std::isnan(p) ? Tcl_NewObj() : Tcl_NewDoubleObj(p));
    return TCL_OK;
}

struct Subcommand {
    const char *name;
    int (*handler)(Tcl_Interp *, int, Tcl_Obj *const[]);
};

const Subcommand kSubcommands[] = {
    {"add", Combine},
    {"subtract", Combine},
    {"scale", Scale},
    {"rebin", Rebin},
    {"gainmatch", Match},
    {"sum", Match},
    {"integrate", Integrate},
    {"poisson", Poisson},
    {"sigma", Sigma},
    {"pvalue", PValue},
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
    return Usage(interp);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * SpectrumMathObjProc --
 *
 *	SpectrumMath add|subtract|scale|rebin|gainmatch|sum|integrate|poisson|
 *	sigma|pvalue ?arg ...?: see the handlers above.
 *
 * Results:
 *	A standard Tcl result. An error carries {SPECTRUMMATH
 *	USAGE|INVALID|VECTOR|CHANGED|MEMORY|INTERNAL}.
 *
 * Side effects:
 *	The arithmetic subcommands replace the contents of the output
 *	vectors, all of them or (on failure) none.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
SpectrumMathObjProc(ClientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return GuardedCommand(interp, kCommand, "SpectrumMath: not enough memory",
	    "SpectrumMath: internal error",
	    [&] { return SpectrumMathCommand(interp, objc, objv); });
}
