/*
 * mrqmin.h --
 *
 *	One Levenberg-Marquardt step per call: *alamda < 0 starts a fit (and
 *	takes the first step), 0 concludes it (covariance into covar), any
 *	other value takes one step. All arrays are offset-indexed from 1.
 *	Only one fit can be under way at a time.
 */

#ifndef VORLEN_MRQMIN_H
#define VORLEN_MRQMIN_H

#include <cstddef>

/*
 * A fit model: stores the value at x into *y and the partial derivative
 * with respect to a[k] into dyda[k]; na is the number of coefficients the
 * caller holds in a and dyda.
 */
typedef void ModelFunction(double x, double *a, double *y, double *dyda,
	int na);

void mrqmin(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **covar, double **alpha, double *chisq,
	ModelFunction *funcs, double *alamda);

/*
 * A model that takes a run of points at once, and what it needs beside
 * the coefficients (the peaks model's layout): values into value and the
 * derivatives into jac (n rows of na, row-major), coefficients and both
 * from 0. Returns false when the coefficients make no model (its values
 * are then NaN).
 */
struct BlockModel {
    bool (*evaluate)(const void *context, const double *a, int na,
	    const double *x, size_t n, double *value, double *jac);
    const void *context;
};

/*
 * The same step for a block model. Beyond five free coefficients the
 * curvature of a run is one symmetric rank-k update (curvature.h), equal
 * to the point-by-point sums within rounding; the four point models
 * keep mrqmin's own order of sums.
 */
void mrqminBlock(double *x, double *y, double *sig, int ndata, double *a,
	int *ia, int ma, double **covar, double **alpha, double *chisq,
	const BlockModel &model, double *alamda);
void mrqcof(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **alpha, double *beta, double *chisq,
	ModelFunction *funcs);

/* Whether a fit has been started and not yet concluded. */
bool MrqminUnderWay(void);

#endif /* VORLEN_MRQMIN_H */
