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
 *	The peaks model lives in the peak core (PeakModel.h): its layout is
 *	passed with every call, which the signature here has no room for.
 */

#include "models.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const double kSqrt2 = 1.4142135623730951;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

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

std::string
GaussianCount(int na, const PeakLayout &)
{
    return FixedCount("gaussian", 5, na);
}
std::string
LorentzianCount(int na, const PeakLayout &)
{
    return FixedCount("lorentzian", 5, na);
}
std::string
ExponentialCount(int na, const PeakLayout &)
{
    return FixedCount("exponential", 4, na);
}
std::string AnyCount(int, const PeakLayout &) { return std::string(); }
std::string
PeaksCount(int na, const PeakLayout &layout)
{
    return PeakCountProblem(layout, na);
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
    {"peaks", nullptr, PeaksCount, "a count that makes whole peaks",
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
