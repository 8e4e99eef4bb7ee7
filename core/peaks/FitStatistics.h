/*
 * FitStatistics.h --
 *
 *	What the fits say about themselves: which data are counts, the
 *	p-value of a chi-square, and the words of a poor fit.
 */

#ifndef VORLEN_FITSTATISTICS_H
#define VORLEN_FITSTATISTICS_H

#include <cstddef>
#include <string>

/* Below this p-value a fit is poor: its shape does not describe the data. */
const double kPoorPValue = 1e-3;

/*
 * Whether y[0..n-1] are counts: non-negative whole numbers, with no sigma
 * or the readers' default sigma sqrt(max(y, 1)). When not, *offender is
 * the first index that says so and *contentsAreCounts whether the
 * contents alone would be (it is the sigma that is not the default).
 */
bool AreCounts(const double *y, const double *sigma, size_t n,
	size_t *offender, bool *contentsAreCounts);

/* P(chi-square of ndf degrees of freedom >= chisq); NaN without a
 * degree of freedom or a finite chi-square. */
double ChiSquarePValue(double chisq, long ndf);

/* The word for a p-value: "poor" below kPoorPValue, "good" at or above
 * it, "untested" without one (no degree of freedom). */
const char *QualityWord(double pvalue);

/* chi^2/ndf as the warnings print it: three digits, whole above 100. */
std::string ChiSquarePerDofText(double chisqPerDof);

#endif /* VORLEN_FITSTATISTICS_H */
