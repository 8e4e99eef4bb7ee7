// The spectrum core against generated truth: region integrals of gaussian
// lines on sloped backgrounds (areas, moments and the errors against the
// spread of Poisson replicas).

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "SpectrumMathCore.h"

namespace {

/* Expected contents: a + b x per channel plus a gaussian line of an area,
 * integrated over each channel of width w centred on x = x0 + w i. */
struct LineModel {
    double x0 = 0.0, width = 1.0;
    double offset = 0.0, slope = 0.0;
    double position = 0.0, sigma = 1.0, area = 0.0;
};

std::vector<double>
Expected(const LineModel &m, size_t n, std::vector<double> &x)
{
    x.resize(n);
    std::vector<double> mu(n);
    for (size_t i = 0; i < n; i++) {
	x[i] = m.x0 + m.width * (double) i;
	double lo = (x[i] - 0.5 * m.width - m.position) / (m.sigma * M_SQRT2);
	double hi = (x[i] + 0.5 * m.width - m.position) / (m.sigma * M_SQRT2);
	mu[i] = m.offset + m.slope * x[i] + m.area * 0.5 * (std::erf(hi) - std::erf(lo));
    }
    return mu;
}

IntegralRequest
Request(const std::vector<double> &x, const std::vector<double> &y, XRange region,
	std::vector<XRange> backgrounds)
{
    IntegralRequest req;
    req.spectrum.x = x.data();
    req.spectrum.y = y.data();
    req.spectrum.count = x.size();
    req.region = region;
    req.backgrounds = std::move(backgrounds);
    return req;
}

// The expected contents themselves: the background line is exact, so the
// net area is the line's area within the region, the centroid its
// position, and the FWHM (w^2/12 removed) that of the gaussian cut at
// +-5 sigma, for channels of width 1 and 0.5 and lines between channels.
TEST(Integrate, ExpectedContentsGiveTheLine)
{
    struct Case {
	double width, position, sigma;
    };
    const Case cases[] = {{1.0, 100.0, 2.0}, {1.0, 100.37, 1.2}, {0.5, 50.2, 1.5}, {2.0, 201.0, 3.0}};
    for (const Case &c : cases) {
	LineModel m;
	m.width = c.width;
	m.offset = 40.0;
	m.slope = 0.2 / c.width;
	m.position = c.position;
	m.sigma = c.sigma;
	m.area = 5000.0;
	std::vector<double> x;
	std::vector<double> y = Expected(m, (size_t) (2.0 * c.position / c.width), x);
	double k = 5.0 * c.sigma;
	IntegralRequest req = Request(x, y, {c.position - k, c.position + k},
		{{c.position - 3 * k, c.position - 1.5 * k}, {c.position + 1.5 * k, c.position + 3 * k}});
	IntegralResult res;
	ASSERT_EQ(IntegrateRegion(req, res), "");
	// the region holds whole channels: what of the line lies in them
	double lo = (res.first - 0.5 * c.width - c.position) / (c.sigma * M_SQRT2);
	double hi = (res.last + 0.5 * c.width - c.position) / (c.sigma * M_SQRT2);
	double inside = m.area * 0.5 * (std::erf(hi) - std::erf(lo));
	EXPECT_NEAR(res.net, inside, 1e-9 * m.area) << c.position;
	EXPECT_NEAR(res.background, res.gross - inside, 1e-9 * m.area);
	EXPECT_NEAR(res.bgSlope, m.slope, 1e-9 * m.slope);
	EXPECT_NEAR(res.bgOffset, m.offset, 1e-9 * m.offset);
	ASSERT_TRUE(res.haveCentroid && res.haveFwhm);
	EXPECT_NEAR(res.centroid, c.position, 2e-3 * c.sigma) << c.position;
	EXPECT_NEAR(res.fwhm / (2.3548200450309493 * c.sigma), 1.0, 2e-3) << c.position;
    }
}

// Poisson replicas of a line on a background: the reported errors of the
// net area and the centroid match the spread of the results (2,000
// replicas: the spread itself is known to 1.6 %, so 6 % is four of its
// standard deviations), and the net area is unbiased.
TEST(Integrate, ErrorsMatchTheSpreadOfReplicas)
{
    LineModel m;
    m.offset = 30.0;
    m.slope = -0.05;
    m.position = 150.3;
    m.sigma = 2.5;
    m.area = 3000.0;
    std::vector<double> x;
    std::vector<double> mu = Expected(m, 300, x);
    std::mt19937_64 rng(2024);
    const int replicas = 2000;
    double sumNet = 0.0, sumNet2 = 0.0, sumC = 0.0, sumC2 = 0.0;
    double reportedNet = 0.0, reportedC = 0.0, truth = 0.0;
    std::vector<double> y(mu.size());
    for (int r = 0; r < replicas; r++) {
	for (size_t i = 0; i < mu.size(); i++) {
	    y[i] = (double) std::poisson_distribution<long>(mu[i])(rng);
	}
	IntegralRequest req = Request(x, y, {138, 163}, {{110, 132}, {169, 190}});
	IntegralResult res;
	ASSERT_EQ(IntegrateRegion(req, res), "");
	if (r == 0) {
	    double lo = (res.first - 0.5 - m.position) / (m.sigma * M_SQRT2);
	    double hi = (res.last + 0.5 - m.position) / (m.sigma * M_SQRT2);
	    truth = m.area * 0.5 * (std::erf(hi) - std::erf(lo));
	}
	sumNet += res.net;
	sumNet2 += res.net * res.net;
	sumC += res.centroid;
	sumC2 += res.centroid * res.centroid;
	reportedNet += res.dnet * res.dnet;
	reportedC += res.dcentroid * res.dcentroid;
    }
    double meanNet = sumNet / replicas;
    double sdNet = std::sqrt(sumNet2 / replicas - meanNet * meanNet);
    double meanC = sumC / replicas;
    double sdC = std::sqrt(sumC2 / replicas - meanC * meanC);
    EXPECT_NEAR(sdNet / std::sqrt(reportedNet / replicas), 1.0, 0.06);
    EXPECT_NEAR(sdC / std::sqrt(reportedC / replicas), 1.0, 0.06);
    EXPECT_NEAR(meanNet, truth, 4.0 * sdNet / std::sqrt(replicas));
    EXPECT_NEAR(meanC, m.position, 4.0 * sdC / std::sqrt(replicas) + 0.01);
}

// A region between its background regions in any order, given high to
// low: the same result.
TEST(Integrate, OrderOfEndsAndRegionsDoesNotMatter)
{
    std::vector<double> x = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<double> y = {10, 12, 11, 30, 50, 40, 20, 13, 12, 14};
    IntegralResult a, b;
    ASSERT_EQ(IntegrateRegion(Request(x, y, {3, 6}, {{0, 2}, {7, 9}}), a), "");
    ASSERT_EQ(IntegrateRegion(Request(x, y, {6, 3}, {{9, 7}, {2, 0}}), b), "");
    EXPECT_DOUBLE_EQ(a.net, b.net);
    EXPECT_DOUBLE_EQ(a.dnet, b.dnet);
    EXPECT_DOUBLE_EQ(a.centroid, b.centroid);
    EXPECT_DOUBLE_EQ(a.dcentroid, b.dcentroid);
}

// Refusals name what is wrong and leave the result as it was.
TEST(Integrate, Refusals)
{
    std::vector<double> x = {0, 1, 2, 3, 4, 5};
    std::vector<double> y = {1, 2, 3, 4, 5, 6};
    std::vector<double> zero(6, 0.0);
    struct Case {
	XRange region;
	std::vector<XRange> backgrounds;
	bool zeroSigma;
	const char *message;
    };
    const Case cases[] = {
	{{10, 20}, {}, false, "the region {10 20} holds no channel"},
	{{2, 3}, {{0, 2}}, false, "the channel at 2 lies in two regions: they must not overlap"},
	{{2, 3}, {{4.2, 4.8}}, false, "the background region {4.2 4.8} holds no channel"},
	{{2, 3}, {{0, 1}}, true, "the background region {0 1} has contents without error"},
    };
    for (const Case &c : cases) {
	IntegralRequest req = Request(x, y, c.region, c.backgrounds);
	if (c.zeroSigma) {
	    req.spectrum.sigma = zero.data();
	}
	IntegralResult res;
	res.gross = -7.0;
	EXPECT_EQ(IntegrateRegion(req, res), c.message);
	EXPECT_EQ(res.gross, -7.0);
    }
}

} // namespace

namespace {

SpectrumView
ViewOf(const std::vector<double> &x, const std::vector<double> &y,
	const std::vector<double> *sigma = nullptr)
{
    SpectrumView v;
    v.x = x.data();
    v.y = y.data();
    v.sigma = sigma != nullptr ? sigma->data() : nullptr;
    v.count = x.size();
    return v;
}

double
Sum(const std::vector<double> &v)
{
    double s = 0.0;
    for (double d : v) {
	s += d;
    }
    return s;
}

// Worked by hand: channels 0..3 of E = x (edges -0.5..3.5) onto
// E = 0.3 + 1.5 u, whose channels reach from 0.3 + 1.5 (j -+ 1/2):
// j = -1 [-1.95, -0.45), 0 [-0.45, 1.05), 1 [1.05, 2.55), 2 [2.55, 4.05).
// Channel 0 (10 counts, variance 1, [-0.5, 0.5]) gives 0.05 of itself to
// j = -1 and 0.95 to j = 0; channel 1 (20, 4, [0.5, 1.5]) 0.55 to j = 0
// and 0.45 to j = 1; channel 2 (30, 9) lies in j = 1; channel 3 (40, 16,
// [2.5, 3.5]) gives 0.05 to j = 1 and 0.95 to j = 2.
TEST(GainMatch, FractionalOverlapsWorkedByHand)
{
    std::vector<double> x = {0, 1, 2, 3}, y = {10, 20, 30, 40};
    std::vector<double> sigma = {1, 2, 3, 4};
    SpectrumArrays out;
    ASSERT_EQ(GainMatch({ViewOf(x, y, &sigma)}, {{0, 1}}, {0.3, 1.5}, out), "");
    const std::vector<double> channels = {-1, 0, 1, 2};
    const std::vector<double> counts = {0.5, 9.5 + 11.0, 9.0 + 30.0 + 2.0, 38.0};
    const std::vector<double> variance = {0.05, 0.95 + 2.2, 1.8 + 9.0 + 0.8, 15.2};
    ASSERT_EQ(out.x, channels);
    for (size_t j = 0; j < counts.size(); j++) {
	EXPECT_NEAR(out.y[j], counts[j], 1e-12) << j;
	EXPECT_NEAR(out.sigma[j] * out.sigma[j], variance[j], 1e-12) << j;
    }
    EXPECT_DOUBLE_EQ(Sum(out.y), 100.0);
}

// The calibrations a run might have against the one matched onto: the
// totals are kept to rounding, the output covers every input energy, and
// the variance summed over all channels is the input's.
struct MatchCase {
    const char *name;
    Calibration from, to;
};

class GainMatchTotals : public ::testing::TestWithParam<MatchCase> {};

TEST_P(GainMatchTotals, KeepTotalsAndSpanTheEnergies)
{
    const MatchCase &c = GetParam();
    std::mt19937_64 rng(7);
    std::vector<double> x(4096), y(4096);
    for (size_t i = 0; i < x.size(); i++) {
	x[i] = (double) i;
	y[i] = (double) std::poisson_distribution<int>(50.0 + 40.0 * std::sin(i * 0.01))(rng);
    }
    SpectrumArrays out;
    ASSERT_EQ(GainMatch({ViewOf(x, y)}, {c.from}, c.to, out), "") << c.name;
    double total = Sum(y);
    EXPECT_NEAR(Sum(out.y), total, 1e-12 * total) << c.name;
    double variance = 0.0;
    for (double s : out.sigma) {
	variance += s * s;
    }
    EXPECT_NEAR(variance, total, 1e-9 * total) << c.name;
    auto energy = [](const Calibration &cal, double u) {
	double e = 0.0;
	for (size_t k = cal.size(); k-- > 0;) {
	    e = e * u + cal[k];
	}
	return e;
    };
    double eLo = energy(c.from, -0.5), eHi = energy(c.from, 4095.5);
    EXPECT_LE(energy(c.to, out.x.front() - 0.5), eLo) << c.name;
    EXPECT_GT(energy(c.to, out.x.front() + 0.5), eLo) << c.name;
    EXPECT_GE(energy(c.to, out.x.back() + 0.5), eHi) << c.name;
    EXPECT_LT(energy(c.to, out.x.back() - 0.5), eHi) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Calibrations, GainMatchTotals, ::testing::Values(
	MatchCase{"same", {0.0, 0.5}, {0.0, 0.5}},
	MatchCase{"finer", {0.0, 0.5}, {0.0, 0.37}},
	MatchCase{"coarser", {2.0, 0.5}, {-1.0, 1.3}},
	MatchCase{"offset only", {10.25, 0.5}, {0.0, 0.5}},
	MatchCase{"quadratic run", {1.0, 0.49, 2e-6}, {0.0, 0.5}},
	MatchCase{"quadratic target", {0.0, 0.5}, {0.5, 0.48, 4e-6}},
	MatchCase{"cubic", {0.0, 0.5, 1e-6, -1e-10}, {0.0, 0.52}}),
	[](const ::testing::TestParamInfo<MatchCase> &info) {
	    std::string n = info.param.name;
	    for (char &ch : n) {
		if (ch == ' ') {
		    ch = '_';
		}
	    }
	    return n;
	});

// Onto its own calibration a spectrum comes back as it was; a line at one
// energy in two runs of other gains lands in the same channels of their
// sum, which is the two gain matches added.
TEST(GainMatch, IdentityAndSumOfRuns)
{
    std::vector<double> x = {0, 1, 2, 3, 4, 5}, y = {3, 0, 7, 1, 9, 2};
    SpectrumArrays same;
    ASSERT_EQ(GainMatch({ViewOf(x, y)}, {{1.0, 2.0}}, {1.0, 2.0}, same), "");
    ASSERT_EQ(same.x, x);
    for (size_t i = 0; i < y.size(); i++) {
	EXPECT_NEAR(same.y[i], y[i], 1e-12);
    }

    std::vector<double> xa(1000), ya(1000, 1.0), xb(1000), yb(1000, 1.0);
    for (size_t i = 0; i < 1000; i++) {
	xa[i] = xb[i] = (double) i;
    }
    // 662 keV at channel 331 of E = 2x and at 441.333 of E = 1.5x
    ya[331] += 1000.0;
    yb[441] += 1000.0;
    Calibration fromA = {0.0, 2.0}, fromB = {0.0, 1.5}, to = {0.0, 1.0};
    SpectrumArrays a, b, sum;
    ASSERT_EQ(GainMatch({ViewOf(xa, ya)}, {fromA}, to, a), "");
    ASSERT_EQ(GainMatch({ViewOf(xb, yb)}, {fromB}, to, b), "");
    ASSERT_EQ(GainMatch({ViewOf(xa, ya), ViewOf(xb, yb)}, {fromA, fromB}, to, sum), "");
    ASSERT_EQ(sum.x.size(), a.x.size());	// a spans the wider range
    size_t peak = 0;
    for (size_t j = 0; j < sum.y.size(); j++) {
	double bj = 0.0;
	if (sum.x[j] >= b.x.front() && sum.x[j] <= b.x.back()) {
	    bj = b.y[(size_t) (sum.x[j] - b.x.front())];
	}
	EXPECT_NEAR(sum.y[j], a.y[j] + bj, 1e-9) << j;
	if (sum.y[j] > sum.y[peak]) {
	    peak = j;
	}
    }
    EXPECT_NEAR(sum.x[peak], 662.0, 1.0);
    EXPECT_NEAR(Sum(sum.y), Sum(ya) + Sum(yb), 1e-9);
}

TEST(GainMatch, Refusals)
{
    std::vector<double> x = {0, 1, 2}, y = {1, 2, 3}, down = {2, 1, 0};
    std::vector<double> none;
    struct Case {
	const std::vector<double> *x;
	Calibration from, to;
	const char *message;
    };
    const Case cases[] = {
	{&none, {0, 1}, {0, 1}, "the spectrum is empty"},
	{&down, {0, 1}, {0, 1}, "the x of the spectrum must ascend"},
	{&x, {0, -1}, {0, 1}, "the calibration of the spectrum does not rise over its channels (at x = 0)"},
	{&x, {0, 1}, {0, -1}, "the calibration to does not rise over the spectra's energies, -0.5 to 2.5"},
	{&x, {0, 1}, {0, 1e-9}, "the calibration to would give more than 1048576 channels"},
    };
    for (const Case &c : cases) {
	std::vector<double> yy(c.x->size(), 1.0);
	SpectrumArrays out;
	out.y = {42.0};
	EXPECT_EQ(GainMatch({ViewOf(*c.x, yy)}, {c.from}, c.to, out), c.message);
	EXPECT_EQ(out.y, std::vector<double>{42.0});
    }
}

// a - r b with variances varA + r^2 varB (sigma given, and max(y, 1)
// without); x must agree.
TEST(Arithmetic, CombineScaleRebin)
{
    std::vector<double> x = {0, 1, 2, 3, 4}, a = {10, 0, 30, 40, 50}, b = {4, 8, 0, 16, 20};
    std::vector<double> sb = {1, 1, 1, 1, 1};
    SpectrumArrays d;
    ASSERT_EQ(CombineSpectra(ViewOf(x, a), ViewOf(x, b, &sb), -0.5, d), "");
    const std::vector<double> dy = {8, -4, 30, 32, 40};
    const std::vector<double> dvar = {10.25, 1.25, 30.25, 40.25, 50.25};
    for (size_t i = 0; i < x.size(); i++) {
	EXPECT_DOUBLE_EQ(d.y[i], dy[i]);
	EXPECT_NEAR(d.sigma[i] * d.sigma[i], dvar[i], 1e-12);
    }
    std::vector<double> shifted = {0, 1, 2, 3, 4.01};
    EXPECT_EQ(CombineSpectra(ViewOf(x, a), ViewOf(shifted, b), 1.0, d),
	    "the spectra's x differ at channel 4 (4 and 4.01): gain-match one onto the other first");

    SpectrumArrays s;
    ASSERT_EQ(ScaleSpectrum(ViewOf(x, a, &sb), -2.0, s), "");
    EXPECT_EQ(s.y, (std::vector<double>{-20, 0, -60, -80, -100}));
    EXPECT_EQ(s.sigma, (std::vector<double>{2, 2, 2, 2, 2}));

    SpectrumArrays r;
    ASSERT_EQ(RebinSpectrum(ViewOf(x, a), 2, r), "");
    EXPECT_EQ(r.x, (std::vector<double>{0.5, 2.5, 4}));
    EXPECT_EQ(r.y, (std::vector<double>{10, 70, 50}));
    EXPECT_NEAR(r.sigma[0] * r.sigma[0], 11.0, 1e-12);	// 10 + max(0, 1)
    ASSERT_EQ(RebinSpectrum(ViewOf(x, a), 1, r), "");
    EXPECT_EQ(r.y, a);
    ASSERT_EQ(RebinSpectrum(ViewOf(x, a), 9, r), "");
    EXPECT_EQ(r.x, (std::vector<double>{2}));
    EXPECT_EQ(r.y, (std::vector<double>{130}));
}

// Replicas: the same seed gives the same counts, another other counts;
// over many channels of one mean the counts have that mean and variance.
TEST(Arithmetic, PoissonReplicas)
{
    std::vector<double> x(20000), mu(20000, 25.0);
    for (size_t i = 0; i < x.size(); i++) {
	x[i] = (double) i;
    }
    SpectrumArrays a, b, c;
    ASSERT_EQ(PoissonReplica(ViewOf(x, mu), 3, a), "");
    ASSERT_EQ(PoissonReplica(ViewOf(x, mu), 3, b), "");
    ASSERT_EQ(PoissonReplica(ViewOf(x, mu), 4, c), "");
    EXPECT_EQ(a.y, b.y);
    EXPECT_NE(a.y, c.y);
    double mean = Sum(a.y) / a.y.size(), var = 0.0;
    for (double v : a.y) {
	var += (v - mean) * (v - mean);
    }
    var /= a.y.size() - 1;
    // standard errors: 0.035 for the mean, 0.25 for the variance
    EXPECT_NEAR(mean, 25.0, 0.15);
    EXPECT_NEAR(var, 25.0, 1.0);
}

} // namespace
