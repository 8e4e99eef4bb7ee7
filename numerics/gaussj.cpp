/*
 * gaussj.cpp --
 *
 *	Gauss-Jordan elimination with full pivoting, and covsrt.
 */

#include "gaussj.h"

#include <cmath>

#include "arrays.h"

namespace {

inline void
Swap(double &p, double &q)
{
    double temp = p;
    p = q;
    q = temp;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * SolveGaussJordan --
 *
 *	Solves a.x = b in place: a becomes its inverse, each column of b
 *	the solution for that right-hand side. Singular matrices are
 *	reported and the elimination carries on regardless (the results are
 *	then non-finite).
 *
 * Results:
 *	false when the index scratch could not be had (reported by the
 *	allocator; a and b untouched), true otherwise.
 *
 *----------------------------------------------------------------------
 */

bool
SolveGaussJordan(double **a, int n, double **b, int m)
{
    int *indxc = iVector(1, n);
    int *indxr = iVector(1, n);
    int *ipiv = iVector(1, n);
    if (indxc == nullptr || indxr == nullptr || ipiv == nullptr) {
	free_iVector(ipiv, 1, n);
	free_iVector(indxr, 1, n);
	free_iVector(indxc, 1, n);
	return false;
    }

    /*
     * irow and icol carry over from pass to pass: a pass with only NaN
     * candidates reuses the previous pivot. A first pass has none to
     * reuse; it takes (1, 1) and reports, since its NaN pivot would not
     * compare equal to zero and the matrix could pass as regular.
     */
    int irow = 1, icol = 1;

    for (int j = 1; j <= n; j++) {
	ipiv[j] = 0;
    }
    for (int i = 1; i <= n; i++) {
	double big = 0.0;
	bool found = false;
	for (int j = 1; j <= n; j++) {
	    if (ipiv[j] == 1) {
		continue;
	    }
	    for (int k = 1; k <= n; k++) {
		if (ipiv[k] == 0) {
		    /* >=: the last of equal magnitudes wins; NaN never. */
		    if (std::fabs(a[j][k]) >= big) {
			big = std::fabs(a[j][k]);
			irow = j;
			icol = k;
			found = true;
		    }
		} else if (ipiv[k] > 1) {
		    nrerror("gaussj: Singular Matrix-1");
		}
	    }
	}
	if (i == 1 && !found) {
	    nrerror("gaussj: Singular Matrix-1");
	}
	++ipiv[icol];

	if (irow != icol) {
	    for (int l = 1; l <= n; l++) {
		Swap(a[irow][l], a[icol][l]);
	    }
	    for (int l = 1; l <= m; l++) {
		Swap(b[irow][l], b[icol][l]);
	    }
	}
	indxr[i] = irow;
	indxc[i] = icol;
	if (a[icol][icol] == 0.0) {
	    nrerror("gaussj: Singular Matrix-2");
	}
	double pivinv = 1.0 / a[icol][icol];
	a[icol][icol] = 1.0;
	for (int l = 1; l <= n; l++) {
	    a[icol][l] *= pivinv;
	}
	for (int l = 1; l <= m; l++) {
	    b[icol][l] *= pivinv;
	}
	for (int ll = 1; ll <= n; ll++) {
	    if (ll == icol) {
		continue;
	    }
	    double dum = a[ll][icol];
	    a[ll][icol] = 0.0;
	    for (int l = 1; l <= n; l++) {
		a[ll][l] -= a[icol][l] * dum;
	    }
	    for (int l = 1; l <= m; l++) {
		b[ll][l] -= b[icol][l] * dum;
	    }
	}
    }

    /* The row exchanges permuted the inverse's columns: undo, last first. */
    for (int l = n; l >= 1; l--) {
	if (indxr[l] != indxc[l]) {
	    for (int k = 1; k <= n; k++) {
		Swap(a[k][indxr[l]], a[k][indxc[l]]);
	    }
	}
    }

    free_iVector(ipiv, 1, n);
    free_iVector(indxr, 1, n);
    free_iVector(indxc, 1, n);
    return true;
}

void
gaussj(double **a, int n, double **b, int m)
{
    SolveGaussJordan(a, n, b, m);
}

/*
 *----------------------------------------------------------------------
 *
 * covsrt --
 *
 *	Spreads the packed covariance of the mfit free parameters (leading
 *	block) over all ma parameters in their own order, with zero rows and
 *	columns for the held ones.
 *
 *----------------------------------------------------------------------
 */

void
covsrt(double **covar, int ma, int *ia, int mfit)
{
    for (int i = mfit + 1; i <= ma; i++) {
	for (int j = 1; j <= i; j++) {
	    covar[i][j] = covar[j][i] = 0.0;
	}
    }
    /* k >= 1: an mfit below the count of free flags must not reach row 0. */
    int k = mfit;
    for (int j = ma; j >= 1; j--) {
	if (ia[j] && k >= 1) {
	    for (int i = 1; i <= ma; i++) {
		Swap(covar[i][k], covar[i][j]);
	    }
	    for (int i = 1; i <= ma; i++) {
		Swap(covar[k][i], covar[j][i]);
	    }
	    k--;
	}
    }
}
