// FindPeaks on generated spectra of known truth: detection of significant
// peaks, false peaks on pure continuum, the width estimate.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "PeakSearch.h"
#include "generated_lines.h"
#include "search_request.h"

namespace {

/* A continuum (level + slope*i + bump, a broad curved part like a Compton
 * continuum) with gaussian lines, Poisson-sampled. */
std::vector<double>
Generate(size_t n, double level, double slope, double bump, const std::vector<Line> &lines,
	double fwhm, unsigned seed)
{
    std::mt19937_64 rng(seed);
    double sigma = fwhm / kFwhmPerSigma;
    std::vector<double> y(n);
    for (size_t i = 0; i < n; i++) {
	double mean = level + slope * i + bump * std::exp(-0.5 * std::pow((i - n * 0.6) / (n * 0.15), 2));
	for (const Line &l : lines) {
	    mean += CountsInChannel(l, sigma, i);
	}
	y[i] = std::poisson_distribution<long>(std::max(mean, 0.0))(rng);
    }
    return y;
}

// Every line of significance 9 and more is found near its position, over
// continua from 2 to 1000 counts per channel, with the width given and
// estimated; and nothing else is found.
TEST(PeakSearch, FindsEverySignificantLine)
{
    const double fwhm = 6.0;
    for (double level : {2.0, 50.0, 1000.0}) {
	for (unsigned seed = 1; seed <= 6; seed++) {
	    std::vector<Line> lines;
	    double s[] = {9, 10, 11, 12, 15, 20, 40, 100, 400, 2000};
	    for (int j = 0; j < 10; j++) {
		lines.push_back({200.0 + 370.0 * j + 0.37 * seed, AreaFor(s[j], level, fwhm)});
	    }
	    std::vector<double> y = Generate(4096, level, level / 4096, level * 0.5, lines, fwhm, seed);
	    for (double given : {fwhm, 0.0}) {
		PeakSearchRequest req = Whole(y, given);
		PeakSearchResult res;
		ASSERT_EQ(FindPeaks(req, res), "");
		ASSERT_EQ(res.positions.size(), lines.size())
			<< "level " << level << " seed " << seed << " fwhm " << given;
		/* a search locates; the statistical spread of a weak line's
		 * position is about FWHM / significance */
		for (size_t j = 0; j < lines.size(); j++) {
		    EXPECT_NEAR(res.positions[j], lines[j].position, 0.3 + 2.0 * fwhm / s[j])
			    << "level " << level << " seed " << seed << " line " << j;
		}
		EXPECT_NEAR(res.fwhm, fwhm, 0.2 * fwhm);
	    }
	}
    }
}

// Millions of counts on a continuum with a steep low end and a broad
// edge, narrow lines on it: the broad shapes are far more significant
// than any line at their own width, and must not set the width.
TEST(PeakSearch, WidthFromTheLinesNotTheContinuum)
{
    const size_t n = 4096;
    const double fwhm = 3.2, sigma = fwhm / kFwhmPerSigma;
    std::mt19937_64 rng(4096);
    std::vector<double> y(n);
    for (size_t i = 0; i < n; i++) {
	double x = static_cast<double>(i);
	/* a turn-on at channel 100 (the threshold), a falling continuum, a
	 * Compton edge at 2500 */
	double mean = 0.5 * std::erfc((100 - x) / 30) *
		(8000 * std::exp(-x / 600) + 3000 * 0.5 * std::erfc((x - 2500) / 150) + 200);
	for (int j = 0; j < 12; j++) {
	    double z = (x - (250 + 300 * j)) / sigma;
	    mean += 8000 / (sigma * kGaussNorm) * std::exp(-0.5 * z * z);
	}
	y[i] = std::poisson_distribution<long>(mean)(rng);
    }
    PeakSearchRequest req = Whole(y, 0);
    PeakSearchResult res;
    ASSERT_EQ(FindPeaks(req, res), "");
    EXPECT_NEAR(res.fwhm, fwhm, 0.15 * fwhm);
    EXPECT_EQ(res.positions.size(), 12u);
}

// A scintillator: the width grows three times over (FWHM^2 = 100 +
// 0.0045 c^2), on a continuum falling from a threshold, with a
// backscatter shoulder. The width follows the lines, the three lines
// are found where they are, and the shoulder is no line.
TEST(PeakSearch, AScintillatorsWidthFollowsItsLines)
{
    const size_t n = 4096;
    auto fwhmAt = [](double c) { return std::sqrt(100.0 + 0.0045 * c * c); };
    const double lines[][2] = {{600, 9000}, {1100, 9000}, {2300, 2500}};
    for (unsigned seed = 1; seed <= 4; seed++) {
	std::mt19937_64 rng(seed);
	std::vector<double> y(n);
	for (size_t i = 0; i < n; i++) {
	    double x = static_cast<double>(i);
	    double back = 15 * std::erfc((x - 340) / 40) * std::erfc((230 - x) / 40);
	    double mean = 0.5 * std::erfc((60 - x) / 8) * (back
		    + 450 * std::exp(-x / 250) + 40 * std::exp(-x / 1500) + 5);
	    for (const auto &l : lines) {
		double sigma = fwhmAt(l[0]) / kFwhmPerSigma, z = (x - l[0]) / sigma;
		mean += l[1] / (sigma * kGaussNorm) * std::exp(-0.5 * z * z);
	    }
	    y[i] = std::poisson_distribution<long>(mean)(rng);
	}
	WidthModel width = MeasureWidth(y.data(), nullptr, n);
	ASSERT_EQ(width.calibration.size(), 3u) << "seed " << seed;
	EXPECT_EQ(width.source, WIDTH_MEASURED);
	for (const auto &l : lines) {
	    /* a measured width is good to about a tenth */
	    EXPECT_NEAR(width.At(l[0]), fwhmAt(l[0]), 0.15 * fwhmAt(l[0]))
		    << "seed " << seed << " at " << l[0];
	}
	PeakSearchResult res;
	ASSERT_EQ(FindPeaks(Whole(y, 0), res), "");
	ASSERT_EQ(res.positions.size(), 3u) << "seed " << seed << " first at "
		<< (res.positions.empty() ? 0.0 : res.positions[0]);
	for (size_t j = 0; j < 3; j++) {
	    EXPECT_NEAR(res.positions[j], lines[j][0], 0.1 * fwhmAt(lines[j][0]))
		    << "seed " << seed;
	}
    }
}

// Pure continuum, flat, sloped and curved, with the width given and
// estimated: at most one false peak per 1,000 channels over all the
// spectra together.
TEST(PeakSearch, FewFalsePeaksOnContinuum)
{
    size_t channels = 0, falsePeaks = 0;
    for (double level : {2.0, 20.0, 500.0}) {
	for (unsigned seed = 1; seed <= 4; seed++) {
	    std::vector<double> y = Generate(16384, level, level / 16384, level, {}, 1, 100 + seed);
	    for (double fwhm : {3.0, 8.0, 0.0}) {
		PeakSearchRequest req = Whole(y, fwhm);
		PeakSearchResult res;
		ASSERT_EQ(FindPeaks(req, res), "");
		channels += y.size();
		falsePeaks += res.positions.size();
	    }
	}
    }
    EXPECT_LE(falsePeaks * 1000, channels) << falsePeaks << " false peaks";
}

// The region limits where peaks are accepted; the threshold sets what
// counts; a sigma vector replaces the counts' variance.
TEST(PeakSearch, RegionThresholdAndSigma)
{
    std::vector<Line> lines{{100, 3000}, {300, 30000}, {500, 300}};
    std::vector<double> y = Generate(600, 100, 0, 0, lines, 5, 7);
    PeakSearchRequest req;
    req.y = y.data();
    req.count = y.size();
    req.lo = 200;
    req.hi = 599;
    req.fwhm = 5;
    PeakSearchResult res;
    ASSERT_EQ(FindPeaks(req, res), "");
    ASSERT_EQ(res.positions.size(), 2u);
    EXPECT_NEAR(res.positions[0], 300, 0.5);
    req.threshold = 30;
    ASSERT_EQ(FindPeaks(req, res), "");
    ASSERT_EQ(res.positions.size(), 1u);
    /* sigmas ten times the counts' make the weak line vanish */
    std::vector<double> sigma(y.size());
    for (size_t i = 0; i < y.size(); i++) {
	sigma[i] = 10 * std::sqrt(std::max(y[i], 1.0));
    }
    req.threshold = 5;
    req.sigma = sigma.data();
    ASSERT_EQ(FindPeaks(req, res), "");
    ASSERT_EQ(res.positions.size(), 1u);
    EXPECT_NEAR(res.positions[0], 300, 0.5);
}

TEST(PeakSearch, Refused)
{
    std::vector<double> y(100, 1.0);
    struct {
	size_t count, lo, hi;
	double fwhm, threshold;
	const char *message;
    } cases[] = {
	{7, 0, 6, 0, 5, "a peak search needs at least 8 channels"},
	{100, 50, 40, 0, 5, "the region lies outside the spectrum"},
	{100, 0, 100, 0, 5, "the region lies outside the spectrum"},
	{100, 0, 99, -1, 5, "the FWHM must be a positive number"},
	{100, 0, 99, 0, 0, "the threshold must be a positive number"},
    };
    for (const auto &c : cases) {
	PeakSearchRequest req;
	req.y = y.data();
	req.count = c.count;
	req.lo = c.lo;
	req.hi = c.hi;
	req.fwhm = c.fwhm;
	req.threshold = c.threshold;
	PeakSearchResult res;
	res.fwhm = -3;
	EXPECT_EQ(FindPeaks(req, res), c.message);
	EXPECT_EQ(res.fwhm, -3);
    }
}

} // namespace
