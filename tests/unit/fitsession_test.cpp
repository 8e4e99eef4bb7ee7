// The fit session driven directly: statuses of the protocol, the count
// check at every step and at finish, steps and covariance bookkeeping,
// evaluate's components and messages, fits of generated multiplets that
// recover their coefficients within the errors, and the covariance
// against a finite-difference Jacobian.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "FitSession.h"
#include "arrays.h"
#include "peak_layout.h"

namespace {

/* A session that is given back whatever the test did. */
struct Session {
    FitSession fit;
    ~Session()
    {
	// FitFinish refuses a model that needs more coefficients than the fit has, and a failed ASSERT
	// can leave such a model set. The polynomial takes whatever count there is, so with it the
	// finish goes through before the arrays are released.
	if (FitUnderWay(fit)) {
	    fit.model = FindModel("polynomial");
	    FitFinish(fit);
	}
	FitRelease(fit);
    }
};

/* Data of a model at known coefficients; noisy when sigma comes from y. */
struct Data {
    // Parallel arrays, one entry per point and indexed from 0, as FitSetData is given them.
    std::vector<double> x, y, sig;
};

Data
Generate(ModelFunction *model, const std::vector<double> &truth, double first,
	double dx, int n, unsigned seed)
{
    Data d;
    std::vector<double> a(truth), dyda(truth.size() + 1);
    // The model functions index coefficients from 1, so a dummy goes in front: truth {1, 2}
    // becomes {0, 1, 2} and a[1] is 1. The count passed to the model stays truth.size(), without
    // the dummy.
    a.insert(a.begin(), 0.0);
    std::mt19937 rng(seed);
    // The standard does not fix the algorithm of normal_distribution, so one seed can give
    // different noise with another library. Bounds in the tests have to leave room for that.
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int i = 0; i < n; i++) {
	double x = first + i * dx, y;
	model(x, a.data(), &y, dyda.data(), (int) truth.size());
	// Seed 0 means exact values with sigma 1. Otherwise sigma comes from the noiseless y, with y
	// raised to at least 1: y = 100 gives 10, y = 0.25 gives 1. The floor keeps the weight
	// 1/sigma^2 finite where the model is near or below zero.
	double sig = seed == 0 ? 1.0 : std::sqrt(std::fmax(y, 1.0));
	d.x.push_back(x);
	d.y.push_back(seed == 0 ? y : y + sig * normal(rng));
	d.sig.push_back(sig);
    }
    return d;
}

// A failed ASSERT returns from this helper only, and the calling test runs on. The layout is taken
// from gTestLayout, so a test of peaks puts its LayoutScope in place before calling this.
void
Prepare(FitSession &fit, const char *model, const Data &d,
	const std::vector<double> &start, const std::vector<double> &hold)
{
    fit.model = FindModel(model);
    fit.layout = gTestLayout;
    ASSERT_EQ(FitSetData(fit, d.x.data(), d.y.data(), d.sig.data(),
	    (int) d.x.size()), FIT_OK);
    ASSERT_EQ(FitSetCoefficients(fit, start.data(), hold.data(),
	    (int) start.size()), FIT_OK);
}

/* Steps until the damping has grown through many rejections. */
void
RunToConvergence(FitSession &fit)
{
    ASSERT_EQ(FitStart(fit), FIT_OK);
    // By mrqmin's rule the damping starts at 0.001, grows tenfold on a rejection and shrinks
    // tenfold on an acceptance. Reaching 1e8 therefore takes about eleven more rejections than
    // acceptances, which happens once no trial improves chi-square. The limit of 400 ends a fit
    // that never settles.
    for (int step = 0; step < 400 && fit.alamda < 1e8; step++) {
	ASSERT_EQ(FitStep(fit), FIT_OK);
    }
    // Checked before the finish, which sets alamda to 0. EXPECT rather than ASSERT, so that the
    // fit is still finished after a failure.
    EXPECT_GE(fit.alamda, 1e8) << "no convergence";
    ASSERT_EQ(FitFinish(fit), FIT_OK);
}

TEST(FitSessionTest, ProtocolStatuses)
{
    Session s;
    FitSession &fit = s.fit;
    // The flag is global and outlasts a test, so it is cleared for the check at the end to speak
    // for this test alone.
    gNumrecError = 0;
    Data d = Generate(exponential, {2, 0.05, 50, 0.08}, 0, 1, 30, 0);
    std::vector<double> four = {1, 0, 30, 0.15}, free4(4, 0.0);

    // Data, coefficients and model are all missing here, and the data is reported first. Supplying
    // one thing at a time pins the order of the checks: data, coefficients, model, count.
    EXPECT_EQ(FitStart(fit), FIT_NO_DATA);
    ASSERT_EQ(FitSetData(fit, d.x.data(), d.y.data(), d.sig.data(), 30),
	    FIT_OK);
    EXPECT_EQ(FitStart(fit), FIT_NO_COEFFICIENTS);
    ASSERT_EQ(FitSetCoefficients(fit, four.data(), free4.data(), 4), FIT_OK);
    EXPECT_EQ(FitStart(fit), FIT_NO_MODEL);
    fit.model = FindModel("gaussian");
    EXPECT_EQ(FitStart(fit), FIT_BAD_COUNT);
    EXPECT_EQ(FitCountProblem(fit),
	    "Too few coefficients for the gaussian model: it needs 5");
    EXPECT_FALSE(fit.started);
    EXPECT_EQ(FitStep(fit), FIT_NOT_UNDER_WAY);
    EXPECT_EQ(FitFinish(fit), FIT_NOT_UNDER_WAY);

    fit.model = FindModel("exponential");
    ASSERT_EQ(FitStart(fit), FIT_OK);
    EXPECT_TRUE(FitUnderWay(fit));
    EXPECT_TRUE(fit.started);
    // The start counts as a step, as mrqmin's set-up call already makes a first trial.
    EXPECT_EQ(fit.steps, 1);
    EXPECT_TRUE(fit.covariance.empty());
    EXPECT_EQ(FitSetData(fit, d.x.data(), d.y.data(), d.sig.data(), 30),
	    FIT_UNDER_WAY);
    EXPECT_EQ(FitSetCoefficients(fit, four.data(), free4.data(), 4),
	    FIT_UNDER_WAY);
    EXPECT_EQ(FitStep(fit), FIT_OK);
    EXPECT_EQ(FitStep(fit), FIT_OK);
    EXPECT_EQ(fit.steps, 3);

    // A model switched to one that needs more coefficients is refused by
    // step and by finish alike; the fit stays under way, unchanged.
    fit.model = FindModel("gaussian");
    // fit.a is indexed from 1, so this is the third of the four coefficients. Both values are
    // compared exactly below, because a refused call must not have run any part of a step.
    double a3 = fit.a[3], chisq = fit.chisq;
    EXPECT_EQ(FitStep(fit), FIT_BAD_COUNT);
    EXPECT_EQ(FitFinish(fit), FIT_BAD_COUNT);
    EXPECT_TRUE(FitUnderWay(fit));
    EXPECT_EQ(fit.steps, 3);
    EXPECT_EQ(fit.a[3], a3);
    EXPECT_EQ(fit.chisq, chisq);
    EXPECT_TRUE(fit.covariance.empty());

    fit.model = FindModel("exponential");
    EXPECT_EQ(FitFinish(fit), FIT_OK);
    EXPECT_FALSE(FitUnderWay(fit));
    // A full 4 x 4 matrix. The finish is not counted as a step, so steps stays at 3.
    EXPECT_EQ(fit.covariance.size(), 16u);
    EXPECT_EQ(fit.steps, 3);
    EXPECT_EQ(fit.alamda, 0);
    // Release drops the arrays and the data, so the next start reports FIT_NO_DATA. It leaves the
    // covariance, which is still 16 long after new data and coefficients are set.
    FitRelease(fit);
    EXPECT_FALSE(fit.a);
    EXPECT_FALSE(fit.x);
    EXPECT_EQ(FitStart(fit), FIT_NO_DATA);

    // The covariance lasts until the next start.
    ASSERT_EQ(FitSetData(fit, d.x.data(), d.y.data(), d.sig.data(), 30),
	    FIT_OK);
    ASSERT_EQ(FitSetCoefficients(fit, four.data(), free4.data(), 4), FIT_OK);
    EXPECT_EQ(fit.covariance.size(), 16u);
    // This fit is left under way on purpose of the check on an emptied covariance; the destructor
    // of Session finishes it.
    ASSERT_EQ(FitStart(fit), FIT_OK);
    EXPECT_TRUE(fit.covariance.empty());
    EXPECT_EQ(fit.steps, 1);
    EXPECT_EQ(gNumrecError, 0);
}

// A step that raises the numerical error flag says so.
TEST(FitSessionTest, NumericalErrorIsReported)
{
    Session s;
    // With x = 0 the derivative by the second coefficient is 0, so the curvature is {3, 0; 0, 0}.
    // Damping multiplies the diagonal, and 0 times anything stays 0, so the matrix is singular at
    // every step.
    Data d = Generate(polynomial, {1, 2}, 0, 0, 3, 0);	// every x is 0
    Prepare(s.fit, "polynomial", d, {1, 1}, {0, 0});
    testing::internal::CaptureStderr();
    ASSERT_EQ(FitStart(s.fit), FIT_OK);
    EXPECT_EQ(FitStep(s.fit), FIT_NUMERICAL_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
	    "gaussj: Singular Matrix-2"), std::string::npos);
    // Reading the captured text ended the first capture. Finishing inverts the same singular
    // matrix, so its report is caught and dropped here instead of appearing when Session is
    // destroyed.
    testing::internal::CaptureStderr();
    FitFinish(s.fit);
    testing::internal::GetCapturedStderr();
    gNumrecError = 0;
}

struct Multiplet {
    const char *name;
    PeakLayout layout;
    std::vector<double> truth, start;
    double first, dx;
    int n;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void
PrintTo(const Multiplet &m, std::ostream *os)
{
    *os << m.name;
}

class MultipletTest : public testing::TestWithParam<Multiplet> {};

// Noisy data (sigma = sqrt(y)) of a multiplet, fitted from a start away
// from the answer: every coefficient within four standard errors of the
// one that made the data, and a chi-square the noise allows.
TEST_P(MultipletTest, RecoversTheCoefficientsWithinTheirErrors)
{
    const Multiplet &m = GetParam();
    LayoutScope scope(m.layout);
    Data d = Generate(peaks, m.truth, m.first, m.dx, m.n, 7);
    double farthest = 0;
    for (size_t k = 0; k < m.truth.size(); k++) {
	// The distance is relative for large coefficients and absolute below 1. For doublet_shared the
	// largest is the second area, |2000 - 3000| / 3000 = 0.33.
	farthest = std::fmax(farthest, std::fabs(m.start[k] - m.truth[k])
		/ std::fmax(1.0, std::fabs(m.truth[k])));
    }
    ASSERT_GT(farthest, 0.05) << "the start is already the answer";

    Session s;
    gNumrecError = 0;
    Prepare(s.fit, "peaks", d, m.start,
	    std::vector<double>(m.truth.size(), 0.0));
    RunToConvergence(s.fit);
    EXPECT_EQ(gNumrecError, 0);
    // Chi-square has mean dof and standard deviation sqrt(2 dof). For 121 points and 7
    // coefficients dof is 114, so the bounds 68.4 and 171 lie about 3 and 3.8 deviations of 15.1
    // away.
    int ma = (int) m.truth.size(), dof = m.n - ma;
    EXPECT_GT(s.fit.chisq, 0.6 * dof);
    EXPECT_LT(s.fit.chisq, 1.5 * dof);
    std::vector<double> coeff(ma), error(ma);
    FitResults(s.fit, coeff.data(), error.data());
    for (int k = 0; k < ma; k++) {
	EXPECT_GT(error[k], 0) << "a[" << k + 1 << "]";
	EXPECT_LT(std::fabs(coeff[k] - m.truth[k]), 4 * error[k])
		<< "a[" << k + 1 << "] = " << coeff[k] << " +- " << error[k]
		<< ", made with " << m.truth[k];
    }
}

// The doublets overlap strongly: 48 and 52.5 are 1.5 sigma apart. Sharing the width makes 2 + 1 +
// 2 * 2 = 7 coefficients, free widths make 2 + 2 * 3 = 8, and the hypermet triplet has 3 + 3 * 5 =
// 18.
INSTANTIATE_TEST_SUITE_P(Peaks, MultipletTest, testing::Values(
	Multiplet{"doublet_shared", Layout(1, PEAK_GAUSSIAN, true),
	    {60, -0.2, 3, 48, 5000, 52.5, 3000},
	    {50, 0, 3.8, 47, 4000, 53.5, 2000}, 20, 0.5, 121},
	Multiplet{"doublet_free", Layout(1, PEAK_GAUSSIAN, false),
	    {60, -0.2, 48, 5000, 3, 52.5, 3000, 3},
	    {50, 0, 47, 4000, 3.6, 53.5, 2000, 2.5}, 20, 0.5, 121},
	Multiplet{"hypermet_triplet", Layout(2, PEAK_HYPERMET, false),
	    {100, -0.3, 0.002, 40, 8000, 2.5, 1.2, 0.02, 60, 5000, 2.7, 1.5,
		0.03, 75, 3000, 3.0, 1.8, 0.01},
	    {90, -0.2, 0.001, 40.8, 6500, 2.9, 1.6, 0.01, 59.4, 6000, 2.4,
		1.2, 0.01, 75.7, 2500, 3.4, 1.4, 0.01}, 0, 0.5, 240}),
	[](const testing::TestParamInfo<Multiplet> &info) {
	    return std::string(info.param.name);
	});

/* Inverse of a symmetric positive definite matrix, by Gauss-Jordan. */
std::vector<std::vector<double>>
Inverse(std::vector<std::vector<double>> m)
{
    size_t n = m.size();
    std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; i++) {
	inv[i][i] = 1.0;
    }
    for (size_t c = 0; c < n; c++) {
	// Copied out because the loop turns m[c][c] into 1 on the way, which would leave later columns
	// unscaled; f below is copied for the same reason. No row exchange is needed, since the pivots
	// of a positive definite matrix stay positive.
	double p = m[c][c];
	for (size_t j = 0; j < n; j++) {
	    m[c][j] /= p;
	    inv[c][j] /= p;
	}
	for (size_t r = 0; r < n; r++) {
	    if (r != c) {
		double f = m[r][c];
		for (size_t j = 0; j < n; j++) {
		    m[r][j] -= f * m[c][j];
		    inv[r][j] -= f * inv[c][j];
		}
	    }
	}
    }
    return inv;
}

// After finish the covariance is (J'WJ)^-1 over the free coefficients,
// J by central differences of the model's values alone; held rows and
// columns are 0.
TEST(FitSessionTest, CovarianceIsTheInverseOfJtWJ)
{
    LayoutScope scope(Layout(1, PEAK_HYPERMET, true));
    std::vector<double> truth = {30, 0.1, 2.2, 1.3, 40, 3000, 0.02, 47, 1500,
	0.04};
    Data d = Generate(peaks, truth, 25, 0.5, 60, 11);
    std::vector<double> hold(truth.size(), 0.0);
    hold[1] = 1;	// the slope held
    Session s;
    Prepare(s.fit, "peaks", d, truth, hold);
    RunToConvergence(s.fit);

    const int ma = (int) truth.size();
    std::vector<int> freeIndex;
    for (int k = 0; k < ma; k++) {
	if (hold[k] == 0) {
	    freeIndex.push_back(k);
	}
    }
    // Shifts the offset array to indices from 0. The held slope is included, because the model
    // needs the full set of coefficients.
    std::vector<double> a(s.fit.a.get() + 1, s.fit.a.get() + 1 + ma);
    std::vector<double> up(d.x.size()), down(d.x.size());
    std::vector<std::vector<double>> J(d.x.size());
    for (int k : freeIndex) {
	// The step follows the size of the coefficient: 3000 gives 0.003, while 0.02 gives 1e-6.
	double h = 1e-6 * std::fmax(1.0, std::fabs(a[k]));
	std::vector<double> au(a), ad(a);
	au[k] += h;
	ad[k] -= h;
	const ModelEntry &model = *FindModel("peaks");
	ASSERT_EQ(EvaluateModel(model, gTestLayout, au.data(), ma, d.x.data(),
		(int) d.x.size(), up.data(), false, 0), "");
	ASSERT_EQ(EvaluateModel(model, gTestLayout, ad.data(), ma, d.x.data(),
		(int) d.x.size(), down.data(), false, 0), "");
	for (size_t i = 0; i < d.x.size(); i++) {
	    // One column is appended per free coefficient, so column p of J belongs to freeIndex[p].
	    J[i].push_back((up[i] - down[i]) / (2 * h));
	}
    }
    size_t nf = freeIndex.size();
    std::vector<std::vector<double>> jtwj(nf, std::vector<double>(nf, 0.0));
    for (size_t i = 0; i < d.x.size(); i++) {
	double w = 1 / (d.sig[i] * d.sig[i]);
	for (size_t p = 0; p < nf; p++) {
	    for (size_t q = 0; q < nf; q++) {
		jtwj[p][q] += J[i][p] * w * J[i][q];
	    }
	}
    }
    std::vector<std::vector<double>> c = Inverse(jtwj);
    ASSERT_EQ(s.fit.covariance.size(), (size_t) ma * ma);
    for (int i = 0; i < ma; i++) {
	for (int j = 0; j < ma; j++) {
	    double got = s.fit.covariance[(size_t) i * ma + j];
	    if (hold[i] != 0 || hold[j] != 0) {
		EXPECT_EQ(got, 0) << i << "," << j;
		continue;
	    }
	    // Finds the place of a coefficient among the free ones: with index 1 held, i = 2 gives p =
	    // 1. Held indices were skipped above, so both searches end.
	    size_t p = 0, q = 0;
	    while (freeIndex[p] != i) p++;
	    while (freeIndex[q] != j) q++;
	    // The product of the two standard errors. An off-diagonal element may be close to 0, where
	    // a tolerance relative to itself would be too tight.
	    double scale = std::sqrt(c[p][p] * c[q][q]);
	    EXPECT_NEAR(got, c[p][q], 1e-6 * scale) << i << "," << j;
	}
    }
}

// The components of peaks add up to the whole model, for every layout;
// a fit under way is not touched by evaluation.
TEST(EvaluateModelTest, ComponentsAddUpToTheModel)
{
    struct Case {
	PeakLayout layout;
	std::vector<double> a;
    } cases[] = {
	{Layout(1, PEAK_GAUSSIAN, false), {10, 0.5, 40, 500, 2, 47, 300, 3}},
	{Layout(2, PEAK_HYPERMET, true),
	    {10, 0.5, 0.01, 2, 1.5, 40, 500, 0.02, 47, 300, 0.05}},
	{Layout(-1, PEAK_HYPERMET, false), {40, 500, 2, 1.1, 0.02}},
    };
    std::vector<double> x;
    for (int i = 0; i < 80; i++) {
	x.push_back(20 + 0.5 * i);
    }
    const ModelEntry &model = *FindModel("peaks");
    for (const Case &c : cases) {
	int nc = (int) c.a.size(), n = (int) x.size();
	int count = PeakCount(c.layout, nc);
	std::vector<double> whole(n), sum(n, 0.0), part(n);
	ASSERT_EQ(EvaluateModel(model, c.layout, c.a.data(), nc, x.data(), n,
		whole.data(), false, 0), "");
	for (int k = 0; k <= count; k++) {
	    ASSERT_EQ(EvaluateModel(model, c.layout, c.a.data(), nc, x.data(),
		    n, part.data(), true, k), "");
	    // Without a background, component 0 is still accepted and must not be negative. A real
	    // background may be negative, so only then is the sign left unchecked.
	    bool background = k == 0 && c.layout.background >= 0;
	    for (int i = 0; i < n; i++) {
		sum[i] += part[i];
		if (k > 0 || !background) {
		    EXPECT_GE(part[i], 0.0);
		}
	    }
	}
	for (int i = 0; i < n; i++) {
	    EXPECT_NEAR(sum[i], whole[i], 1e-12 * std::fabs(whole[i]))
		    << "x = " << x[i];
	}
    }
}

TEST(EvaluateModelTest, Messages)
{
    // The -5 marks the output, showing that a refused call writes nothing to it.
    std::vector<double> x = {1, 2}, y = {-5, -5};
    std::vector<double> four = {1, 2, 3, 4}, six = {10, 0.5, 40, 500, 2, 1};
    struct Case {
	const char *model;
	// A pointer, since its identity chooses the layout below. Six coefficients with two background
	// terms leave 4, not a multiple of 3; four with one term leave exactly one peak, so components
	// 2 and -1 lie just outside the range.
	const std::vector<double> *a;
	bool one;
	int component;
	const char *message;
    } cases[] = {
	{"gaussian", &four, false, 0, "Too few coefficients for the gaussian "
	    "model: it needs 5, coeff has 4"},
	{"peaks", &six, false, 0, "Coefficients do not make whole peaks for "
	    "the peaks model: with -background 1, -shape gaussian and -width "
	    "free it needs 2 background terms, then mu A sigma for each of "
	    "K >= 1 peaks (2 + 3K), coeff has 6"},
	{"polynomial", &four, true, 0, "Components exist only for the peaks "
	    "model, not the polynomial model"},
	{"peaks", &four, true, 2, "Invalid component 2 - should be 0 (the "
	    "background) to 1 (the peaks)"},
	{"peaks", &four, true, -1, "Invalid component -1 - should be 0 (the "
	    "background) to 1 (the peaks)"},
    };
    for (const Case &c : cases) {
	// Four coefficients with -background 0 make one gaussian peak.
	PeakLayout layout = Layout(c.a == &four ? 0 : 1, PEAK_GAUSSIAN, false);
	EXPECT_EQ(EvaluateModel(*FindModel(c.model), layout, c.a->data(),
		(int) c.a->size(), x.data(), 2, y.data(), c.one, c.component),
		c.message);
	EXPECT_EQ(y[0], -5);
	EXPECT_EQ(y[1], -5);
    }
}

} // namespace
