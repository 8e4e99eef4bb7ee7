/*
 * models.cpp --
 *
 *	The fit models. Each stores its value at x into *y and its partial
 *	derivatives into dyda[1..]; the operations keep a fixed order so that
 *	results do not depend on the build.
 *
 *	The derivatives are the true partial derivatives of the value: the
 *	fit turns them into the covariance and so into the standard errors
 *	that users report. That includes the background slope's dependence on
 *	the centroid (the -a[2] term of dyda[4]).
 *
 *	A model given fewer coefficients than it reads stores NaN as its
 *	value and touches neither a nor dyda beyond na.
 *
 *	peaks reads its layout from gPeakLayout, set by the fit command: the
 *	model signature has no room for it, and one layout per process
 *	matches one fit per process.
 */

#include "models.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const double kSqrt2 = 1.4142135623730951;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

PeakLayout gPeakLayout;

/*
 *----------------------------------------------------------------------
 *
 * gaussian --
 *
 *	y = a[1] + a[2](x - a[4]) + a[3] exp(-(x - a[4])^2 / (2 a[5]^2)).
 *
 *----------------------------------------------------------------------
 */

void
gaussian(double x, double *a, double *y, double *dyda, int na)
{
    if (na < 5) {
	*y = kNaN;
	return;
    }
    double arg = (x - a[4]) / a[5] / kSqrt2;
    double ex = std::exp(-arg * arg);

    *y = (x - a[4]) * a[2] + (a[1] + a[3] * ex);
    dyda[1] = 1;
    dyda[2] = x - a[4];
    dyda[3] = ex;
    /*
     * One division each after exp: the widths' powers do not wait for it,
     * which keeps the chain of dependent operations per point short.
     */
    double d = x - a[4];
    dyda[4] = -a[2] + a[3] * ex * d / (a[5] * a[5]);
    dyda[5] = a[3] * ex * (d * d) / (a[5] * a[5] * a[5]);
}

/*
 *----------------------------------------------------------------------
 *
 * lorentzian --
 *
 *	y = a[1] + a[2](x - a[4]) + a[3] / ((x - a[4])^2 + a[5]).
 *
 *----------------------------------------------------------------------
 */

void
lorentzian(double x, double *a, double *y, double *dyda, int na)
{
    if (na < 5) {
	*y = kNaN;
	return;
    }
    double arg = (x - a[4]) * (x - a[4]) + a[5];

    *y = a[3] / arg + (a[1] + (x - a[4]) * a[2]);
    dyda[1] = 1;
    dyda[2] = x - a[4];
    dyda[3] = 1 / arg;
    dyda[4] = -a[2] + (x - a[4]) * (2 * (a[3] / arg / arg));
    dyda[5] = -a[3] / arg / arg;
}

/*
 *----------------------------------------------------------------------
 *
 * exponential --
 *
 *	y = a[1] + a[2] x + a[3] exp(-a[4] x).
 *
 *----------------------------------------------------------------------
 */

void
exponential(double x, double *a, double *y, double *dyda, int na)
{
    if (na < 4) {
	*y = kNaN;
	return;
    }
    double fac = std::exp(-a[4] * x);

    *y = a[3] * fac + (a[1] + a[2] * x);
    dyda[1] = 1;
    dyda[2] = x;
    dyda[3] = fac;
    dyda[4] = -x * a[3] * fac;
}

/*
 *----------------------------------------------------------------------
 *
 * polynomial --
 *
 *	y = a[1] + a[2] x + ... + a[na] x^(na-1); na = 0 gives 0.
 *
 *----------------------------------------------------------------------
 */

void
polynomial(double x, double *a, double *y, double *dyda, int na)
{
    *y = 0;
    for (int i = 1; i <= na; i++) {
	double fac = std::pow(x, (double) (i - 1));
	*y = a[i] * fac + *y;
	dyda[i] = fac;
    }
}

namespace {

const double kSqrtHalfPi = 1.2533141373155003;	/* sqrt(pi / 2) */
const double kInvSqrt2Pi = 0.3989422804014327;	/* 1 / sqrt(2 pi) */

/* One peak's value and its partial derivatives. */
struct PeakTerms {
    double f, dmu, dA, dsigma, dt, ds;
};

void
GaussianPeak(double x, double mu, double A, double sigma, PeakTerms &p)
{
    double d = (x - mu) / sigma;
    double scale = kInvSqrt2Pi / sigma;
    double e = std::exp(-0.5 * d * d);
    p.dA = scale * e;
    p.f = A * p.dA;
    p.dmu = p.f * d / sigma;
    p.dsigma = p.f * (d * d - 1.0) / sigma;
}

/*
 * The hypermet's normalisation N(sigma, t), the area of g over x, and
 * dN/dt. It depends on the width alone, so it is kept per peak slot and
 * computed again only when sigma or t changed: a step evaluates the
 * model at every point with the same coefficients, and N costs an erf
 * and an exp.
 */
struct Norm {
    double sigma, t;		/* the arguments it was computed for */
    double n, dndt;
};

const int kNormSlots = 64;
Norm gNorms[kNormSlots];

const Norm &
HypermetNorm(int slot, double sigma, double t)
{
    Norm &c = gNorms[slot % kNormSlots];
    if (std::memcmp(&c.sigma, &sigma, sizeof sigma) != 0
	    || std::memcmp(&c.t, &t, sizeof t) != 0) {
	double et = std::exp(-0.5 * t * t);
	c.n = sigma * (kSqrtHalfPi * (1.0 + std::erf(t / kSqrt2)) + et / t);
	c.dndt = -sigma * et / (t * t);
	c.sigma = sigma;
	c.t = t;
    }
    return c;
}

/*
 * A gaussian with an exponential tail below d = -t and a step:
 * f = (A/N) (g(d) + s erfc(d / sqrt 2) / 2).
 */
void
HypermetPeak(double x, double mu, double A, double sigma, double t, double s,
	const Norm &norm, PeakTerms &p)
{
    double d = (x - mu) / sigma;
    double g, e, gd, gt;	/* g, exp(-d^2/2), dg/dd, dg/dt */
    if (d >= -t) {
	g = e = std::exp(-0.5 * d * d);
	gd = -d * g;
	gt = 0.0;
    } else {
	g = std::exp(0.5 * t * t + t * d);
	e = std::exp(-0.5 * d * d);
	gd = t * g;
	gt = (t + d) * g;
    }
    double c = 0.5 * std::erfc(d / kSqrt2);
    double h = g + s * c;
    double hd = gd - s * kInvSqrt2Pi * e;
    double scale = A / norm.n;
    p.f = scale * h;
    p.dA = h / norm.n;
    p.dmu = -scale * hd / sigma;
    p.dsigma = -(p.f + scale * d * hd) / sigma;
    p.dt = -(p.f / norm.n) * norm.dndt + scale * gt;
    p.ds = scale * c;
}

void
NaNAll(double *y, double *dyda, int na)
{
    *y = kNaN;
    for (int k = 1; k <= na; k++) {
	dyda[k] = kNaN;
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

/*
 * Where peak k (from 0) finds its coefficients, and where their
 * derivatives go; shared ones point at the shared slots.
 */
struct PeakSlots {
    int mu, A, sigma, t, s;
};

static PeakSlots
SlotsOf(const PeakLayout &layout, int k)
{
    int nb = layout.background + 1;
    int base = nb + SharedCount(layout) + 1 + k * PeakStride(layout);
    PeakSlots slots;
    slots.mu = base;
    slots.A = base + 1;
    if (layout.sharedWidth) {
	slots.sigma = nb + 1;
	slots.t = nb + 2;
	slots.s = base + 2;
    } else {
	slots.sigma = base + 2;
	slots.t = base + 3;
	slots.s = base + 4;
    }
    return slots;
}

/* One peak at x; false when its width or tail is not positive. */
static bool
EvaluatePeak(const PeakLayout &layout, const double *a, int k, double x,
	PeakTerms &p)
{
    PeakSlots slots = SlotsOf(layout, k);
    double sigma = a[slots.sigma];
    if (!(sigma > 0.0)) {
	return false;
    }
    if (layout.shape == PEAK_GAUSSIAN) {
	GaussianPeak(x, a[slots.mu], a[slots.A], sigma, p);
	return true;
    }
    double t = a[slots.t];
    if (!(t > 0.0)) {
	return false;
    }
    const Norm &norm = HypermetNorm(layout.sharedWidth ? 0 : k, sigma, t);
    HypermetPeak(x, a[slots.mu], a[slots.A], sigma, t, a[slots.s], norm, p);
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * peaks --
 *
 *	y = a[1] + a[2] x + ... + a[D+1] x^D + the K peaks of gPeakLayout.
 *	A width or tail that is not positive, or a count that makes no
 *	whole peak, gives NaN for the value and every derivative.
 *
 *----------------------------------------------------------------------
 */

void
peaks(double x, double *a, double *y, double *dyda, int na)
{
    const PeakLayout &layout = gPeakLayout;
    int count = PeakCount(layout, na);
    if (count == 0) {
	NaNAll(y, dyda, na);
	return;
    }
    int nb = layout.background + 1;
    double value = 0.0, power = 1.0;
    for (int j = 1; j <= nb; j++) {
	value += a[j] * power;
	dyda[j] = power;
	power *= x;
    }
    bool hypermet = layout.shape == PEAK_HYPERMET;
    if (layout.sharedWidth) {
	dyda[nb + 1] = 0.0;
	if (hypermet) {
	    dyda[nb + 2] = 0.0;
	}
    }
    for (int k = 0; k < count; k++) {
	PeakTerms p;
	if (!EvaluatePeak(layout, a, k, x, p)) {
	    NaNAll(y, dyda, na);
	    return;
	}
	PeakSlots slots = SlotsOf(layout, k);
	value += p.f;
	dyda[slots.mu] = p.dmu;
	dyda[slots.A] = p.dA;
	if (layout.sharedWidth) {
	    dyda[slots.sigma] += p.dsigma;
	    if (hypermet) {
		dyda[slots.t] += p.dt;
	    }
	} else {
	    dyda[slots.sigma] = p.dsigma;
	    if (hypermet) {
		dyda[slots.t] = p.dt;
	    }
	}
	if (hypermet) {
	    dyda[slots.s] = p.ds;
	}
    }
    *y = value;
}

double
PeakComponent(const PeakLayout &layout, const double *a, int na, double x,
	int component)
{
    if (component == 0) {
	double value = 0.0, power = 1.0;
	for (int j = 1; j <= layout.background + 1; j++) {
	    value += a[j] * power;
	    power *= x;
	}
	return value;
    }
    PeakTerms p;
    if (component > PeakCount(layout, na)
	    || !EvaluatePeak(layout, a, component - 1, x, p)) {
	return kNaN;
    }
    return p.f;
}

/* The model table and its coefficient rules. */

namespace {

std::string
FixedCount(const char *name, int needed, int na)
{
    if (na >= needed) {
	return std::string();
    }
    return std::string("Too few coefficients for the ") + name
	    + " model: it needs " + std::to_string(needed);
}

std::string GaussianCount(int na) { return FixedCount("gaussian", 5, na); }
std::string LorentzianCount(int na) { return FixedCount("lorentzian", 5, na); }
std::string ExponentialCount(int na)
{
    return FixedCount("exponential", 4, na);
}
std::string AnyCount(int) { return std::string(); }

/* Spells out the layout: which terms come first, which per peak. */
std::string
PeaksCount(int na)
{
    const PeakLayout &layout = gPeakLayout;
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

const ModelEntry kModels[] = {
    {"gaussian", gaussian, GaussianCount, "more coefficients",
	"-function with the model of the fit"},
    {"lorentzian", lorentzian, LorentzianCount, "more coefficients",
	"-function with the model of the fit"},
    {"exponential", exponential, ExponentialCount, "more coefficients",
	"-function with the model of the fit"},
    {"polynomial", polynomial, AnyCount, "more coefficients",
	"-function with the model of the fit"},
    {"peaks", peaks, PeaksCount, "a count that makes whole peaks",
	"-function, -background, -shape and -width as the fit began"},
};

} // namespace

const ModelEntry *
FindModel(const char *name)
{
    for (const ModelEntry &entry : kModels) {
	if (std::strcmp(entry.name, name) == 0) {
	    return &entry;
	}
    }
    return nullptr;
}

const ModelEntry *
ModelOf(ModelFunction *function)
{
    for (const ModelEntry &entry : kModels) {
	if (entry.function == function) {
	    return &entry;
	}
    }
    return nullptr;
}
