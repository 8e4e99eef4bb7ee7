/*
 * CurveFit.cpp --
 *
 *	The one-peak fit (see CurveFit.h).
 */

#include "CurveFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "FitStatistics.h"

namespace {

// Fits one model curve to a region of points by driving the fit engine step by step. CurveBegin
// checks the request, chooses the weights, copies the data into a session and evaluates the start;
// CurveStep then advances the engine, and CurveFinish turns wherever the fit stands into
// coefficients, errors, a status and a quality. The session carries all state between the calls,
// so CurveBegin must have returned an empty string before the other two are used. A polynomial
// with nothing held runs in a centred, scaled x, and CurveFinish maps its result back.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

/* A point model as a block model: coefficients and derivatives copied
 * to and from the arrays from 1 that it reads and writes. */
bool
PointAsBlock(const void *context, const double *a, int na, const double *x,
	size_t n, double *value, double *jac)
{
    // The context is the model function's own address, stored by CurveBegin, not a pointer to
    // data.
    CurvePointModel *model = reinterpret_cast<CurvePointModel *>(
	    const_cast<void *>(context));
    // Element 0 stays unused because the model counts from 1; the copy also gives it the non-const
    // array its signature asks for.
    std::vector<double> a1((size_t) na + 1), d1((size_t) na + 1, 0.0);
    std::copy(a, a + na, a1.begin() + 1);
    bool finite = true;
    for (size_t i = 0; i < n; i++) {
	// The model writes derivatives on every call, so d1 must exist even when the engine passes a
	// null jac for values alone.
	model(x[i], a1.data(), &value[i], d1.data(), na);
	finite = finite && std::isfinite(value[i]);
	for (int j = 0; jac != nullptr && j < na; j++) {
	    jac[i * na + j] = d1[j + 1];
	}
    }
    return finite;
}

/* The coefficients in u = (x - c) / s of sum b_k x^k, as a matrix: row
 * j (power of u), column k (power of x): C(k, j) c^(k - j) s^j. */
std::vector<double>
PowerToScaled(int degree, double centre, double scale)
{
    // For degree 2, centre 3 and scale 2, x^2 = 9 + 12u + 4u^2, so column 2 holds 9, 12, 4.
    // Entries below the diagonal stay 0, since x^k has no power of u above k.
    int n = degree + 1;
    std::vector<double> m((size_t) n * n, 0.0);
    for (int j = 0; j < n; j++) {
	for (int k = j; k < n; k++) {
	    double binom = 1.0;
	    for (int i = 0; i < j; i++) {
		binom = binom * (k - i) / (i + 1);
	    }
	    m[(size_t) j * n + k] = binom * std::pow(centre, k - j)
		    * std::pow(scale, j);
	}
    }
    return m;
}

std::string
Format(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string
CurveBegin(const CurveRequest &req, CurveSession &session)
{
    CurveSession s;
    s.request = req;
    const int na = (int) req.start.size();
    std::vector<char> held = req.held;
    // A short or empty held list means the remaining coefficients are free.
    held.resize((size_t) na, 0);
    int free = 0;
    for (char h : held) {
	free += !h;
    }
    // Equality is refused too, as it would leave no degree of freedom: five free coefficients need
    // at least six points. Past this check n is at least 1.
    if (req.n <= (size_t) free) {
	return "the region holds " + std::to_string(req.n)
		+ " points: too few for " + std::to_string(free)
		+ " free coefficients";
    }
    s.x.assign(req.x, req.x + req.n);
    s.y.assign(req.y, req.y + req.n);
    if (req.n > 0) {
	s.xLo = *std::min_element(s.x.begin(), s.x.end());
	s.xHi = *std::max_element(s.x.begin(), s.x.end());
    }
    size_t offender = 0;
    bool contentsAreCounts = false;
    // The return value decides the default weighting, while contentsAreCounts alone decides
    // whether Poisson weights asked for explicitly are accepted.
    bool counts = AreCounts(req.y, req.sigma, req.n, &offender,
	    &contentsAreCounts);
    FitObjective objective = OBJECTIVE_CHISQ;
    if (req.weights == WEIGHTS_POISSON) {
	if (!contentsAreCounts) {
	    return "Poisson weights need counts, and x = "
		    + Format("%.6g", req.x[offender]) + " holds "
		    + Format("%.6g", req.y[offender]);
	}
	objective = OBJECTIVE_POISSON;
    } else if (req.weights == WEIGHTS_DEFAULT && counts) {
	objective = OBJECTIVE_POISSON;
    } else if (req.sigma == nullptr) {
	return "the contents are not counts and there is no sigma to weight them";
    }
    if (objective == OBJECTIVE_CHISQ) {
	for (size_t i = 0; i < req.n; i++) {
	    // Written as a negated comparison so that a NaN sigma is refused as well; an infinite one
	    // would give its point no weight.
	    if (!(req.sigma[i] > 0.0) || !std::isfinite(req.sigma[i])) {
		return "a sigma of " + Format("%.6g", req.sigma[i]) + " at x = "
			+ Format("%.6g", req.x[i])
			+ ": chi-square weights need every sigma above 0";
	    }
	}
	s.sigma.assign(req.sigma, req.sigma + req.n);
    } else {
	// The Poisson objective never reads sigma; the ones only keep the array as long as the data.
	s.sigma.assign(req.n, 1.0);
    }
    s.weights = objective == OBJECTIVE_POISSON ? "poisson" : "data";

    std::vector<double> start = req.start;
    bool anyHeld = free < na;
    if (req.kind == CURVE_POLYNOMIAL && !anyHeld && req.n > 0) {
	/* a held coefficient in x is no held one in u: those fit in x */
	s.centre = 0.5 * (s.xLo + s.xHi);
	// An x range of 100 to 300 gives centre 200 and scale 100, so u runs from -1 to 1 and high
	// powers stay comparable in size. When all x are equal, scale 1 avoids a division by zero. xLo
	// and xHi keep the caller's units.
	s.scale = s.xHi > s.xLo ? 0.5 * (s.xHi - s.xLo) : 1.0;
	for (double &v : s.x) {
	    v = (v - s.centre) / s.scale;
	}
	std::vector<double> m = PowerToScaled(na - 1, s.centre, s.scale);
	// The start must describe the same curve in u: with centre 3 and scale 2, 1 + x^2 becomes 10 +
	// 12u + 4u^2.
	for (int j = 0; j < na; j++) {
	    double v = 0.0;
	    for (int k = 0; k < na; k++) {
		v += m[(size_t) j * na + k] * req.start[k];
	    }
	    start[j] = v;
	}
    }
    s.data.x = s.x.data();
    s.data.y = s.y.data();
    s.data.sigma = s.sigma.data();
    s.data.n = req.n;
    s.data.objective = objective;
    s.model.evaluate = PointAsBlock;
    s.model.context = reinterpret_cast<const void *>(req.model);
    s.settings.maxSteps = req.maxSteps;
    FitPrepare(s.state, start, held, {}, {});
    // The outcome may already be final here, converged or invalid; CurveStep then leaves it alone
    // and CurveFinish reports it.
    s.outcome = FitBegin(s.data, s.model, s.settings, s.state);
    s.request.x = s.request.y = s.request.sigma = nullptr;
    s.request.n = 0;
    // The caller's session is replaced only on success; every refusal above leaves it untouched. A
    // plain copy of a session would still point into the vectors of the one it was copied from.
    session = std::move(s);
    /* the pointers are into the session's own vectors: set them again */
    session.data.x = session.x.data();
    session.data.y = session.y.data();
    session.data.sigma = session.sigma.data();
    return "";
}

FitOutcome
CurveStep(CurveSession &s)
{
    if (s.outcome == FIT_RUNNING) {
	s.outcome = FitStep(s.data, s.model, s.settings, s.state);
    }
    return s.outcome;
}

void
CurveFinish(CurveSession &s, CurveResult &r)
{
    const int na = s.state.na;
    std::vector<double> cov;
    bool invertible = FitCovariance(s.state, cov);
    r = CurveResult();
    r.steps = s.state.steps;
    // Under Poisson weights this is the likelihood-ratio sum, which is judged like a chi-square
    // below.
    r.chisq = s.state.objective;
    r.weights = s.weights;
    r.ndf = FitDegreesOfFreedom(s.data, s.state);
    r.chisqndf = r.ndf > 0 ? r.chisq / (double) r.ndf : kNaN;
    r.pvalue = ChiSquarePValue(r.chisq, r.ndf);
    r.coefficients = s.state.a;
    r.covariance = cov;
    if (s.request.kind == CURVE_POLYNOMIAL && (s.scale != 1.0 || s.centre != 0.0)) {
	std::vector<double> t = PowerTransform(na - 1, s.centre, s.scale);
	for (int i = 0; i < na; i++) {
	    double v = 0.0;
	    for (int j = 0; j < na; j++) {
		v += t[(size_t) i * na + j] * s.state.a[j];
	    }
	    r.coefficients[i] = v;
	}
	// Covariance transforms as T C T'. For a line with centre 200 and scale 100, the intercept is
	// a0 - 2 a1, so its variance is C00 - 4 C01 + 4 C11.
	for (int i = 0; i < na; i++) {
	    for (int l = 0; l < na; l++) {
		double v = 0.0;
		for (int j = 0; j < na; j++) {
		    for (int k = 0; k < na; k++) {
			v += t[(size_t) i * na + j] * cov[(size_t) j * na + k]
				* t[(size_t) l * na + k];
		    }
		}
		r.covariance[(size_t) i * na + l] = v;
	    }
	}
    }
    if (s.request.evenWidth && na >= 5 && r.coefficients[4] < 0.0) {
	/* -sigma is the same curve: quote the width positive */
	r.coefficients[4] = -r.coefficients[4];
	// Negating one coefficient flips its covariances with the others but not its own variance, so
	// the diagonal is skipped.
	for (int i = 0; i < na; i++) {
	    if (i != 4) {
		r.covariance[(size_t) i * na + 4] = -r.covariance[(size_t) i * na + 4];
		r.covariance[(size_t) 4 * na + i] = -r.covariance[(size_t) 4 * na + i];
	    }
	}
    }
    r.errors.resize((size_t) na);
    for (int i = 0; i < na; i++) {
	double v = r.covariance[(size_t) i * na + i];
	// A held coefficient has variance 0 and so error 0; NaN marks a variance that gives no usable
	// error.
	r.errors[i] = v >= 0.0 && std::isfinite(v) ? std::sqrt(v) : kNaN;
    }
    bool finite = std::isfinite(r.chisq);
    for (double v : r.coefficients) {
	finite = finite && std::isfinite(v);
    }
    // The first matching test wins, so a peak that wandered off is reported as such even if its
    // matrix is also singular.
    if (s.outcome == FIT_INVALID || !std::isfinite(r.chisq)) {
	r.status = "nan";
	r.message = "the chi-square is not a number";
    } else if (!finite) {
	r.status = "diverged";
	r.message = "the coefficients are not finite: start from other values";
    } else if (s.request.kind == CURVE_PEAK && na >= 5
	    && (r.coefficients[3] < s.xLo || r.coefficients[3] > s.xHi)) {
	r.status = "diverged";
	r.message = "the centroid left the region (at " + Format("%.6g", r.coefficients[3])
		+ "): start nearer the peak or widen the region";
    } else if (s.request.kind == CURVE_PEAK && na >= 5 && !(r.coefficients[4] > 0.0)) {
	r.status = "diverged";
	r.message = "the width is not positive (" + Format("%.4g", r.coefficients[4])
		+ "): start from another width";
    } else if (s.request.kind == CURVE_PEAK && na >= 5 && s.request.evenWidth
	    && !(r.coefficients[4] < s.xHi - s.xLo)) {
	r.status = "diverged";
	r.message = "the width (" + Format("%.4g", r.coefficients[4])
		+ ") exceeds the region: start nearer the peak or widen the region";
    } else if (s.request.kind == CURVE_PEAK && na >= 5 && !(r.coefficients[2] > 0.0)) {
	r.status = "diverged";
	r.message = "the peak has no positive height: start from other values";
    } else if (s.outcome == FIT_SINGULAR || !invertible) {
	r.status = "singular";
	r.message = "the curvature matrix is singular: hold a coefficient";
    } else {
	bool good = true;
	for (int j = 0; j < na; j++) {
	    // Held coefficients are exempt because their error is 0 by construction; a NaN error fails
	    // the comparison.
	    if (!s.state.held[j] && !(r.errors[j] > 0.0)) {
		good = false;
	    }
	}
	if (!good) {
	    r.status = "illconditioned";
	    r.message = "a coefficient has no finite error: hold one";
	} else if (s.outcome == FIT_LIMIT) {
	    r.status = "limit";
	    r.message = "no convergence in " + std::to_string(r.steps) + " steps";
	} else if (s.outcome == FIT_RUNNING) {
	    r.status = "stopped";
	    r.message = "stopped after " + std::to_string(r.steps) + " steps";
	} else {
	    r.status = "converged";
	    r.message = "converged in " + std::to_string(r.steps) + " steps";
	}
    }
    r.quality = QualityWord(r.pvalue);
    // Independent of the status: a converged fit can still carry this warning.
    if (r.quality == "poor") {
	r.warning = "\u03c7\u00b2/ndf " + ChiSquarePerDofText(r.chisqndf)
		+ ": the model does not describe the data; try another model or a narrower region";
    }
}
