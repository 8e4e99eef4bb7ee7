/*
 * FitSession.cpp --
 *
 *	The fit protocol on plain arrays: copies taken at init, the step
 *	routine called the same way by start, step and finish, results and
 *	curves written into the caller's arrays.
 */

#include "FitSession.h"

#include <cmath>
#include <utility>

#include "arrays.h"

// Runs a least-squares fit on arrays the session owns. Data and coefficients are copied in from
// 0-based caller arrays to 1-based ones; FitStart then makes the first call of the step routine,
// FitStep repeats it, and FitFinish makes the concluding call and keeps the covariance. The
// damping value alamda, held in the session between calls, tells the step routine which phase it
// is in. Results must be read before FitRelease empties the arrays. EvaluateModel stands apart and
// computes a model from its arguments alone.
FitStatus
FitSetData(FitSession &fit, const double *x, const double *y,
	const double *sig, int npt)
{
    if (FitUnderWay(fit)) {
	return FIT_UNDER_WAY;
    }
    DoubleVector vx(1, npt), vy, vsig;
    /* Stop at the first failure: one report is enough. */
    if (vx) {
	vy = DoubleVector(1, npt);
    }
    if (vy) {
	vsig = DoubleVector(1, npt);
    }
    // Each allocation is tried only if the one before succeeded, so an empty vsig stands for a
    // failure of any of the three.
    if (!vsig) {
	return FIT_NO_MEMORY;
    }
    for (int i = 0; i < npt; i++) {
	vx[i + 1] = x[i];
	vy[i + 1] = y[i];
	vsig[i + 1] = sig[i];
    }
    // The session changes only from here on, so a failed allocation leaves the earlier data and
    // npt intact.
    fit.npt = npt;
    fit.x = std::move(vx);
    fit.y = std::move(vy);
    fit.sig = std::move(vsig);
    return FIT_OK;
}

FitStatus
FitSetCoefficients(FitSession &fit, const double *a, const double *hold,
	int ma)
{
    if (FitUnderWay(fit)) {
	return FIT_UNDER_WAY;
    }
    /* A matrix needs at least one row, even for no coefficient. */
    long order = ma > 0 ? ma : 1;
    IntVector ia(1, ma);
    DoubleVector va, dyda;
    DoubleMatrix covar, alpha;
    if (ia) {
	va = DoubleVector(1, ma);
    }
    if (va) {
	dyda = DoubleVector(1, ma);
    }
    if (dyda) {
	covar = DoubleMatrix(1, order, 1, order);
    }
    if (covar) {
	alpha = DoubleMatrix(1, order, 1, order);
    }
    if (!alpha) {
	return FIT_NO_MEMORY;
    }
    for (int i = 0; i < ma; i++) {
	// The sense flips: hold 0 gives ia 1 (free), while hold 1 or NaN gives ia 0, since NaN never
	// equals 0.
	ia[i + 1] = hold[i] == 0.0 ? 1 : 0;
	va[i + 1] = a[i];
	dyda[i + 1] = 0.0;
    }
    /* Zeroed, so that held coefficients' errors read 0 while iterating. */
    for (long i = 1; i <= order; i++) {
	for (long j = 1; j <= order; j++) {
	    covar[i][j] = 0.0;
	    alpha[i][j] = 0.0;
	}
    }
    fit.ma = ma;
    fit.ia = std::move(ia);
    fit.a = std::move(va);
    fit.dyda = std::move(dyda);
    fit.covar = std::move(covar);
    fit.alpha = std::move(alpha);
    return FIT_OK;
}

// An empty answer also covers the case of no model selected, so FitStart tests for a null model
// first.
std::string
FitCountProblem(const FitSession &fit)
{
    if (fit.model == nullptr) {
	return std::string();
    }
    return fit.model->countProblem(fit.ma, fit.layout);
}

// The step routine's state is process-wide; requiring the session's own arrays as well makes a
// released session read as not under way.
bool
FitUnderWay(const FitSession &fit)
{
    return MrqminUnderWay() && fit.a && fit.x;
}

namespace {

/*
 * The one way the step routine is called, by start, step and finish;
 * peaks, which has no point function, goes as a block model with the
 * session's layout.
 */
void
CallStep(FitSession &fit)
{
    // A null point function is what marks the peaks model, here and in FitCurve and EvaluateModel.
    if (fit.model->function == nullptr) {
	BlockModel model = {EvaluatePeaksBlock, &fit.layout};
	mrqminBlock(fit.x.get(), fit.y.get(), fit.sig.get(), fit.npt,
		fit.a.get(), fit.ia.get(), fit.ma, fit.covar.get(),
		fit.alpha.get(), &fit.chisq, model, &fit.alamda);
	return;
    }
    mrqmin(fit.x.get(), fit.y.get(), fit.sig.get(), fit.npt, fit.a.get(),
	    fit.ia.get(), fit.ma, fit.covar.get(), fit.alpha.get(),
	    &fit.chisq, fit.model->function, &fit.alamda);
}

} // namespace

FitStatus
FitStart(FitSession &fit)
{
    if (!fit.x) {
	return FIT_NO_DATA;
    }
    if (!fit.a) {
	return FIT_NO_COEFFICIENTS;
    }
    if (fit.model == nullptr) {
	return FIT_NO_MODEL;
    }
    if (!FitCountProblem(fit).empty()) {
	return FIT_BAD_COUNT;
    }
    gNumrecError = 0;
    // A negative damping makes the next call a start, so it must be set before CallStep.
    fit.alamda = -1.0;
    fit.covariance.clear();
    CallStep(fit);
    if (!MrqminUnderWay()) {
	/* The step routine could not get its work arrays. */
	return FIT_NO_MEMORY;
    }
    fit.started = true;
    // The starting call already took one step.
    fit.steps = 1;
    return FIT_OK;
}

FitStatus
FitCanStep(const FitSession &fit)
{
    if (!FitUnderWay(fit)) {
	return FIT_NOT_UNDER_WAY;
    }
    if (!FitCountProblem(fit).empty()) {
	return FIT_BAD_COUNT;
    }
    return FIT_OK;
}

FitStatus
FitStep(FitSession &fit)
{
    FitStatus status = FitCanStep(fit);
    if (status != FIT_OK) {
	return status;
    }
    CallStep(fit);
    // A step that ends in a numerical error is counted too.
    fit.steps++;
    return gNumrecError == 1 ? FIT_NUMERICAL_ERROR : FIT_OK;
}

FitStatus
FitFinish(FitSession &fit)
{
    FitStatus status = FitCanStep(fit);
    if (status != FIT_OK) {
	return status;
    }
    // Zero damping asks for the concluding call, which leaves the covariance in covar; it is not
    // counted in steps.
    fit.alamda = 0.0;
    CallStep(fit);
    fit.covariance.assign((size_t) fit.ma * fit.ma, 0.0);
    for (int i = 0; i < fit.ma; i++) {
	for (int j = 0; j < fit.ma; j++) {
	    // Row by row from 0: with ma 3, covar[2][3] goes to element 1 * 3 + 2 = 5.
	    fit.covariance[(size_t) i * fit.ma + j] = fit.covar[i + 1][j + 1];
	}
    }
    return FIT_OK;
}

// The scalars and fit.covariance survive; FitResults and FitCurve need the arrays freed here.
void
FitRelease(FitSession &fit)
{
    fit.alpha.Reset();
    fit.covar.Reset();
    fit.ia.Reset();
    fit.a.Reset();
    fit.dyda.Reset();
    fit.x.Reset();
    fit.y.Reset();
    fit.sig.Reset();
}

void
FitResults(const FitSession &fit, double *coeff, double *error)
{
    for (int i = 0; i < fit.ma; i++) {
	coeff[i] = fit.a[i + 1];
	error[i] = std::sqrt(fit.covar[i + 1][i + 1]);
    }
}

void
FitCurve(FitSession &fit, const double *x, double *y, int n)
{
    if (fit.model->function == nullptr) {
	// Peaks take coefficients from 0, hence the + 1 past the unused offset.
	EvaluatePeaks(fit.layout, fit.a.get() + 1, fit.ma, x, (size_t) n, y,
		nullptr);
	return;
    }
    for (int i = 0; i < n; i++) {
	fit.model->function(x[i], fit.a.get(), &y[i], fit.dyda.get(), fit.ma);
    }
}

std::string
EvaluateModel(const ModelEntry &model, const PeakLayout &layout,
	const double *coeff, int nc, const double *x, int n, double *y,
	bool oneComponent, int component)
{
    std::string problem = model.countProblem(nc, layout);
    if (!problem.empty()) {
	return problem + ", coeff has " + std::to_string(nc);
    }
    bool isPeaks = model.function == nullptr;
    if (oneComponent && !isPeaks) {
	return std::string("Components exist only for the peaks model, not "
		"the ") + model.name + " model";
    }
    int count = isPeaks ? PeakCount(layout, nc) : 0;
    // With two peaks, components 0, 1 and 2 pass and 3 is refused.
    if (oneComponent && (component < 0 || component > count)) {
	return "Invalid component " + std::to_string(component)
		+ " - should be 0 (the background) to "
		+ std::to_string(count) + " (the peaks)";
    }
    if (isPeaks) {
	if (!oneComponent) {
	    EvaluatePeaks(layout, coeff, nc, x, (size_t) n, y, nullptr);
	} else {
	    for (int i = 0; i < n; i++) {
		y[i] = PeakComponent(layout, coeff, nc, x[i], component);
	    }
	}
	return std::string();
    }
    /* Offset from 1, as every model reads them. */
    std::vector<double> a(coeff, coeff + nc), dyda(nc + 1);
    // Coefficients {5, 7} become {0, 5, 7}, so a[1] is the first; dyda has nc + 1 elements to
    // allow index nc.
    a.insert(a.begin(), 0.0);
    for (int i = 0; i < n; i++) {
	model.function(x[i], a.data(), &y[i], dyda.data(), nc);
    }
    return std::string();
}
