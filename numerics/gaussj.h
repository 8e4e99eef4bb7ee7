/*
 * gaussj.h --
 *
 *	Gauss-Jordan elimination with full pivoting, and the spreading of a
 *	packed covariance matrix to the full coefficient order. Matrices are
 *	offset-indexed from 1.
 */

#ifndef VORLEN_GAUSSJ_H
#define VORLEN_GAUSSJ_H

void gaussj(double **a, int n, double **b, int m);
void covsrt(double **covar, int ma, int *ia, int mfit);

/*
 * gaussj that also tells whether it ran: false when its index scratch
 * could not be had (reported through nrerror; a and b untouched).
 */
bool SolveGaussJordan(double **a, int n, double **b, int m);

#endif /* VORLEN_GAUSSJ_H */
