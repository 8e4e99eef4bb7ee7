/*
 * PeakModel.h --
 *
 *	K gaussian or hypermet peaks on a polynomial background, as one
 *	record (the layout) and plain arrays: values and the Jacobian of a
 *	block of points, single components, the hypermet normalisation, and
 *	the derived quantities of a peak with their gradients. Coefficients
 *	are indexed from 0; every caller passes its layout, none is kept.
 */

#ifndef VORLEN_PEAKMODEL_H
#define VORLEN_PEAKMODEL_H

#include <cstddef>
#include <string>

enum PeakShape { PEAK_GAUSSIAN, PEAK_HYPERMET };

/*
 * How the coefficients are read: a[0..D] the polynomial background
 * (a[0] + a[1] x + ... + a[D] x^D), then with shared widths sigma (and
 * t for hypermet) followed by (mu, A) or (mu, A, s) per peak; with free
 * widths (mu, A, sigma) or (mu, A, sigma, t, s) per peak. A is the
 * peak's area, t the slope of the low-side tail in units of sigma (the
 * tail joins the gaussian t sigma below mu) and s the step's height
 * relative to the peak's.
 */
struct PeakLayout {
    int background = 1;		/* degree D, -1 (none) to 6 */
    PeakShape shape = PEAK_GAUSSIAN;
    bool sharedWidth = false;
};

const int kMinBackground = -1;
const int kMaxBackground = 6;

/* Coefficients of one peak, and the shared ones in front of the peaks. */
int PeakStride(const PeakLayout &layout);
int SharedCount(const PeakLayout &layout);
/* K for na coefficients, or 0 when na makes no whole peak. */
int PeakCount(const PeakLayout &layout, int na);
/* The coefficient count of K peaks. */
int CoefficientCount(const PeakLayout &layout, int peaks);

/* Where peak k (from 0) finds its coefficients; tail and step -1 for
 * gaussian peaks. Shared ones point at the shared slots. */
struct PeakSlots {
    int mu, area, sigma, tail, step;
};
PeakSlots SlotsOf(const PeakLayout &layout, int k);

/*
 * Empty when na coefficients make whole peaks; else what the layout
 * needs, spelled out ("Coefficients do not make whole peaks for the
 * peaks model: with -background 1, ... (2 + 3K)"), for the caller to end
 * with whose count it was.
 */
std::string PeakCountProblem(const PeakLayout &layout, int na);

/*
 *----------------------------------------------------------------------
 *
 * EvaluatePeaks --
 *
 *	The model at n abscissae into value[0..n-1] and, when jac is not
 *	null, its partial derivatives into jac, row i (n rows of na,
 *	row-major) for point i. Far from a peak its terms are left out
 *	where they fall below 1e-15 of its height (beyond 8.5 sigma, and
 *	where the tail has decayed), which changes no value by more.
 *
 * Results:
 *	False, with NaN written everywhere, when na makes no whole peak or
 *	a width or tail is not positive.
 *
 *----------------------------------------------------------------------
 */

bool EvaluatePeaks(const PeakLayout &layout, const double *a, int na,
	const double *x, size_t n, double *value, double *jac);

/* EvaluatePeaks as a block model of the fits: context is the
 * PeakLayout. */
bool EvaluatePeaksBlock(const void *context, const double *a, int na,
	const double *x, size_t n, double *value, double *jac);

/*
 * One part at x: component 0 the background, k (1..K) peak k with its
 * step and no background. NaN where the coefficients make no sense.
 */
double PeakComponent(const PeakLayout &layout, const double *a, int na,
	double x, int component);

/* The hypermet's area for unit height per sigma, n(t), and dn/dt: the
 * area under the peak of height H and width sigma is H sigma n(t). */
struct TailNorm {
    double n, dndt;
};
TailNorm HypermetNorm(double t);

/* sqrt(2 pi): the gaussian's n. */
const double kGaussNorm = 2.5066282746310002;
const double kFwhmPerSigma = 2.3548200450309493;

/*
 * What a peak's coefficients say in the quantities a spectroscopist
 * quotes, each with its gradient over (sigma, t, A) of the peak: the
 * FWHM of the peak shape (the step left out), its height A / (sigma n).
 */
struct PeakShapeValues {
    double fwhm, dfwhmDsigma, dfwhmDt;
    double height, dheightDsigma, dheightDt, dheightDarea;
};
PeakShapeValues ShapeValues(PeakShape shape, double sigma, double t,
	double area);

#endif /* VORLEN_PEAKMODEL_H */
