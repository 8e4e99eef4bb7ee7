/*
 * PeakFit.cpp --
 *
 *	The multiplet fit (see PeakFit.h).
 *
 *	Starts: the background from the region's edges (or the background
 *	regions), each peak's position refined to the top of the smoothed
 *	net contents nearest where it was given, within 1 FWHM (not beyond
 *	half way to its neighbours), its height there, its width the
 *	spectrum's.
 *
 *	Bounds: a position stays inside the region, a width within a factor
 *	of 8 of the spectrum's, a tail slope t within 0.3 .. 5 sigma (above
 *	5 the tail is below 1e-5 of the height everywhere: no tail), a step
 *	within 0 .. 0.2 of the height. A position that ends at its bound
 *	is a fit that went wrong, and the status says so. A width at its
 *	bound in the gaussian stage, or whose error exceeds a fifth of it,
 *	is not determined by the data: it is held at the spectrum's and the
 *	fit done again, unless a position went to its bound. So is a tail
 *	or step that ends
 *	at its bound, or whose error exceeds half its value (all of it,
 *	for a step): a tail held at the best-determined tail of the fit,
 *	else at 5, no tail; a step at 0. The result says what was held.
 *
 *	The coefficients of a converged fit are freed of their first-order
 *	bias (see RemoveBias).
 */

#include "PeakFit.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "FitEngine.h"
#include "FitStatistics.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kSigmaPerFwhm = 1.0 / 2.3548200450309493;
const double kTailMin = 0.3, kTailMax = 5.0, kTailStart = 2.0;
const double kStepMax = 0.2, kStepStart = 0.005;
const double kWidthRange = 8.0;
/* a width whose error exceeds this part of it is not determined */
const double kWidthUndetermined = 0.2;

std::string
Format(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

/* The points fitted: indices of the region and background regions. */
struct Points {
    std::vector<size_t> index;	/* ascending, each once */
    size_t regionCount = 0;
};

/* First index with x >= lo and one past the last with x <= hi. */
std::pair<size_t, size_t>
Span(const double *x, size_t count, double lo, double hi)
{
    size_t a = (size_t) (std::lower_bound(x, x + count, lo) - x);
    size_t b = (size_t) (std::upper_bound(x, x + count, hi) - x);
    return {a, std::max(a, b)};
}

Points
SelectPoints(const MultipletRequest &req)
{
    Points points;
    std::vector<char> take(req.count, 0);
    std::pair<size_t, size_t> r = Span(req.x, req.count, req.lo, req.hi);
    for (size_t i = r.first; i < r.second; i++) {
	take[i] = 1;
    }
    points.regionCount = r.second - r.first;
    for (const auto &bg : req.bgRegions) {
	std::pair<size_t, size_t> s = Span(req.x, req.count,
		std::min(bg.first, bg.second), std::max(bg.first, bg.second));
	for (size_t i = s.first; i < s.second; i++) {
	    take[i] = 1;
	}
    }
    for (size_t i = 0; i < req.count; i++) {
	if (take[i]) {
	    points.index.push_back(i);
	}
    }
    return points;
}

/* x at a fractional channel, by linear interpolation. */
double
XAt(const double *x, size_t count, double channel)
{
    if (channel <= 0.0) {
	return x[0];
    }
    size_t i = (size_t) std::floor(channel);
    if (i + 1 >= count) {
	return x[count - 1];
    }
    return x[i] + (channel - (double) i) * (x[i + 1] - x[i]);
}

/* The spectrum's width in x: given, from the calibration, or measured
 * in channels and taken to x with the channel spacing. */
struct WidthInX {
    double fwhm = 0.0;		/* constant, when calibration is empty */
    std::vector<double> calibration;
    WidthSource source = WIDTH_DEFAULT;
    double At(double x) const
    {
	double w = fwhm;
	if (calibration.size() == 3) {
	    double v = calibration[0] + x * (calibration[1] + x * calibration[2]);
	    w = v > 0.0 ? std::sqrt(v) : 0.0;
	}
	return w;
    }
};

double
Spacing(const MultipletRequest &req)
{
    return req.count > 1 ? (req.x[req.count - 1] - req.x[0])
	    / (double) (req.count - 1) : 1.0;
}

WidthInX
Width(const MultipletRequest &req)
{
    WidthInX w;
    double d = Spacing(req);
    if (req.fwhm > 0.0) {
	w.fwhm = req.fwhm;
	w.source = WIDTH_GIVEN;
    } else if (req.fwhmCalibration.size() == 3) {
	w.calibration = req.fwhmCalibration;
	w.source = WIDTH_CALIBRATION;
    } else {
	WidthModel m = MeasureWidth(req.y, req.sigma, req.count);
	w.fwhm = m.fwhm * std::fabs(d);
	w.source = m.source;
	if (m.calibration.size() == 3 && req.count > 0) {
	    /* measured in channels c = (x - x0) / d: FWHM_x^2 = d^2 FWHM_c^2 */
	    double x0 = req.x[0], a = m.calibration[0], b = m.calibration[1],
		    q = m.calibration[2];
	    w.calibration = {d * d * a - d * b * x0 + q * x0 * x0,
		d * b - 2.0 * q * x0, q};
	}
    }
    /* a width below the channels' own is not a line's */
    double least = kMinFwhm * std::fabs(d);
    if (w.calibration.empty() && w.fwhm < least) {
	w.fwhm = least;
    }
    return w;
}

/* Everything a descent needs, in the scaled x u = (x - centre) / scale. */
struct Problem {
    std::vector<double> u, y, sigma;
    FitData data;
    PeakLayout layout;
    FitModel model;
    double centre = 0.0, scale = 1.0;
    double uLo = -1.0, uHi = 1.0;	/* the region in u */
    /* per peak: a line outside the region whose side reaches into it,
     * fitted with it at its place (see Neighbours) */
    std::vector<char> outside;
    bool Outside(int k) const { return k < (int) outside.size() && outside[k]; }
    /* "peak N" of the messages: N counts the peaks of the region */
    std::string Name(int k) const
    {
	int n = 0;
	for (int j = 0; j <= k; j++) {
	    n += !Outside(j);
	}
	return "peak " + std::to_string(n);
    }
};

/* The line (or constant) through the edges of the region, or the
 * background regions, in u; zeros above degree 1. */
std::vector<double>
StartBackground(const Problem &p, const MultipletRequest &req)
{
    int degree = req.layout.background;
    std::vector<double> bg((size_t) std::max(0, degree + 1), 0.0);
    if (degree < 0) {
	return bg;
    }
    /* the points outside the region are background regions */
    std::vector<size_t> use;
    size_t n = p.u.size();
    for (size_t i = 0; i < n; i++) {
	if (p.u[i] < p.uLo || p.u[i] > p.uHi) {
	    use.push_back(i);
	}
    }
    std::vector<size_t> inRegion;
    for (size_t i = 0; i < n; i++) {
	if (p.u[i] >= p.uLo && p.u[i] <= p.uHi) {
	    inRegion.push_back(i);
	}
    }
    size_t m = std::max<size_t>(2, inRegion.size() / 10);
    m = std::min(m, std::max<size_t>(1, inRegion.size() / 3));
    if (use.size() < 2) {
	for (size_t k = 0; k < m && k < inRegion.size(); k++) {
	    use.push_back(inRegion[k]);
	    use.push_back(inRegion[inRegion.size() - 1 - k]);
	}
    }
    double sw = 0, su = 0, sy = 0, suu = 0, suy = 0;
    for (size_t i : use) {
	sw += 1.0;
	su += p.u[i];
	sy += p.y[i];
	suu += p.u[i] * p.u[i];
	suy += p.u[i] * p.y[i];
    }
    double det = sw * suu - su * su;
    double level = sw > 0 ? sy / sw : 0.0, slope = 0.0;
    if (degree >= 1 && det > 1e-12 * sw * sw) {
	slope = (sw * suy - su * sy) / det;
	level = (sy - slope * su) / sw;
    }
    bg[0] = level;
    if (degree >= 1) {
	bg[1] = slope;
    }
    if (p.data.objective == OBJECTIVE_POISSON) {
	/* the model must start positive where there are counts */
	double low = std::min(level - std::fabs(slope), level + std::fabs(slope));
	if (low <= 0.0) {
	    bg[0] = std::max(sy / std::max(sw, 1.0), 0.0);
	    if (degree >= 1) {
		bg[1] = 0.0;
	    }
	    if (bg[0] == 0.0) {
		bg[0] = 1e-3;
	    }
	}
    }
    return bg;
}

double
Background(const std::vector<double> &bg, double u)
{
    double v = 0.0;
    for (size_t k = bg.size(); k-- > 0;) {
	v = v * u + bg[k];
    }
    return v;
}

/* A peak's start in u: position refined, height, sigma. */
struct PeakStart {
    double mu, area, sigma;
};

std::vector<PeakStart>
StartPeaks(const Problem &p, const std::vector<double> &bg,
	const std::vector<double> &positions, const WidthInX &width)
{
    std::vector<PeakStart> starts;
    size_t n = p.u.size();
    /* the net contents, smoothed over three points */
    std::vector<double> net(n), smooth(n);
    double top = 0.0;
    for (size_t i = 0; i < n; i++) {
	net[i] = p.y[i] - Background(bg, p.u[i]);
	top = std::max(top, std::fabs(p.y[i]));
    }
    for (size_t i = 0; i < n; i++) {
	double s = net[i], w = 1.0;
	if (i > 0) {
	    s += 0.5 * net[i - 1];
	    w += 0.5;
	}
	if (i + 1 < n) {
	    s += 0.5 * net[i + 1];
	    w += 0.5;
	}
	smooth[i] = s / w;
    }
    double floor = top > 0.0 ? 1e-3 * top : 1.0;
    for (size_t k = 0; k < positions.size(); k++) {
	double mu = (positions[k] - p.centre) / p.scale;
	double fwhm = width.At(positions[k]) / p.scale;
	double lo = std::max(p.uLo, mu - fwhm), hi = std::min(p.uHi, mu + fwhm);
	if (k > 0) {
	    lo = std::max(lo, 0.5 * (mu + (positions[k - 1] - p.centre) / p.scale));
	}
	if (k + 1 < positions.size()) {
	    hi = std::min(hi, 0.5 * (mu + (positions[k + 1] - p.centre) / p.scale));
	}
	/* the top nearest the given position: uphill from the point
	 * nearest it, within the window (the highest point of the window
	 * may be a stronger neighbour's flank) */
	long best = -1;
	for (size_t i = 0; i < n; i++) {
	    if (p.u[i] >= lo && p.u[i] <= hi && (best < 0
		    || std::fabs(p.u[i] - mu) < std::fabs(p.u[(size_t) best] - mu))) {
		best = (long) i;
	    }
	}
	while (best >= 0) {
	    long next = best;
	    for (long j : {best - 1, best + 1}) {
		if (j >= 0 && j < (long) n && p.u[j] >= lo && p.u[j] <= hi
			&& smooth[(size_t) j] > smooth[(size_t) next]) {
		    next = j;
		}
	    }
	    if (next == best) {
		break;
	    }
	    best = next;
	}
	double height = floor, at = mu;
	if (best >= 0 && smooth[(size_t) best] > 0.0) {
	    /* the centroid of the net contents within half a FWHM */
	    double c = p.u[(size_t) best], sum = 0.0, first = 0.0;
	    for (size_t i = 0; i < n; i++) {
		if (std::fabs(p.u[i] - c) <= 0.5 * fwhm && net[i] > 0.0) {
		    sum += net[i];
		    first += net[i] * p.u[i];
		}
	    }
	    at = sum > 0.0 ? first / sum : c;
	    at = std::min(hi, std::max(lo, at));
	    height = std::max(floor, smooth[(size_t) best]);
	}
	double sigma = fwhm * kSigmaPerFwhm;
	starts.push_back({at, height * sigma * kGaussNorm, sigma});
    }
    return starts;
}

/* The coefficients of a layout from the background and the peaks. */
std::vector<double>
Assemble(const PeakLayout &layout, const std::vector<double> &bg,
	const std::vector<PeakStart> &peaks, double tail, double step)
{
    std::vector<double> a((size_t) CoefficientCount(layout, (int) peaks.size()),
	    0.0);
    for (size_t k = 0; k < bg.size(); k++) {
	a[k] = bg[k];
    }
    double meanSigma = 0.0;
    for (const PeakStart &s : peaks) {
	meanSigma += s.sigma / (double) peaks.size();
    }
    for (size_t k = 0; k < peaks.size(); k++) {
	PeakSlots slots = SlotsOf(layout, (int) k);
	a[slots.mu] = peaks[k].mu;
	a[slots.area] = peaks[k].area;
	a[slots.sigma] = layout.sharedWidth ? meanSigma : peaks[k].sigma;
	if (layout.shape == PEAK_HYPERMET) {
	    a[slots.tail] = tail;
	    a[slots.step] = step;
	}
    }
    return a;
}

/* The bounds of a layout's coefficients (see the head of this file). */
void
Bounds(const Problem &p, int peaks, double sigmaSpectrum,
	std::vector<double> &lo, std::vector<double> &hi)
{
    int na = CoefficientCount(p.layout, peaks);
    lo.assign((size_t) na, -kInf);
    hi.assign((size_t) na, kInf);
    for (int k = 0; k < peaks; k++) {
	PeakSlots s = SlotsOf(p.layout, k);
	lo[s.mu] = p.uLo;
	hi[s.mu] = p.uHi;
	lo[s.sigma] = sigmaSpectrum / kWidthRange;
	hi[s.sigma] = sigmaSpectrum * kWidthRange;
	if (p.layout.shape == PEAK_HYPERMET) {
	    lo[s.tail] = kTailMin;
	    hi[s.tail] = kTailMax;
	    lo[s.step] = 0.0;
	    hi[s.step] = kStepMax;
	}
    }
}

/* Progress over every descent of the fit. */
struct Progress {
    const MultipletRequest *req;
    long before = 0;		/* steps of the earlier descents */
    bool cancelled = false;
};

bool
OnStep(void *data, long steps)
{
    Progress *p = static_cast<Progress *>(data);
    if (p->req->progress == nullptr) {
	return true;
    }
    double done = (double) (p->before + steps);
    return p->req->progress(p->req->progressData, done / (done + 30.0));
}

/* One descent from a; the state holds where it ended. */
FitOutcome
Descend(const Problem &p, const std::vector<double> &a,
	const std::vector<char> &held, const std::vector<double> &lo,
	const std::vector<double> &hi, Progress &progress, FitState &state)
{
    FitSettings settings;
    FitPrepare(state, a, held, lo, hi);
    bool cancelled = false;
    FitOutcome outcome = FitDescend(p.data, p.model, settings, state,
	    OnStep, &progress, &cancelled);
    progress.before += state.steps;
    progress.cancelled = progress.cancelled || cancelled;
    return outcome;
}

/* The gaussian coefficients of a hypermet layout's fit: the same peaks. */
std::vector<double>
HypermetFromGaussian(const PeakLayout &gauss, const PeakLayout &hyper,
	const std::vector<double> &g, int peaks)
{
    std::vector<double> bg(g.begin(), g.begin() + (gauss.background + 1));
    std::vector<PeakStart> starts;
    for (int k = 0; k < peaks; k++) {
	PeakSlots s = SlotsOf(gauss, k);
	starts.push_back({g[s.mu], g[s.area], g[s.sigma]});
    }
    std::vector<double> a = Assemble(hyper, bg, starts, kTailStart, kStepStart);
    if (hyper.sharedWidth) {
	a[SlotsOf(hyper, 0).sigma] = g[SlotsOf(gauss, 0).sigma];
    }
    return a;
}

/*
 * Holds the tails and steps the data do not determine (see the head of
 * this file). Returns whether anything new is held; notes say what.
 */
bool
HoldUndetermined(const Problem &p, int peaks, const FitState &state,
	const std::vector<double> &cov, std::vector<double> &a,
	std::vector<char> &held, std::vector<std::string> &notes)
{
    const int na = state.na;
    auto error = [&](int j) {
	double v = cov[(size_t) j * na + j];
	return v > 0.0 && std::isfinite(v) ? std::sqrt(v) : kInf;
    };
    auto undetermined = [&](int j, double lo, double hi, double tolerance) {
	if (held[j]) {
	    return false;
	}
	if (state.active[j] || a[j] <= lo || a[j] >= hi) {
	    return true;
	}
	return !(error(j) <= tolerance);
    };
    /* the best-determined tail, by relative error */
    double bestTail = kTailMax, bestRelative = kInf;
    int bestPeak = -1;
    for (int k = 0; k < peaks; k++) {
	int j = SlotsOf(p.layout, k).tail;
	if (!undetermined(j, kTailMin, kTailMax, 0.5 * a[j])
		&& error(j) / a[j] < bestRelative) {
	    bestRelative = error(j) / a[j];
	    bestTail = a[j];
	    bestPeak = k;
	}
    }
    bool changed = false;
    std::vector<char> seen((size_t) na, 0);
    for (int k = 0; k < peaks; k++) {
	PeakSlots s = SlotsOf(p.layout, k);
	std::string which = p.layout.sharedWidth ? "the shared tail"
		: "the tail of " + p.Name(k);
	if (!seen[s.tail] && undetermined(s.tail, kTailMin, kTailMax,
		0.5 * a[s.tail])) {
	    a[s.tail] = bestTail;
	    held[s.tail] = 1;
	    changed = true;
	    notes.push_back(which + " held at " + Format("%.3g", bestTail)
		    + (bestPeak >= 0 ? " (from " + p.Name(bestPeak)
			    + ", the data do not determine it)"
			    : " (no tail: the data do not determine one)"));
	}
	seen[s.tail] = 1;
	if (undetermined(s.step, 0.0, kStepMax, a[s.step])) {
	    a[s.step] = 0.0;
	    held[s.step] = 1;
	    changed = true;
	    notes.push_back("the step of " + p.Name(k)
		    + " held at 0 (the data do not determine it)");
	}
    }
    return changed;
}

/*
 * Holds the widths the data do not determine: those at their bound,
 * without a finite variance, or whose error exceeds kWidthUndetermined
 * of them. A weak line's width follows the noise, and its area follows
 * the width: free, the width makes the area of a line of 30 counts on
 * 2 a channel 8% high on average; on a high continuum a weak line's
 * width shrinks to a channel's noise. Held at the spectrum's width
 * there (start, which the descent starts from again, holds it). A
 * position at its bound stays a fit that went wrong: over no line at
 * all the peak runs off, and a width held then would call a fluctuation
 * a line. Returns whether any is held; notes say which.
 */
bool
HoldUndeterminedWidths(const Problem &p, int peaks, const FitState &state,
	const std::vector<double> &cov, const std::vector<double> &start,
	std::vector<char> &held,
	std::vector<std::string> &notes)
{
    const int na = state.na;
    for (int k = 0; k < peaks; k++) {
	int j = SlotsOf(p.layout, k).mu;
	if (!p.Outside(k) && (state.a[j] <= p.uLo || state.a[j] >= p.uHi)) {
	    return false;
	}
    }
    bool changed = false;
    for (int k = 0; k < peaks; k++) {
	int j = SlotsOf(p.layout, k).sigma;
	if (held[j]) {
	    continue;
	}
	double v = cov[(size_t) j * na + j], sigma = state.a[j];
	bool atBound = state.active[j] || sigma <= state.lo[j] * 1.0001
		|| sigma >= state.hi[j] / 1.0001;
	if (atBound || !(v > 0.0) || !std::isfinite(v)
		|| std::sqrt(v) > kWidthUndetermined * sigma) {
	    held[j] = 1;
	    changed = true;
	    double shown = p.scale * start[j] / kSigmaPerFwhm;
	    notes.push_back((p.layout.sharedWidth ? std::string("the shared width")
		    : "the width of " + p.Name(k))
		    + " held at the spectrum's FWHM " + Format("%.4g", shown)
		    + " (the data do not determine it)");
	}
    }
    return changed;
}

/*
 * Takes the first-order bias of the maximum-likelihood coefficients out
 * of them: b = -C J'W d / 2, d_i = tr(C H_i), C the covariance, H_i the
 * model's second derivatives at point i and W its weights (1 / sigma^2,
 * or 1 / m for Poisson, where the same form holds). At a few tens of
 * counts a line's position is free to follow the noise, and its area
 * comes out a few per cent high. tr(C H_i) is the sum of the model's
 * second differences along the columns of C's Cholesky factor. Left
 * alone where the first order is no guide (a correction beyond a
 * coefficient's error) or cannot be had.
 */
void
RemoveBias(const Problem &p, FitState &state, const std::vector<double> &cov)
{
    const int na = state.na;
    const size_t n = p.data.n;
    std::vector<int> free;
    for (int j = 0; j < na; j++) {
	if (!state.held[j] && !state.active[j]) {
	    free.push_back(j);
	}
    }
    const int m = (int) free.size();
    if (m == 0) {
	return;
    }
    Eigen::MatrixXd c(m, m);
    for (int i = 0; i < m; i++) {
	for (int j = 0; j < m; j++) {
	    c(i, j) = cov[(size_t) free[i] * na + free[j]];
	}
    }
    if (!c.allFinite()) {
	return;
    }
    Eigen::LLT<Eigen::MatrixXd> llt(c);
    if (llt.info() != Eigen::Success) {
	return;
    }
    Eigen::MatrixXd l = llt.matrixL();
    std::vector<double> value(n), up(n), down(n), jac(n * (size_t) na), d(n, 0.0);
    if (!p.model.evaluate(p.model.context, state.a.data(), na, p.data.x, n,
	    value.data(), jac.data())) {
	return;
    }
    /* a twentieth of a standard deviation: the fourth derivatives' part
     * is then 1/400 of the result */
    const double h = 0.05;
    std::vector<double> a(state.a);
    for (int k = 0; k < m; k++) {
	for (int sign : {1, -1}) {
	    a = state.a;
	    for (int i = 0; i < m; i++) {
		a[free[i]] += sign * h * l(i, k);
	    }
	    if (!p.model.evaluate(p.model.context, a.data(), na, p.data.x, n,
		    (sign > 0 ? up : down).data(), nullptr)) {
		return;
	    }
	}
	for (size_t i = 0; i < n; i++) {
	    d[i] += (up[i] - 2.0 * value[i] + down[i]) / (h * h);
	}
    }
    Eigen::VectorXd g = Eigen::VectorXd::Zero(m);
    for (size_t i = 0; i < n; i++) {
	double w = p.data.objective == OBJECTIVE_CHISQ
		? 1.0 / (p.data.sigma[i] * p.data.sigma[i])
		: 1.0 / std::max(value[i], 1e-10);
	for (int k = 0; k < m; k++) {
	    g(k) += jac[i * (size_t) na + free[k]] * w * d[i];
	}
    }
    Eigen::VectorXd bias = -0.5 * (c * g);
    for (int k = 0; k < m; k++) {
	if (!std::isfinite(bias(k)) || std::fabs(bias(k)) > std::sqrt(c(k, k))) {
	    return;
	}
    }
    for (int k = 0; k < m; k++) {
	state.a[free[k]] -= bias(k);
    }
}

/* Status and message from where the fit ended. */
void
Judge(const Problem &p, int peaks, FitOutcome outcome, const FitState &state,
	const std::vector<double> &cov, double sigmaSpectrum,
	MultipletResult &r)
{
    const int na = state.na;
    for (double v : state.a) {
	if (!std::isfinite(v)) {
	    r.status = "diverged";
	    r.message = "coefficients are not finite: fit fewer peaks or start from other positions";
	    return;
	}
    }
    /* where a fit went says more than the matrix it ended on */
    for (int k = 0; k < peaks; k++) {
	if (p.Outside(k)) {
	    continue;
	}
	PeakSlots s = SlotsOf(p.layout, k);
	double mu = p.centre + p.scale * state.a[s.mu];
	if (state.a[s.mu] <= p.uLo || state.a[s.mu] >= p.uHi) {
	    r.status = "diverged";
	    r.message = p.Name(k) + " left the region (at "
		    + Format("%.6g", mu) + "): fit fewer peaks or give its position";
	    return;
	}
	double sigma = state.a[s.sigma];
	if (!(sigma > sigmaSpectrum / kWidthRange * 1.0001)
		|| !(sigma < sigmaSpectrum * kWidthRange / 1.0001)) {
	    r.status = "diverged";
	    r.message = p.Name(k) + " has a width that makes no sense ("
		    + Format("%.4g", p.scale * sigma) + " against the spectrum's "
		    + Format("%.4g", p.scale * sigmaSpectrum)
		    + "): give the FWHM, share the width (-width shared) or fit fewer peaks";
	    return;
	}
	if (!(state.a[s.area] > 0.0)) {
	    r.status = "diverged";
	    r.message = p.Name(k) + " has no positive area: fit fewer peaks";
	    return;
	}
    }
    if (outcome == FIT_SINGULAR) {
	r.status = "singular";
	r.message = "the fit's matrix is singular: hold a width (-width shared), fit fewer peaks or start from other positions";
	return;
    }
    if (outcome == FIT_INVALID) {
	r.status = "diverged";
	r.message = "the model is not a number or not positive where there are counts: start from other positions";
	return;
    }
    for (int j = 0; j < na; j++) {
	if (state.held[j] || state.active[j]) {
	    continue;
	}
	double v = cov[(size_t) j * na + j];
	if (!std::isfinite(v) || !(v > 0.0)) {
	    r.status = "illconditioned";
	    r.message = "the covariance has a negative or undefined variance: share the width (-width shared) or fit fewer peaks";
	    return;
	}
    }
    if (outcome == FIT_LIMIT) {
	r.status = "limit";
	r.message = "no convergence in " + std::to_string(r.steps)
		+ " steps: start from other positions or fit fewer peaks";
	return;
    }
    r.status = "converged";
    r.message = "converged in " + std::to_string(r.steps) + " steps";
}

/* g' C g over the coefficients: the variance of a derived quantity. */
double
Variance(const std::vector<std::pair<int, double>> &g,
	const std::vector<double> &cov, int na)
{
    double v = 0.0;
    for (const auto &a : g) {
	for (const auto &b : g) {
	    v += a.second * b.second * cov[(size_t) a.first * na + b.first];
	}
    }
    return v;
}

double
Root(double variance)
{
    return variance >= 0.0 && std::isfinite(variance) ? std::sqrt(variance)
	    : kNaN;
}

/* Coefficients, covariance and peaks in the spectrum's x. */
void
Report(const Problem &p, int peaks, const FitState &state,
	const std::vector<double> &cov, double spacing, MultipletResult &r)
{
    const int na = state.na;
    const int degree = p.layout.background;
    const std::vector<double> &a = state.a;
    /* the Jacobian of the change to x: background block, scales */
    std::vector<double> jac((size_t) na * na, 0.0);
    std::vector<double> power = PowerTransform(degree, p.centre, p.scale);
    for (int k = 0; k <= degree; k++) {
	for (int j = 0; j <= degree; j++) {
	    jac[(size_t) k * na + j] = power[(size_t) k * (degree + 1) + j];
	}
    }
    std::vector<double> offset((size_t) na, 0.0);
    for (int j = degree + 1; j < na; j++) {
	jac[(size_t) j * na + j] = 1.0;
    }
    for (int k = 0; k < peaks; k++) {
	PeakSlots s = SlotsOf(p.layout, k);
	jac[(size_t) s.mu * na + s.mu] = p.scale;
	offset[s.mu] = p.centre;
	jac[(size_t) s.area * na + s.area] = p.scale;
	jac[(size_t) s.sigma * na + s.sigma] = p.scale;
    }
    r.coefficients.assign((size_t) na, 0.0);
    for (int i = 0; i < na; i++) {
	double v = offset[i];
	for (int j = 0; j < na; j++) {
	    v += jac[(size_t) i * na + j] * a[j];
	}
	r.coefficients[i] = v;
    }
    r.covariance.assign((size_t) na * na, 0.0);
    for (int i = 0; i < na; i++) {
	for (int l = 0; l < na; l++) {
	    double v = 0.0;
	    for (int j = 0; j < na; j++) {
		double ji = jac[(size_t) i * na + j];
		if (ji == 0.0) {
		    continue;
		}
		for (int k = 0; k < na; k++) {
		    v += ji * cov[(size_t) j * na + k] * jac[(size_t) l * na + k];
		}
	    }
	    r.covariance[(size_t) i * na + l] = v;
	}
    }
    r.errors.resize((size_t) na);
    for (int i = 0; i < na; i++) {
	r.errors[i] = Root(r.covariance[(size_t) i * na + i]);
    }
    r.bgCoefficients.assign(r.coefficients.begin(),
	    r.coefficients.begin() + (degree + 1));
    r.bgErrors.assign(r.errors.begin(), r.errors.begin() + (degree + 1));

    bool hypermet = p.layout.shape == PEAK_HYPERMET;
    for (int k = 0; k < peaks; k++) {
	PeakSlots s = SlotsOf(p.layout, k);
	PeakQuantities q;
	double t = hypermet ? a[s.tail] : 0.0;
	PeakShapeValues v = ShapeValues(p.layout.shape, a[s.sigma], t, a[s.area]);
	q.position = r.coefficients[s.mu];
	q.dposition = Root(Variance({{s.mu, p.scale}}, cov, na));
	q.area = r.coefficients[s.area];
	q.darea = Root(Variance({{s.area, p.scale}}, cov, na));
	q.sigma = r.coefficients[s.sigma];
	q.dsigma = Root(Variance({{s.sigma, p.scale}}, cov, na));
	q.fwhm = p.scale * v.fwhm;
	std::vector<std::pair<int, double>> gf = {{s.sigma, p.scale * v.dfwhmDsigma}};
	std::vector<std::pair<int, double>> gh = {{s.area, v.dheightDarea},
	    {s.sigma, v.dheightDsigma}};
	if (hypermet) {
	    gf.push_back({s.tail, p.scale * v.dfwhmDt});
	    gh.push_back({s.tail, v.dheightDt});
	    q.tail = a[s.tail];
	    q.dtail = Root(cov[(size_t) s.tail * na + s.tail]);
	    q.step = a[s.step];
	    q.dstep = Root(cov[(size_t) s.step * na + s.step]);
	    q.tailHeld = state.held[s.tail] || state.active[s.tail];
	    q.stepHeld = state.held[s.step] || state.active[s.step];
	}
	q.dfwhm = Root(Variance(gf, cov, na));
	q.widthHeld = state.held[s.sigma] != 0;
	q.height = v.height;
	q.dheight = Root(Variance(gh, cov, na));
	q.counts = q.area / std::fabs(spacing);
	q.dcounts = q.darea / std::fabs(spacing);
	(p.Outside(k) ? r.neighbours : r.peaks).push_back(q);
    }
    std::stable_sort(r.peaks.begin(), r.peaks.end(),
	    [](const PeakQuantities &x, const PeakQuantities &y) {
		return x.position < y.position;
	    });
}

std::string
Refuse(MultipletResult &result, const char *kind, const std::string &message)
{
    result = MultipletResult();
    result.refusal = kind;
    return message;
}

std::string
AtX(const MultipletRequest &req, size_t i)
{
    return "x = " + Format("%.6g", req.x[i]) + " holds " + Format("%.6g", req.y[i]);
}

/* How far outside the region a line's side still reaches in, in FWHM:
 * beyond 2 a gaussian is below 2e-5 of its height. */
const double kNeighbourReach = 2.0;

/*
 * The lines the search found outside the region, within
 * kNeighbourReach FWHM of it and not within a FWHM of a peak, merged
 * into positions (ascending) with outside set for them and their areas
 * in x, in order, into areas. A region cut beside a line that its fit
 * leaves out has that line's side for background, and a peak near the
 * edge runs off to it.
 */
void
Neighbours(const MultipletRequest &req, const PeakSearchResult &found,
	const WidthInX &width, double lo, double hi,
	std::vector<double> &positions, std::vector<char> &outside,
	std::vector<double> &areas)
{
    double d = std::fabs(Spacing(req));
    std::vector<std::pair<double, double>> near;	/* x, area */
    for (size_t k = 0; k < found.positions.size(); k++) {
	double x = XAt(req.x, req.count, found.positions[k]);
	double fwhm = width.At(x);
	double gap = x < lo ? lo - x : x - hi;
	if (!(x < lo || x > hi) || !(gap < kNeighbourReach * fwhm)) {
	    continue;
	}
	bool taken = false;
	for (double mu : positions) {
	    taken = taken || std::fabs(mu - x) < fwhm;
	}
	if (!taken) {
	    near.push_back({x, found.areas[k] * d});
	}
    }
    if (near.empty()) {
	return;
    }
    std::vector<std::pair<double, int>> all;	/* x, -1 or neighbour */
    for (double mu : positions) {
	all.push_back({mu, -1});
    }
    for (size_t n = 0; n < near.size(); n++) {
	all.push_back({near[n].first, (int) n});
    }
    std::sort(all.begin(), all.end());
    positions.clear();
    outside.clear();
    areas.clear();
    for (const auto &e : all) {
	positions.push_back(e.first);
	outside.push_back(e.second >= 0);
	if (e.second >= 0) {
	    areas.push_back(near[(size_t) e.second].second);
	}
    }
}

} // namespace

std::vector<double>
PowerTransform(int degree, double centre, double scale)
{
    int n = degree + 1;
    std::vector<double> m((size_t) std::max(0, n * n), 0.0);
    /* sum_j b_j ((x - c)/s)^j = sum_k x^k sum_{j>=k} b_j C(j,k) (-c)^(j-k) / s^j */
    for (int k = 0; k < n; k++) {
	for (int j = k; j < n; j++) {
	    double binom = 1.0;
	    for (int i = 0; i < k; i++) {
		binom = binom * (j - i) / (i + 1);
	    }
	    m[(size_t) k * n + j] = binom * std::pow(-centre, j - k)
		    / std::pow(scale, j);
	}
    }
    return m;
}

std::string
FitMultiplet(const MultipletRequest &req, MultipletResult &result)
{
    MultipletResult r;
    if (req.count == 0) {
	return Refuse(result, "REGION", "the spectrum is empty");
    }
    double lo = std::min(req.lo, req.hi), hi = std::max(req.lo, req.hi);
    MultipletRequest q = req;
    q.lo = lo;
    q.hi = hi;
    Points points = SelectPoints(q);
    if (points.regionCount == 0) {
	return Refuse(result, "REGION", "the region holds no channel of the spectrum");
    }
    for (size_t i : points.index) {
	if (!std::isfinite(req.y[i]) || (req.sigma != nullptr && !std::isfinite(req.sigma[i]))) {
	    return Refuse(result, "DATA", "the spectrum is not a finite number at x = "
		    + Format("%.6g", req.x[i]));
	}
    }

    /* the weights the data call for */
    std::vector<double> fy, fs;
    for (size_t i : points.index) {
	fy.push_back(req.y[i]);
	fs.push_back(req.sigma != nullptr ? req.sigma[i] : 0.0);
    }
    size_t offender = 0;
    bool contentsAreCounts = false;
    bool counts = AreCounts(fy.data(), req.sigma != nullptr ? fs.data() : nullptr,
	    fy.size(), &offender, &contentsAreCounts);
    FitObjective objective;
    switch (req.weights) {
    case WEIGHTS_POISSON:
	if (!contentsAreCounts) {
	    return Refuse(result, "WEIGHTS", "-weights poisson needs counts, and "
		    + AtX(req, points.index[offender])
		    + " (a subtracted or scaled spectrum is not counts): fit it with its errors (-weights data)");
	}
	objective = OBJECTIVE_POISSON;
	break;
    case WEIGHTS_DATA:
	if (req.sigma == nullptr) {
	    return Refuse(result, "WEIGHTS", "-weights data needs a sigma vector in the spectrum");
	}
	objective = OBJECTIVE_CHISQ;
	break;
    default:
	if (counts) {
	    objective = OBJECTIVE_POISSON;
	} else if (req.sigma != nullptr) {
	    objective = OBJECTIVE_CHISQ;
	} else {
	    return Refuse(result, "WEIGHTS", "the contents are not counts ("
		    + AtX(req, points.index[offender])
		    + ") and the spectrum has no sigma vector: give one, {x y sigma}, to fit with those errors");
	}
	break;
    }
    if (objective == OBJECTIVE_CHISQ) {
	for (size_t k = 0; k < fs.size(); k++) {
	    if (!(fs[k] > 0.0)) {
		return Refuse(result, "DATA", "a sigma of " + Format("%.6g", fs[k])
			+ " at x = " + Format("%.6g", req.x[points.index[k]])
			+ ": chi-square weights need every sigma above 0");
	    }
	}
    }
    r.weights = objective == OBJECTIVE_POISSON ? "poisson" : "data";

    /* width and peaks */
    WidthInX width = Width(req);
    r.widthSource = width.source;
    double mid = 0.5 * (lo + hi);
    r.fwhm = width.At(mid);
    std::vector<double> positions = req.peaks;
    /* the search: over the whole spectrum for the peaks when none are
     * given; else about the region, for the lines outside it that reach
     * in (10 FWHM beyond it, where the search's own ends are far) */
    double d = std::fabs(Spacing(req));
    size_t first = 0, last = req.count;
    if (!positions.empty()) {
	std::pair<size_t, size_t> span = Span(req.x, req.count, lo, hi);
	size_t margin = 8 + (size_t) std::ceil(10.0 * r.fwhm / d);
	first = span.first > margin ? span.first - margin : 0;
	last = std::min(req.count, span.second + margin);
    }
    PeakSearchRequest search;
    search.y = req.y + first;
    search.sigma = req.sigma != nullptr ? req.sigma + first : nullptr;
    search.count = last - first;
    search.hi = search.count - 1;
    search.threshold = req.threshold;
    if (width.calibration.empty()) {
	search.fwhm = width.fwhm / d;
    } else {
	search.fwhmCalibration = WidthCalibrationInChannels(
		width.calibration, req.x[first], Spacing(req));
    }
    PeakSearchResult found;
    std::string error = search.count >= 8 ? FindPeaks(search, found)
	    : std::string("too few channels");
    if (!error.empty()) {
	found = PeakSearchResult();
    }
    for (double &c : found.positions) {
	c += (double) first;
    }
    if (positions.empty()) {
	if (error.empty()) {
	    for (double c : found.positions) {
		double x = XAt(req.x, req.count, c);
		if (x >= lo && x <= hi) {
		    positions.push_back(x);
		}
	    }
	}
	if (positions.empty()) {
	    return Refuse(result, "NOPEAK", "no peak of " + Format("%g", req.threshold)
		    + " standard deviations found in " + Format("%.6g", lo) + " - "
		    + Format("%.6g", hi) + " with a FWHM of " + Format("%.4g", r.fwhm)
		    + ": mark the peaks (-peaks), lower the threshold (-threshold) or give the FWHM (-fwhm)");
	}
    }
    std::sort(positions.begin(), positions.end());
    for (double mu : positions) {
	if (!(mu >= lo && mu <= hi)) {
	    return Refuse(result, "PEAKS", "the peak position " + Format("%.6g", mu)
		    + " is outside the region");
	}
    }
    int asked = (int) positions.size();
    if ((long) points.index.size() <= CoefficientCount(req.layout, asked)) {
	return Refuse(result, "REGION", "the fit holds " + std::to_string(points.index.size())
		+ " points: too few for " + std::to_string(CoefficientCount(req.layout, asked))
		+ " coefficients");
    }
    std::vector<char> outside(positions.size(), 0);
    std::vector<double> nearAreas;
    if ((long) points.index.size() > CoefficientCount(req.layout, asked) + 2) {
	Neighbours(req, found, width, lo, hi, positions, outside, nearAreas);
    }
    const int peaks = (int) positions.size();

    /* the problem in u */
    Problem p;
    p.centre = 0.5 * (lo + hi);
    p.scale = hi > lo ? 0.5 * (hi - lo) : 1.0;
    for (size_t k = 0; k < points.index.size(); k++) {
	p.u.push_back((req.x[points.index[k]] - p.centre) / p.scale);
    }
    p.y = fy;
    p.sigma = fs;
    p.uLo = (lo - p.centre) / p.scale;
    p.uHi = (hi - p.centre) / p.scale;
    p.data.x = p.u.data();
    p.data.y = p.y.data();
    p.data.sigma = p.sigma.data();
    p.data.n = p.u.size();
    p.data.objective = objective;
    p.outside = outside;

    PeakLayout gauss = req.layout;
    gauss.shape = PEAK_GAUSSIAN;
    Problem pg = p;
    pg.layout = gauss;
    pg.model.evaluate = EvaluatePeaksBlock;
    pg.model.context = &pg.layout;
    pg.data.x = pg.u.data();
    pg.data.y = pg.y.data();
    pg.data.sigma = pg.sigma.data();

    /* the starts from the contents less the neighbours' sides, as the
     * search saw them: a side at the region's edge is no background */
    Problem net = pg;
    for (int k = 0, n = 0; k < (int) positions.size(); k++) {
	if (!outside[k]) {
	    continue;
	}
	double mu = (positions[k] - p.centre) / p.scale;
	double sigma = width.At(positions[k]) * kSigmaPerFwhm / p.scale;
	double area = nearAreas[n++] / p.scale;
	for (size_t i = 0; i < net.y.size(); i++) {
	    double z = (net.u[i] - mu) / sigma;
	    net.y[i] -= area * std::exp(-0.5 * z * z) / (sigma * kGaussNorm);
	}
    }
    std::vector<double> bg = StartBackground(net, req);
    std::vector<PeakStart> starts = StartPeaks(net, bg, positions, width);
    double sigmaSpectrum = 0.0;
    for (const PeakStart &s : starts) {
	sigmaSpectrum += s.sigma / (double) peaks;
    }
    Progress progress;
    progress.req = &req;
    FitState state;
    std::vector<double> lo_, hi_;
    Bounds(pg, peaks, sigmaSpectrum, lo_, hi_);
    std::vector<double> start = Assemble(gauss, bg, starts, 0, 0);
    /* the neighbours at their places and the spectrum's width, their
     * areas from the search */
    std::vector<char> heldStart((size_t) start.size(), 0);
    for (int k = 0, n = 0; k < peaks; k++) {
	if (!outside[k]) {
	    continue;
	}
	PeakSlots s = SlotsOf(gauss, k);
	start[s.mu] = (positions[k] - p.centre) / p.scale;
	start[s.area] = std::max(nearAreas[n++] / p.scale, 1e-6 * std::fabs(start[s.area]));
	lo_[s.mu] = -kInf;
	hi_[s.mu] = kInf;
	heldStart[s.mu] = 1;
	heldStart[s.sigma] = heldStart[s.sigma] || !gauss.sharedWidth;
	r.held.push_back("the line at " + Format("%.6g", positions[k])
		+ " outside the region fitted with its peaks at the search's place and width (its side reaches in)");
    }
    FitOutcome outcome = Descend(pg, start, heldStart, lo_, hi_, progress, state);
    std::vector<double> cov;
    if (!progress.cancelled && (outcome == FIT_CONVERGED || outcome == FIT_LIMIT)) {
	FitCovariance(state, cov);
	std::vector<char> held = heldStart;
	if (HoldUndeterminedWidths(pg, peaks, state, cov, start, held, r.held)) {
	    outcome = Descend(pg, start, held, lo_, hi_, progress, state);
	}
    }
    const Problem *fitted = &pg;
    Problem ph = p;
    ph.layout = req.layout;
    ph.model.evaluate = EvaluatePeaksBlock;
    ph.model.context = &ph.layout;
    ph.data.x = ph.u.data();
    ph.data.y = ph.y.data();
    ph.data.sigma = ph.sigma.data();
    if (req.layout.shape == PEAK_HYPERMET && !progress.cancelled
	    && (outcome == FIT_CONVERGED || outcome == FIT_LIMIT)) {
	fitted = &ph;
	Bounds(ph, peaks, sigmaSpectrum, lo_, hi_);
	std::vector<double> a = HypermetFromGaussian(gauss, req.layout, state.a, peaks);
	std::vector<char> held((size_t) a.size(), 0);
	for (int k = 0; k < peaks; k++) {
	    PeakSlots h = SlotsOf(req.layout, k), g = SlotsOf(gauss, k);
	    held[h.sigma] = held[h.sigma] || state.held[g.sigma];
	    if (outside[k]) {
		/* a neighbour stays a gaussian at its place */
		lo_[h.mu] = -kInf;
		hi_[h.mu] = kInf;
		held[h.mu] = 1;
		a[h.tail] = kTailMax;
		a[h.step] = 0.0;
		held[h.tail] = held[h.step] = 1;
	    }
	}
	outcome = Descend(ph, a, held, lo_, hi_, progress, state);
	for (int round = 0; round < 3 && !progress.cancelled; round++) {
	    FitCovariance(state, cov);
	    a = state.a;
	    held = state.held;
	    if (!HoldUndetermined(ph, peaks, state, cov, a, held, r.held)) {
		break;
	    }
	    outcome = Descend(ph, a, held, lo_, hi_, progress, state);
	}
    } else if (req.layout.shape == PEAK_HYPERMET) {
	fitted = &pg;
    }
    if (!progress.cancelled && (outcome == FIT_CONVERGED)) {
	/* the polish: once more from the result, the damping reset */
	std::vector<double> a = state.a;
	std::vector<char> held = state.held;
	outcome = Descend(*fitted, a, held, lo_, hi_, progress, state);
    }
    r.steps = progress.before;
    if (progress.cancelled) {
	result = MultipletResult();
	result.cancelled = true;
	result.steps = r.steps;
	return "";
    }
    FitCovariance(state, cov);
    r.chisq = state.objective;
    r.ndf = FitDegreesOfFreedom(fitted->data, state);
    r.chisqndf = r.ndf > 0 ? r.chisq / (double) r.ndf : kNaN;
    r.pvalue = ChiSquarePValue(r.chisq, r.ndf);
    if (outcome == FIT_CONVERGED) {
	RemoveBias(*fitted, state, cov);
    }
    Judge(*fitted, peaks, outcome, state, cov, sigmaSpectrum, r);
    if (fitted == &pg && req.layout.shape == PEAK_HYPERMET && r.status == "converged") {
	/* the gaussian stage never reached its end */
	r.status = "limit";
    }
    r.quality = QualityWord(r.pvalue);
    if (r.quality == "poor") {
	r.warning = "\u03c7\u00b2/ndf " + ChiSquarePerDofText(r.chisqndf)
		+ ": the shape does not describe the data; try "
		+ (req.layout.shape == PEAK_GAUSSIAN ? "hypermet, " : "")
		+ "more peaks or a narrower region";
    }
    if (req.scaleErrors && r.ndf > 0 && std::isfinite(r.chisqndf)) {
	r.errorScale = std::sqrt(r.chisqndf);
	for (double &v : cov) {
	    v *= r.chisqndf;
	}
    }
    double spacing = Spacing(req);
    if (fitted->layout.shape != req.layout.shape) {
	/* a hypermet fit that ended in its gaussian stage: report the
	 * gaussians in the hypermet layout, tails and steps held */
	std::vector<double> a = HypermetFromGaussian(gauss, req.layout, state.a, peaks);
	std::vector<double> c((size_t) a.size() * a.size(), 0.0);
	std::vector<int> map((size_t) state.na);
	for (int k = 0; k < peaks; k++) {
	    PeakSlots g = SlotsOf(gauss, k), h = SlotsOf(req.layout, k);
	    map[g.mu] = h.mu;
	    map[g.area] = h.area;
	    map[g.sigma] = h.sigma;
	    a[h.step] = 0.0;
	}
	for (int j = 0; j <= gauss.background; j++) {
	    map[j] = j;
	}
	for (int i = 0; i < state.na; i++) {
	    for (int j = 0; j < state.na; j++) {
		c[(size_t) map[i] * a.size() + map[j]] = cov[(size_t) i * state.na + j];
	    }
	}
	FitState shown;
	shown.na = (int) a.size();
	shown.a = a;
	shown.held.assign(a.size(), 1);
	shown.active.assign(a.size(), 0);
	for (int i = 0; i < state.na; i++) {
	    shown.held[map[i]] = state.held[i];
	}
	Report(ph, peaks, shown, c, spacing, r);
    } else {
	Report(*fitted, peaks, state, cov, spacing, r);
    }
    result = std::move(r);
    return "";
}
