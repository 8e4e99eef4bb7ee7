/*
 * FitSession.h --
 *
 *	The fit under FitIterate, without Tcl: the selected model, the
 *	copies of the data and coefficients, the step routine's matrices, and
 *	the protocol init / step / finish over them. Every call answers a
 *	status; the glue turns it into a message. The step routine keeps its
 *	work arrays process-wide, so one session at a time can fit, and
 *	whether a fit is under way is the step routine's to say.
 */

#ifndef VORLEN_FITSESSION_H
#define VORLEN_FITSESSION_H

#include <string>
#include <vector>

#include "OffsetArray.h"
#include "models.h"

enum FitStatus {
    FIT_OK,
    FIT_UNDER_WAY,		/* init of data or coefficients during a fit */
    FIT_NOT_UNDER_WAY,		/* step or finish without init -fit */
    FIT_NO_DATA,
    FIT_NO_COEFFICIENTS,
    FIT_NO_MODEL,
    FIT_BAD_COUNT,		/* the model does not suit the count */
    FIT_NO_MEMORY,
    FIT_NUMERICAL_ERROR		/* the step raised gNumrecError */
};

struct FitSession {
    const ModelEntry *model = nullptr;	/* fitted and drawn; null at start */
    PeakLayout layout;			/* how peaks reads its coefficients */
    int quiet = 0;			/* non-zero: no curve while stepping */

    int npt = 0;			/* data points */
    DoubleVector x, y, sig;		/* copies of the data, 1..npt */

    int ma = 0;				/* coefficients */
    IntVector ia;			/* 1: free, 0: held; 1..ma */
    DoubleVector a;			/* current coefficients, 1..ma */
    DoubleVector dyda;			/* derivative scratch of the curve */
    DoubleMatrix covar, alpha;		/* step routine's, max(ma, 1) square */

    double alamda = 0.0;		/* damping; < 0 starts, 0 concludes */
    double chisq = 0.0;			/* as the step routine left it */
    long steps = 0;			/* steps since the last start */
    bool started = false;		/* a fit was ever started */
    std::vector<double> covariance;	/* ma x ma after finish, else empty */
};

/* Copies npt points (arrays from 0); refused during a fit. */
FitStatus FitSetData(FitSession &fit, const double *x, const double *y,
	const double *sig, int npt);

/*
 * Copies ma start coefficients and their hold flags (a zero of either
 * sign frees a coefficient, anything else, NaN included, holds it) and
 * takes zeroed matrices; refused during a fit.
 */
FitStatus FitSetCoefficients(FitSession &fit, const double *a,
	const double *hold, int ma);

/* Text of the count problem of the selected model, empty when none. */
std::string FitCountProblem(const FitSession &fit);

bool FitUnderWay(const FitSession &fit);

/* Clears gNumrecError, starts the fit and takes its first step. */
FitStatus FitStart(FitSession &fit);

/* Whether a step or finish may run now: under way, count suits. */
FitStatus FitCanStep(const FitSession &fit);

/* One step; FIT_NUMERICAL_ERROR when gNumrecError is raised after it. */
FitStatus FitStep(FitSession &fit);

/*
 * Concludes the fit: covar becomes the covariance, also kept in
 * fit.covariance. The arrays stay until FitRelease, so that the caller
 * can write the results first.
 */
FitStatus FitFinish(FitSession &fit);

/* Gives back the data and coefficient arrays. */
void FitRelease(FitSession &fit);

/*
 * The coefficients and the square roots of covar's diagonal, into
 * arrays of at least ma elements from 0.
 */
void FitResults(const FitSession &fit, double *coeff, double *error);

/* The model at each of n abscissae into y, with the current coefficients. */
void FitCurve(FitSession &fit, const double *x, double *y, int n);

/*
 * The model (peaks in the layout given) with nc coefficients coeff (from
 * 0) at n abscissae x into y: the whole model, or with oneComponent, for
 * peaks, component 0 the background and k peak k. Answers empty, or the
 * problem's text (nothing is written then). No fit is touched.
 */
std::string EvaluateModel(const ModelEntry &model, const PeakLayout &layout,
	const double *coeff, int nc, const double *x, int n, double *y,
	bool oneComponent, int component);

#endif /* VORLEN_FITSESSION_H */
