// PolyFit against references computed in quad precision, and its status
// on problems beyond double precision.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "polyfit.h"

namespace {

typedef __float128 Quad;

/*
 * The least squares solution in quad precision: normal equations in the
 * exact t = (x - c) / s (c, s as chosen by the caller, any exact pair),
 * Gaussian elimination with partial pivoting, then expanded into powers
 * of x. Plain and slow; 113 bits leave ample digits for the conditions
 * used here.
 */
std::vector<Quad>
Reference(const std::vector<double> &x, const std::vector<double> &y, int degree,
	double c, double s)
{
    int m = degree + 1;
    std::vector<Quad> a(m * (m + 1), 0);
    for (size_t i = 0; i < x.size(); i++) {
	Quad t = (static_cast<Quad>(x[i]) - c) / s;
	std::vector<Quad> pw(m);
	pw[0] = 1;
	for (int k = 1; k < m; k++) {
	    pw[k] = pw[k - 1] * t;
	}
	for (int j = 0; j < m; j++) {
	    for (int k = 0; k < m; k++) {
		a[j * (m + 1) + k] += pw[j] * pw[k];
	    }
	    a[j * (m + 1) + m] += pw[j] * static_cast<Quad>(y[i]);
	}
    }
    for (int col = 0; col < m; col++) {
	int piv = col;
	for (int r = col + 1; r < m; r++) {
	    Quad v = a[r * (m + 1) + col], w = a[piv * (m + 1) + col];
	    if ((v < 0 ? -v : v) > (w < 0 ? -w : w)) {
		piv = r;
	    }
	}
	for (int k = 0; k <= m; k++) {
	    std::swap(a[col * (m + 1) + k], a[piv * (m + 1) + k]);
	}
	for (int r = 0; r < m; r++) {
	    if (r != col) {
		Quad f = a[r * (m + 1) + col] / a[col * (m + 1) + col];
		for (int k = col; k <= m; k++) {
		    a[r * (m + 1) + k] -= f * a[col * (m + 1) + k];
		}
	    }
	}
    }
    std::vector<Quad> at(m), b(m, 0);
    for (int j = 0; j < m; j++) {
	at[j] = a[j * (m + 1) + m] / a[j * (m + 1) + j];
    }
    /* sum_j at_j ((x - c)/s)^j, expanded by Horner on polynomials in x */
    for (int j = degree; j >= 0; j--) {
	std::vector<Quad> next(m, 0);
	for (int k = 0; k < degree; k++) {
	    next[k + 1] += b[k] / s;
	    next[k] -= b[k] * c / s;
	}
	next[0] += at[j];
	b = next;
    }
    return b;
}

struct Generated {
    std::vector<double> x, y;
};

/* n integer channels from offset, y a smooth polynomial plus noise. */
Generated
Generate(int n, double offset, int degree, double noise, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    Generated g;
    for (int i = 0; i < n; i++) {
	double t = static_cast<double>(i) / n, v = 0;
	for (int k = degree; k >= 0; k--) {
	    v = v * t + 1.0;
	}
	g.x.push_back(offset + i);
	g.y.push_back(v + noise * normal(rng));
    }
    return g;
}

// Whatever the degree and offset, a converged fit carries at least nine
// digits of every coefficient; the others say illconditioned, and both
// kinds occur in the sweep.
TEST(PolyFit, ConvergedMeansDigitsAcrossDegreesAndOffsets)
{
    int converged = 0, ill = 0;
    for (double offset : {0.0, 1000.0, 1e6}) {
	for (int degree = 1; degree <= 24; degree++) {
	    Generated g = Generate(degree + 12, offset, degree, 1e-3, degree);
	    PolyFitRequest req;
	    req.x = g.x.data();
	    req.y = g.y.data();
	    req.count = g.x.size();
	    req.degree = degree;
	    PolyFitResult res;
	    ASSERT_EQ(PolyFit(req, res), "");
	    if (res.status != kPolyFitConverged) {
		ill++;
		continue;
	    }
	    converged++;
	    double mid = offset + (g.x.size() - 1) / 2.0;
	    std::vector<Quad> ref = Reference(g.x, g.y, degree, mid, g.x.size());
	    for (int k = 0; k <= degree; k++) {
		double r = static_cast<double>(ref[k]);
		EXPECT_LE(std::fabs(res.coefficients[k] - r), 1e-9 * std::fabs(r))
			<< "offset " << offset << " degree " << degree << " b" << k;
	    }
	}
    }
    EXPECT_GT(converged, 20);
    EXPECT_GT(ill, 10);
}

// Weights enter as 1/sigma; duplicating a point equals halving its sigma
// by sqrt 2, and the covariance follows.
TEST(PolyFit, WeightsMatchRepeatedPoints)
{
    std::vector<double> x{0, 1, 2, 3, 4, 5}, y{1.2, 2.9, 7.1, 13.2, 20.8, 31.3};
    std::vector<double> sig{1, 1, M_SQRT1_2, 1, 1, 1};
    std::vector<double> x2 = x, y2 = y;
    x2.push_back(2);
    y2.push_back(7.1);
    PolyFitRequest a;
    a.x = x.data();
    a.y = y.data();
    a.sigma = sig.data();
    a.count = x.size();
    a.degree = 2;
    PolyFitRequest b = a;
    b.x = x2.data();
    b.y = y2.data();
    b.sigma = nullptr;
    b.count = x2.size();
    PolyFitResult ra, rb;
    ASSERT_EQ(PolyFit(a, ra), "");
    ASSERT_EQ(PolyFit(b, rb), "");
    for (int k = 0; k < 3; k++) {
	EXPECT_NEAR(ra.coefficients[k], rb.coefficients[k], 1e-12);
    }
    for (int k = 0; k < 9; k++) {
	EXPECT_NEAR(ra.covariance[k], rb.covariance[k], 1e-12);
    }
    EXPECT_NEAR(ra.chisq, rb.chisq, 1e-12);
    EXPECT_EQ(ra.ndf, 3);
}

// Without intercept the x^0 term stays 0 with no variance; residual errors
// scale the covariance by chisq / ndf.
TEST(PolyFit, NoInterceptAndResidualErrors)
{
    std::vector<double> x{1, 2, 3, 4}, y{2.1, 3.9, 6.2, 7.8};
    PolyFitRequest req;
    req.x = x.data();
    req.y = y.data();
    req.count = 4;
    req.degree = 1;
    req.intercept = false;
    PolyFitResult given, scaled;
    ASSERT_EQ(PolyFit(req, given), "");
    req.residualErrors = true;
    ASSERT_EQ(PolyFit(req, scaled), "");
    double sxy = 2.1 + 7.8 + 18.6 + 31.2, sxx = 30;
    EXPECT_NEAR(given.coefficients[1], sxy / sxx, 1e-15);
    EXPECT_EQ(given.coefficients[0], 0.0);
    EXPECT_EQ(given.covariance[0], 0.0);
    EXPECT_NEAR(given.covariance[3], 1.0 / sxx, 1e-16);
    EXPECT_NEAR(scaled.covariance[3], given.covariance[3] * given.chisq / 3, 1e-16);
    EXPECT_EQ(given.ndf, 3);
}

TEST(PolyFit, SingularAndRefused)
{
    std::vector<double> x{3, 3, 3, 3}, y{1, 2, 3, 4}, bad{1, 0, 1, 1};
    PolyFitRequest req;
    req.x = x.data();
    req.y = y.data();
    req.count = 4;
    req.degree = 1;
    PolyFitResult res;
    ASSERT_EQ(PolyFit(req, res), "");
    EXPECT_EQ(res.status, kPolyFitSingular);
    EXPECT_STREQ(PolyFitStatusName(res.status), "singular");

    struct {
	int degree, count;
	bool intercept, residual;
	const double *sigma;
	const char *message;
    } cases[] = {
	{-1, 4, true, false, nullptr, "degree must be 0 to 30"},
	{31, 4, true, false, nullptr, "degree must be 0 to 30"},
	{0, 4, false, false, nullptr, "a fit without intercept needs a degree of at least 1"},
	{3, 3, true, false, nullptr, "3 points are too few for 4 coefficients"},
	{3, 4, true, true, nullptr, "residual errors need more points than coefficients"},
	{1, 4, true, false, bad.data(), "sigma of point 1 is not a positive number"},
    };
    for (const auto &c : cases) {
	PolyFitRequest r = req;
	r.degree = c.degree;
	r.count = c.count;
	r.intercept = c.intercept;
	r.residualErrors = c.residual;
	r.sigma = c.sigma;
	PolyFitResult untouched;
	untouched.chisq = -7;
	EXPECT_EQ(PolyFit(r, untouched), c.message);
	EXPECT_EQ(untouched.chisq, -7);
    }
    std::vector<double> inf{1, INFINITY, 2, 3};
    req.y = inf.data();
    EXPECT_EQ(PolyFit(req, res), "point 1 is not finite");
}


// Data near the top of double's range: the fit itself is sound, but its
// chi-square overflows. A result that double cannot hold is never
// converged, and its message says why; the same data scaled down into
// range converges, so it is the range that decides.
TEST(PolyFit, ResultsBeyondDoubleRangeAreNeverConverged)
{
    const struct Case {
	const char *name;
	std::vector<double> y;
	double sigma;			/* 0: no sigma vector */
	int degree;
    } cases[] = {
	{"a line near 1e300 with a point of the other sign",
		{1e300, 1e300, 1e300, -1e300, 1e300, 1e300, 1e300, 1e300}, 0, 1},
	{"a constant of 1e300 with one point 10% off",
		{1e300, 1e300, 1.1e300, 1e300, 1e300, 1e300}, 0, 0},
	{"residuals of 1e160 over sigmas of 1e-150",
		{1, 1, 1, 1e160, 1, 1, 1}, 1e-150, 0},
    };
    for (const Case &c : cases) {
	for (double scale : {1.0, 1e-300}) {
	    std::vector<double> x, y, sigma;
	    for (size_t i = 0; i < c.y.size(); i++) {
		x.push_back(static_cast<double>(i));
		y.push_back(c.y[i] * scale);
		sigma.push_back(c.sigma > 0 ? c.sigma : 1.0);
	    }
	    if (scale != 1.0 && c.sigma > 0) {
		/* In range: the residuals over sigmas of 1, not 1e-150. */
		for (double &s : sigma) {
		    s = 1.0;
		}
	    }
	    PolyFitRequest req;
	    req.x = x.data();
	    req.y = y.data();
	    req.sigma = c.sigma > 0 ? sigma.data() : nullptr;
	    req.count = x.size();
	    req.degree = c.degree;
	    PolyFitResult res;
	    ASSERT_EQ(PolyFit(req, res), "") << c.name;
	    if (scale == 1.0) {
		EXPECT_FALSE(std::isfinite(res.chisq)) << c.name;
		EXPECT_EQ(res.status, kPolyFitIllConditioned) << c.name;
		EXPECT_NE(res.message.find("chi-square"), std::string::npos)
			<< c.name << ": " << res.message;
	    } else {
		EXPECT_TRUE(std::isfinite(res.chisq)) << c.name << ", scaled";
		EXPECT_EQ(res.status, kPolyFitConverged) << c.name << ", scaled";
	    }
	}
    }
}

} // namespace
