/*
 * PeakModel.cpp --
 *
 *	The peaks model (see PeakModel.h). A hypermet peak is
 *	f = (A / (sigma n(t))) (g(d) + s erfc(d / sqrt 2) / 2), d = (x - mu) /
 *	sigma, with g the gaussian exp(-d^2/2) above d = -t and the tail
 *	exp(t^2/2 + t d) below, which joins it with equal value and slope.
 *	n(t) makes A the area of g: sqrt(pi/2) (1 + erf(t / sqrt 2)) +
 *	exp(-t^2/2) / t. The normalisation depends on the width alone, so a
 *	block of points computes it once per peak.
 */

#include "PeakModel.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kSqrt2 = 1.4142135623730951;
const double kSqrtHalfPi = 1.2533141373155003;	/* sqrt(pi / 2) */
const double kInvSqrt2Pi = 0.3989422804014327;	/* 1 / sqrt(2 pi) */
const double kHalfMax = 1.1774100225154747;	/* sqrt(2 ln 2) */
const double kLn2 = 0.6931471805599453;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

/*
 * Beyond this many sigma a gaussian is below 2e-16 of its height and the
 * step's erfc equals 0 or 2 in double precision; a tail whose exponent
 * is below kTailFloor is below 1e-16 of its height.
 */
const double kReach = 8.5;
const double kTailFloor = -37.0;

/* One peak's value and partial derivatives at one point. */
struct PeakTerms {
    double f, dmu, dA, dsigma, dt, ds;
};

/* What a peak needs at every point: its coefficients and normalisation. */
struct PeakParams {
    double mu, area, sigma, t, s;
    double invNorm;		/* 1 / (sigma n) */
    double dndtOverN;		/* (dn/dt) / n */
    bool hypermet;
};

/* False when the width or tail is not positive. */
bool
ParamsOf(const PeakLayout &layout, const double *a, int k, PeakParams &p)
{
    PeakSlots slots = SlotsOf(layout, k);
    p.hypermet = layout.shape == PEAK_HYPERMET;
    p.mu = a[slots.mu];
    p.area = a[slots.area];
    p.sigma = a[slots.sigma];
    if (!(p.sigma > 0.0) || !std::isfinite(p.sigma)) {
	return false;
    }
    if (!p.hypermet) {
	p.t = p.s = 0.0;
	p.invNorm = 1.0 / (p.sigma * kGaussNorm);
	p.dndtOverN = 0.0;
	return true;
    }
    p.t = a[slots.tail];
    p.s = a[slots.step];
    if (!(p.t > 0.0) || !std::isfinite(p.t)) {
	return false;
    }
    TailNorm norm = HypermetNorm(p.t);
    p.invNorm = 1.0 / (p.sigma * norm.n);
    p.dndtOverN = norm.dndt / norm.n;
    return true;
}

/* Returns false where the peak is nothing (all terms 0). */
inline bool
GaussianTerms(const PeakParams &p, double x, PeakTerms &out)
{
    double d = (x - p.mu) / p.sigma;
    if (d > kReach || d < -kReach) {
	return false;
    }
    double e = std::exp(-0.5 * d * d);
    out.dA = e * p.invNorm;
    out.f = p.area * out.dA;
    out.dmu = out.f * d / p.sigma;
    out.dsigma = out.f * (d * d - 1.0) / p.sigma;
    out.dt = out.ds = 0.0;
    return true;
}

inline bool
HypermetTerms(const PeakParams &p, double x, PeakTerms &out)
{
    double d = (x - p.mu) / p.sigma;
    if (d > kReach) {
	return false;
    }
    double g, gd, gt, e, c;	/* g, dg/dd, dg/dt, exp(-d^2/2), erfc/2 */
    if (d >= -p.t) {
	g = e = std::exp(-0.5 * d * d);
	gd = -d * g;
	gt = 0.0;
    } else {
	double exponent = 0.5 * p.t * p.t + p.t * d;
	g = exponent > kTailFloor ? std::exp(exponent) : 0.0;
	gd = p.t * g;
	gt = (p.t + d) * g;
	e = d < -kReach ? 0.0 : std::exp(-0.5 * d * d);
    }
    c = d < -kReach ? 1.0 : 0.5 * std::erfc(d / kSqrt2);
    double h = g + p.s * c;
    double hd = gd - p.s * kInvSqrt2Pi * e;
    double scale = p.area * p.invNorm;
    out.f = scale * h;
    out.dA = h * p.invNorm;
    out.dmu = -scale * hd / p.sigma;
    out.dsigma = -(out.f + scale * d * hd) / p.sigma;
    out.dt = -out.f * p.dndtOverN + scale * gt;
    out.ds = scale * c;
    return true;
}

inline bool
Terms(const PeakParams &p, double x, PeakTerms &out)
{
    return p.hypermet ? HypermetTerms(p, x, out) : GaussianTerms(p, x, out);
}

void
FillNaN(double *value, double *jac, size_t n, int na)
{
    for (size_t i = 0; i < n; i++) {
	value[i] = kNaN;
	if (jac != nullptr) {
	    for (int j = 0; j < na; j++) {
		jac[i * na + j] = kNaN;
	    }
	}
    }
}

} // namespace

int
PeakStride(const PeakLayout &layout)
{
    bool hypermet = layout.shape == PEAK_HYPERMET;
    if (layout.sharedWidth) {
	return hypermet ? 3 : 2;
    }
    return hypermet ? 5 : 3;
}

int
SharedCount(const PeakLayout &layout)
{
    if (!layout.sharedWidth) {
	return 0;
    }
    return layout.shape == PEAK_HYPERMET ? 2 : 1;
}

int
PeakCount(const PeakLayout &layout, int na)
{
    int rest = na - (layout.background + 1) - SharedCount(layout);
    int stride = PeakStride(layout);
    if (rest < stride || rest % stride != 0) {
	return 0;
    }
    return rest / stride;
}

int
CoefficientCount(const PeakLayout &layout, int peaks)
{
    return layout.background + 1 + SharedCount(layout)
	    + peaks * PeakStride(layout);
}

PeakSlots
SlotsOf(const PeakLayout &layout, int k)
{
    int nb = layout.background + 1;
    int base = nb + SharedCount(layout) + k * PeakStride(layout);
    bool hypermet = layout.shape == PEAK_HYPERMET;
    PeakSlots slots;
    slots.mu = base;
    slots.area = base + 1;
    if (layout.sharedWidth) {
	slots.sigma = nb;
	slots.tail = hypermet ? nb + 1 : -1;
	slots.step = hypermet ? base + 2 : -1;
    } else {
	slots.sigma = base + 2;
	slots.tail = hypermet ? base + 3 : -1;
	slots.step = hypermet ? base + 4 : -1;
    }
    return slots;
}

std::string
PeakCountProblem(const PeakLayout &layout, int na)
{
    if (PeakCount(layout, na) > 0) {
	return std::string();
    }
    bool hypermet = layout.shape == PEAK_HYPERMET;
    int nb = layout.background + 1;
    int first = nb + SharedCount(layout);
    std::string text = std::string("Coefficients do not make whole peaks "
	    "for the peaks model: with -background ")
	    + std::to_string(layout.background) + ", -shape "
	    + (hypermet ? "hypermet" : "gaussian") + " and -width "
	    + (layout.sharedWidth ? "shared" : "free") + " it needs ";
    if (nb == 0) {
	text += "no background term, ";
    } else {
	text += std::to_string(nb) + (nb == 1 ? " background term, "
		: " background terms, ");
    }
    if (layout.sharedWidth) {
	text += hypermet ? "the shared sigma t, " : "the shared sigma, ";
    }
    const char *perPeak = layout.sharedWidth
	    ? (hypermet ? "mu A s" : "mu A")
	    : (hypermet ? "mu A sigma t s" : "mu A sigma");
    text += std::string("then ") + perPeak + " for each of K >= 1 peaks ("
	    + (first > 0 ? std::to_string(first) + " + " : std::string())
	    + std::to_string(PeakStride(layout)) + "K)";
    return text;
}

TailNorm
HypermetNorm(double t)
{
    double et = std::exp(-0.5 * t * t);
    TailNorm norm;
    norm.n = kSqrtHalfPi * (1.0 + std::erf(t / kSqrt2)) + et / t;
    norm.dndt = -et / (t * t);
    return norm;
}

bool
EvaluatePeaks(const PeakLayout &layout, const double *a, int na,
	const double *x, size_t n, double *value, double *jac)
{
    int count = PeakCount(layout, na);
    std::vector<PeakParams> params((size_t) count);
    std::vector<PeakSlots> slots((size_t) count);
    for (int k = 0; k < count; k++) {
	if (!ParamsOf(layout, a, k, params[k])) {
	    count = 0;
	    break;
	}
	slots[k] = SlotsOf(layout, k);
    }
    if (count == 0) {
	FillNaN(value, jac, n, na);
	return false;
    }
    int nb = layout.background + 1;
    bool hypermet = layout.shape == PEAK_HYPERMET;
    for (size_t i = 0; i < n; i++) {
	double xi = x[i];
	double *row = jac != nullptr ? jac + i * na : nullptr;
	if (row != nullptr) {
	    for (int j = 0; j < na; j++) {
		row[j] = 0.0;
	    }
	}
	double v = 0.0, power = 1.0;
	for (int j = 0; j < nb; j++) {
	    v += a[j] * power;
	    if (row != nullptr) {
		row[j] = power;
	    }
	    power *= xi;
	}
	for (int k = 0; k < count; k++) {
	    PeakTerms p;
	    if (!Terms(params[k], xi, p)) {
		continue;
	    }
	    v += p.f;
	    if (row == nullptr) {
		continue;
	    }
	    const PeakSlots &s = slots[k];
	    row[s.mu] = p.dmu;
	    row[s.area] = p.dA;
	    row[s.sigma] += p.dsigma;
	    if (hypermet) {
		row[s.tail] += p.dt;
		row[s.step] = p.ds;
	    }
	}
	value[i] = v;
    }
    return true;
}

bool
EvaluatePeaksBlock(const void *context, const double *a, int na,
	const double *x, size_t n, double *value, double *jac)
{
    return EvaluatePeaks(*static_cast<const PeakLayout *>(context), a, na, x,
	    n, value, jac);
}

double
PeakComponent(const PeakLayout &layout, const double *a, int na, double x,
	int component)
{
    if (component == 0) {
	double value = 0.0, power = 1.0;
	for (int j = 0; j <= layout.background; j++) {
	    value += a[j] * power;
	    power *= x;
	}
	return value;
    }
    PeakParams p;
    if (component < 0 || component > PeakCount(layout, na)
	    || !ParamsOf(layout, a, component - 1, p)) {
	return kNaN;
    }
    PeakTerms terms;
    return Terms(p, x, terms) ? terms.f : 0.0;
}

PeakShapeValues
ShapeValues(PeakShape shape, double sigma, double t, double area)
{
    PeakShapeValues v;
    double n = kGaussNorm, dndt = 0.0;
    double low = kHalfMax, dlowDt = 0.0;
    if (shape == PEAK_HYPERMET) {
	TailNorm norm = HypermetNorm(t);
	n = norm.n;
	dndt = norm.dndt;
	if (t < kHalfMax) {
	    /* half the height is reached on the tail: exp(t^2/2 + t d) = 1/2 */
	    low = (kLn2 + 0.5 * t * t) / t;
	    dlowDt = (0.5 * t * t - kLn2) / (t * t);
	}
    }
    v.fwhm = sigma * (kHalfMax + low);
    v.dfwhmDsigma = kHalfMax + low;
    v.dfwhmDt = sigma * dlowDt;
    v.height = area / (sigma * n);
    v.dheightDarea = 1.0 / (sigma * n);
    v.dheightDsigma = -v.height / sigma;
    v.dheightDt = -v.height * dndt / n;
    return v;
}
