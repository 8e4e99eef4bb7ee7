// mrqmin and mrqcof: the one-coefficient worked example through every kind
// of call, the acceptance rule, held coefficients, the final covariance,
// failure paths, and whole fits of every model from a start away from the
// answer.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "OffsetArray.h"
#include "arrays.h"
#include "gaussj.h"
#include "models.h"
#include "mrqmin.h"

namespace {

const std::string kHead = "Numerical Recipes run-time error...\n";

/* The arrays of one fit, offset-indexed from 1 as the fit command holds them. */
struct Fit {
    int ndata, ma;
    DoubleVector x, y, sig, a;
    IntVector ia;
    DoubleMatrix covar, alpha;
    double chisq = -1, alamda = -1;

    Fit(int ndataIn, int maIn)
	: ndata(ndataIn), ma(maIn), x(1, ndata), y(1, ndata), sig(1, ndata),
	  a(1, ma), ia(1, ma), covar(1, ma, 1, ma), alpha(1, ma, 1, ma)
    {
	for (int j = 1; j <= ma; j++) {
	    ia[j] = 1;
	    for (int k = 1; k <= ma; k++) {
		covar[j][k] = alpha[j][k] = 0.0;
	    }
	}
    }

    void Step(ModelFunction *model)
    {
	mrqmin(x.get(), y.get(), sig.get(), ndata, a.get(), ia.get(), ma,
		covar.get(), alpha.get(), &chisq, model, &alamda);
    }
    void Start(ModelFunction *model)
    {
	alamda = -1.0;
	Step(model);
    }
    void Finish(ModelFunction *model)
    {
	alamda = 0.0;
	Step(model);
    }
    /* Data from the model at known coefficients, at x = first + i*dx. */
    void Generate(ModelFunction *model, const std::vector<double> &truth,
	    double first, double dx)
    {
	DoubleVector t(1, ma), dyda(1, ma);
	for (int k = 1; k <= ma; k++) {
	    t[k] = truth[k - 1];
	}
	for (int i = 1; i <= ndata; i++) {
	    x[i] = first + (i - 1) * dx;
	    model(x[i], t.get(), &y[i], dyda.get(), ma);
	    sig[i] = 0.5 + 0.01 * (i % 7);
	}
    }
    void SetCoefficients(const std::vector<double> &values)
    {
	for (int k = 1; k <= ma; k++) {
	    a[k] = values[k - 1];
	}
    }
};

/*
 * The curvature J^T W J at a, over all coefficients, summed independently
 * of mrqcof.
 */
std::vector<std::vector<double>>
Curvature(const Fit &f, ModelFunction *model, const double *a)
{
    std::vector<std::vector<double>> c(f.ma + 1,
	    std::vector<double>(f.ma + 1, 0.0));
    std::vector<double> dyda(f.ma + 1);
    std::vector<double> coefficients(a, a + f.ma + 1);
    for (int i = 1; i <= f.ndata; i++) {
	double ymod;
	model(f.x[i], coefficients.data(), &ymod, dyda.data(), f.ma);
	for (int j = 1; j <= f.ma; j++) {
	    for (int k = 1; k <= f.ma; k++) {
		c[j][k] += dyda[j] * dyda[k] / (f.sig[i] * f.sig[i]);
	    }
	}
    }
    return c;
}

/* The worked example: a constant fitted to y = (1, 3). */
void
OneCoefficient(Fit &f, double start)
{
    f.y[1] = 1;
    f.y[2] = 3;
    f.x[1] = f.x[2] = 0;
    f.sig[1] = f.sig[2] = 1;
    f.a[1] = start;
}

TEST(MrqminTest, WorkedExampleThroughStartStepAndFinal)
{
    Fit f(2, 1);
    OneCoefficient(f, 0.0);
    gNumrecError = 0;

    f.Start(polynomial);
    const double d = 4 / (2 * (1 + 0.001));
    EXPECT_TRUE(MrqminUnderWay());
    EXPECT_DOUBLE_EQ(f.a[1], d);
    EXPECT_DOUBLE_EQ(f.chisq, (1 - d) * (1 - d) + (3 - d) * (3 - d));
    EXPECT_EQ(f.alamda, 0.1 * 0.001);
    EXPECT_EQ(f.alpha[1][1], 2);
    EXPECT_EQ(f.covar[1][1], 2);	// the new curvature, not an inverse

    double before = f.chisq;
    f.Step(polynomial);
    EXPECT_LT(f.chisq, before);
    EXPECT_EQ(f.alamda, 0.1 * (0.1 * 0.001));
    EXPECT_NEAR(f.a[1], 2, 1e-6);

    double a = f.a[1], chisq = f.chisq;
    f.Finish(polynomial);
    EXPECT_FALSE(MrqminUnderWay());
    EXPECT_EQ(f.covar[1][1], 0.5);
    EXPECT_EQ(f.a[1], a);
    EXPECT_EQ(f.chisq, chisq);
    EXPECT_EQ(f.alamda, 0);
    EXPECT_EQ(f.alpha[1][1], 2);
    EXPECT_EQ(gNumrecError, 0);
}

// A trial no better than the current coefficients is rejected, the set-up
// call included: starting at the exact answer, or with nothing free.
TEST(MrqminTest, EqualChiSquareIsRejected)
{
    Fit f(2, 1);
    OneCoefficient(f, 2.0);
    f.Start(polynomial);
    EXPECT_EQ(f.alamda, 10.0 * 0.001);
    EXPECT_EQ(f.chisq, 2);
    EXPECT_EQ(f.a[1], 2);
    f.Step(polynomial);
    EXPECT_EQ(f.alamda, 10.0 * (10.0 * 0.001));
    EXPECT_EQ(f.chisq, 2);
    f.Finish(polynomial);
    EXPECT_EQ(f.covar[1][1], 0.5);

    // No free coefficient: the step changes nothing, the covariance is 0.
    Fit held(2, 3);
    OneCoefficient(held, 0.5);
    held.a[2] = held.a[3] = 0.25;
    for (int j = 1; j <= 3; j++) {
	held.ia[j] = 0;
	for (int k = 1; k <= 3; k++) {
	    held.covar[j][k] = 7;
	}
    }
    held.Start(polynomial);
    EXPECT_EQ(held.alamda, 10.0 * 0.001);
    EXPECT_EQ(held.a[1], 0.5);
    held.Finish(polynomial);
    for (int j = 1; j <= 3; j++) {
	for (int k = 1; k <= 3; k++) {
	    EXPECT_EQ(held.covar[j][k], 0) << j << "," << k;
	}
    }
    EXPECT_FALSE(MrqminUnderWay());
}

TEST(MrqcofTest, FillsOnlyThePackedBlock)
{
    Fit f(3, 3);
    const double xs[] = {-1, 2, 3}, ys[] = {1, 4, 2}, sigs[] = {1, 2, 0.5};
    for (int i = 1; i <= 3; i++) {
	f.x[i] = xs[i - 1];
	f.y[i] = ys[i - 1];
	f.sig[i] = sigs[i - 1];
    }
    f.SetCoefficients({1, 100, 0.5});	// y = 1 + 100x + 0.5x^2, x held
    f.ia[2] = 0;
    for (int j = 1; j <= 3; j++) {
	for (int k = 1; k <= 3; k++) {
	    f.alpha[j][k] = 99;
	}
    }
    double beta[4] = {0, 0, 0, 99}, chisq = -1;
    mrqcof(f.x.get(), f.y.get(), f.sig.get(), f.ndata, f.a.get(), f.ia.get(),
	    f.ma, f.alpha.get(), beta, &chisq, polynomial);

    double s11 = 0, s12 = 0, s22 = 0, b1 = 0, b2 = 0, chi = 0;
    for (int i = 0; i < 3; i++) {
	double w = 1 / (sigs[i] * sigs[i]), x2 = xs[i] * xs[i];
	double dy = ys[i] - (1 + 100 * xs[i] + 0.5 * x2);
	s11 += w;
	s12 += x2 * w;
	s22 += x2 * x2 * w;
	b1 += dy * w;
	b2 += dy * x2 * w;
	chi += dy * dy * w;
    }
    EXPECT_DOUBLE_EQ(f.alpha[1][1], s11);
    EXPECT_DOUBLE_EQ(f.alpha[1][2], s12);
    EXPECT_DOUBLE_EQ(f.alpha[2][1], s12);
    EXPECT_DOUBLE_EQ(f.alpha[2][2], s22);
    EXPECT_DOUBLE_EQ(beta[1], b1);
    EXPECT_DOUBLE_EQ(beta[2], b2);
    EXPECT_DOUBLE_EQ(chisq, chi);
    EXPECT_EQ(beta[3], 99);
    for (int k = 1; k <= 3; k++) {
	EXPECT_EQ(f.alpha[3][k], 99);
	EXPECT_EQ(f.alpha[k][3], 99);
    }
}

// The sums are taken point by point in ascending order, with the terms
// formed as written, whichever way the evaluation is organised inside: the
// same bits as the plain loop, for runs of points that end mid-run, and
// for free counts on every internal path (held coefficients included).
TEST(MrqcofTest, SumsEqualThePlainLoopBitForBit)
{
    struct Case {
	const char *name;
	ModelFunction *model;
	std::vector<double> a;
	std::vector<int> ia;
	int ndata;
    } cases[] = {
	{"gaussian", gaussian, {20, 0.3, 150, 47.5, 4.2}, {1, 1, 1, 1, 1}, 150},
	{"gaussian held", gaussian, {20, 0.3, 150, 47.5, 4.2}, {1, 0, 1, 1, 0},
	    65},
	{"one point", lorentzian, {5, -0.1, 400, 30, 9}, {1, 1, 1, 1, 1}, 1},
	{"polynomial 7", polynomial, {1, -2, 0.5, 0.01, 1e-3, -1e-4, 1e-5},
	    {1, 1, 1, 1, 1, 1, 1}, 130},
	{"polynomial 9 held", polynomial,
	    {1, -2, 0.5, 0.01, 1e-3, -1e-4, 1e-5, 2e-6, 3e-7},
	    {1, 1, 0, 1, 1, 1, 1, 1, 1}, 64},
    };
    for (const Case &c : cases) {
	const int ma = (int) c.a.size();
	Fit f(c.ndata, ma);
	for (int i = 1; i <= c.ndata; i++) {
	    f.x[i] = 0.37 * i;
	    f.y[i] = 10 + std::sin(0.9 * i) * 50;
	    f.sig[i] = 0.5 + 0.13 * (i % 5);
	}
	f.SetCoefficients(c.a);
	for (int k = 1; k <= ma; k++) {
	    f.ia[k] = c.ia[k - 1];
	}
	std::vector<double> beta(ma + 1);
	double chisq;
	mrqcof(f.x.get(), f.y.get(), f.sig.get(), f.ndata, f.a.get(),
		f.ia.get(), ma, f.alpha.get(), beta.data(), &chisq, c.model);

	std::vector<std::vector<double>> alpha(ma + 1,
		std::vector<double>(ma + 1, 0.0));
	std::vector<double> b(ma + 1, 0.0), dyda(ma + 1, 0.0);
	double chi = 0.0;
	for (int i = 1; i <= c.ndata; i++) {
	    double ymod;
	    c.model(f.x[i], f.a.get(), &ymod, dyda.data(), ma);
	    double sig2i = 1.0 / (f.sig[i] * f.sig[i]);
	    double dy = f.y[i] - ymod;
	    for (int l = 1, j = 0; l <= ma; l++) {
		if (f.ia[l]) {
		    double wt = dyda[l] * sig2i;
		    j++;
		    for (int m = 1, k = 0; m <= l; m++) {
			if (f.ia[m]) {
			    alpha[j][++k] += wt * dyda[m];
			}
		    }
		    b[j] += dy * wt;
		}
	    }
	    chi += (dy * dy) * sig2i;
	}
	EXPECT_EQ(chisq, chi) << c.name;
	int mfit = 0;
	for (int v : c.ia) {
	    mfit += v != 0;
	}
	for (int j = 1; j <= mfit; j++) {
	    EXPECT_EQ(beta[j], b[j]) << c.name << " beta " << j;
	    for (int k = 1; k <= j; k++) {
		EXPECT_EQ(f.alpha[j][k], alpha[j][k])
			<< c.name << " (" << j << "," << k << ")";
		EXPECT_EQ(f.alpha[k][j], alpha[j][k]) << c.name;
	    }
	}
    }
}

/* A gaussian that remembers every value of a[2] it was evaluated with. */
std::vector<double> gSeenA2;

void
RecordingGaussian(double x, double *a, double *y, double *dyda, int na)
{
    gSeenA2.push_back(a[2]);
    gaussian(x, a, y, dyda, na);
}

/* A gaussian on a sloped background: 80 points around the peak. */
const std::vector<double> kGaussTruth = {20, 0.3, 150, 47.5, 4.2};

TEST(MrqminTest, HeldCoefficientNeverChanges)
{
    Fit f(80, 5);
    f.Generate(gaussian, kGaussTruth, 10, 1);
    f.SetCoefficients({15, 0.1, 100, 45, 6});
    f.ia[2] = 0;
    gSeenA2.clear();
    f.Start(RecordingGaussian);
    for (int step = 0; step < 30; step++) {
	f.Step(RecordingGaussian);
    }
    f.Finish(RecordingGaussian);
    EXPECT_EQ(f.a[2], 0.1);
    ASSERT_FALSE(gSeenA2.empty());
    for (double seen : gSeenA2) {
	ASSERT_EQ(seen, 0.1);
    }
    EXPECT_NE(f.a[4], 45);	// the free ones did move
    for (int k = 1; k <= 5; k++) {
	EXPECT_EQ(f.covar[2][k], 0);
	EXPECT_EQ(f.covar[k][2], 0);
    }
}

// With every coefficient free and with one held, the final covariance
// times the undamped curvature at the final coefficients (computed here
// independently) is the identity on the free coefficients.
TEST(MrqminTest, FinalCovarianceInvertsTheCurvature)
{
    for (int held = 0; held <= 5; held += 3) {
	Fit f(80, 5);
	f.Generate(gaussian, kGaussTruth, 10, 1);
	for (int i = 1; i <= f.ndata; i++) {
	    f.y[i] += 0.3 * std::sin(1.7 * i);	// a nonzero residual
	}
	f.SetCoefficients({18, 0.2, 120, 46, 5});
	if (held) {
	    f.ia[held] = 0;
	}
	f.Start(gaussian);
	for (int step = 0; step < 20; step++) {
	    f.Step(gaussian);
	}
	f.Finish(gaussian);
	std::vector<std::vector<double>> c = Curvature(f, gaussian, f.a.get());
	for (int j = 1; j <= 5; j++) {
	    for (int k = 1; k <= 5; k++) {
		if (j == held || k == held) {
		    EXPECT_EQ(f.covar[j][k], 0);
		    continue;
		}
		double product = 0;
		for (int l = 1; l <= 5; l++) {
		    if (l != held) {
			product += f.covar[j][l] * c[l][k];
		    }
		}
		EXPECT_NEAR(product, j == k ? 1 : 0, 1e-8)
			<< "held " << held << " (" << j << "," << k << ")";
	    }
	}
    }
}

// A rejected step keeps a, alpha and the chi-square of the current
// coefficients, while covar holds the curvature at the rejected trial.
TEST(MrqminTest, RejectedStepKeepsTheCurrentCoefficients)
{
    Fit f(80, 5);
    f.Generate(gaussian, kGaussTruth, 10, 1);
    f.SetCoefficients({15, 0, 100, 55, 3});	// the first steps overshoot
    f.Start(gaussian);
    bool rejected = false;
    for (int step = 0; step < 60 && !rejected; step++) {
	std::vector<double> a(f.a.get() + 1, f.a.get() + 6);
	std::vector<double> alpha;
	for (int j = 1; j <= 5; j++) {
	    alpha.insert(alpha.end(), f.alpha[j] + 1, f.alpha[j] + 6);
	}
	double chisq = f.chisq, alamda = f.alamda;
	f.Step(gaussian);
	if (f.alamda > alamda) {
	    rejected = true;
	    EXPECT_EQ(f.alamda, 10.0 * alamda);
	    EXPECT_EQ(f.chisq, chisq);
	    bool covarDiffers = false;
	    for (int j = 1; j <= 5; j++) {
		EXPECT_EQ(f.a[j], a[j - 1]);
		for (int k = 1; k <= 5; k++) {
		    EXPECT_EQ(f.alpha[j][k], alpha[(j - 1) * 5 + k - 1]);
		    covarDiffers |= f.covar[j][k] != f.alpha[j][k];
		}
		// A curvature: symmetric, positive on the diagonal.
		EXPECT_GT(f.covar[j][j], 0);
		for (int k = 1; k < j; k++) {
		    EXPECT_EQ(f.covar[j][k], f.covar[k][j]);
		}
	    }
	    EXPECT_TRUE(covarDiffers);
	}
    }
    EXPECT_TRUE(rejected);
    f.Finish(gaussian);
}

struct Problem {
    const char *name;
    ModelFunction *model;
    int ndata;
    double first, dx;
    std::vector<double> truth, start;
};

void
PrintTo(const Problem &p, std::ostream *os)
{
    *os << p.name;
}

class FitProblemTest : public testing::TestWithParam<Problem> {};

TEST_P(FitProblemTest, ConvergesToTheGeneratingCoefficients)
{
    const Problem &p = GetParam();
    const int ma = (int) p.truth.size();
    Fit f(p.ndata, ma);
    f.Generate(p.model, p.truth, p.first, p.dx);
    f.SetCoefficients(p.start);
    gNumrecError = 0;

    double farthest = 0;
    for (int k = 0; k < ma; k++) {
	farthest = std::fmax(farthest, std::fabs(p.start[k] - p.truth[k])
		/ std::fmax(1.0, std::fabs(p.truth[k])));
    }
    ASSERT_GT(farthest, 0.05) << "the start is already the answer";

    double startChisq;
    std::vector<double> beta(ma + 1);
    mrqcof(f.x.get(), f.y.get(), f.sig.get(), f.ndata, f.a.get(), f.ia.get(),
	    f.ma, f.alpha.get(), beta.data(), &startChisq, p.model);
    ASSERT_GT(startChisq, 1.0) << "the start already fits";

    f.Start(p.model);
    // Converged once the damping has grown through many rejections.
    for (int step = 0; step < 300 && f.alamda < 1e8; step++) {
	f.Step(p.model);
    }
    EXPECT_GE(f.alamda, 1e8) << "no convergence";
    f.Finish(p.model);
    EXPECT_EQ(gNumrecError, 0);
    EXPECT_LT(f.chisq, 1e-12);
    for (int k = 1; k <= ma; k++) {
	EXPECT_NEAR(f.a[k], p.truth[k - 1],
		1e-7 * std::fmax(1.0, std::fabs(p.truth[k - 1])))
		<< "a[" << k << "]";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, FitProblemTest, testing::Values(
	Problem{"gaussian", gaussian, 80, 10, 1, kGaussTruth,
	    {15, 0, 100, 45, 6}},
	Problem{"lorentzian", lorentzian, 80, 0, 0.75, {5, -0.1, 400, 30, 9},
	    {4, 0, 300, 28, 14}},
	Problem{"exponential", exponential, 60, 0, 1, {2, 0.05, 50, 0.08},
	    {1, 0, 30, 0.15}},
	Problem{"polynomial", polynomial, 21, -10, 1, {1, -2, 0.5, 0.01},
	    {0, 0, 0, 0}}),
	[](const testing::TestParamInfo<Problem> &info) {
	    return std::string(info.param.name);
	});

// A free coefficient the model never derives, and a fit without points,
// give a singular matrix: reported, and the step rejected.
TEST(MrqminTest, SingularStepIsReportedAndRejected)
{
    struct Case {
	const char *name;
	int ndata, ma;
    } cases[] = {{"unused free coefficient", 40, 6}, {"no points", 0, 5}};
    for (const Case &c : cases) {
	Fit f(c.ndata, c.ma);
	std::vector<double> truth = kGaussTruth;
	truth.resize(c.ma, 0.0);
	f.Generate(gaussian, truth, 30, 1);
	std::vector<double> start = {18, 0.2, 120, 46, 5, 1};
	start.resize(c.ma);
	f.SetCoefficients(start);
	gNumrecError = 0;
	testing::internal::CaptureStderr();
	f.Start(gaussian);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find(kHead + "gaussj: Singular Matrix-2\n"),
		std::string::npos) << c.name;
	EXPECT_EQ(gNumrecError, 1) << c.name;
	EXPECT_EQ(f.alamda, 10.0 * 0.001) << c.name;
	for (int k = 1; k <= c.ma; k++) {
	    EXPECT_EQ(f.a[k], start[k - 1]) << c.name;
	}
	if (c.ndata == 0) {
	    EXPECT_EQ(f.chisq, 0);
	}
	testing::internal::CaptureStderr();
	f.Finish(gaussian);
	testing::internal::GetCapturedStderr();
	EXPECT_FALSE(MrqminUnderWay());
    }
    gNumrecError = 0;
}

// Calls outside the protocol are reported and change nothing; a start
// while a fit is under way gives back the earlier work arrays (the leak
// checker of the sanitizer build sees them otherwise); a set-up that
// cannot get its memory leaves no fit under way.
TEST(MrqminTest, CallsOutsideTheProtocol)
{
    Fit f(2, 1);
    OneCoefficient(f, 0.5);
    f.alpha[1][1] = f.covar[1][1] = 3;
    f.chisq = 4;
    ASSERT_FALSE(MrqminUnderWay());
    for (double alamda : {0.001, 0.0}) {
	f.alamda = alamda;
	gNumrecError = 0;
	testing::internal::CaptureStderr();
	f.Step(polynomial);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		kHead + "mrqmin: no fit under way\n");
	EXPECT_EQ(gNumrecError, 1);
	EXPECT_EQ(f.a[1], 0.5);
	EXPECT_EQ(f.alpha[1][1], 3);
	EXPECT_EQ(f.covar[1][1], 3);
	EXPECT_EQ(f.chisq, 4);
	EXPECT_EQ(f.alamda, alamda);
    }

    f.Start(polynomial);
    f.Start(polynomial);
    ASSERT_TRUE(MrqminUnderWay());

    // A different coefficient count mid-fit would overrun the work arrays.
    Fit wider(2, 2);
    OneCoefficient(wider, 0.5);
    wider.alamda = 0.01;
    testing::internal::CaptureStderr();
    wider.Step(polynomial);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    kHead + "mrqmin: coefficients changed during the fit\n");
    EXPECT_EQ(wider.alamda, 0.01);
    EXPECT_TRUE(MrqminUnderWay());
    f.Finish(polynomial);
    EXPECT_EQ(f.covar[1][1], 0.5);

    testing::internal::CaptureStderr();
    double alamda = -1, chisq = 4;
    mrqmin(f.x.get(), f.y.get(), f.sig.get(), 2, f.a.get(), f.ia.get(), -1,
	    f.covar.get(), f.alpha.get(), &chisq, polynomial, &alamda);
    EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 68),
	    kHead + "allocation failure in dVector()\n");
    EXPECT_FALSE(MrqminUnderWay());
    EXPECT_EQ(alamda, -1);
    EXPECT_EQ(chisq, 4);
    gNumrecError = 0;
}

} // namespace
