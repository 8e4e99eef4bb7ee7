// The peaks model: worked values, every layout's derivatives against
// central differences (both sides of the hypermet's tail junction), the
// area of a peak, invalid widths and tails, coefficient counts, and the
// model table.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "models.h"
#include "peak_layout.h"

namespace {

/* peaks at x with coefficients a[1..] given from 0. */
double
Peaks(const std::vector<double> &coefficients, double x,
	std::vector<double> *dyda = nullptr)
{
    std::vector<double> a(coefficients), d(coefficients.size() + 1, -7.0);
    a.insert(a.begin(), 0.0);
    double y;
    peaks(x, a.data(), &y, d.data(), (int) coefficients.size());
    if (dyda != nullptr) {
	*dyda = d;
    }
    return y;
}

TEST(PeaksTest, WorkedValues)
{
    struct Case {
	PeakShape shape;
	std::vector<double> a;
	double x, y;
    } cases[] = {
	{PEAK_GAUSSIAN, {10, 0.5, 100, 1000, 2}, 100, 259.4711402007164},
	{PEAK_HYPERMET, {10, 0.5, 100, 1000, 2, 1.5, 0.02}, 100,
	    257.60507089658284},
	{PEAK_HYPERMET, {10, 0.5, 100, 1000, 2, 1.5, 0.02}, 97,
	    125.66935288333288},
	{PEAK_HYPERMET, {10, 0.5, 100, 1000, 2, 1.5, 0.02}, 104,
	    88.56717729456486},
	{PEAK_HYPERMET, {10, 0.5, 100, 1000, 2, 1.5, 0.02}, 90,
	    59.24628138176828},
    };
    for (const Case &c : cases) {
	LayoutScope scope(Layout(1, c.shape, false));
	EXPECT_NEAR(Peaks(c.a, c.x), c.y, 1e-12 * c.y)
		<< "shape " << c.shape << " at x = " << c.x;
    }
    // The same with the widths shared: sigma (and t) move to the front.
    LayoutScope scope(Layout(1, PEAK_HYPERMET, true));
    EXPECT_NEAR(Peaks({10, 0.5, 2, 1.5, 100, 1000, 0.02}, 97),
	    125.66935288333288, 1e-12 * 125.66935288333288);
}

struct LayoutCase {
    int background;
    PeakShape shape;
    bool shared;
};

const LayoutCase kLayouts[] = {
    {1, PEAK_GAUSSIAN, false}, {1, PEAK_GAUSSIAN, true},
    {1, PEAK_HYPERMET, false}, {1, PEAK_HYPERMET, true},
    {-1, PEAK_GAUSSIAN, false}, {0, PEAK_HYPERMET, true},
    {2, PEAK_HYPERMET, false}, {6, PEAK_GAUSSIAN, true},
};

/*
 * Random coefficients of three peaks about 8 apart, in the layout's
 * order; the peaks' centroids come back in mus.
 */
std::vector<double>
RandomCoefficients(const PeakLayout &layout, std::mt19937 &rng,
	std::vector<double> *mus)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> a;
    for (int j = 0; j <= layout.background; j++) {
	a.push_back((unit(rng) - 0.5) * 20.0 / std::pow(10.0, j));
    }
    bool hypermet = layout.shape == PEAK_HYPERMET;
    auto width = [&] { return 1.0 + 3.0 * unit(rng); };
    auto tail = [&] { return 0.4 + 2.5 * unit(rng); };
    if (layout.sharedWidth) {
	a.push_back(width());
	if (hypermet) {
	    a.push_back(tail());
	}
    }
    mus->clear();
    for (int k = 0; k < 3; k++) {
	double mu = 10.0 + 8.0 * k + unit(rng);
	mus->push_back(mu);
	a.push_back(mu);
	a.push_back(100.0 + 900.0 * unit(rng));
	if (!layout.sharedWidth) {
	    a.push_back(width());
	    if (hypermet) {
		a.push_back(tail());
	    }
	}
	if (hypermet) {
	    a.push_back(0.1 * unit(rng));
	}
    }
    return a;
}

// Each derivative equals the slope of the value, for every layout, at
// points around each peak: far out, across the tail junction d = -t from
// both sides, the centroid, the high side.
TEST(PeaksTest, DerivativesMatchCentralDifferences)
{
    std::mt19937 rng(20261218);
    for (const LayoutCase &lc : kLayouts) {
	PeakLayout layout = Layout(lc.background, lc.shape, lc.shared);
	LayoutScope scope(layout);
	for (int set = 0; set < 4; set++) {
	    std::vector<double> mus;
	    std::vector<double> a = RandomCoefficients(layout, rng, &mus);
	    ASSERT_EQ(PeakCount(layout, (int) a.size()), 3);
	    for (int k = 0; k < 3; k++) {
		// sigma and t of peak k, wherever the layout keeps them.
		int nb = layout.background + 1;
		int base = nb + SharedCount(layout) + k * PeakStride(layout);
		double sigma = layout.sharedWidth ? a[nb] : a[base + 2];
		double t = layout.shape == PEAK_GAUSSIAN ? 1.0
			: (layout.sharedWidth ? a[nb + 1] : a[base + 3]);
		for (double d : {-6.0, -t - 0.4, -t - 1e-3, -t + 1e-3,
			 -t + 0.4, 0.0, 0.8, 3.5}) {
		    double x = mus[k] + d * sigma;
		    std::vector<double> dyda;
		    Peaks(a, x, &dyda);
		    for (size_t j = 0; j < a.size(); j++) {
			std::vector<double> up(a), down(a);
			double h = 1e-6 * std::fmax(1.0, std::fabs(a[j]));
			up[j] += h;
			down[j] -= h;
			double fu = Peaks(up, x), fd = Peaks(down, x);
			double slope = (fu - fd) / (2 * h);
			double tolerance = 1e-6 * std::fmax(1.0, std::fabs(slope))
				+ 1e-14 * std::fmax(std::fabs(fu), std::fabs(fd))
					/ h;
			EXPECT_NEAR(dyda[j + 1], slope, tolerance)
				<< "layout D=" << lc.background << " shape "
				<< lc.shape << " shared " << lc.shared
				<< " a[" << j + 1 << "] at d = " << d
				<< " of peak " << k + 1;
		    }
		}
	    }
	}
    }
}

// A is the area of the peak part: the integral over x of one peak
// without its step, by Simpson's rule over +-40 sigma (the tail side is
// longer for a small t: out to 60 / t sigma).
TEST(PeaksTest, PeakAreaIsA)
{
    struct Case {
	PeakShape shape;
	double sigma, t;
    } cases[] = {
	{PEAK_GAUSSIAN, 2.0, 0.0}, {PEAK_GAUSSIAN, 0.3, 0.0},
	{PEAK_HYPERMET, 2.0, 1.5}, {PEAK_HYPERMET, 1.0, 0.3},
	{PEAK_HYPERMET, 3.0, 4.0},
    };
    for (const Case &c : cases) {
	PeakLayout layout = Layout(-1, c.shape, false);
	const double mu = 50, area = 734.5;
	std::vector<double> a = {0, mu, area, c.sigma};
	if (c.shape == PEAK_HYPERMET) {
	    a.push_back(c.t);
	    a.push_back(0.0);
	}
	double low = mu - (c.t > 0 ? std::fmax(40.0, 60.0 / c.t) : 40.0)
		* c.sigma;
	double high = mu + 40.0 * c.sigma;
	const int n = 400000;
	double h = (high - low) / n, sum = 0;
	for (int i = 0; i <= n; i++) {
	    double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
	    sum += w * PeakComponent(layout, a.data() + 1, (int) a.size() - 1,
		    low + i * h, 1);
	}
	EXPECT_NEAR(sum * h / 3, area, 1e-9 * area)
		<< "shape " << c.shape << " sigma " << c.sigma << " t " << c.t;
    }
}

// A width or tail that is not positive (NaN included) makes the value
// and every derivative NaN, so that a fit rejects the step.
TEST(PeaksTest, InvalidWidthOrTailGivesNaN)
{
    const double nan = std::nan("");
    struct Case {
	PeakShape shape;
	std::vector<double> a;
    } cases[] = {
	{PEAK_GAUSSIAN, {10, 0.5, 100, 1000, 0}},
	{PEAK_GAUSSIAN, {10, 0.5, 100, 1000, -2}},
	{PEAK_GAUSSIAN, {10, 0.5, 100, 1000, nan}},
	{PEAK_HYPERMET, {10, 0.5, 100, 1000, 2, 0, 0.02}},
	{PEAK_HYPERMET, {10, 0.5, 100, 1000, 2, -1, 0.02}},
	{PEAK_HYPERMET, {10, 0.5, 100, 1000, -2, 1.5, 0.02}},
    };
    for (const Case &c : cases) {
	LayoutScope scope(Layout(1, c.shape, false));
	std::vector<double> dyda;
	EXPECT_TRUE(std::isnan(Peaks(c.a, 99, &dyda)));
	for (size_t j = 1; j <= c.a.size(); j++) {
	    EXPECT_TRUE(std::isnan(dyda[j])) << j;
	}
    }
}

// K is what the count leaves after the background and shared terms; a
// count that makes no whole peak gives 0, and the model NaN without
// touching anything past na.
TEST(PeaksTest, PeakCounts)
{
    struct Case {
	LayoutCase layout;
	int na, peaks;
    } cases[] = {
	{{1, PEAK_GAUSSIAN, false}, 5, 1}, {{1, PEAK_GAUSSIAN, false}, 8, 2},
	{{1, PEAK_GAUSSIAN, false}, 2, 0}, {{1, PEAK_GAUSSIAN, false}, 6, 0},
	{{1, PEAK_GAUSSIAN, true}, 5, 1}, {{1, PEAK_GAUSSIAN, true}, 7, 2},
	{{1, PEAK_GAUSSIAN, true}, 3, 0}, {{1, PEAK_HYPERMET, false}, 12, 2},
	{{1, PEAK_HYPERMET, false}, 11, 0}, {{1, PEAK_HYPERMET, true}, 13, 3},
	{{-1, PEAK_GAUSSIAN, false}, 3, 1}, {{-1, PEAK_GAUSSIAN, false}, 0, 0},
	{{6, PEAK_HYPERMET, true}, 12, 1}, {{0, PEAK_HYPERMET, true}, 3, 0},
    };
    for (const Case &c : cases) {
	PeakLayout layout = Layout(c.layout.background, c.layout.shape,
		c.layout.shared);
	EXPECT_EQ(PeakCount(layout, c.na), c.peaks)
		<< "D=" << c.layout.background << " shape " << c.layout.shape
		<< " shared " << c.layout.shared << " na " << c.na;
	if (c.peaks == 0 && c.na > 0) {
	    LayoutScope scope(layout);
	    std::vector<double> a(c.na + 1, 1.0), dyda(c.na + 1, 0.0);
	    double y = 0;
	    peaks(3.0, a.data(), &y, dyda.data(), c.na);
	    EXPECT_TRUE(std::isnan(y));
	}
    }
}

TEST(ModelTableTest, NamesFunctionsAndCountRules)
{
    const char *names[] = {"gaussian", "lorentzian", "exponential",
	"polynomial", "peaks"};
    // peaks has no point function: it takes its layout with every call.
    ModelFunction *functions[] = {gaussian, lorentzian, exponential,
	polynomial, nullptr};
    for (int m = 0; m < 5; m++) {
	const ModelEntry *entry = FindModel(names[m]);
	ASSERT_NE(entry, nullptr) << names[m];
	EXPECT_EQ(entry->function, functions[m]);
	if (functions[m] != nullptr) {
	    EXPECT_EQ(ModelOf(functions[m]), entry);
	}
    }
    EXPECT_EQ(FindModel("Gaussian"), nullptr);
    EXPECT_EQ(FindModel("voigt"), nullptr);

    PeakLayout none;
    EXPECT_EQ(FindModel("gaussian")->countProblem(4, none),
	    "Too few coefficients for the gaussian model: it needs 5");
    EXPECT_EQ(FindModel("gaussian")->countProblem(5, none), "");
    EXPECT_EQ(FindModel("exponential")->countProblem(3, none),
	    "Too few coefficients for the exponential model: it needs 4");
    EXPECT_EQ(FindModel("polynomial")->countProblem(0, none), "");

    struct Case {
	LayoutCase layout;
	const char *text;
    } cases[] = {
	{{1, PEAK_GAUSSIAN, false}, "Coefficients do not make whole peaks for "
	    "the peaks model: with -background 1, -shape gaussian and -width "
	    "free it needs 2 background terms, then mu A sigma for each of "
	    "K >= 1 peaks (2 + 3K)"},
	{{0, PEAK_HYPERMET, true}, "Coefficients do not make whole peaks for "
	    "the peaks model: with -background 0, -shape hypermet and -width "
	    "shared it needs 1 background term, the shared sigma t, then mu A "
	    "s for each of K >= 1 peaks (3 + 3K)"},
	{{-1, PEAK_GAUSSIAN, false}, "Coefficients do not make whole peaks for "
	    "the peaks model: with -background -1, -shape gaussian and -width "
	    "free it needs no background term, then mu A sigma for each of "
	    "K >= 1 peaks (3K)"},
	{{2, PEAK_HYPERMET, false}, "Coefficients do not make whole peaks for "
	    "the peaks model: with -background 2, -shape hypermet and -width "
	    "free it needs 3 background terms, then mu A sigma t s for each "
	    "of K >= 1 peaks (3 + 5K)"},
	{{1, PEAK_GAUSSIAN, true}, "Coefficients do not make whole peaks for "
	    "the peaks model: with -background 1, -shape gaussian and -width "
	    "shared it needs 2 background terms, the shared sigma, then mu A "
	    "for each of K >= 1 peaks (3 + 2K)"},
    };
    for (const Case &c : cases) {
	PeakLayout layout = Layout(c.layout.background, c.layout.shape,
		c.layout.shared);
	EXPECT_EQ(FindModel("peaks")->countProblem(2, layout), c.text);
	EXPECT_EQ(FindModel("peaks")->countProblem(
		c.layout.background + 1 + SharedCount(layout)
			+ PeakStride(layout), layout), "");
    }
}

} // namespace
