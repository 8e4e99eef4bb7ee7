// gaussj and covsrt on small fixtures whose every step is known.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arrays.h"
#include "gaussj.h"

namespace {

const std::string kHead = "Numerical Recipes run-time error...\n";
const std::string kSingular1 = kHead + "gaussj: Singular Matrix-1\n";
const std::string kSingular2 = kHead + "gaussj: Singular Matrix-2\n";
const double kNaN = std::numeric_limits<double>::quiet_NaN();

/* An n x m offset matrix filled from row-major values. */
double **
Make(int n, int m, const std::vector<double> &values)
{
    double **a = dmatrix(1, n, 1, m > 0 ? m : 1);
    for (int i = 1; i <= n; i++) {
	for (int j = 1; j <= m; j++) {
	    a[i][j] = values[(i - 1) * m + (j - 1)];
	}
    }
    return a;
}

struct Solved {
    double **a, **b;
    std::string err;
};

Solved
Solve(int n, const std::vector<double> &a, const std::vector<double> &b)
{
    Solved s{Make(n, n, a), Make(n, 1, b), ""};
    gNumrecError = 0;
    testing::internal::CaptureStderr();
    gaussj(s.a, n, s.b, 1);
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

void
Free(Solved &s, int n)
{
    free_dmatrix(s.a, 1, n, 1, n);
    free_dmatrix(s.b, 1, n, 1, 1);
}

struct RegularCase {
    const char *name;
    int n;
    std::vector<double> a, b, inverse, solution;
};

TEST(GaussjTest, RegularSystemsGiveInverseAndSolution)
{
    const RegularCase cases[] = {
	{"worked example", 2, {1, 3, 2, 1}, {5, 5},
	    {-0.2, 0.6, 0.4, -0.2}, {2, 1}},
	{"one by one", 1, {4}, {2}, {0.25}, {0.5}},
	// The later of two equal magnitudes, (1,2), is the first pivot and
	// brings a row exchange; the unscrambling must undo it.
	{"later equal pivot", 2, {2, -2, 1, 1}, {0, 2},
	    {0.25, 0.5, -0.25, 0.5}, {1, 1}},
	{"diagonal", 2, {2, 0, 0, 3}, {4, 3}, {0.5, 0, 0, 1.0 / 3}, {2, 1}},
	{"needs a row exchange", 3, {0, 0, 1, 0, 2, 0, 4, 0, 0}, {1, 2, 3},
	    {0, 0, 0.25, 0, 0.5, 0, 1, 0, 0}, {0.75, 1, 1}},
    };
    for (const RegularCase &c : cases) {
	Solved s = Solve(c.n, c.a, c.b);
	EXPECT_EQ(s.err, "") << c.name;
	EXPECT_EQ(gNumrecError, 0) << c.name;
	for (int i = 1; i <= c.n; i++) {
	    for (int j = 1; j <= c.n; j++) {
		EXPECT_NEAR(s.a[i][j], c.inverse[(i - 1) * c.n + j - 1], 1e-15)
			<< c.name << " inverse (" << i << "," << j << ")";
	    }
	    EXPECT_NEAR(s.b[i][1], c.solution[i - 1], 1e-15)
		    << c.name << " solution " << i;
	}
	Free(s, c.n);
    }
}

// Scaling by the reciprocal (not by dividing) shows in the last bit:
// 3 * (1/3) is 1 but 10 * (1/3) is not 10/3.
TEST(GaussjTest, ScalesByTheReciprocalOfThePivot)
{
    Solved s = Solve(1, {3}, {10});
    EXPECT_EQ(s.a[1][1], 1.0 / 3);
    EXPECT_EQ(s.b[1][1], 10 * (1.0 / 3));
    EXPECT_NE(s.b[1][1], 10.0 / 3);
    Free(s, 1);
}

struct SingularCase {
    const char *name;
    int n;
    std::vector<double> a;
    std::string reports;
};

TEST(GaussjTest, SingularMatricesAreReportedAndCarryOn)
{
    const SingularCase cases[] = {
	{"rank one", 2, {1, 2, 2, 4}, kSingular2},
	// Pass 1 pivots on the last zero, pass 2 sees only NaNs and reuses
	// (3,3), pass 3 meets column 3 counted twice in each of three rows.
	{"zero 3x3", 3, {0, 0, 0, 0, 0, 0, 0, 0, 0},
	    kSingular2 + kSingular1 + kSingular1 + kSingular1 + kSingular2},
	// No candidate at all in the first pass: still reported.
	{"all NaN", 2, {kNaN, kNaN, kNaN, kNaN}, kSingular1},
	{"one NaN", 1, {kNaN}, kSingular1},
    };
    for (const SingularCase &c : cases) {
	Solved s = Solve(c.n, c.a, std::vector<double>(c.n, 1.0));
	EXPECT_EQ(s.err, c.reports) << c.name;
	EXPECT_EQ(gNumrecError, 1) << c.name;
	bool anyNonFinite = false;
	for (int i = 1; i <= c.n; i++) {
	    anyNonFinite |= !std::isfinite(s.b[i][1]);
	}
	EXPECT_TRUE(anyNonFinite) << c.name;
	Free(s, c.n);
    }
    gNumrecError = 0;
}

TEST(GaussjTest, NoRightHandSideLeavesBAlone)
{
    double **a = Make(2, 2, {1, 3, 2, 1});
    double **b = Make(2, 1, {7, 8});
    gaussj(a, 2, b, 0);
    EXPECT_DOUBLE_EQ(a[1][1], -0.2);
    EXPECT_DOUBLE_EQ(a[2][1], 0.4);
    EXPECT_EQ(b[1][1], 7);
    EXPECT_EQ(b[2][1], 8);
    free_dmatrix(a, 1, 2, 1, 2);
    free_dmatrix(b, 1, 2, 1, 1);
}

struct CovsrtCase {
    const char *name;
    std::vector<int> ia;
    std::vector<double> expected;
};

TEST(CovsrtTest, SpreadsThePackedBlockToParameterOrder)
{
    const double c11 = 11, c12 = 12, c21 = 21, c22 = 22;
    const CovsrtCase cases[] = {
	{"middle held", {1, 0, 1}, {c11, 0, c12, 0, 0, 0, c21, 0, c22}},
	{"first held", {0, 1, 1}, {0, 0, 0, 0, c11, c12, 0, c21, c22}},
	{"last held", {1, 1, 0}, {c11, c12, 0, c21, c22, 0, 0, 0, 0}},
    };
    for (const CovsrtCase &c : cases) {
	// The packed block, with stale values everywhere else.
	double **covar = Make(3, 3, {c11, c12, 99, c21, c22, 99, 99, 99, 99});
	int ia[4] = {0, c.ia[0], c.ia[1], c.ia[2]};
	covsrt(covar, 3, ia, 2);
	for (int i = 1; i <= 3; i++) {
	    for (int j = 1; j <= 3; j++) {
		EXPECT_EQ(covar[i][j], c.expected[(i - 1) * 3 + j - 1])
			<< c.name << " (" << i << "," << j << ")";
	    }
	}
	free_dmatrix(covar, 1, 3, 1, 3);
    }

    std::vector<double> full = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    double **covar = Make(3, 3, full);
    int ia[4] = {0, 1, 1, 1};
    covsrt(covar, 3, ia, 3);
    for (int i = 1; i <= 3; i++) {
	for (int j = 1; j <= 3; j++) {
	    EXPECT_EQ(covar[i][j], full[(i - 1) * 3 + j - 1]);
	}
    }
    free_dmatrix(covar, 1, 3, 1, 3);
}

} // namespace
