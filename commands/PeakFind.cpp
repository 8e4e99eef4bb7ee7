/*
 * PeakFind.cpp --
 *
 *	The PeakFind command: peak search over a spectrum in its own x, over
 *	the peak core (core/peaks/PeakSearch.h).
 */

#include <tcl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "SpectrumArgs.h"
#include "TclGlue.h"
#include "commands.h"
#include "PeakSearch.h"

namespace {

const char kUsage[] =
	"wrong # args: should be \"PeakFind spectrum ?-region {lo hi}? ?-fwhm F? ?-fwhmcal {a b c}? ?-threshold T?\"";

/* Every error carries {PEAKFIND KIND}; see the README. */
const char kCommand[] = "PEAKFIND";
const CommandErrors Fail = {kCommand};

struct Options {
    bool region = false;
    double lo = 0.0, hi = 0.0;	/* in x */
    double fwhm = 0.0;		/* in x; 0 to estimate */
    std::vector<double> fwhmCal;	/* {a b c} of FWHM^2 in x, or empty */
    double threshold = 5.0;
};

int
ParseOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Options &opt)
{
    for (int i = 2; i < objc; i += 2) {
	const char *name = Tcl_GetString(objv[i]);
	if (i + 1 >= objc) {
	    return Fail(interp, "USAGE",
		    std::string("option \"") + name + "\" needs a value");
	}
	if (std::strcmp(name, "-region") == 0) {
	    int count;
	    Tcl_Obj **ends;
	    if (Tcl_ListObjGetElements(interp, objv[i + 1], &count, &ends) != TCL_OK) {
		return Fail(interp, "USAGE");
	    }
	    if (count != 2) {
		SetStaticResult(interp, "the region must be {lo hi}");
		return Fail(interp, "USAGE");
	    }
	    if (GetDecimal(interp, ends[0], "region", opt.lo) != TCL_OK
		    || GetDecimal(interp, ends[1], "region", opt.hi) != TCL_OK) {
		return Fail(interp, "USAGE");
	    }
	    if (opt.lo > opt.hi) {
		std::swap(opt.lo, opt.hi);
	    }
	    opt.region = true;
	} else if (std::strcmp(name, "-fwhm") == 0) {
	    if (GetDecimal(interp, objv[i + 1], "-fwhm", opt.fwhm) != TCL_OK) {
		return Fail(interp, "USAGE");
	    }
	    if (!(opt.fwhm > 0.0)) {
		SetStaticResult(interp, "the FWHM must be a positive number");
		return Fail(interp, "INVALID");
	    }
	} else if (std::strcmp(name, "-fwhmcal") == 0) {
	    int count;
	    Tcl_Obj **items;
	    if (Tcl_ListObjGetElements(interp, objv[i + 1], &count, &items) != TCL_OK) {
		return Fail(interp, "USAGE");
	    }
	    opt.fwhmCal.clear();
	    for (int k = 0; k < count; k++) {
		double v;
		if (GetDecimal(interp, items[k], "-fwhmcal", v) != TCL_OK) {
		    return Fail(interp, "USAGE");
		}
		opt.fwhmCal.push_back(v);
	    }
	    if (count != 3) {
		SetStaticResult(interp, "a width calibration is three coefficients {a b c} of FWHM^2 = a + b x + c x^2");
		return Fail(interp, "USAGE");
	    }
	} else if (std::strcmp(name, "-threshold") == 0) {
	    if (GetDecimal(interp, objv[i + 1], "-threshold", opt.threshold) != TCL_OK) {
		return Fail(interp, "USAGE");
	    }
	} else {
	    return Fail(interp, "USAGE", std::string("bad option \"") + name
		    + "\": must be -region, -fwhm, -fwhmcal or -threshold");
	}
    }
    return TCL_OK;
}

/* x at a fractional channel, by linear interpolation. */
double
XAt(const std::vector<double> &x, double channel)
{
    size_t i = static_cast<size_t>(std::floor(channel));
    // The last channel has no right neighbour to interpolate towards. With x = {10, 12, 16},
    // channel 1.25 gives 12 + 0.25 * 4 = 13, and channel 2 gives 16. x must not be empty.
    if (i + 1 >= x.size()) {
	return x.back();
    }
    return x[i] + (channel - i) * (x[i + 1] - x[i]);
}

int
PeakFindCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
	SetStaticResult(interp, kUsage);
	return Fail(interp, "USAGE");
    }
    Options opt;
    if (ParseOptions(interp, objc, objv, opt) != TCL_OK) {
	return TCL_ERROR;
    }
    SpectrumData data;
    if (GetSpectrum(interp, objv[1], data) != TCL_OK) {
	return Fail(interp, "USAGE");
    }
    const std::vector<double> &x = data.x;
    for (size_t i = 1; i < x.size(); i++) {
	if (!(x[i] > x[i - 1])) {
	    SetStaticResult(interp, "the x of a spectrum must ascend");
	    return Fail(interp, "INVALID");
	}
    }
    PeakSearchRequest req;
    req.y = data.y.data();
    req.sigma = data.sigma.empty() ? nullptr : data.sigma.data();
    req.count = x.size();
    req.hi = x.empty() ? 0 : x.size() - 1;
    if (opt.region && !x.empty()) {
	req.lo = std::lower_bound(x.begin(), x.end(), opt.lo) - x.begin();
	size_t end = std::upper_bound(x.begin(), x.end(), opt.hi) - x.begin();
	if (end == 0 || req.lo >= end) {
	    SetStaticResult(interp, "the region holds no channel of the spectrum");
	    return Fail(interp, "INVALID");
	}
	req.hi = end - 1;
    }
    double spacing = x.size() > 1 ? (x.back() - x.front()) / (x.size() - 1) : 1.0;
    req.fwhm = opt.fwhm / spacing;
    if (!opt.fwhmCal.empty() && opt.fwhm == 0.0 && !x.empty()) {
	req.fwhmCalibration = WidthCalibrationInChannels(opt.fwhmCal, x.front(),
		spacing);
    }
    req.threshold = opt.threshold;
    PeakSearchResult res;
    std::string error = FindPeaks(req, res);
    if (!error.empty()) {
	return Fail(interp, "INVALID", error);
    }
    std::vector<double> positions;
    for (double channel : res.positions) {
	positions.push_back(XAt(x, channel));
    }
    Tcl_Obj *dict = Tcl_NewDictObj();
    Put(dict, "positions", DoubleList(positions.data(), positions.size()));
    Put(dict, "significance", DoubleList(res.significance.data(), res.significance.size()));
    Put(dict, "fwhm", Tcl_NewDoubleObj(res.fwhm * spacing));
    Put(dict, "areas", DoubleList(res.areas.data(), res.areas.size()));
    Put(dict, "fwhmsource", Tcl_NewStringObj(WidthSourceName(res.widthSource), -1));
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PeakFindObjProc --
 *
 *	PeakFind spectrum ?-region {lo hi}? ?-fwhm F? ?-fwhmcal {a b c}?
 *	?-threshold T?
 *	Region, FWHM and the width calibration FWHM^2 = a + b x + c x^2 in
 *	the spectrum's x (ascending); T in standard deviations of a line's
 *	net area, 5 by default. The region search is the whole search cut
 *	to the region.
 *
 * Results:
 *	A dict: positions (ascending, in x), significance and net area of
 *	each, the fwhm used (measured when neither is given; at the middle
 *	for a calibration) and fwhmsource (given, calibration, measured or
 *	default). An error carries {PEAKFIND USAGE|INVALID|MEMORY|INTERNAL}.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
PeakFindObjProc(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return GuardedCommand(interp, kCommand, "PeakFind: not enough memory",
	    "PeakFind: internal error",
	    [&] { return PeakFindCommand(interp, objc, objv); });
}
