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
void mrqcof(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **alpha, double *beta, double *chisq,
	ModelFunction *funcs);

/* Whether a fit has been started and not yet concluded. */
bool MrqminUnderWay(void);

#endif /* VORLEN_MRQMIN_H */
