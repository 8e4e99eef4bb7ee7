/*
 * FitStatistics.cpp --
 *
 *	Counts, p-values and their words (see FitStatistics.h). The
 *	regularised upper incomplete gamma function is Eigen's.
 */

#include "FitStatistics.h"
#include "Spectra.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unsupported/Eigen/SpecialFunctions>

// Decides whether data are counts, then turns a chi-square into a p-value, a word and printed
// text; FitMultiplet calls the first before the fit to choose its objective and the others on the
// result.
bool
AreCounts(const double *y, const double *sigma, size_t n, size_t *offender,
	bool *contentsAreCounts)
{
    // n means no sigma has failed yet; the scan goes on past a bad sigma because a later bad
    // content takes precedence.
    size_t sigmaOffender = n;
    for (size_t i = 0; i < n; i++) {
	double v = y[i];
	// Negated so that NaN fails too.
	if (!(v >= 0.0) || v != std::floor(v)) {
	    *offender = i;
	    *contentsAreCounts = false;
	    return false;
	}
	if (sigma != nullptr && sigmaOffender == n) {
	    double expected = CountsSigma(v);
	    if (!(std::fabs(sigma[i] - expected) <= 1e-9 * expected)) {
		sigmaOffender = i;
	    }
	}
    }
    *contentsAreCounts = true;
    if (sigmaOffender < n) {
	*offender = sigmaOffender;
	return false;
    }
    return true;
}

double
ChiSquarePValue(double chisq, long ndf)
{
    if (ndf <= 0 || !std::isfinite(chisq)) {
	return std::numeric_limits<double>::quiet_NaN();
    }
    if (chisq <= 0.0) {
	return 1.0;
    }
    // With ndf 2 and chisq 2 this is Q(1, 1) = exp(-1), about 0.368.
    return Eigen::numext::igammac(0.5 * (double) ndf, 0.5 * chisq);
}

const char *
QualityWord(double pvalue)
{
    // NaN compares false with the limit and would otherwise read "good".
    if (std::isnan(pvalue)) {
	return "untested";
    }
    return pvalue < kPoorPValue ? "poor" : "good";
}

std::string
ChiSquarePerDofText(double chisqPerDof)
{
    char text[64];
    // %.3g would print 1234 as 1.23e+03.
    if (std::fabs(chisqPerDof) >= 100.0 && std::isfinite(chisqPerDof)) {
	std::snprintf(text, sizeof text, "%.0f", chisqPerDof);
    } else {
	std::snprintf(text, sizeof text, "%.3g", chisqPerDof);
    }
    return text;
}
