/*
 * PeakFit.h --
 *
 *	A multiplet fit from the spectrum to the quantities quoted: the
 *	points of the region and background regions, the weights the data
 *	call for, the spectrum's width, the peaks (given or searched), start
 *	values, the descents (gaussian first for hypermet, tails and steps
 *	the data do not determine held, a polish), the status, the p-value
 *	and its words, and every coefficient and derived quantity with its
 *	error in the spectrum's own x, from the covariance by the exact
 *	Jacobian. The fit runs in a centred and scaled x.
 *
 *	Weights: counts (non-negative whole numbers with no sigma or the
 *	readers' default sqrt(max(y, 1))) are fitted by Poisson maximum
 *	likelihood with the model kept positive, anything else by
 *	chi-square with its sigma.
 */

#ifndef VORLEN_PEAKFIT_H
#define VORLEN_PEAKFIT_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "PeakModel.h"
#include "PeakSearch.h"

enum WeightsRule {
    WEIGHTS_DEFAULT,		/* as the data call for */
    WEIGHTS_POISSON,		/* refused on data that are not counts */
    WEIGHTS_DATA		/* chi-square with the sigma given */
};

/* The arrays belong to the caller and are only read. */
struct MultipletRequest {
    const double *x = nullptr;		/* ascending */
    const double *y = nullptr;
    const double *sigma = nullptr;	/* or null */
    size_t count = 0;
    double lo = 0.0, hi = 0.0;		/* the region, in x */
    std::vector<std::pair<double, double>> bgRegions;	/* in x */
    std::vector<double> peaks;		/* positions in x; empty: searched */
    PeakLayout layout;
    WeightsRule weights = WEIGHTS_DEFAULT;
    double fwhm = 0.0;			/* in x; 0: calibration or measured */
    std::vector<double> fwhmCalibration;	/* {a, b, c}: FWHM^2 in x */
    double threshold = 5.0;		/* of the search */
    bool scaleErrors = false;		/* errors times sqrt(chi^2/ndf) */
    /* After every step with the fraction done; false cancels the fit. */
    bool (*progress)(void *data, double fraction) = nullptr;
    void *progressData = nullptr;
};

/* One peak in the spectrum's x, each value with its error. */
struct PeakQuantities {
    double position = 0, dposition = 0, area = 0, darea = 0;
    double fwhm = 0, dfwhm = 0, sigma = 0, dsigma = 0;
    double height = 0, dheight = 0;
    double tail = 0, dtail = 0, step = 0, dstep = 0;	/* hypermet */
    double counts = 0, dcounts = 0;	/* area over the channel spacing */
    bool tailHeld = false, stepHeld = false;	/* hypermet */
    bool widthHeld = false;	/* at the spectrum's: the data do not
				 * determine it */
};

struct MultipletResult {
    /* A refusal (the request cannot be fitted) has refusal set and the
     * message; nothing else is filled. */
    std::string refusal;		/* REGION, PEAKS, WEIGHTS, DATA, NOPEAK */
    std::string status;		/* converged, diverged, singular,
				 * illconditioned, limit */
    std::string message;
    bool cancelled = false;
    long steps = 0;
    double chisq = 0.0;
    long ndf = 0;
    double chisqndf = 0.0, pvalue = 0.0;
    std::string quality;	/* good or poor */
    std::string warning;	/* words of a poor fit, empty otherwise */
    std::string weights;	/* poisson or data */
    double errorScale = 1.0;	/* what the errors were multiplied by */
    double fwhm = 0.0;		/* the spectrum's width used, in x */
    WidthSource widthSource = WIDTH_DEFAULT;
    std::vector<std::string> held;	/* what was held and why */
    std::vector<double> bgCoefficients, bgErrors;	/* x^0 first */
    std::vector<PeakQuantities> peaks;			/* by position */
    /* lines outside the region whose sides reach into it, fitted with
     * the peaks at the places and widths the search found (see
     * FitMultiplet); by position */
    std::vector<PeakQuantities> neighbours;
    std::vector<double> coefficients, errors;		/* in x */
    std::vector<double> covariance;			/* na x na, rows */
};

/*
 * FitMultiplet --
 *	Fits the request. Returns "" with the result filled (a fit that
 *	failed says so in its status), or the message of a refusal, with
 *	result.refusal saying which kind.
 */
std::string FitMultiplet(const MultipletRequest &request,
	MultipletResult &result);

/*
 * The background coefficients in x from those in u = (x - centre) /
 * scale, and the matrix of that change (degree + 1 square, rows: x
 * power k, columns: u power j).
 */
std::vector<double> PowerTransform(int degree, double centre, double scale);

#endif /* VORLEN_PEAKFIT_H */
