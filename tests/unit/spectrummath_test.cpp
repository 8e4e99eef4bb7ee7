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
