/*
 * curvature.cpp --
 *
 *	J'WJ as a symmetric rank-k update (see curvature.h).
 */

#include "curvature.h"

#include <Eigen/Core>

namespace {

typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>
	RowMatrix;

} // namespace

void
AddCurvature(const double *jw, const double *rw, size_t n, int m,
	double *alpha, double *beta)
{
    if (n == 0 || m <= 0) {
	return;
    }
    Eigen::Map<const RowMatrix> j(jw, (Eigen::Index) n, m);
    Eigen::Map<Eigen::MatrixXd> a(alpha, m, m);
    Eigen::Map<Eigen::VectorXd> b(beta, m);
    Eigen::Map<const Eigen::VectorXd> r(rw, (Eigen::Index) n);
    /* j' is m x n column-major: the update reads it in place. */
    a.selfadjointView<Eigen::Lower>().rankUpdate(j.transpose());
    b.noalias() += j.transpose() * r;
}

void
MirrorLower(double *alpha, int m)
{
    for (int c = 0; c < m; c++) {
	for (int r = c + 1; r < m; r++) {
	    alpha[(size_t) r * m + c] = alpha[(size_t) c * m + r];
	}
    }
}
