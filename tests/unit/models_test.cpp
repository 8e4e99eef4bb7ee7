// The fit models: worked values, edge points, and every derivative against
// central differences of the value (the check that catches a derivative
// that is not the partial derivative of the model).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OffsetArray.h"
#include "models.h"

namespace {

const double kE12 = std::exp(-0.5);	// e^(-1/2)
const double kE15 = std::exp(-0.2);	// e^(-1/5)

struct ModelCase {
    const char *name;
    ModelFunction *model;
    double x;
    std::vector<double> a;	// a[1..na]
    double y;
    std::vector<double> dyda;	// dyda[1..na]
};

TEST(ModelsTest, ValuesAndDerivativesAtKnownPoints)
{
    const ModelCase cases[] = {
	{"gaussian", gaussian, 52, {10, 0.5, 100, 50, 2}, 11 + 100 * kE12,
	    {1, 2, kE12, -0.5 + 50 * kE12, 50 * kE12}},
	{"gaussian at centroid", gaussian, 50, {10, 0.5, 100, 50, 2}, 110,
	    {1, 0, 1, -0.5, 0}},
	{"lorentzian", lorentzian, 52, {10, 0.5, 100, 50, 4}, 23.5,
	    {1, 2, 0.125, 5.75, -25.0 / 16}},
	{"lorentzian at centroid", lorentzian, 50, {10, 0.5, 100, 50, 4}, 35,
	    {1, 0, 0.25, -0.5, -6.25}},
	{"exponential", exponential, 2, {10, 0.5, 100, 0.1},
	    11 + 100 * kE15, {1, 2, kE15, -200 * kE15}},
	{"exponential at 0", exponential, 0, {10, 0.5, 100, 0.1}, 110,
	    {1, 0, 1, 0}},
	{"polynomial", polynomial, 2, {1, 2, 3}, 17, {1, 2, 4}},
	{"polynomial at -2", polynomial, -2, {1, 2, 3}, 9, {1, -2, 4}},
	{"polynomial at 0", polynomial, 0, {1, 2, 3}, 1, {1, 0, 0}},
	{"polynomial of one term", polynomial, 5, {7}, 7, {1}},
    };
    for (const ModelCase &c : cases) {
	const int na = (int) c.a.size();
	DoubleVector a(1, na), dyda(1, na);
	double y = -1;
	for (int k = 1; k <= na; k++) {
	    a[k] = c.a[k - 1];
	}
	c.model(c.x, a.get(), &y, dyda.get(), na);
	EXPECT_NEAR(y, c.y, 1e-12 * std::fabs(c.y)) << c.name;
	for (int k = 1; k <= na; k++) {
	    EXPECT_NEAR(dyda[k], c.dyda[k - 1],
		    1e-12 * std::fmax(1.0, std::fabs(c.dyda[k - 1])))
		    << c.name << " dyda[" << k << "]";
	}
    }
}

struct Model {
    const char *name;
    ModelFunction *model;
    int uses;			// coefficients the model reads
};

const Model kModels[] = {
    {"gaussian", gaussian, 5},
    {"lorentzian", lorentzian, 5},
    {"exponential", exponential, 4},
    {"polynomial", polynomial, 4},
};

// Derivatives equal the slopes of the value, at points on both sides of
// the peak and far out, for several coefficient sets per model.
TEST(ModelsTest, DerivativesMatchCentralDifferences)
{
    const std::vector<std::vector<double>> coefficients[] = {
	{{10, 0.5, 100, 50, 2}, {-3, -1.25, 40, 7, 0.6}, {0, 2, -5, -20, 9}},
	{{10, 0.5, 100, 50, 4}, {-3, -1.25, 40, 7, 0.6}, {1, 2, -5, -20, 90}},
	{{10, 0.5, 100, 0.1}, {-3, -1.25, 40, -0.3}, {0, 2, -5, 1.5}},
	{{1, 2, 3, 4}, {-0.5, 0, 1e-3, -2}, {3, -1, 0.25, 0.125}},
    };
    const double offsets[] = {-7.3, -2.1, -0.4, 0.0, 0.35, 1.9, 6.2};

    for (int m = 0; m < 4; m++) {
	const Model &model = kModels[m];
	const int na = model.uses;
	DoubleVector a(1, na), dyda(1, na), scratch(1, na);
	for (const std::vector<double> &set : coefficients[m]) {
	    for (double offset : offsets) {
		for (int k = 1; k <= na; k++) {
		    a[k] = set[k - 1];
		}
		// Around the centroid for the peaks, around 0 otherwise.
		double x = (m < 2 ? a[4] : 0.0) + offset;
		double y;
		model.model(x, a.get(), &y, dyda.get(), na);
		for (int k = 1; k <= na; k++) {
		    double h = 1e-5 * std::fmax(1.0, std::fabs(set[k - 1]));
		    double up, down;
		    a[k] = set[k - 1] + h;
		    model.model(x, a.get(), &up, scratch.get(), na);
		    a[k] = set[k - 1] - h;
		    model.model(x, a.get(), &down, scratch.get(), na);
		    a[k] = set[k - 1];
		    double slope = (up - down) / (2 * h);
		    // Truncation error, plus the rounding of a large value
		    // divided by the small step.
		    double tolerance = 1e-6 * std::fmax(1.0, std::fabs(slope))
			    + 1e-13 * std::fmax(std::fabs(up), std::fabs(down)) / h;
		    EXPECT_NEAR(dyda[k], slope, tolerance)
			    << model.name << " dyda[" << k << "] at x = " << x
			    << " with a[" << k << "] = " << set[k - 1];
		}
	    }
	}
    }
}

// Too few coefficients: NaN, and nothing read or written past na (the
// arrays are exactly na long, so the sanitizer build sees any overrun).
// More than the model uses: the extra derivatives are left alone.
TEST(ModelsTest, CoefficientCountBounds)
{
    for (const Model &model : kModels) {
	if (model.model == polynomial) {
	    continue;
	}
	for (int na = 0; na < model.uses; na++) {
	    DoubleVector a(1, na), dyda(1, na);
	    double y = 0;
	    for (int k = 1; k <= na; k++) {
		a[k] = 1;
		dyda[k] = -7;
	    }
	    model.model(1.0, a.get(), &y, dyda.get(), na);
	    EXPECT_TRUE(std::isnan(y)) << model.name << " na = " << na;
	    for (int k = 1; k <= na; k++) {
		EXPECT_EQ(dyda[k], -7) << model.name << " na = " << na;
	    }
	}

	const int na = model.uses + 2;
	DoubleVector a(1, na), dyda(1, na);
	double y;
	for (int k = 1; k <= na; k++) {
	    a[k] = 1;
	    dyda[k] = -7;
	}
	model.model(1.5, a.get(), &y, dyda.get(), na);
	EXPECT_TRUE(std::isfinite(y)) << model.name;
	EXPECT_EQ(dyda[model.uses + 1], -7) << model.name;
	EXPECT_EQ(dyda[model.uses + 2], -7) << model.name;
    }

    double y = -1;
    polynomial(3.0, nullptr, &y, nullptr, 0);
    EXPECT_EQ(y, 0);
}

// A zero width follows IEEE arithmetic: the background alone, NaN slopes.
TEST(ModelsTest, ZeroGaussianWidth)
{
    double a[6] = {0, 10, 0.5, 100, 50, 0}, dyda[6], y;
    gaussian(52, a, &y, dyda, 5);
    EXPECT_EQ(y, 11);
    EXPECT_TRUE(std::isnan(dyda[4]));
    EXPECT_TRUE(std::isnan(dyda[5]));
}

} // namespace
