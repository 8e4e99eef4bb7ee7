/*
 * PeakFit.cpp --
 *
 *	The PeakFit command: Tcl glue over the multiplet fit of the peak
 *	core (core/peaks/PeakFit.h), and the peaks model drawn with a layout
 *	given at the call.
 *
 *	PeakFit fit SPECTRUM ?option value ...?
 *	PeakFit evaluate COEFFICIENTS X Y -background D -shape S -width W
 *		?-component K?
 */

#include <tcl.h>
#include <bltVector.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PeakFit.h"
#include "SpectrumArgs.h"
#include "TclGlue.h"
#include "VectorLookup.h"
#include "commands.h"

namespace {

// Backs one Tcl command with two subcommands. The fit path turns option and value pairs into a
// MultipletRequest, points it at the spectrum's arrays, runs FitMultiplet and hands the result
// back as a dict. The evaluate path takes a flat coefficient list, such as that dict's
// coefficients, and writes the model's values into a BLT vector; it must be given the same
// background, shape and width as the fit, since the list itself does not say how it is laid out.
// The parsing helpers leave their message in the interpreter and return TCL_ERROR, which callers
// pass straight up.
const char kUsage[] = "wrong # args: should be \"PeakFit fit spectrum "
	"?option value ...?\" or \"PeakFit evaluate coefficients x y "
	"-background D -shape gaussian|hypermet -width free|shared "
	"?-component K?\"";

/* A list of decimal numbers; an empty list is none. */
int
GetNumbers(Tcl_Interp *interp, Tcl_Obj *obj, const char *what,
	std::vector<double> &out)
{
    int count;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, obj, &count, &items) != TCL_OK) {
	return TCL_ERROR;
    }
    // Clearing here lets a caller reuse one vector for several lists, as -bgregions does, and
    // makes a repeated option replace its earlier numbers. A bad element leaves the ones before it
    // in out, so out counts only after TCL_OK.
    out.clear();
    for (int i = 0; i < count; i++) {
	double v;
	if (GetDecimal(interp, items[i], what, v) != TCL_OK) {
	    return TCL_ERROR;
	}
	out.push_back(v);
    }
    return TCL_OK;
}

/* Which of two words; else an error naming the option. */
int
GetChoice(Tcl_Interp *interp, Tcl_Obj *obj, const char *option,
	const char *first, const char *second, bool &isSecond)
{
    const char *word = Tcl_GetString(obj);
    if (std::strcmp(word, first) == 0 || std::strcmp(word, second) == 0) {
	// Written only on an exact match; on an error the caller's flag keeps its value. With the
	// words free and shared, shared gives true and free gives false.
	isSecond = std::strcmp(word, second) == 0;
	return TCL_OK;
    }
    SetCopiedResult(interp, std::string("bad ") + option + " \"" + word
	    + "\": must be " + first + " or " + second);
    return TCL_ERROR;
}

int
GetDegree(Tcl_Interp *interp, Tcl_Obj *obj, int &degree)
{
    // One message covers both a word that is no integer and an integer out of range. The test uses
    // the constants but the message spells the range out, so the two must change together. An out
    // of range value is already in degree when the error returns.
    if (GetDecimalInt(interp, obj, "-background", degree) != TCL_OK
	    || degree < kMinBackground || degree > kMaxBackground) {
	SetCopiedResult(interp, std::string("bad -background \"")
		+ Tcl_GetString(obj) + "\": must be -1 to 6");
	return TCL_ERROR;
    }
    return TCL_OK;
}

/* The -progress script of a fit, evaluated at global level. */
struct ProgressScript {
    Tcl_Interp *interp;
    Tcl_Obj *script;		/* a command prefix; the fraction appended */
};

// Adapts the Tcl script to the core's callback, with data pointing at FitCmd's ProgressScript. An
// error or a break in the script returns false; any other code, return and continue included,
// returns true.
bool
CallProgress(void *data, double fraction)
{
    ProgressScript *p = static_cast<ProgressScript *>(data);
    // The fraction goes onto a copy because the script object is shared with the caller's
    // arguments, and Tcl panics when a shared list is appended to. The reference taken next keeps
    // the copy alive through the evaluation.
    Tcl_Obj *cmd = Tcl_DuplicateObj(p->script);
    Tcl_IncrRefCount(cmd);
    // Appending as a list element makes the fraction one word of its own: the prefix {show .bar}
    // with 0.5 runs as show .bar 0.5.
    Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewDoubleObj(fraction));
    int code = Tcl_EvalObjEx(p->interp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    return code != TCL_ERROR && code != TCL_BREAK;
}

Tcl_Obj *
Number(double v)
{
    return Tcl_NewDoubleObj(v);
}

// Cuts a flat matrix stored row by row into a list of n lists. With n = 2, the values 1 2 3 4
// become {1 2} {3 4}.
Tcl_Obj *
Rows(const std::vector<double> &m, size_t n)
{
    Tcl_Obj *rows = Tcl_NewListObj(0, nullptr);
    // The size test keeps &m[i * n] inside the array: a matrix with fewer than n * n values, an
    // empty one included, gives an empty list.
    for (size_t i = 0; i < n && m.size() >= n * n; i++) {
	Tcl_ListObjAppendElement(nullptr, rows, DoubleList(&m[i * n], n));
    }
    return rows;
}


Tcl_Obj *
PeakDict(const PeakQuantities &q, bool hypermet)
{
    Tcl_Obj *d = Tcl_NewDictObj();
    // Tcl dicts keep insertion order, so the order of this table is the order a script sees.
    struct {
	const char *key;
	double value;
    } fields[] = {
	{"position", q.position}, {"dposition", q.dposition},
	{"area", q.area}, {"darea", q.darea}, {"fwhm", q.fwhm},
	{"dfwhm", q.dfwhm}, {"sigma", q.sigma}, {"dsigma", q.dsigma},
	{"height", q.height}, {"dheight", q.dheight},
	{"counts", q.counts}, {"dcounts", q.dcounts},
    };
    for (const auto &f : fields) {
	Put(d, f.key, Number(f.value));
    }
    Put(d, "widthheld", Tcl_NewBooleanObj(q.widthHeld));
    // The tail and step keys exist only for the hypermet shape, so a script has to know the shape,
    // or test for the key, before it reads them.
    if (hypermet) {
	Put(d, "tail", Number(q.tail));
	Put(d, "dtail", Number(q.dtail));
	Put(d, "step", Number(q.step));
	Put(d, "dstep", Number(q.dstep));
	Put(d, "tailheld", Tcl_NewBooleanObj(q.tailHeld));
	Put(d, "stepheld", Tcl_NewBooleanObj(q.stepHeld));
    }
    return d;
}

// Fitted peaks and neighbours go through the same PeakDict, so their entries have the same keys
// and differ only in the list that holds them.
Tcl_Obj *
ResultDict(const MultipletResult &r, bool hypermet)
{
    Tcl_Obj *d = Tcl_NewDictObj();
    Put(d, "status", Tcl_NewStringObj(r.status.c_str(), -1));
    Put(d, "message", Tcl_NewStringObj(r.message.c_str(), -1));
    Put(d, "steps", Tcl_NewLongObj(r.steps));
    Put(d, "chisq", Number(r.chisq));
    Put(d, "ndf", Tcl_NewLongObj(r.ndf));
    Put(d, "chisqndf", Number(r.chisqndf));
    Put(d, "pvalue", Number(r.pvalue));
    Put(d, "quality", Tcl_NewStringObj(r.quality.c_str(), -1));
    Put(d, "warning", Tcl_NewStringObj(r.warning.c_str(), -1));
    Put(d, "weights", Tcl_NewStringObj(r.weights.c_str(), -1));
    Put(d, "errorscale", Number(r.errorScale));
    Put(d, "fwhm", Number(r.fwhm));
    Put(d, "fwhmsource", Tcl_NewStringObj(WidthSourceName(r.widthSource), -1));
    Tcl_Obj *held = Tcl_NewListObj(0, nullptr);
    for (const std::string &h : r.held) {
	Tcl_ListObjAppendElement(nullptr, held, Tcl_NewStringObj(h.c_str(), -1));
    }
    Put(d, "held", held);
    Tcl_Obj *bg = Tcl_NewDictObj();
    Put(bg, "coefficients", DoubleList(r.bgCoefficients.data(), r.bgCoefficients.size()));
    Put(bg, "errors", DoubleList(r.bgErrors.data(), r.bgErrors.size()));
    Put(d, "background", bg);
    Tcl_Obj *peaks = Tcl_NewListObj(0, nullptr);
    for (const PeakQuantities &q : r.peaks) {
	Tcl_ListObjAppendElement(nullptr, peaks, PeakDict(q, hypermet));
    }
    Put(d, "peaks", peaks);
    Tcl_Obj *neighbours = Tcl_NewListObj(0, nullptr);
    for (const PeakQuantities &q : r.neighbours) {
	Tcl_ListObjAppendElement(nullptr, neighbours, PeakDict(q, hypermet));
    }
    Put(d, "neighbours", neighbours);
    Put(d, "coefficients", DoubleList(r.coefficients.data(), r.coefficients.size()));
    Put(d, "errors", DoubleList(r.errors.data(), r.errors.size()));
    // The row length is taken from the coefficient count, so row and column i belong to
    // coefficient i: 5 coefficients need 25 values.
    Put(d, "covariance", Rows(r.covariance, r.coefficients.size()));
    return d;
}

/*
 * PeakFit fit SPECTRUM -region {lo hi} ?-peaks {mu ...}? ?-background D?
 *	?-bgregions {{lo hi} ...}? ?-shape gaussian|hypermet?
 *	?-width free|shared? ?-weights default|poisson|data? ?-fwhm F?
 *	?-fwhmcal {a b c}? ?-threshold T? ?-errors statistical|scaled?
 *	?-progress CMD?
 *
 * The options come checked from vorlen::fitpeaks; they are read again
 * here, in the core's terms.
 */
int
FitCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Three fixed words plus pairs make an odd count, as in PeakFit fit s -region {10 20} with 5.
    // Refusing even counts here is what guarantees that objv[i + 1] exists in the loop.
    if (objc < 3 || objc % 2 == 0) {
	SetStaticResult(interp, kUsage);
	return TCL_ERROR;
    }
    // The request starts with the core's defaults and an option overwrites only its own field. A
    // parse may leave a field half filled, but each such failure returns before the request is
    // used.
    MultipletRequest req;
    bool haveRegion = false;
    Tcl_Obj *progress = nullptr;
    for (int i = 3; i < objc; i += 2) {
	const char *name = Tcl_GetString(objv[i]);
	Tcl_Obj *value = objv[i + 1];
	// Fresh for each option, so nothing carries over from the pair before.
	std::vector<double> numbers;
	bool second = false;
	if (std::strcmp(name, "-region") == 0) {
	    if (GetNumbers(interp, value, "region", numbers) != TCL_OK) {
		return TCL_ERROR;
	    }
	    if (numbers.size() != 2) {
		SetStaticResult(interp, "the region must be {lo hi}");
		return TCL_ERROR;
	    }
	    // The ends are passed on in the order given, with no swap here.
	    req.lo = numbers[0];
	    req.hi = numbers[1];
	    haveRegion = true;
	} else if (std::strcmp(name, "-peaks") == 0) {
	    if (GetNumbers(interp, value, "a peak position", req.peaks) != TCL_OK) {
		return TCL_ERROR;
	    }
	} else if (std::strcmp(name, "-bgregions") == 0) {
	    int count;
	    Tcl_Obj **items;
	    if (Tcl_ListObjGetElements(interp, value, &count, &items) != TCL_OK) {
		return TCL_ERROR;
	    }
	    // Each pair is parsed into the same scratch vector and then appended to the request, so
	    // {{1 5} {20 25}} adds two regions.
	    for (int k = 0; k < count; k++) {
		if (GetNumbers(interp, items[k], "background region", numbers) != TCL_OK) {
		    return TCL_ERROR;
		}
		if (numbers.size() != 2) {
		    SetStaticResult(interp, "a background region must be {lo hi}");
		    return TCL_ERROR;
		}
		req.bgRegions.push_back({numbers[0], numbers[1]});
	    }
	} else if (std::strcmp(name, "-background") == 0) {
	    if (GetDegree(interp, value, req.layout.background) != TCL_OK) {
		return TCL_ERROR;
	    }
	} else if (std::strcmp(name, "-shape") == 0) {
	    if (GetChoice(interp, value, "-shape", "gaussian", "hypermet", second) != TCL_OK) {
		return TCL_ERROR;
	    }
	    req.layout.shape = second ? PEAK_HYPERMET : PEAK_GAUSSIAN;
	} else if (std::strcmp(name, "-width") == 0) {
	    if (GetChoice(interp, value, "-width", "free", "shared", second) != TCL_OK) {
		return TCL_ERROR;
	    }
	    req.layout.sharedWidth = second;
	} else if (std::strcmp(name, "-weights") == 0) {
	    const char *w = Tcl_GetString(value);
	    if (std::strcmp(w, "poisson") == 0) {
		req.weights = WEIGHTS_POISSON;
	    } else if (std::strcmp(w, "data") == 0) {
		// An empty value counts as default, so a caller can pass the option through without having
		// chosen a weighting.
		req.weights = WEIGHTS_DATA;
	    } else if (std::strcmp(w, "default") == 0 || *w == '\0') {
		req.weights = WEIGHTS_DEFAULT;
	    } else {
		SetCopiedResult(interp, std::string("bad -weights \"") + w
			+ "\": must be poisson or data");
		return TCL_ERROR;
	    }
	} else if (std::strcmp(name, "-fwhm") == 0) {
	    // An empty value skips the parse and leaves the width the request already has.
	    if (Tcl_GetCharLength(value) > 0
		    && GetDecimal(interp, value, "-fwhm", req.fwhm) != TCL_OK) {
		return TCL_ERROR;
	    }
	} else if (std::strcmp(name, "-fwhmcal") == 0) {
	    if (GetNumbers(interp, value, "-fwhmcal", req.fwhmCalibration) != TCL_OK) {
		return TCL_ERROR;
	    }
	} else if (std::strcmp(name, "-threshold") == 0) {
	    if (GetDecimal(interp, value, "-threshold", req.threshold) != TCL_OK) {
		return TCL_ERROR;
	    }
	} else if (std::strcmp(name, "-errors") == 0) {
	    if (GetChoice(interp, value, "-errors", "statistical", "scaled", second) != TCL_OK) {
		return TCL_ERROR;
	    }
	    req.scaleErrors = second;
	} else if (std::strcmp(name, "-progress") == 0) {
	    // An empty script means no callback at all, rather than an empty command run at every
	    // step.
	    progress = Tcl_GetCharLength(value) > 0 ? value : nullptr;
	} else {
	    SetCopiedResult(interp, std::string("bad option \"") + name + "\"");
	    return TCL_ERROR;
	}
    }
    if (!haveRegion) {
	SetStaticResult(interp, "PeakFit fit needs -region {lo hi}");
	return TCL_ERROR;
    }
    // The comparisons are negated so that a NaN, which fails every comparison, is refused;
    // isfinite then stops infinity. A width of 0 passes, a threshold of 0 does not.
    if (!(req.fwhm >= 0.0) || !std::isfinite(req.fwhm)
	    || !(req.threshold > 0.0) || !std::isfinite(req.threshold)) {
	SetStaticResult(interp, "the FWHM and the threshold must be positive numbers");
	return TCL_ERROR;
    }
    // An empty list is accepted and means no calibration; otherwise exactly three coefficients are
    // needed.
    if (!req.fwhmCalibration.empty() && req.fwhmCalibration.size() != 3) {
	SetStaticResult(interp, "a width calibration is three coefficients {a b c} of FWHM^2 = a + b x + c x^2");
	return TCL_ERROR;
    }
    // The request will hold bare pointers into data, so data has to stay in place and unchanged
    // until FitMultiplet returns.
    SpectrumData data;
    if (GetSpectrum(interp, objv[2], data) != TCL_OK) {
	return TCL_ERROR;
    }
    for (size_t i = 1; i < data.x.size(); i++) {
	// Strict ascent: 1 2 2 is refused at the third value. The negated test also catches a NaN next
	// to another value.
	if (!(data.x[i] > data.x[i - 1])) {
	    SetStaticResult(interp, "the x of a spectrum must ascend");
	    return TCL_ERROR;
	}
    }
    req.x = data.x.data();
    req.y = data.y.data();
    // An empty vector's data() need not be null, so the absence of errors is passed as an explicit
    // null.
    req.sigma = data.sigma.empty() ? nullptr : data.sigma.data();
    req.count = data.x.size();
    /* the script is an argument of this call: it lives as long as it */
    ProgressScript script = {interp, progress};
    if (progress != nullptr) {
	req.progress = CallProgress;
	req.progressData = &script;
    }
    MultipletResult result;
    // There are two ways to fail: a non-empty string is a refusal, whose kind is in
    // result.refusal, while a cancel comes with an empty string and a flag in the result. Both are
    // tested before the result is turned into a dict.
    std::string refusal = FitMultiplet(req, result);
    if (!refusal.empty()) {
	SetCopiedResult(interp, refusal);
	Tcl_SetErrorCode(interp, "VORLEN", "FITPEAKS", result.refusal.c_str(), nullptr);
	return TCL_ERROR;
    }
    if (result.cancelled) {
	// This message replaces whatever the progress script left in the interpreter.
	SetStaticResult(interp, "the fit was cancelled");
	Tcl_SetErrorCode(interp, "VORLEN", "CANCELLED", nullptr);
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, ResultDict(result, req.layout.shape == PEAK_HYPERMET));
    return TCL_OK;
}

/*
 * PeakFit evaluate COEFFICIENTS X Y -background D -shape S -width W
 *	?-component K?
 *
 * The peaks model of that layout with the coefficients (a list) at
 * every element of the vector X, into the vector Y, resized to X's
 * length; component 0 the background, K peak K. Computed into scratch
 * first; Y and X are found again after the resize, which can run
 * scripts.
 */
int
EvaluateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Five fixed words plus pairs, so the count is odd here too and each option has its value.
    if (objc < 5 || objc % 2 == 0) {
	SetStaticResult(interp, kUsage);
	return TCL_ERROR;
    }
    std::vector<double> coefficients;
    if (GetNumbers(interp, objv[2], "a coefficient", coefficients) != TCL_OK) {
	return TCL_ERROR;
    }
    PeakLayout layout;
    // Negative means the whole model. A negative -component from the caller has the same effect.
    int component = -1;
    for (int i = 5; i < objc; i += 2) {
	const char *name = Tcl_GetString(objv[i]);
	bool second = false;
	if (std::strcmp(name, "-background") == 0) {
	    if (GetDegree(interp, objv[i + 1], layout.background) != TCL_OK) {
		return TCL_ERROR;
	    }
	} else if (std::strcmp(name, "-shape") == 0) {
	    if (GetChoice(interp, objv[i + 1], "-shape", "gaussian", "hypermet", second) != TCL_OK) {
		return TCL_ERROR;
	    }
	    layout.shape = second ? PEAK_HYPERMET : PEAK_GAUSSIAN;
	} else if (std::strcmp(name, "-width") == 0) {
	    if (GetChoice(interp, objv[i + 1], "-width", "free", "shared", second) != TCL_OK) {
		return TCL_ERROR;
	    }
	    layout.sharedWidth = second;
	} else if (std::strcmp(name, "-component") == 0) {
	    if (GetDecimalInt(interp, objv[i + 1], "-component", component) != TCL_OK) {
		return TCL_ERROR;
	    }
	} else {
	    SetCopiedResult(interp, std::string("bad option \"") + name
		    + "\": must be -background, -shape, -width or -component");
	    return TCL_ERROR;
	}
    }
    // This waits until all options are read, because the layout decides which list lengths are
    // valid. PeakCount is asked only once the length is known to fit.
    int na = (int) coefficients.size();
    std::string problem = PeakCountProblem(layout, na);
    if (!problem.empty()) {
	SetCopiedResult(interp, problem + ", the list has " + std::to_string(na));
	return TCL_ERROR;
    }
    int peaks = PeakCount(layout, na);
    // The peak count is itself a valid component, since 0 is the background: with 2 peaks, 0, 1
    // and 2 pass and 3 is refused.
    if (component > peaks) {
	SetCopiedResult(interp, "no component " + std::to_string(component)
		+ ": there are 0 (the background) to " + std::to_string(peaks));
	return TCL_ERROR;
    }
    // The names are copied because the second lookup comes after scripts may have run, when the
    // string of an argument object might no longer be there.
    std::string xName(Tcl_GetString(objv[3])), yName(Tcl_GetString(objv[4]));
    Blt_Vector *xPtr = LookupVector(interp, xName.c_str());
    // Y is looked up only when X was found, so one null test covers both.
    Blt_Vector *yPtr = xPtr != nullptr ? LookupVector(interp, yName.c_str()) : nullptr;
    if (yPtr == nullptr) {
	return TCL_ERROR;
    }
    // X is copied before anything is written, so the values stay right even when X and Y name the
    // same vector or the resize moves its storage.
    int n = xPtr->numValues;
    std::vector<double> x(xPtr->valueArr, xPtr->valueArr + n), values((size_t) n);
    if (component < 0) {
	EvaluatePeaks(layout, coefficients.data(), na, x.data(), (size_t) n,
		values.data(), nullptr);
    } else {
	for (int i = 0; i < n; i++) {
	    values[i] = PeakComponent(layout, coefficients.data(), na, x[i], component);
	}
    }
    // A vector already of the right length is not resized.
    if (yPtr->numValues != n && Blt_ResizeVector(yPtr, n) != TCL_OK) {
	return TCL_ERROR;
    }
    yPtr = LookupVector(interp, yName.c_str());
    // The length is tested again as well as the pointer: if a script had shortened the vector, the
    // copy below would run past its end.
    if (yPtr == nullptr || yPtr->numValues != n) {
	SetCopiedResult(interp, "the vector " + yName + " changed while it was resized");
	return TCL_ERROR;
    }
    // With no elements the array pointer may be null, which memcpy does not allow even for zero
    // bytes.
    if (n > 0) {
	std::memcpy(yPtr->valueArr, values.data(), (size_t) n * sizeof(double));
    }
    // Drops any result that scripts left behind, so success returns an empty string.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Subcommands must be spelled in full. Only the presence of one is checked here; each handler
// checks its own word count before it touches further arguments.
int
PeakFitCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
	SetStaticResult(interp, kUsage);
	return TCL_ERROR;
    }
    const char *sub = Tcl_GetString(objv[1]);
    if (std::strcmp(sub, "fit") == 0) {
	return FitCmd(interp, objc, objv);
    }
    if (std::strcmp(sub, "evaluate") == 0) {
	return EvaluateCmd(interp, objc, objv);
    }
    SetCopiedResult(interp, std::string("bad subcommand \"") + sub
	    + "\": must be fit or evaluate");
    return TCL_ERROR;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * PeakFitObjProc --
 *
 *	PeakFit fit SPECTRUM ?options?: the multiplet fit; PeakFit evaluate:
 *	the peaks model of a layout into a vector.
 *
 * Results:
 *	The fit's dict; a refusal as an error with -errorcode {VORLEN
 *	FITPEAKS KIND}; a cancelled fit as {VORLEN CANCELLED}.
 *
 * Side effects:
 *	evaluate resizes and writes its y vector; fit runs the -progress
 *	script after every step.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
PeakFitObjProc(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The vectors and strings used below can throw, and a C++ exception must not pass into Tcl's C
    // code, so the whole command runs inside the guard.
    return GuardedCommand(interp, "PEAKFIT", "PeakFit: not enough memory",
	    "PeakFit: internal error", [&] {
		// Usage errors below set only a message, so PEAKFIT USAGE is supplied as their code;
		// FitCmd sets its own VORLEN codes for a refusal and a cancel.
		return FallbackErrorCode(interp, PeakFitCommand(interp, objc, objv),
			"PEAKFIT", "USAGE");
	    });
}
