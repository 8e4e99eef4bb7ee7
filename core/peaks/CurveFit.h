/*
 * CurveFit.h --
 *
 *	The one-peak fit of the classic models (a gaussian or lorentzian on
 *	a sloped background, an exponential, a polynomial) on the fit
 *	engine's rules: the weights the data call for, one stopping rule,
 *	an honest status and the fit's quality. Stepped (begin, step,
 *	finish) so that a window can show each step. A polynomial is fitted
 *	in a centred and scaled x and its coefficients and covariance taken
 *	back to the caller's x. The models come as point functions with
 *	coefficients from 1 (the fit models' signature).
 */

#ifndef VORLEN_CURVEFIT_H
#define VORLEN_CURVEFIT_H

#include <cstddef>
#include <string>
#include <vector>

#include "FitEngine.h"
#include "PeakFit.h"

/* The fit models' signature: value and derivatives, a and dyda from 1. */
typedef void CurvePointModel(double x, double *a, double *y, double *dyda,
	int na);

/* What the model's coefficients mean, for the status and the scaling. */
enum CurveKind {
    CURVE_PEAK,			/* a[3] height, a[4] centroid, a[5] width */
    CURVE_EXPONENTIAL,
    CURVE_POLYNOMIAL
};

struct CurveRequest {
    const double *x = nullptr, *y = nullptr, *sigma = nullptr;	/* or null */
    size_t n = 0;
    CurvePointModel *model = nullptr;
    CurveKind kind = CURVE_PEAK;
    bool evenWidth = false;		/* the width enters squared (gaussian) */
    std::vector<double> start;		/* from 0 */
    std::vector<char> held;		/* 1: held at its start */
    WeightsRule weights = WEIGHTS_DEFAULT;
    int maxSteps = 200;
};

struct CurveSession {
    CurveRequest request;		/* its arrays only during CurveBegin */
    std::vector<double> x, y, sigma;	/* x scaled for a polynomial */
    double xLo = 0.0, xHi = 0.0;	/* the caller's x range */
    double centre = 0.0, scale = 1.0;
    FitData data;
    FitModel model;
    FitSettings settings;
    FitState state;
    std::string weights;		/* poisson or data */
    FitOutcome outcome = FIT_RUNNING;
};

struct CurveResult {
    std::string status;		/* converged, limit, singular, nan, diverged,
				 * illconditioned */
    std::string message;
    long steps = 0;
    double chisq = 0.0;
    long ndf = 0;
    double chisqndf = 0.0, pvalue = 0.0;
    std::string quality, warning, weights;
    std::vector<double> coefficients, errors, covariance;	/* caller's x */
};

/*
 * Checks the request and evaluates the start. Returns "" or why the
 * data cannot be fitted (the weights refused, a sigma not above 0, too
 * few points, a start where the objective is not a number).
 */
std::string CurveBegin(const CurveRequest &request, CurveSession &session);

/* One step: FIT_RUNNING, or how the fit ended. */
FitOutcome CurveStep(CurveSession &session);

/* The result where the fit stands; its status judged by the rules. */
void CurveFinish(CurveSession &session, CurveResult &result);

#endif /* VORLEN_CURVEFIT_H */
