/*
 * curvature.h --
 *
 *	The curvature J'WJ and gradient J'W r of a least-squares problem,
 *	taken a block of points at a time: the rows of the block come
 *	already multiplied by the square roots of their weights, and the
 *	curvature is a symmetric rank-k update (Eigen), so a wide model
 *	costs what the product costs rather than one multiply-add at a
 *	time. The order of the sums is Eigen's, not the points': results
 *	equal the plain loop within rounding (1e-12 relative), not bit for
 *	bit.
 */

#ifndef VORLEN_CURVATURE_H
#define VORLEN_CURVATURE_H

#include <cstddef>

/*
 * Adds, over the n rows of jw (n x m, row-major, each row w_i^1/2 J_i)
 * and rw (w_i^1/2 r_i), J'WJ to the lower triangle of alpha (m x m,
 * column-major) and J'W r to beta[0..m-1]. The upper triangle of alpha
 * is left alone.
 */
void AddCurvature(const double *jw, const double *rw, size_t n, int m,
	double *alpha, double *beta);

/* Copies alpha's lower triangle into its upper one. */
void MirrorLower(double *alpha, int m);

#endif /* VORLEN_CURVATURE_H */
