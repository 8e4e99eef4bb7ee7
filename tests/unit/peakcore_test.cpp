// The peak-analysis core against generated truth: the curvature's rank-k
// update against the plain sums, the shape values' gradients, the width
// measured on generated lines, the search's recall, false lines and
// doublets, multiplet fits from a grid of starts, the bias and coverage
// of Poisson and carried-error fits over replicas, weights and their
// refusals, hypermet tails the data do not determine, the one-peak fit
// of an Eckerle4-like problem.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "CurveFit.h"
#include "FitStatistics.h"
#include "PeakFit.h"
#include "PeakModel.h"
#include "PeakSearch.h"
#include "generated_lines.h"
#include "search_request.h"
#include "curvature.h"
#include "models.h"

namespace {

/* Poisson counts of gaussian lines {position, area} of one FWHM on a
 * level (plus a slope), the lines integrated over each channel. */
std::vector<double>
Counts(size_t n, double level, double slope, const std::vector<Line> &lines,
	double fwhm, std::mt19937_64 &rng, std::vector<double> *mean = nullptr)
{
    double sigma = fwhm / kFwhmPerSigma;
    std::vector<double> y(n);
    if (mean != nullptr) {
	mean->assign(n, 0.0);
    }
    for (size_t i = 0; i < n; i++) {
	double m = level + slope * (double) i;
	for (const Line &l : lines) {
	    m += CountsInChannel(l, sigma, i);
	}
	y[i] = (double) std::poisson_distribution<long>(std::max(m, 0.0))(rng);
	if (mean != nullptr) {
	    (*mean)[i] = m;
	}
    }
    return y;
}

std::vector<double>
Channels(size_t n)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; i++) {
	x[i] = (double) i;
    }
    return x;
}

// --- curvature ---------------------------------------------------------

TEST(CurvatureTest, RankUpdateEqualsThePlainSums)
{
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal;
    for (int m : {1, 5, 17, 30}) {
	size_t n = 1000;
	std::vector<double> jw(n * m), rw(n);
	for (double &v : jw) {
	    v = normal(rng) * 1e3;
	}
	for (double &v : rw) {
	    v = normal(rng);
	}
	std::vector<double> alpha((size_t) m * m, 0.0), beta(m, 0.0);
	/* in two blocks, as a fit takes them */
	AddCurvature(jw.data(), rw.data(), 600, m, alpha.data(), beta.data());
	AddCurvature(jw.data() + 600 * m, rw.data() + 600, n - 600, m,
		alpha.data(), beta.data());
	MirrorLower(alpha.data(), m);
	for (int j = 0; j < m; j++) {
	    double b = 0.0;
	    for (size_t i = 0; i < n; i++) {
		b += jw[i * m + j] * rw[i];
	    }
	    EXPECT_NEAR(beta[j], b, 1e-12 * std::fabs(b) + 1e-9);
	    for (int k = 0; k < m; k++) {
		double s = 0.0, scale = 0.0;
		for (size_t i = 0; i < n; i++) {
		    s += jw[i * m + j] * jw[i * m + k];
		    scale += std::fabs(jw[i * m + j] * jw[i * m + k]);
		}
		EXPECT_NEAR(alpha[(size_t) k * m + j], s, 1e-12 * scale)
			<< m << ": " << j << "," << k;
	    }
	}
    }
}

// --- shape values ------------------------------------------------------------

// The FWHM is where the peak (step left out) falls to half its height,
// found by bisection; the gradients equal central differences.
TEST(ShapeValuesTest, FwhmHeightAndTheirGradients)
{
    struct Case {
	PeakShape shape;
	double sigma, t;
    } cases[] = {{PEAK_GAUSSIAN, 2.0, 0.0}, {PEAK_HYPERMET, 2.0, 3.0},
	{PEAK_HYPERMET, 1.5, 0.8}, {PEAK_HYPERMET, 3.0, 0.35}};
    for (const Case &c : cases) {
	PeakLayout layout;
	layout.background = -1;
	layout.shape = c.shape;
	std::vector<double> a = {0.0, 500.0, c.sigma};
	if (c.shape == PEAK_HYPERMET) {
	    a.push_back(c.t);
	    a.push_back(0.0);
	}
	auto value = [&](double x) {
	    return PeakComponent(layout, a.data(), (int) a.size(), x, 1);
	};
	double top = value(0.0);
	auto half = [&](double inside, double outside) {
	    for (int i = 0; i < 200; i++) {
		double mid = 0.5 * (inside + outside);
		(value(mid) > 0.5 * top ? inside : outside) = mid;
	    }
	    return inside;
	};
	double width = half(0.0, 50.0) - half(0.0, -50.0);
	PeakShapeValues v = ShapeValues(c.shape, c.sigma, c.t, 500.0);
	EXPECT_NEAR(v.fwhm, width, 1e-9 * width);
	EXPECT_NEAR(v.height, top, 1e-12 * top);
	double h = 1e-6;
	PeakShapeValues up = ShapeValues(c.shape, c.sigma + h, c.t, 500.0);
	PeakShapeValues down = ShapeValues(c.shape, c.sigma - h, c.t, 500.0);
	EXPECT_NEAR(v.dfwhmDsigma, (up.fwhm - down.fwhm) / (2 * h), 1e-6);
	EXPECT_NEAR(v.dheightDsigma, (up.height - down.height) / (2 * h), 1e-4);
	if (c.shape == PEAK_HYPERMET) {
	    up = ShapeValues(c.shape, c.sigma, c.t + h, 500.0);
	    down = ShapeValues(c.shape, c.sigma, c.t - h, 500.0);
	    EXPECT_NEAR(v.dfwhmDt, (up.fwhm - down.fwhm) / (2 * h), 1e-5);
	    EXPECT_NEAR(v.dheightDt, (up.height - down.height) / (2 * h), 1e-4);
	}
    }
}

// --- width ----------------------------------------------------------------------

// Lines of FWHM 2.4 to 30 on a continuum, alone, beside a neighbour 4 FWHM
// off, and the four lines 1.35 to 2 FWHM apart that once gave 61 for 14.1.
TEST(WidthTest, MeasuredAtTheLines)
{
    struct Case {
	double fwhm;
	std::vector<double> offsets, areas;
	double tolerance;
    } cases[] = {
	{2.4, {0}, {4000}, 0.05}, {4.7, {0}, {4000}, 0.05},
	{9.4, {0}, {20000}, 0.05}, {30.0, {0}, {60000}, 0.05},
	{6.0, {0, 24}, {8000, 4000}, 0.05},
	{14.1, {0, 19, 44, 73}, {12000, 3000, 8000, 5000}, 0.15},
    };
    for (const Case &c : cases) {
	std::mt19937_64 rng(31);
	std::vector<Line> lines;
	for (size_t k = 0; k < c.offsets.size(); k++) {
	    lines.push_back({440.0 + c.offsets[k], c.areas[k]});
	}
	std::vector<double> y = Counts(1000, 20, 0.01, lines, c.fwhm, rng);
	WidthModel w = MeasureWidth(y.data(), nullptr, y.size());
	EXPECT_EQ(w.source, WIDTH_MEASURED);
	EXPECT_NEAR(w.fwhm, c.fwhm, c.tolerance * c.fwhm) << c.fwhm;
    }
    // nothing stands out: the stated default
    std::mt19937_64 rng(3);
    std::vector<double> flat = Counts(1000, 20, 0, {}, 1, rng);
    WidthModel w = MeasureWidth(flat.data(), nullptr, flat.size());
    EXPECT_EQ(w.source, WIDTH_DEFAULT);
    EXPECT_EQ(w.fwhm, kDefaultFwhm);
}

// --- search ---------------------------------------------------------------------

bool
FoundNear(const PeakSearchResult &res, double position, double within)
{
    for (double p : res.positions) {
		if (std::fabs(p - position) <= within) {
	    return true;
	}
    }
    return false;
}

// Isolated lines of 8 standard deviations at random places over 0.5 to
// 200 counts a channel: at least 95% found, with the width given and
// measured; at most one line a 4096 channels where there is none.
TEST(SearchTest, RecallAndFalseLines)
{
    long lines = 0, found = 0, falseLines = 0, channels = 0;
    const double fwhm = 5.0;
    for (double level : {0.5, 5.0, 200.0}) {
	for (unsigned seed = 1; seed <= 8; seed++) {
	    std::mt19937_64 rng(1000 * seed + (unsigned) level);
	    std::uniform_real_distribution<double> jitter(-20, 20);
	    std::vector<Line> truth;
	    for (int j = 0; j < 20; j++) {
		truth.push_back({100.0 + 200.0 * j + jitter(rng),
			AreaFor(8.0, level, fwhm)});
	    }
	    std::vector<double> y = Counts(4096, level, 0, truth, fwhm, rng);
	    for (double given : {fwhm, 0.0}) {
		PeakSearchResult res;
		ASSERT_EQ(FindPeaks(Whole(y, given), res), "");
		for (const Line &l : truth) {
		    lines++;
		    found += FoundNear(res, l.position, 0.5 * fwhm);
		}
		for (double p : res.positions) {
		    bool real = false;
		    for (const Line &l : truth) {
			real = real || std::fabs(p - l.position) <= 2.0 * fwhm;
		    }
		    falseLines += !real;
		}
		channels += (long) y.size();
	    }
	}
    }
    EXPECT_GE(found, 0.95 * lines) << found << " of " << lines;
    EXPECT_LE(falseLines * 4096, channels) << falseLines << " false lines";
}

// Two lines 1.2 and 1.7 FWHM apart, areas 1:1 to 3:1, each of 10
// standard deviations, are two in 9 of 10 spectra; a line 2 to 3.5 FWHM
// from one 20 times stronger is found from 8 in 8 of 10 (its own
// significance scatters by one standard deviation about 8).
TEST(SearchTest, DoubletsAndWeakNeighbours)
{
    struct Case {
	double separation, ratio, significance;
    } cases[] = {
	{1.2, 1.0, 10}, {1.2, 3.0, 10}, {1.7, 3.0, 10}, {1.7, 1.0, 10},
	{2.0, 20.0, 8}, {2.5, 20.0, 8}, {3.5, 20.0, 8},
    };
    const double fwhm = 6.0, level = 20.0;
    for (const Case &c : cases) {
	int hits = 0, runs = 10;
	for (int seed = 0; seed < runs; seed++) {
	    std::mt19937_64 rng(77 + seed);
	    double weak = AreaFor(c.significance, level, fwhm);
	    std::vector<Line> truth = {{500, weak * c.ratio},
		{500 + c.separation * fwhm, weak}};
	    std::vector<double> y = Counts(1000, level, 0, truth, fwhm, rng);
	    PeakSearchResult res;
	    ASSERT_EQ(FindPeaks(Whole(y, fwhm), res), "");
	    hits += FoundNear(res, truth[0].position, 0.4 * fwhm)
		    && FoundNear(res, truth[1].position, 0.4 * fwhm);
	}
	EXPECT_GE(hits, runs - (c.ratio > 3 ? 2 : 1)) << c.separation << " FWHM, " << c.ratio
		<< ":1, " << c.significance << " sigma";
    }
}

// What is no line: the low-side tail of a line of 400,000 counts (tail
// 1.2 sigma, step 5e-4), which once gave a "line" 1.3 FWHM below it in
// half the spectra, and a line within 3 FWHM of where the data begin (a
// threshold's rise); the four lines of 20,000 counts are found.
TEST(SearchTest, TallLinesTailsAndTheDataEndsAreNoLines)
{
    const double fwhm = 5.2, sigma = fwhm / kFwhmPerSigma;
    PeakLayout hyper;
    hyper.background = 0;
    hyper.shape = PEAK_HYPERMET;
    std::vector<double> tall = {0.0, 2000.0, 400000.0, sigma, 1.2, 0.0005};
    std::vector<double> x = Channels(4096), m(4096);
    EvaluatePeaks(hyper, tall.data(), 6, x.data(), x.size(), m.data(), nullptr);
    const double lines[] = {800, 1200, 2800, 3300};
    for (unsigned seed = 1; seed <= 6; seed++) {
	std::mt19937_64 rng(seed);
	std::vector<double> y(4096);
	for (size_t i = 0; i < y.size(); i++) {
	    double v = 150.0 + m[i];
	    for (double p : lines) {
		double z = (i - p) / sigma;
		v += 20000 / (sigma * kGaussNorm) * std::exp(-0.5 * z * z);
	    }
	    /* the data begin at 300, a line 2.5 FWHM above */
	    double z = (i - (300 + 2.5 * fwhm)) / sigma;
	    v += 5000 / (sigma * kGaussNorm) * std::exp(-0.5 * z * z);
	    y[i] = i < 300 ? 0.0 : (double) std::poisson_distribution<long>(v)(rng);
	}
	PeakSearchResult res;
	ASSERT_EQ(FindPeaks(Whole(y, fwhm), res), "");
	for (double p : res.positions) {
	    EXPECT_FALSE(p > 2000 - 1.6 * fwhm && p < 2000 - 0.5 * fwhm)
		    << "seed " << seed << ": the tail's " << p;
	    EXPECT_FALSE(p < 300 + 3 * fwhm) << "seed " << seed << ": " << p;
	}
	EXPECT_TRUE(FoundNear(res, 2000, 0.5 * fwhm)) << seed;
	for (double p : lines) {
	    EXPECT_TRUE(FoundNear(res, p, 0.5 * fwhm)) << "seed " << seed << ": " << p;
	}
    }
}

// Lines of FWHM 13 searched for with 6 (a scintillator's width at its
// high end against one measured at its low): each is one line, not the
// two or three maxima the narrow filter sees (once, in 4 of 8 spectra).
TEST(SearchTest, ALineBroaderThanTheWidthIsOneLine)
{
    std::vector<Line> truth;
    for (int j = 0; j < 10; j++) {
	truth.push_back({200.0 + 400.0 * j, 3000.0 + 1900.0 * j});
    }
    for (unsigned seed = 1; seed <= 8; seed++) {
	std::mt19937_64 rng(seed);
	std::vector<double> y = Counts(4096, 30, 0, truth, 13.0, rng);
	PeakSearchResult res;
	ASSERT_EQ(FindPeaks(Whole(y, 6.0), res), "");
	EXPECT_EQ(res.positions.size(), truth.size()) << seed;
	for (const Line &l : truth) {
	    EXPECT_TRUE(FoundNear(res, l.position, 3.0)) << seed << ": " << l.position;
	}
    }
}

// A region search finds what the whole search finds there, and no more.
TEST(SearchTest, RegionIsTheWholeSearchCut)
{
    std::mt19937_64 rng(5);
    std::vector<Line> truth;
    for (int j = 0; j < 12; j++) {
	truth.push_back({150.0 + 70.0 * j, 400.0 + 300.0 * j});
    }
    std::vector<double> y = Counts(1000, 30, 0, truth, 5, rng);
    PeakSearchResult whole, part;
    ASSERT_EQ(FindPeaks(Whole(y, 0), whole), "");
    PeakSearchRequest req = Whole(y, 0);
    req.lo = 300;
    req.hi = 640;
    ASSERT_EQ(FindPeaks(req, part), "");
    std::vector<double> inside;
    for (double p : whole.positions) {
	if (std::lround(p) >= 300 && std::lround(p) <= 640) {
	    inside.push_back(p);
	}
    }
    EXPECT_EQ(part.positions, inside);
    EXPECT_EQ(part.fwhm, whole.fwhm);
}

// --- multiplet fits ---------------------------------------------------------------

struct Spectrum {
    std::vector<double> x, y, sigma;
};

Spectrum
MakeSpectrum(size_t n, double level, const std::vector<Line> &lines,
	double fwhm, unsigned seed)
{
    std::mt19937_64 rng(seed);
    Spectrum s;
    s.x = Channels(n);
    s.y = Counts(n, level, 0, lines, fwhm, rng);
    for (double v : s.y) {
	s.sigma.push_back(std::sqrt(std::max(v, 1.0)));
    }
    return s;
}

MultipletRequest
Request(const Spectrum &s, double lo, double hi, std::vector<double> peaks,
	bool withSigma = true)
{
    MultipletRequest req;
    req.x = s.x.data();
    req.y = s.y.data();
    req.sigma = withSigma ? s.sigma.data() : nullptr;
    req.count = s.x.size();
    req.lo = lo;
    req.hi = hi;
    req.peaks = peaks;
    return req;
}

// One line, every region half-width from 2 to 6 FWHM, every start within
// 1 FWHM of it: converged, the position within 3 errors.
TEST(MultipletTest, StartsGrid)
{
    const double fwhm = 6.0, mu = 500.3;
    Spectrum s = MakeSpectrum(1000, 30, {{mu, 5000}}, fwhm, 9);
    int failures = 0;
    std::string first;
    for (double half = 2.0; half <= 6.0; half += 0.5) {
	for (double off = -1.0; off <= 1.0; off += 0.25) {
	    MultipletRequest req = Request(s, mu - half * fwhm, mu + half * fwhm,
		    {mu + off * fwhm});
	    MultipletResult r;
	    ASSERT_EQ(FitMultiplet(req, r), "");
	    bool ok = r.status == "converged" && r.peaks.size() == 1
		    && std::fabs(r.peaks[0].position - mu) < 3 * r.peaks[0].dposition;
	    if (!ok && first.empty()) {
		first = "half " + std::to_string(half) + " off " + std::to_string(off)
			+ ": " + r.status + " " + r.message;
	    }
	    failures += !ok;
	}
    }
    EXPECT_EQ(failures, 0) << first;
}

// 2000 replicas of one line on 0.5 and 2 counts a channel, at 30 to 3000
// counts, as counts without sigma and with the readers' default sigma:
// the mean area within 1% (or the statistics' three standard errors)
// and the 1-sigma interval covering the truth 68 +- 5% of the time (the
// coverage of 2000 replicas scatters by 1%, of 300 by 2.7%).
TEST(MultipletTest, PoissonBiasAndCoverage)
{
    const double fwhm = 7.0, mu = 100.0;
    for (double level : {0.5, 2.0}) {
	for (double area : {30.0, 100.0, 300.0, 3000.0}) {
	    for (bool withSigma : {false, true}) {
		double sum = 0.0, sum2 = 0.0;
		int covered = 0, runs = 0;
		for (unsigned seed = 0; seed < 2000; seed++) {
		    Spectrum s = MakeSpectrum(200, level, {{mu, area}}, fwhm,
			    50000 + seed);
		    MultipletRequest req = Request(s, mu - 3 * fwhm, mu + 3 * fwhm,
			    {mu}, withSigma);
		    req.layout.background = 0;
		    req.fwhm = fwhm;
		    MultipletResult r;
		    ASSERT_EQ(FitMultiplet(req, r), "");
		    ASSERT_EQ(r.weights, "poisson");
		    if (r.status != "converged") {
			continue;
		    }
		    runs++;
		    double a = r.peaks[0].area;
		    sum += a;
		    sum2 += a * a;
		    covered += std::fabs(a - area) <= r.peaks[0].darea;
		}
		ASSERT_GE(runs, 1940) << level << " " << area;
		double mean = sum / runs;
		double sd = std::sqrt(std::max(0.0, sum2 / runs - mean * mean));
		double se = sd / std::sqrt((double) runs);
		EXPECT_LE(std::fabs(mean - area), std::max(0.01 * area, 3 * se))
			<< "level " << level << " area " << area << " sigma "
			<< withSigma << ": mean " << mean;
		double coverage = (double) covered / runs;
		EXPECT_NEAR(coverage, 0.68, 0.05)
			<< "level " << level << " area " << area << " sigma "
			<< withSigma;
	    }
	}
    }
}

// A background-subtracted spectrum with carried errors: chi-square with
// them by default, its area within 2 errors; Poisson weights refused.
TEST(MultipletTest, CarriedErrorsAndRefusals)
{
    std::mt19937_64 rng(12);
    const double fwhm = 6.0;
    std::vector<double> gate = Counts(400, 80, 0, {{200, 3000}}, fwhm, rng);
    std::vector<double> bg = Counts(400, 60, 0, {}, fwhm, rng);
    Spectrum s;
    s.x = Channels(400);
    for (size_t i = 0; i < 400; i++) {
	s.y.push_back(gate[i] - 1.25 * bg[i]);
	s.sigma.push_back(std::sqrt(gate[i] + 1.5625 * bg[i]));
    }
    MultipletRequest req = Request(s, 170, 230, {200});
    MultipletResult r;
    ASSERT_EQ(FitMultiplet(req, r), "");
    EXPECT_EQ(r.weights, "data");
    EXPECT_EQ(r.status, "converged");
    EXPECT_LT(std::fabs(r.peaks[0].area - 3000), 2 * r.peaks[0].darea);

    struct Case {
	WeightsRule weights;
	bool withSigma;
	const char *refusal, *start;
    } cases[] = {
	{WEIGHTS_POISSON, true, "WEIGHTS", "-weights poisson needs counts, and x = "},
	{WEIGHTS_DEFAULT, false, "WEIGHTS", "the contents are not counts (x = "},
    };
    for (const Case &c : cases) {
	MultipletRequest q = Request(s, 170, 230, {200}, c.withSigma);
	q.weights = c.weights;
	MultipletResult refused;
	std::string message = FitMultiplet(q, refused);
	EXPECT_EQ(refused.refusal, c.refusal);
	EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
    }
}

// The README's loop on a line of 4,000 counts 3.5 FWHM below one of
// 60,000: its region of +-3 FWHM ends 3 channels short of the tall line,
// whose side it holds. Once the peak ran off to that side (or its area
// went below 0) in every spectrum; now the tall line is fitted with it,
// reported as a neighbour, and the peak ends where the line is.
TEST(MultipletTest, LinesOutsideTheRegionAreFittedWithIt)
{
    const double fwhm = 6.0;
    for (unsigned seed = 1; seed <= 8; seed++) {
	Spectrum s = MakeSpectrum(1000, 50, {{540, 4000}, {561, 60000},
		{300, 20000}, {700, 20000}}, fwhm, seed);
	MultipletRequest req = Request(s, 522, 558, {540});
	MultipletResult r;
	ASSERT_EQ(FitMultiplet(req, r), "");
	ASSERT_EQ(r.status, "converged") << seed << ": " << r.message;
	ASSERT_EQ(r.peaks.size(), 1u);
	EXPECT_LT(std::fabs(r.peaks[0].position - 540), 3 * r.peaks[0].dposition) << seed;
	EXPECT_LT(std::fabs(r.peaks[0].area - 4000), 3 * r.peaks[0].darea) << seed;
	ASSERT_EQ(r.neighbours.size(), 1u) << seed;
	EXPECT_NEAR(r.neighbours[0].position, 561, 0.5) << seed;
	EXPECT_LT(std::fabs(r.neighbours[0].area - 60000), 3 * r.neighbours[0].darea) << seed;
	EXPECT_EQ(r.quality, "good") << seed << ": " << r.chisqndf;
    }
}

// Doublets 1.2 and 1.7 FWHM apart, found by the fit's own search and
// fitted: two peaks, areas within 3 errors.
TEST(MultipletTest, DoubletsFoundAndFitted)
{
    for (double separation : {1.2, 1.7}) {
	const double fwhm = 6.0;
	Spectrum s = MakeSpectrum(1000, 20, {{500, 6000},
		{500 + separation * fwhm, 3000}}, fwhm, 4);
	MultipletRequest req = Request(s, 470, 545, {});
	req.fwhm = fwhm;
	MultipletResult r;
	ASSERT_EQ(FitMultiplet(req, r), "");
	ASSERT_EQ(r.peaks.size(), 2u) << separation;
	EXPECT_EQ(r.status, "converged") << r.message;
	EXPECT_LT(std::fabs(r.peaks[0].area - 6000), 3 * r.peaks[0].darea);
	EXPECT_LT(std::fabs(r.peaks[1].area - 3000), 3 * r.peaks[1].darea);
    }
}

// Hypermet on single lines without a tail: converged, area and position
// with finite errors; what the data do not determine is held, and said.
TEST(MultipletTest, HypermetWithoutATail)
{
    for (double area : {2000.0, 50000.0}) {
	Spectrum s = MakeSpectrum(600, 40, {{300, area}}, 5.0, 8);
	MultipletRequest req = Request(s, 280, 320, {300});
	req.layout.shape = PEAK_HYPERMET;
	MultipletResult r;
	ASSERT_EQ(FitMultiplet(req, r), "");
	EXPECT_EQ(r.status, "converged") << r.message;
	ASSERT_EQ(r.peaks.size(), 1u);
	EXPECT_TRUE(std::isfinite(r.peaks[0].darea) && r.peaks[0].darea > 0);
	EXPECT_TRUE(std::isfinite(r.peaks[0].dposition) && r.peaks[0].dposition > 0);
	EXPECT_LT(std::fabs(r.peaks[0].area - area), 4 * r.peaks[0].darea);
	EXPECT_TRUE(r.peaks[0].tailHeld || std::isfinite(r.peaks[0].dtail));
	EXPECT_TRUE(r.peaks[0].stepHeld) << r.peaks[0].step << " +- "
		<< r.peaks[0].dstep;
	EXPECT_EQ(r.held.size(), (size_t) r.peaks[0].tailHeld
		+ r.peaks[0].stepHeld);
    }
}

// A gaussian fitted to a line with a strong tail is poor, and says so.
TEST(MultipletTest, PoorFitSaysWhy)
{
    std::mt19937_64 rng(2);
    std::vector<double> x = Channels(400), y(400);
    PeakLayout layout;
    layout.background = 0;
    layout.shape = PEAK_HYPERMET;
    std::vector<double> a = {50, 200, 300000, 2.0, 0.7, 0.002};
    EvaluatePeaks(layout, a.data(), 6, x.data(), 400, y.data(), nullptr);
    for (double &v : y) {
	v = (double) std::poisson_distribution<long>(v)(rng);
    }
    Spectrum s{x, y, {}};
    MultipletRequest req = Request(s, 180, 215, {200}, false);
    MultipletResult r;
    ASSERT_EQ(FitMultiplet(req, r), "");
    EXPECT_EQ(r.quality, "poor");
    EXPECT_LT(r.pvalue, kPoorPValue);
    EXPECT_EQ(r.warning.rfind("\u03c7\u00b2/ndf ", 0), 0u) << r.warning;
    EXPECT_NE(r.warning.find("try hypermet"), std::string::npos);
    req.layout.shape = PEAK_HYPERMET;
    ASSERT_EQ(FitMultiplet(req, r), "");
    EXPECT_EQ(r.quality, "good") << r.chisq << " / " << r.ndf;
}

// --- one-peak fits ------------------------------------------------------------------

/* A one-peak page's request over the data with their sigma. */
CurveRequest
DataRequest(const std::vector<double> &x, const std::vector<double> &y,
	const std::vector<double> &sigma, CurvePointModel *model, CurveKind kind)
{
    CurveRequest req;
    req.x = x.data();
    req.y = y.data();
    req.sigma = sigma.data();
    req.n = x.size();
    req.model = model;
    req.kind = kind;
    return req;
}

/* The fit begun, stepped to its end and finished. */
void
RunCurve(const CurveRequest &req, CurveResult &r)
{
    CurveSession s;
    ASSERT_EQ(CurveBegin(req, s), "");
    while (CurveStep(s) == FIT_RUNNING) {
    }
    CurveFinish(s, r);
}

// An Eckerle4-like problem: y = (b1 / b2) exp(-(x - b3)^2 / (2 b2^2)) at
// the certified b (1.5543827178, 4.0888321754, 451.54121844) over
// 400..500 with small noise and its sigma; the gaussian model with the
// background held at 0. From start 2 (1.5, 5, 450) it converges to
// within 3 errors of b; from start 1 (1, 10, 500) it either does that or
// is not converged.
TEST(CurveFitTest, EckerleLikeNeverConvergedWithNonsense)
{
    const double b1 = 1.5543827178, b2 = 4.0888321754, b3 = 451.54121844;
    std::mt19937_64 rng(4);
    std::normal_distribution<double> noise(0.0, 0.0025);
    std::vector<double> x, y, sigma;
    for (int i = 0; i < 35; i++) {
	double xi = 400.0 + 100.0 * i / 34.0;
	double z = (xi - b3) / b2;
	x.push_back(xi);
	y.push_back(b1 / b2 * std::exp(-0.5 * z * z) + noise(rng));
	sigma.push_back(0.0025);
    }
    struct Case {
	double h, c, w;
	bool mustConverge;
    } cases[] = {{1.0 / 10, 500, 10, false}, {1.5 / 5, 450, 5, true}};
    for (const Case &c : cases) {
	CurveRequest req = DataRequest(x, y, sigma, gaussian, CURVE_PEAK);
	req.evenWidth = true;
	req.start = {0, 0, c.h, c.c, c.w};
	req.held = {1, 1, 0, 0, 0};
	CurveResult r;
	ASSERT_NO_FATAL_FAILURE(RunCurve(req, r));
	EXPECT_EQ(r.weights, "data");
	bool right = std::fabs(r.coefficients[3] - b3) < 3 * r.errors[3]
		&& std::fabs(r.coefficients[4] - b2) < 3 * r.errors[4]
		&& std::fabs(r.coefficients[2] - b1 / b2) < 3 * r.errors[2];
	if (r.status == "converged") {
	    EXPECT_TRUE(right) << "converged at " << r.coefficients[2] << " "
		    << r.coefficients[3] << " " << r.coefficients[4];
	}
	if (c.mustConverge) {
	    EXPECT_EQ(r.status, "converged") << r.message;
	}
    }
}

// A polynomial of degree 4 far from x = 0 is fitted in a centred, scaled
// x: its coefficients come back to many digits.
TEST(CurveFitTest, PolynomialInScaledX)
{
    std::vector<double> truth = {3.0, -2e-3, 4e-7, -3e-11, 1e-15};
    std::vector<double> x, y, sigma;
    for (int i = 0; i < 60; i++) {
	double xi = 10000.0 + 50.0 * i, v = 0.0;
	for (int k = 4; k >= 0; k--) {
	    v = v * xi + truth[k];
	}
	x.push_back(xi);
	y.push_back(v);
	sigma.push_back(0.01);
    }
    CurveRequest req = DataRequest(x, y, sigma, polynomial, CURVE_POLYNOMIAL);
    req.start = {0, 0, 0, 0, 0};
    CurveResult r;
    ASSERT_NO_FATAL_FAILURE(RunCurve(req, r));
    EXPECT_EQ(r.status, "converged") << r.message;
    for (int k = 0; k < 5; k++) {
	EXPECT_NEAR(r.coefficients[k], truth[k], 1e-6 * std::fabs(truth[k])) << k;
    }
}

} // namespace
