/*
 * polyfit.h --
 *
 *	Weighted polynomial least squares that keeps the digits double
 *	precision allows: x is centred and scaled by exact steps, the scaled
 *	Vandermonde matrix is factored by Householder QR, and the solution is
 *	refined in the caller's own x with residuals and gradients summed in
 *	extended precision. Coefficients and covariance come back for the
 *	powers of the unscaled x.
 */

#ifndef VORLEN_POLYFIT_H
#define VORLEN_POLYFIT_H

#include <cstddef>
#include <string>
#include <vector>

/* The arrays belong to the caller and are only read. */
struct PolyFitRequest {
    const double *x = nullptr;	   /* Abscissae. */
    const double *y = nullptr;	   /* Values. */
    const double *sigma = nullptr; /* Standard deviation of each y, or null
				    * for weights 1. */
    size_t count = 0;		   /* Points in x, y (and sigma). */
    int degree = 0;		   /* Highest power, 0..kPolyFitMaxDegree. */
    bool intercept = true;	   /* False: the x^0 term is held at 0. */
    bool residualErrors = false;   /* Scale the covariance by chisq/ndf. */
};

const int kPolyFitMaxDegree = 30;

enum PolyFitStatus {
    kPolyFitConverged,		/* The digits are those of the exact fit. */
    kPolyFitIllConditioned,	/* Refinement could not settle, or the
				 * chi-square, a coefficient or an error is
				 * not finite: the answer is beyond double
				 * precision. */
    kPolyFitSingular		/* The powers are dependent on these x. */
};

struct PolyFitResult {
    PolyFitStatus status = kPolyFitSingular;
    std::vector<double> coefficients; /* degree + 1, x^0 first. */
    std::vector<double> covariance;   /* (degree + 1)^2, row-major. */
    double chisq = 0.0;		      /* Weighted sum of squared residuals. */
    int ndf = 0;		      /* Points minus free coefficients. */
    double condition = 0.0;	      /* 1-norm condition estimate of the
				       * scaled, column-equilibrated design. */
    std::string message;	      /* The status in words, with what to
				       * try when it is not converged. */
};

/*
 * PolyFit --
 *	Fits the request. Returns "" with the result filled, or a message
 *	(bad degree, too few points, a sigma not positive, a value not
 *	finite) with the result untouched. Statuses other than converged
 *	still fill every field, with the best values found.
 */

std::string PolyFit(const PolyFitRequest &request, PolyFitResult &result);

/* The status's word: converged, illconditioned or singular. */
const char *PolyFitStatusName(PolyFitStatus status);

#endif /* VORLEN_POLYFIT_H */
