/*
 * polyfit.cpp --
 *
 *	Polynomial least squares in a centred and scaled x (see polyfit.h).
 *
 *	The fit is solved in t = (x - centre) / scale, where the monomials are
 *	well conditioned, and the answer wanted is in the powers of x. Mapping
 *	coefficients from t to x can cost digits (a sum of large terms of both
 *	signs), so the first solution is only a start: each refinement step
 *	takes the residuals of the current x-coefficients, computed from the
 *	caller's x in extended precision, forms the gradient in t in extended
 *	precision too and solves for the correction with the QR factor
 *	(corrected semi-normal equations). The fixed point is the exact least
 *	squares solution as long as the t-powers span exactly the same space
 *	as the x-powers, which is why centre and scale are chosen so that
 *	x - centre and the division are exact for ordinary data. Each step
 *	shrinks the error by about eps * cond^2; a problem on which the
 *	corrections stop shrinking is beyond double precision and is reported
 *	as such.
 */

#include "polyfit.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

const double kEps = std::numeric_limits<double>::epsilon();
const int kMaxRefinements = 12;

typedef long double Wide;

/* The fitted powers: 0..degree, or 1..degree without intercept. */
struct Powers {
    int first;			/* Power of column 0. */
    int count;			/* Columns. */
    int Of(int j) const { return first + j; }
};

/*
 * Centre and scale --
 *	The scale is a power of two at least the half range, so dividing by
 *	it is exact and |t| <= 1; the centre is the midpoint rounded to a
 *	multiple of scale / 2^26, which keeps x - centre exact for data on
 *	any coarser grid (channel numbers, tabulated energies). Without an
 *	intercept the model must stay a polynomial without x^0 in t as well,
 *	so the centre is 0.
 */

struct Scaling {
    double centre;
    double scale;
};

Scaling
ChooseScaling(const double *x, size_t n, bool intercept)
{
    double lo = x[0], hi = x[0];
    for (size_t i = 1; i < n; i++) {
	lo = std::fmin(lo, x[i]);
	hi = std::fmax(hi, x[i]);
    }
    Scaling s{0.0, 1.0};
    double half;
    if (intercept) {
	double mid = lo / 2 + hi / 2;
	half = std::fmax(hi - mid, mid - lo);
	s.centre = mid;
    } else {
	half = std::fmax(std::fabs(lo), std::fabs(hi));
    }
    if (half > 0.0 && std::isfinite(half)) {
	int e;
	std::frexp(half, &e);
	s.scale = std::ldexp(1.0, e);
	double quantum = std::ldexp(s.scale, -26);
	s.centre = std::nearbyint(s.centre / quantum) * quantum;
    } else {
	s.centre = intercept ? lo : 0.0;
    }
    return s;
}

/*
 * T[k][j]: coefficient of x^k in t^Of(j) = ((x - c) / s)^Of(j), so that
 * b = T a maps t-coefficients a to x-coefficients b. Row-major,
 * (degree + 1) x count.
 */

std::vector<Wide>
BackTransform(const Scaling &s, const Powers &powers, int degree)
{
    int rows = degree + 1;
    std::vector<Wide> t(static_cast<size_t>(rows) * powers.count, 0.0L);
    for (int j = 0; j < powers.count; j++) {
	int p = powers.Of(j);
	/* (x - c)^p / s^p = sum_k C(p, k) x^k (-c)^(p-k) / s^p */
	Wide binom = 1.0L;		/* C(p, k), k from p downwards */
	Wide cpow = 1.0L;		/* (-c)^(p-k) */
	Wide inv = std::pow(static_cast<Wide>(s.scale), -p);
	for (int k = p; k >= 0; k--) {
	    t[static_cast<size_t>(k) * powers.count + j] = binom * cpow * inv;
	    binom = binom * k / (p - k + 1);
	    cpow *= -static_cast<Wide>(s.centre);
	}
    }
    return t;
}

/*
 * The weighted, scaled design: columns w t^p divided by their norms,
 * factored in place by Householder reflections. The reflection vectors
 * stay below the diagonal; R is kept apart.
 */

struct Factor {
    size_t n = 0;
    int m = 0;
    std::vector<double> a;	/* n x m column-major, reflections */
    std::vector<double> beta;	/* scalar of each reflection */
    std::vector<double> norms;	/* column norms before equilibration */
    std::vector<double> r;	/* m x m row-major upper triangle */
    std::vector<double> rinv;	/* its inverse, same layout */
    bool singular = false;
    double condition = 0.0;
};

void
Householder(Factor &f)
{
    size_t n = f.n;
    int m = f.m;
    f.beta.assign(m, 0.0);
    f.r.assign(static_cast<size_t>(m) * m, 0.0);
    for (int k = 0; k < m; k++) {
	double *col = &f.a[static_cast<size_t>(k) * n];
	double scale = 0.0;
	for (size_t i = k; i < n; i++) {
	    scale = std::fmax(scale, std::fabs(col[i]));
	}
	double sigma = 0.0;
	if (scale > 0.0) {
	    double sum = 0.0;
	    for (size_t i = k; i < n; i++) {
		double v = col[i] / scale;
		sum += v * v;
	    }
	    sigma = scale * std::sqrt(sum);
	}
	if (sigma == 0.0) {
	    f.singular = true;
	    continue;
	}
	double x0 = col[k];
	double alpha = -std::copysign(sigma, x0);
	col[k] = x0 - alpha;
	f.beta[k] = 1.0 / (sigma * (sigma + std::fabs(x0)));
	for (int j = k + 1; j < m; j++) {
	    double *cj = &f.a[static_cast<size_t>(j) * n];
	    double dot = 0.0;
	    for (size_t i = k; i < n; i++) {
		dot += col[i] * cj[i];
	    }
	    dot *= f.beta[k];
	    for (size_t i = k; i < n; i++) {
		cj[i] -= dot * col[i];
	    }
	    f.r[static_cast<size_t>(k) * m + j] = cj[k];
	}
	f.r[static_cast<size_t>(k) * m + k] = alpha;
    }
}

/* Q^T v, in place (v has n elements). */
void
ApplyQt(const Factor &f, std::vector<double> &v)
{
    for (int k = 0; k < f.m; k++) {
	if (f.beta[k] == 0.0) {
	    continue;
	}
	const double *col = &f.a[static_cast<size_t>(k) * f.n];
	double dot = 0.0;
	for (size_t i = k; i < f.n; i++) {
	    dot += col[i] * v[i];
	}
	dot *= f.beta[k];
	for (size_t i = k; i < f.n; i++) {
	    v[i] -= dot * col[i];
	}
    }
}

/* R^-1 by back substitution, and the 1-norm condition of R. */
void
InvertR(Factor &f)
{
    int m = f.m;
    f.rinv.assign(static_cast<size_t>(m) * m, 0.0);
    if (f.singular) {
	f.condition = std::numeric_limits<double>::infinity();
	return;
    }
    for (int j = 0; j < m; j++) {
	f.rinv[static_cast<size_t>(j) * m + j] = 1.0 / f.r[static_cast<size_t>(j) * m + j];
	for (int i = j - 1; i >= 0; i--) {
	    double sum = 0.0;
	    for (int k = i + 1; k <= j; k++) {
		sum += f.r[static_cast<size_t>(i) * m + k] * f.rinv[static_cast<size_t>(k) * m + j];
	    }
	    f.rinv[static_cast<size_t>(i) * m + j] = -sum / f.r[static_cast<size_t>(i) * m + i];
	}
    }
    double normR = 0.0, normInv = 0.0;
    for (int j = 0; j < m; j++) {
	double cr = 0.0, ci = 0.0;
	for (int i = 0; i <= j; i++) {
	    cr += std::fabs(f.r[static_cast<size_t>(i) * m + j]);
	    ci += std::fabs(f.rinv[static_cast<size_t>(i) * m + j]);
	}
	normR = std::fmax(normR, cr);
	normInv = std::fmax(normInv, ci);
    }
    f.condition = normR * normInv;
    if (!std::isfinite(f.condition) || f.condition * kEps * 16 >= 1.0) {
	f.singular = true;
    }
}

/* Everything one refinement step reads. */
struct Problem {
    const PolyFitRequest &req;
    Scaling scaling;
    Powers powers;
    std::vector<double> t;	/* scaled abscissae, exact for ordinary data */
    std::vector<double> w;	/* weights 1 / sigma */
};

/* a + b = s + e exactly. */
inline void
TwoSum(double a, double b, double &s, double &e)
{
    s = a + b;
    double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

/*
 * w (y - sum b_k x^k) by compensated Horner: the products' and sums'
 * rounding errors are carried along, so the residual is as good as one
 * computed in twice the working precision. Wampler-like data (values of
 * 1e6 whose exact fit leaves residual 0) needs that much.
 */

void
Residuals(const Problem &p, const std::vector<double> &b, std::vector<Wide> &res)
{
    int degree = p.req.degree;
    for (size_t i = 0; i < p.req.count; i++) {
	double x = p.req.x[i];
	double s = b[degree];
	double c = 0.0;
	for (int k = degree - 1; k >= 0; k--) {
	    double prod = s * x;
	    double prodErr = std::fma(s, x, -prod);
	    double sumErr;
	    TwoSum(prod, b[k], s, sumErr);
	    c = c * x + (prodErr + sumErr);
	}
	double d, dErr;
	TwoSum(p.req.y[i], -s, d, dErr);
	res[i] = p.w[i] * (static_cast<Wide>(d) + (static_cast<Wide>(dErr) - c));
    }
}

/* R^-1 R^-T g: the semi-normal solution for the gradient g. */
std::vector<Wide>
SemiNormal(const Factor &f, const std::vector<Wide> &g)
{
    int m = f.m;
    std::vector<Wide> z(m, 0.0L), u(m, 0.0L);
    for (int i = 0; i < m; i++) {
	for (int k = 0; k <= i; k++) {
	    z[i] += static_cast<Wide>(f.rinv[static_cast<size_t>(k) * m + i]) * g[k];
	}
    }
    for (int i = 0; i < m; i++) {
	for (int k = i; k < m; k++) {
	    u[i] += static_cast<Wide>(f.rinv[static_cast<size_t>(i) * m + k]) * z[k];
	}
    }
    return u;
}

/* The first solution, from Q^T w y. */
std::vector<Wide>
QrSolution(const Problem &p, const Factor &f)
{
    size_t n = p.req.count;
    int m = f.m;
    std::vector<double> v(n);
    for (size_t i = 0; i < n; i++) {
	v[i] = p.w[i] * p.req.y[i];
    }
    ApplyQt(f, v);
    std::vector<Wide> du(m, 0.0L);
    for (int i = m - 1; i >= 0; i--) {
	Wide sum = v[i];
	for (int k = i + 1; k < m; k++) {
	    sum -= static_cast<Wide>(f.r[static_cast<size_t>(i) * m + k]) * du[k];
	}
	du[i] = sum / f.r[static_cast<size_t>(i) * m + i];
    }
    return du;
}

/* The correction of b in equilibrated t: R^-1 R^-T D^-1 A_t^T W r(b). */
std::vector<Wide>
Correction(const Problem &p, const Factor &f, const std::vector<double> &b,
	std::vector<Wide> &res)
{
    int m = f.m;
    Residuals(p, b, res);
    std::vector<Wide> g(m, 0.0L);
    for (size_t i = 0; i < p.req.count; i++) {
	Wide tp = std::pow(static_cast<Wide>(p.t[i]), p.powers.first);
	Wide wr = p.w[i] * res[i];
	for (int j = 0; j < m; j++) {
	    g[j] += tp * wr;
	    tp *= p.t[i];
	}
    }
    for (int j = 0; j < m; j++) {
	g[j] /= f.norms[j];
    }
    return SemiNormal(f, g);
}

/*
 * Each b_k's last correction db_k within 1e-9 of b_k, or within a few
 * ulps of the terms T_kj a_j that b_k is summed from.
 */
bool
Settled(const std::vector<Wide> &tmat, const std::vector<Wide> &a,
	const std::vector<double> &b, const std::vector<Wide> &db)
{
    size_t m = a.size();
    for (size_t k = 0; k < b.size(); k++) {
	Wide terms = 0.0L;
	for (size_t j = 0; j < m; j++) {
	    terms += std::fabs(tmat[k * m + j] * a[j]);
	}
	if (std::fabs(db[k]) > 1e-9L * std::fabs(b[k]) + 8 * kEps * terms) {
	    return false;
	}
    }
    return true;
}

/*
 * Refine --
 *	Starts from the QR solution and corrects b until it stops changing
 *	(steps of an ulp or two are the rounding of the fixed point).
 *	Returns true when each b_k settled: its last correction is within
 *	1e-9 of itself or a few ulps of the terms it is summed from (a
 *	coefficient lost to cancellation fails). Sets projected to the part
 *	of the last residuals that the curve could still remove: a b that
 *	cannot represent the fitted curve (x far from 0 at a high degree)
 *	leaves it large against the chi-square.
 */

bool
Refine(const Problem &p, const Factor &f, const std::vector<Wide> &tmat,
	std::vector<double> &b, Wide &projected)
{
    int m = f.m;
    int rows = p.req.degree + 1;
    std::vector<Wide> res(p.req.count);
    std::vector<Wide> a(m, 0.0L);	/* t-coefficients of b, running */
    std::vector<Wide> db(rows);
    Wide size = 0.0L, total = 0.0L;
    for (int step = 0; step <= kMaxRefinements; step++) {
	std::vector<Wide> du = step == 0 ? QrSolution(p, f) : Correction(p, f, b, res);
	size = 0.0L;
	projected = 0.0L;
	for (int i = 0; i < m; i++) {
	    Wide rdu = 0.0L;
	    for (int j = i; j < m; j++) {
		rdu += static_cast<Wide>(f.r[static_cast<size_t>(i) * m + j]) * du[j];
	    }
	    projected += rdu * rdu;
	}
	for (int j = 0; j < m; j++) {
	    size = std::fmax(size, std::fabs(du[j]));
	    du[j] /= f.norms[j];
	    a[j] += du[j];
	}
	bool changed = false;
	for (int k = 0; k < rows; k++) {
	    db[k] = 0.0L;
	    for (int j = 0; j < m; j++) {
		db[k] += tmat[static_cast<size_t>(k) * m + j] * du[j];
	    }
	    double next = static_cast<double>(b[k] + db[k]);
	    if (std::fabs(next - b[k]) > 2 * kEps * std::fabs(next)) {
		changed = true;
	    }
	    b[k] = next;
	}
	if (step == 0) {
	    total = size;
	} else if (!changed) {
	    break;
	}
    }
    if (size <= 1e-9L * total) {
	projected = 0.0L;		/* the curve settled as well */
    }
    return Settled(tmat, a, b, db);
}

/* C_b = T D^-1 R^-1 R^-T D^-1 T^T, times factor. */
std::vector<double>
Covariance(const Factor &f, const std::vector<Wide> &tmat, int rows, Wide factor)
{
    int m = f.m;
    std::vector<Wide> ca(static_cast<size_t>(m) * m, 0.0L);
    for (int i = 0; i < m; i++) {
	for (int j = i; j < m; j++) {
	    Wide sum = 0.0L;
	    for (int k = j; k < m; k++) {
		sum += static_cast<Wide>(f.rinv[static_cast<size_t>(i) * m + k]) *
			f.rinv[static_cast<size_t>(j) * m + k];
	    }
	    sum /= static_cast<Wide>(f.norms[i]) * f.norms[j];
	    ca[static_cast<size_t>(i) * m + j] = sum;
	    ca[static_cast<size_t>(j) * m + i] = sum;
	}
    }
    std::vector<Wide> tc(static_cast<size_t>(rows) * m, 0.0L);
    for (int k = 0; k < rows; k++) {
	for (int j = 0; j < m; j++) {
	    Wide sum = 0.0L;
	    for (int i = 0; i < m; i++) {
		sum += tmat[static_cast<size_t>(k) * m + i] * ca[static_cast<size_t>(i) * m + j];
	    }
	    tc[static_cast<size_t>(k) * m + j] = sum;
	}
    }
    std::vector<double> cov(static_cast<size_t>(rows) * rows, 0.0);
    for (int k = 0; k < rows; k++) {
	for (int l = 0; l < rows; l++) {
	    Wide sum = 0.0L;
	    for (int j = 0; j < m; j++) {
		sum += tc[static_cast<size_t>(k) * m + j] * tmat[static_cast<size_t>(l) * m + j];
	    }
	    cov[static_cast<size_t>(k) * rows + l] = static_cast<double>(sum * factor);
	}
    }
    return cov;
}

std::string
Validate(const PolyFitRequest &req, int columns)
{
    if (req.degree < 0 || req.degree > kPolyFitMaxDegree) {
	return "degree must be 0 to " + std::to_string(kPolyFitMaxDegree);
    }
    if (columns == 0) {
	return "a fit without intercept needs a degree of at least 1";
    }
    if (req.count < static_cast<size_t>(columns)) {
	return std::to_string(req.count) + " points are too few for " +
		std::to_string(columns) + " coefficients";
    }
    if (req.residualErrors && req.count == static_cast<size_t>(columns)) {
	return "residual errors need more points than coefficients";
    }
    for (size_t i = 0; i < req.count; i++) {
	if (!std::isfinite(req.x[i]) || !std::isfinite(req.y[i])) {
	    return "point " + std::to_string(i) + " is not finite";
	}
	if (req.sigma != nullptr && !(req.sigma[i] > 0.0 && std::isfinite(req.sigma[i]))) {
	    return "sigma of point " + std::to_string(i) + " is not a positive number";
	}
    }
    return "";
}

/*
 * StatusMessage --
 *	The words of a status whose cause the fit itself does not name: how
 *	good a converged fit is, what to try otherwise.
 */
std::string
StatusMessage(const PolyFitResult &out, bool weightsOverflow)
{
    switch (out.status) {
    case kPolyFitConverged: {
	if (out.ndf == 0) {
	    return "converged, with no degree of freedom left";
	}
	char text[64];
	std::snprintf(text, sizeof text, "converged, chi-square per degree of "
		"freedom %.4g", out.chisq / out.ndf);
	return text;
    }
    case kPolyFitIllConditioned:
	return "the coefficients in powers of x cannot hold this fit in double "
		"precision: fit a lower degree or shift x nearer 0";
    case kPolyFitSingular:
	break;
    }
    if (weightsOverflow) {
	return "the weights 1/sigma are beyond double precision's range: "
		"scale sigma (and the data) up";
    }
    return "the x do not determine every power: fit a lower degree or "
	    "give more distinct x";
}

} // namespace

const char *
PolyFitStatusName(PolyFitStatus status)
{
    switch (status) {
    case kPolyFitConverged:
	return "converged";
    case kPolyFitIllConditioned:
	return "illconditioned";
    case kPolyFitSingular:
	break;
    }
    return "singular";
}

std::string
PolyFit(const PolyFitRequest &req, PolyFitResult &result)
{
    Powers powers{req.intercept ? 0 : 1, req.degree + (req.intercept ? 1 : 0)};
    std::string error = Validate(req, powers.count);
    if (!error.empty()) {
	return error;
    }
    size_t n = req.count;
    int m = powers.count;
    int rows = req.degree + 1;

    Problem p{req, ChooseScaling(req.x, n, req.intercept), powers, {}, {}};
    p.t.resize(n);
    p.w.resize(n);
    for (size_t i = 0; i < n; i++) {
	p.t[i] = (req.x[i] - p.scaling.centre) / p.scaling.scale;
	p.w[i] = req.sigma != nullptr ? 1.0 / req.sigma[i] : 1.0;
    }

    Factor f;
    bool weightsOverflow = false;	/* a column's norm is not finite */
    f.n = n;
    f.m = m;
    f.a.resize(n * m);
    f.norms.assign(m, 0.0);
    for (int j = 0; j < m; j++) {
	double *col = &f.a[static_cast<size_t>(j) * n];
	double sum = 0.0;
	for (size_t i = 0; i < n; i++) {
	    col[i] = p.w[i] * std::pow(p.t[i], powers.Of(j));
	    sum += col[i] * col[i];
	}
	f.norms[j] = std::sqrt(sum);
	if (f.norms[j] > 0.0 && std::isfinite(f.norms[j])) {
	    for (size_t i = 0; i < n; i++) {
		col[i] /= f.norms[j];
	    }
	} else {
	    weightsOverflow = weightsOverflow || !std::isfinite(f.norms[j]);
	    f.norms[j] = 1.0;
	    f.singular = true;
	}
    }
    Householder(f);
    InvertR(f);

    PolyFitResult out;
    out.coefficients.assign(rows, 0.0);
    out.covariance.assign(static_cast<size_t>(rows) * rows, 0.0);
    out.ndf = static_cast<int>(n) - m;
    out.condition = f.condition;
    out.status = kPolyFitSingular;
    if (!f.singular) {
	std::vector<Wide> tmat = BackTransform(p.scaling, powers, req.degree);
	Wide projected;
	bool settled = Refine(p, f, tmat, out.coefficients, projected);
	std::vector<Wide> res(n);
	Residuals(p, out.coefficients, res);
	Wide chisq = 0.0L;
	for (size_t i = 0; i < n; i++) {
	    chisq += res[i] * res[i];
	}
	out.chisq = static_cast<double>(chisq);
	/* chisq(b) = chisq(exact) + projected: keep 10 digits of it. */
	settled = settled && projected <= 1e-10L * chisq;
	Wide factor = req.residualErrors ? chisq / out.ndf : 1.0L;
	out.covariance = Covariance(f, tmat, rows, factor);
	bool finite = true;
	for (int k = 0; k < rows; k++) {
	    double v = out.covariance[static_cast<size_t>(k) * rows + k];
	    finite = finite && std::isfinite(out.coefficients[k]) && std::isfinite(v) && v >= 0.0;
	}
	/* The sums run in extended precision: a chi-square that double
	 * cannot hold is only seen once it is rounded to one. */
	bool chisqFinite = std::isfinite(out.chisq);
	out.status = settled && finite && chisqFinite ? kPolyFitConverged
		: kPolyFitIllConditioned;
	if (!chisqFinite) {
	    out.message = "the chi-square is beyond double precision's range: "
		    "scale the data (and sigma) down";
	} else if (!finite) {
	    out.message = "a coefficient or its error is not a finite number in "
		    "double precision: scale the data or fit a lower degree";
	}
    }
    out.message = out.message.empty() ? StatusMessage(out, weightsOverflow)
	    : out.message;
    result = out;
    return "";
}
