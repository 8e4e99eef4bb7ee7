/*
 * FitEngine.cpp --
 *
 *	Levenberg-Marquardt over a block model (see FitEngine.h). Both
 *	objectives take the same form in the steps: weights w and residuals
 *	r = y - m, curvature sum w J J', gradient sum w r J, with w = 1 /
 *	sigma^2 for chi-square and w = 1 / m (the Fisher information) for
 *	the Poisson likelihood, whose gradient is then exactly sum (y/m - 1)
 *	J. The curvature of a block is one rank-k update (curvature.h).
 */

#include "FitEngine.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>

#include "curvature.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const size_t kBlock = 512;	/* points evaluated at a time */
/* A Poisson model below this where there are no counts weighs as this:
 * its term m is then of no weight anyway. */
const double kPoissonFloor = 1e-10;

/*
 * The weight, residual and objective term of one point; false when the
 * point makes the objective infinite or not a number. A Poisson point
 * weighs 1 / m, the expectation of the likelihood's curvature, in the
 * steps and the covariance alike.
 */
inline bool
PointTerms(const FitData &data, size_t i, double m, double &w, double &r,
	double &term)
{
    if (!std::isfinite(m)) {
	return false;
    }
    double y = data.y[i];
    r = y - m;
    if (data.objective == OBJECTIVE_CHISQ) {
	double s = data.sigma[i];
	w = 1.0 / (s * s);
	term = w * r * r;
	return std::isfinite(term);
    }
    if (y > 0.0) {
	if (!(m > 0.0)) {
	    return false;
	}
	w = 1.0 / m;
	term = 2.0 * (m - y + y * std::log(y / m));
	return true;
    }
    if (m < 0.0) {
	return false;
    }
    /* no counts: no curvature of its own, but its gradient -J must
     * pass through the weighted rows, so a weight of nearly nothing */
    double floor = std::max(m, kPoissonFloor);
    w = 1.0 / floor;
    term = 2.0 * m;
    return true;
}

/* The coefficients neither held nor (when active is given) at a bound. */
std::vector<int>
FreeOf(const FitState &state, bool skipActive)
{
    std::vector<int> out;
    for (int j = 0; j < state.na; j++) {
	if (!state.held[j] && !(skipActive && state.active[j])) {
	    out.push_back(j);
	}
    }
    return out;
}

/*
 * Objective, curvature (lower and upper, m x m column-major over cols)
 * and gradient at a. Returns the objective: NaN when the model fails,
 * infinity when a Poisson model is not positive where it must be.
 */
double
Accumulate(const FitData &data, const FitModel &model, const double *a,
	int na, const std::vector<int> &cols, std::vector<double> &alpha,
	std::vector<double> &beta)
{
    const int m = (int) cols.size();
    alpha.assign((size_t) m * m, 0.0);
    beta.assign((size_t) m, 0.0);
    /* with every coefficient free the rows are weighted where they are */
    const bool inPlace = m == na;
    /* a fit of a few tens of points takes blocks of its own size */
    const size_t block = std::min(kBlock, data.n);
    std::vector<double> value(block), jac(block * na),
	    jw(inPlace ? 0 : block * m), rw(block);
    double objective = 0.0;
    for (size_t first = 0; first < data.n; first += kBlock) {
	size_t count = std::min(kBlock, data.n - first);
	if (!model.evaluate(model.context, a, na, data.x + first, count,
		value.data(), jac.data())) {
	    return kNaN;
	}
	for (size_t c = 0; c < count; c++) {
	    double w, r, term;
	    if (!PointTerms(data, first + c, value[c], w, r, term)) {
		return std::isnan(value[c]) ? kNaN : kInf;
	    }
	    objective += term;
	    double sw = std::sqrt(w);
	    /* the gradient is sum w r J for chi-square, sum (y/m - 1) J for
	     * Poisson: r / m, whatever the curvature's weight */
	    rw[c] = data.objective == OBJECTIVE_CHISQ ? sw * r
		    : r / (std::max(value[c], kPoissonFloor) * sw);
	    double *row = &jac[c * na];
	    double *out = inPlace ? row : &jw[c * m];
	    bool finite = true;
	    for (int k = 0; k < m; k++) {
		out[k] = sw * row[inPlace ? k : cols[k]];
		finite = finite && std::isfinite(out[k]);
	    }
	    if (!finite) {
		/* a derivative that is not a number (a width held at 0)
		 * leaves nothing to step on */
		return kNaN;
	    }
	}
	AddCurvature(inPlace ? jac.data() : jw.data(), rw.data(), count, m,
		alpha.data(), beta.data());
    }
    MirrorLower(alpha.data(), m);
    return objective;
}

/* The sub-block of the full (free) system over the free coefficients
 * not at a bound. */
void
SubSystem(const FitState &state, const std::vector<int> &all,
	const std::vector<int> &sub, Eigen::MatrixXd &a, Eigen::VectorXd &b)
{
    const int n = (int) sub.size(), m = (int) all.size();
    std::vector<int> position(sub.size());
    for (int k = 0, p = 0; k < n; k++) {
	while (all[p] != sub[k]) {
	    p++;
	}
	position[k] = p;
    }
    a.resize(n, n);
    b.resize(n);
    for (int c = 0; c < n; c++) {
	for (int r = 0; r < n; r++) {
	    a(r, c) = state.fullAlpha[(size_t) position[c] * m + position[r]];
	}
	b(c) = state.fullBeta[position[c]];
    }
}

/* Marks the coefficients at a bound that the gradient presses against. */
void
MarkActive(FitState &state, const std::vector<int> &all)
{
    std::fill(state.active.begin(), state.active.end(), 0);
    for (size_t k = 0; k < all.size(); k++) {
	int j = all[k];
	double g = state.fullBeta[k];	/* the descent direction */
	if ((state.a[j] <= state.lo[j] && g <= 0.0)
		|| (state.a[j] >= state.hi[j] && g >= 0.0)) {
	    state.active[j] = 1;
	}
    }
}

/* What the undamped Gauss-Newton step would gain; NaN when it cannot
 * be solved for. */
double
PredictedGain(FitState &state)
{
    std::vector<int> all = FreeOf(state, false);
    MarkActive(state, all);
    std::vector<int> sub = FreeOf(state, true);
    if (sub.empty()) {
	return 0.0;
    }
    Eigen::MatrixXd a;
    Eigen::VectorXd b;
    SubSystem(state, all, sub, a, b);
    Eigen::LLT<Eigen::MatrixXd> llt(a);
    if (llt.info() != Eigen::Success) {
	return kNaN;
    }
    Eigen::VectorXd d = llt.solve(b);
    double gain = b.dot(d);
    return std::isfinite(gain) ? gain : kNaN;
}

double
Clamp(const FitState &state, int j, double v)
{
    return std::min(state.hi[j], std::max(state.lo[j], v));
}

/* What counts as no gain for these data: rounding in the residuals. */
double
Floor(const FitData &data)
{
    double s = 0.0;
    for (size_t i = 0; i < data.n; i++) {
	if (data.objective == OBJECTIVE_CHISQ) {
	    double z = data.y[i] / data.sigma[i];
	    s += z * z;
	} else {
	    s += std::fabs(data.y[i]);
	}
    }
    return 1e-26 * (s + 1.0);
}

double
Scale(const FitData &data, const FitState &state)
{
    long ndf = FitDegreesOfFreedom(data, state);
    return state.objective / (double) (ndf > 0 ? ndf : 1);
}

bool
Settled(const FitData &data, const FitState &state, double tolerance)
{
    double gain = state.gain;
    return std::isfinite(gain)
	    && gain <= tolerance * Scale(data, state) + state.floor;
}

} // namespace

void
FitPrepare(FitState &state, const std::vector<double> &a,
	const std::vector<char> &held, const std::vector<double> &lo,
	const std::vector<double> &hi)
{
    FitState fresh;
    fresh.na = (int) a.size();
    fresh.a = a;
    fresh.held = held.empty() ? std::vector<char>(a.size(), 0) : held;
    fresh.lo = lo.empty() ? std::vector<double>(a.size(), -kInf) : lo;
    fresh.hi = hi.empty() ? std::vector<double>(a.size(), kInf) : hi;
    fresh.active.assign(a.size(), 0);
    for (int j = 0; j < fresh.na; j++) {
	fresh.a[j] = Clamp(fresh, j, fresh.a[j]);
    }
    state = std::move(fresh);
}

FitOutcome
FitBegin(const FitData &data, const FitModel &model,
	const FitSettings &settings, FitState &state)
{
    state.steps = 0;
    state.rejected = 0;
    state.floor = Floor(data);
    state.lambda = 0.001;
    state.nu = 2.0;
    state.unsolved = 0;
    std::vector<int> all = FreeOf(state, false);
    state.objective = Accumulate(data, model, state.a.data(), state.na, all,
	    state.fullAlpha, state.fullBeta);
    if (!std::isfinite(state.objective)) {
	return state.outcome = FIT_INVALID;
    }
    state.gain = PredictedGain(state);
    if (all.empty() || Settled(data, state, settings.tolerance)) {
	return state.outcome = FIT_CONVERGED;
    }
    return state.outcome = FIT_RUNNING;
}

FitOutcome
FitStep(const FitData &data, const FitModel &model,
	const FitSettings &settings, FitState &state)
{
    if (state.outcome != FIT_RUNNING) {
	return state.outcome;
    }
    state.steps++;
    std::vector<int> all = FreeOf(state, false);
    MarkActive(state, all);
    std::vector<int> sub = FreeOf(state, true);
    bool accepted = false, solved = false;
    double predicted = 0.0, before = state.objective;
    if (!sub.empty()) {
	Eigen::MatrixXd a;
	Eigen::VectorXd b;
	SubSystem(state, all, sub, a, b);
	/* the gain the undamped quadratic model predicts is on a as it is */
	const Eigen::MatrixXd undamped = a;
	double top = a.diagonal().cwiseAbs().maxCoeff();
	for (int k = 0; k < a.rows(); k++) {
	    a(k, k) += state.lambda * std::max(a(k, k), 1e-15 * top);
	}
	Eigen::LLT<Eigen::MatrixXd> llt(a);
	solved = llt.info() == Eigen::Success;
	if (solved) {
	    Eigen::VectorXd d = llt.solve(b);
	    /* the gain the undamped quadratic model predicts for d */
	    predicted = 2.0 * b.dot(d) - d.dot(undamped * d);
	    std::vector<double> trial(state.a);
	    for (size_t k = 0; k < sub.size(); k++) {
		trial[sub[k]] = Clamp(state, sub[k], trial[sub[k]] + d((int) k));
	    }
	    std::vector<double> alpha, beta;
	    double objective = Accumulate(data, model, trial.data(), state.na,
		    all, alpha, beta);
	    if (objective < state.objective) {
		accepted = true;
		state.a.swap(trial);
		state.fullAlpha.swap(alpha);
		state.fullBeta.swap(beta);
		state.objective = objective;
	    }
	}
    }
    if (accepted) {
	/*
	 * Nielsen's damping: down by up to 3 when the step gained what the
	 * quadratic model said, up when it gained much less. With few
	 * counts a channel the Poisson curvature leaves out a large part of
	 * the second derivative, and undamped steps then go back and forth
	 * for a hundred steps, each a little better.
	 */
	double rho = predicted > 0.0 ? (before - state.objective) / predicted : 1.0;
	double factor = 1.0 - std::pow(2.0 * rho - 1.0, 3);
	state.lambda = std::max(state.lambda * std::max(1.0 / 3.0, factor), 1e-12);
	state.nu = 2.0;
	state.rejected = 0;
	state.unsolved = 0;
	state.gain = PredictedGain(state);
	if (Settled(data, state, settings.tolerance)) {
	    return state.outcome = FIT_CONVERGED;
	}
    } else {
	state.lambda *= state.nu;
	state.nu *= 2.0;
	state.rejected++;
	state.unsolved += !solved;
	if (state.rejected >= settings.maxRejected) {
	    /*
	     * No step lowers the objective however short: the minimum,
	     * though the curvature, which leaves out the model's second
	     * derivatives, predicted more (a shape far from the data); or,
	     * when no step could even be solved for, a singular matrix.
	     */
	    state.gain = PredictedGain(state);
	    return state.outcome = state.unsolved >= state.rejected ? FIT_SINGULAR
		    : FIT_CONVERGED;
	}
    }
    if (state.steps >= settings.maxSteps) {
	return state.outcome = FIT_LIMIT;
    }
    return state.outcome = FIT_RUNNING;
}

FitOutcome
FitDescend(const FitData &data, const FitModel &model,
	const FitSettings &settings, FitState &state,
	bool (*progress)(void *, long), void *progressData, bool *cancelled)
{
    FitOutcome outcome = FitBegin(data, model, settings, state);
    while (outcome == FIT_RUNNING) {
	outcome = FitStep(data, model, settings, state);
	if (progress != nullptr && !progress(progressData, state.steps)) {
	    if (cancelled != nullptr) {
		*cancelled = true;
	    }
	    break;
	}
    }
    return outcome;
}

bool
FitCovariance(const FitState &state, std::vector<double> &covariance)
{
    const int na = state.na;
    covariance.assign((size_t) na * na, 0.0);
    std::vector<int> all = FreeOf(state, false);
    std::vector<int> sub = FreeOf(state, true);
    if (sub.empty()) {
	return true;
    }
    Eigen::MatrixXd a;
    Eigen::VectorXd b;
    SubSystem(state, all, sub, a, b);
    const int n = (int) sub.size();
    Eigen::LLT<Eigen::MatrixXd> llt(a);
    bool ok = llt.info() == Eigen::Success;
    Eigen::MatrixXd inverse;
    if (ok) {
	inverse = llt.solve(Eigen::MatrixXd::Identity(n, n));
	ok = inverse.allFinite();
    }
    for (int r = 0; r < n; r++) {
	for (int c = 0; c < n; c++) {
	    covariance[(size_t) sub[r] * na + sub[c]] = ok ? inverse(r, c)
		    : kNaN;
	}
    }
    return ok;
}

long
FitDegreesOfFreedom(const FitData &data, const FitState &state)
{
    long fitted = 0;
    for (int j = 0; j < state.na; j++) {
	fitted += !state.held[j] && !state.active[j];
    }
    return (long) data.n - fitted;
}

double
FitObjectiveOf(const FitData &data, const FitModel &model, const double *a,
	int na, double *value)
{
    std::vector<double> scratch(std::min(kBlock, data.n));
    double objective = 0.0;
    bool ok = true;
    for (size_t first = 0; first < data.n; first += kBlock) {
	size_t count = std::min(kBlock, data.n - first);
	double *out = value != nullptr ? value + first : scratch.data();
	if (!model.evaluate(model.context, a, na, data.x + first, count, out,
		nullptr)) {
	    return kNaN;
	}
	for (size_t c = 0; c < count && ok; c++) {
	    double w, r, term;
	    if (!PointTerms(data, first + c, out[c], w, r, term)) {
		objective = std::isnan(out[c]) ? kNaN : kInf;
		ok = false;
	    } else {
		objective += term;
	    }
	}
    }
    return objective;
}
