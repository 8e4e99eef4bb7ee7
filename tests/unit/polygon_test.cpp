/*
 * polygon_test.cpp --
 *
 *	IsInsidePolygon on its boundary rules, and the selection core of
 *	Wave2DInPolygon against the plain box-then-crossing-test rule.
 */

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "IsInsidePolygon.h"
#include "PolygonSelect.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct Outline {
    std::vector<double> x, y;
};

int
Inside(double px, double py, Outline poly)
{
    return IsInsidePolygon(px, py, poly.x.data(), poly.y.data(),
	    (int) poly.x.size());
}

const Outline ccwSquare = {{0, 1, 1, 0}, {0, 0, 1, 1}};
const Outline cwSquare = {{0, 0, 1, 1}, {0, 1, 1, 0}};

/* Boundary points depend on the direction of traversal. */
TEST(IsInsidePolygon, UnitSquareBothOrders)
{
    struct Row {
	double x, y;
	int ccw, cw;
    } rows[] = {
	{0.5, 0.5, 1, 1},	/* interior */
	{1.5, 0.5, 0, 0},	/* right */
	{-0.5, 0.5, 0, 0},	/* left */
	{0.5, 1.5, 0, 0},	/* above */
	{0.5, -0.5, 0, 0},	/* below */
	{0, 0.5, 1, 0},		/* left edge */
	{1, 0.5, 1, 0},		/* right edge */
	{0.5, 0, 0, 0},		/* bottom edge */
	{0.5, 1, 1, 1},		/* top edge */
	{0, 0, 0, 0},		/* corners */
	{1, 0, 0, 0},
	{1, 1, 1, 0},
	{0, 1, 1, 0},
	{nan, 0.5, 1, 1},	/* only the falling edge right of it counts */
	{0.5, nan, 0, 0},	/* nothing straddles */
	{nan, nan, 0, 0},
    };
    for (const Row &row : rows) {
	SCOPED_TRACE("point (" + std::to_string(row.x) + ", "
		+ std::to_string(row.y) + ")");
	EXPECT_EQ(Inside(row.x, row.y, ccwSquare), row.ccw);
	EXPECT_EQ(Inside(row.x, row.y, cwSquare), row.cw);
    }
}

TEST(IsInsidePolygon, NoVertexOrOneVertexIsOutside)
{
    /* np == 0 must not read the arrays at all. */
    EXPECT_EQ(IsInsidePolygon(0.0, 0.0, nullptr, nullptr, 0), 0);
    double vx = 2.0, vy = 3.0;
    for (double py : {2.0, 3.0, 4.0}) {
	for (double px : {1.0, 2.0, 3.0}) {
	    EXPECT_EQ(IsInsidePolygon(px, py, &vx, &vy, 1), 0)
		<< px << " " << py;
	}
    }
}

TEST(IsInsidePolygon, EvenOddOutlines)
{
    const Outline bowTie = {{0, 2, 2, 0}, {0, 2, 0, 2}};
    const Outline twice = {{0, 2, 2, 0, 0, 2, 2, 0}, {0, 0, 2, 2, 0, 0, 2, 2}};
    const Outline once = {{0, 2, 2, 0}, {0, 0, 2, 2}};
    /* A U: the notch between the arms is outside. */
    const Outline u = {{0, 3, 3, 2, 2, 1, 1, 0}, {0, 0, 3, 3, 1, 1, 3, 3}};
    struct Row {
	const char *what;
	const Outline *poly;
	double x, y;
	int expected;
    } rows[] = {
	{"bow tie, left lobe", &bowTie, 0.25, 1, 1},
	{"bow tie, right lobe", &bowTie, 1.75, 1, 1},
	{"bow tie, between the lobes", &bowTie, 1, 0.5, 0},
	{"square once", &once, 1, 1, 1},
	{"square twice", &twice, 1, 1, 0},
	{"square twice, off a corner", &twice, 0.5, 1.5, 0},
	{"U, left arm", &u, 0.5, 2, 1},
	{"U, notch", &u, 1.5, 2, 0},
	{"U, right arm", &u, 2.5, 2, 1},
	{"U, base", &u, 1.5, 0.5, 1},
	/* On the notch floor only the base's rising right side is crossed. */
	{"U, on the notch floor", &u, 1.5, 1, 1},
	{"U, above the notch", &u, 1.5, 3.5, 0},
	/* The line through a vertex that the outline only touches. */
	{"U, level with the arm tops", &u, -1, 3, 0},
    };
    for (const Row &row : rows) {
	EXPECT_EQ(Inside(row.x, row.y, *row.poly), row.expected) << row.what;
    }
}

TEST(IsInsidePolygon, StartingVertexDoesNotMatter)
{
    /* A rotated vertex list is the same outline; parity must not move. */
    const Outline u = {{0, 3, 3, 2, 2, 1, 1, 0}, {0, 0, 3, 3, 1, 1, 3, 3}};
    for (size_t shift = 1; shift < u.x.size(); shift++) {
	Outline r;
	for (size_t k = 0; k < u.x.size(); k++) {
	    r.x.push_back(u.x[(k + shift) % u.x.size()]);
	    r.y.push_back(u.y[(k + shift) % u.y.size()]);
	}
	for (double py = -0.5; py <= 3.5; py += 0.5) {
	    for (double px = -0.5; px <= 3.5; px += 0.5) {
		ASSERT_EQ(Inside(px, py, r), Inside(px, py, u))
		    << "shift " << shift << " at " << px << " " << py;
	    }
	}
    }
}

TEST(PolygonBoundingBox, StartValuesAndIndependentTests)
{
    PolygonBox empty = PolygonBoundingBox(nullptr, nullptr, 0);
    EXPECT_EQ(empty.xbmin, 1e30);
    EXPECT_EQ(empty.xbmax, -1e30);
    EXPECT_EQ(empty.ybmin, 1e30);
    EXPECT_EQ(empty.ybmax, -1e30);

    double x1 = 5, y1 = -7;
    PolygonBox one = PolygonBoundingBox(&x1, &y1, 1);
    EXPECT_EQ(one.xbmin, 5);
    EXPECT_EQ(one.xbmax, 5);
    EXPECT_EQ(one.ybmin, -7);
    EXPECT_EQ(one.ybmax, -7);

    /* Decreasing values must still reach the maximum from the first. */
    double xs[] = {4, nan, 3, 1}, ys[] = {nan, 2, 9, -1};
    PolygonBox box = PolygonBoundingBox(xs, ys, 4);
    EXPECT_EQ(box.xbmin, 1);
    EXPECT_EQ(box.xbmax, 4);
    EXPECT_EQ(box.ybmin, -1);
    EXPECT_EQ(box.ybmax, 9);
}

TEST(ChannelPolygon, ConvertsByLowAndIncrement)
{
    double xpoly[] = {102, 108, 100}, ypoly[] = {204, 216, 200};
    double xb[3], yb[3];
    ChannelPolygon(xpoly, ypoly, 3, {100, 200, 2, -4}, xb, yb);
    EXPECT_EQ(xb[0], 1);
    EXPECT_EQ(xb[1], 4);
    EXPECT_EQ(yb[0], -1);
    EXPECT_EQ(yb[1], -4);

    /* An increment of 0 is accepted: infinities, and NaN at the low value. */
    ChannelPolygon(xpoly, ypoly, 3, {100, 200, 0, 4}, xb, yb);
    EXPECT_EQ(xb[0], inf);
    EXPECT_TRUE(std::isnan(xb[2]));
}

TEST(Wave2DInPolygonUsage, EightLinesWithSingleByteEllipsis)
{
    std::string usage = wave2DInPolygonUsage;
    int newlines = 0, ellipses = 0;
    for (char c : usage) {
	newlines += (c == '\n');
	ellipses += ((unsigned char) c == 0xC9);
    }
    EXPECT_EQ(newlines, 7);
    EXPECT_NE(usage.back(), '\n');
    EXPECT_EQ(ellipses, 2);
    EXPECT_NE(usage.find("{x0 x1 x2 \xC9}\n"), std::string::npos);
    EXPECT_NE(usage.find("{y0 y1 y2 \xC9}\n"), std::string::npos);
}

/* The plain rule that SelectInPolygon must reproduce exactly. */
std::vector<int>
PlainSelect(Outline poly, const std::vector<double> &x,
	const std::vector<double> &y)
{
    int np = (int) poly.x.size();
    PolygonBox box = PolygonBoundingBox(poly.x.data(), poly.y.data(), np);
    std::vector<int> out;
    for (size_t i = 0; i < x.size(); i++) {
	if (box.xbmin > x[i] || x[i] > box.xbmax || box.ybmin > y[i]
		|| y[i] > box.ybmax) {
	    continue;
	}
	if (IsInsidePolygon(x[i], y[i], poly.x.data(), poly.y.data(), np)) {
	    out.push_back((int) i);
	}
    }
    return out;
}

std::vector<int>
FastSelect(const Outline &poly, const std::vector<double> &x,
	const std::vector<double> &y)
{
    PolygonGate gate;
    PreparePolygonGate(poly.x.data(), poly.y.data(), (int) poly.x.size(),
	    &gate);
    std::vector<int> selected(x.size() + 1, -1);
    int count = SelectInPolygon(gate, x.data(), y.data(), (int) x.size(),
	    selected.data());
    selected.resize(count);
    return selected;
}

/*
 * Coordinates on a coarse grid, so that points often sit exactly on
 * vertices, edges and the box, with a sprinkling of NaN and infinities.
 */
double
Coordinate(std::mt19937 &rng, double oddRate)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double p = u(rng);
    if (p < oddRate) {
	const double odd[] = {nan, inf, -inf, 1e308, -1e308};
	return odd[rng() % 5];
    }
    if (p < 0.5) {
	return (double) (int) (rng() % 11) - 5.0;
    }
    return u(rng) * 12.0 - 6.0;
}

TEST(SelectInPolygon, MatchesThePlainRuleOnRandomInput)
{
    std::mt19937 rng(12345);
    const int sizes[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 20, 57, 200, 1000};
    std::vector<double> x, y;
    for (int trial = 0; trial < 400; trial++) {
	int np = sizes[trial % (sizeof sizes / sizeof sizes[0])];
	double oddVertices = (trial % 4 == 3) ? 0.1 : 0.0;
	Outline poly;
	for (int k = 0; k < np; k++) {
	    poly.x.push_back(Coordinate(rng, oddVertices));
	    poly.y.push_back(Coordinate(rng, oddVertices));
	}
	x.clear();
	y.clear();
	for (int i = 0; i < 2000; i++) {
	    x.push_back(Coordinate(rng, 0.02));
	    y.push_back(Coordinate(rng, 0.02));
	}
	/* Every vertex, and points level with every vertex. */
	for (int k = 0; k < np; k++) {
	    x.push_back(poly.x[k]);
	    y.push_back(poly.y[k]);
	    x.push_back(Coordinate(rng, 0.0));
	    y.push_back(poly.y[k]);
	}
	ASSERT_EQ(FastSelect(poly, x, y), PlainSelect(poly, x, y))
	    << "trial " << trial << ", " << np << " vertices";
    }
}

TEST(SelectInPolygon, MatchesThePlainRuleOnAwkwardOutlines)
{
    std::vector<Outline> outlines;

    /* A comb whose teeth all span the full height: the cells must shrink. */
    Outline comb;
    for (int k = 0; k < 3000; k++) {
	comb.x.push_back(k * 0.01);
	comb.y.push_back((k % 2) ? 5.0 : -5.0);
    }
    outlines.push_back(comb);

    /* A regular 200-gon and a star with 200 vertices. */
    Outline circle, star;
    for (int k = 0; k < 200; k++) {
	double a = 2 * M_PI * k / 200;
	circle.x.push_back(5 * std::cos(a));
	circle.y.push_back(5 * std::sin(a));
	double r = (k % 2) ? 1.5 : 5.5;
	star.x.push_back(r * std::cos(a));
	star.y.push_back(r * std::sin(a));
    }
    outlines.push_back(circle);
    outlines.push_back(star);

    /* Vertex y all equal, tiny and huge spans, an increment of 0. */
    outlines.push_back({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
	    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}});
    Outline tiny = circle, huge = circle, zeroInc;
    for (double &v : tiny.y) {
	v = 1.0 + v * 1e-300;
    }
    for (double &v : huge.y) {
	v *= 3e307;
    }
    outlines.push_back(tiny);
    outlines.push_back(huge);
    std::vector<double> calib(200);
    for (int k = 0; k < 200; k++) {
	calib[k] = (double) (k % 7) - 3.0;
    }
    zeroInc.x.resize(200);
    zeroInc.y.resize(200);
    ChannelPolygon(calib.data(), calib.data(), 200, {0, 0, 1, 0},
	    zeroInc.x.data(), zeroInc.y.data());
    outlines.push_back(zeroInc);

    std::mt19937 rng(777);
    std::uniform_real_distribution<double> u(-6.0, 6.0);
    for (size_t n = 0; n < outlines.size(); n++) {
	const Outline &poly = outlines[n];
	std::vector<double> x, y;
	for (int i = 0; i < 20000; i++) {
	    x.push_back(u(rng));
	    y.push_back(i % 3 ? u(rng) : poly.y[rng() % poly.y.size()]);
	}
	for (double v : {nan, inf, -inf, 1.0, 5.0, -5.0, 3e307, 1e-300}) {
	    for (double w : {nan, inf, -inf, 0.0, 1.0, 5.0}) {
		x.push_back(w);
		y.push_back(v);
	    }
	}
	std::vector<int> expected = PlainSelect(poly, x, y);
	ASSERT_EQ(FastSelect(poly, x, y), expected) << "outline " << n;
	if (n < 3) {
	    EXPECT_GT(expected.size(), 100u) << "outline " << n;
	}
    }
}

/* Outlines of the kinds the grid must get exactly right. */
Outline
RandomOutline(std::mt19937 &rng, int kind, int np)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Outline o;
    for (int k = 0; k < np; k++) {
	double a = 2 * M_PI * k / np, px, py;
	switch (kind) {
	case 0:			/* Convex, unevenly spaced radii. */
	    px = 3 * std::cos(a);
	    py = 2 * std::sin(a);
	    break;
	case 1: {		/* Concave star. */
	    double r = (k % 2) ? 1 + 0.5 * u(rng) : 4 + u(rng);
	    px = r * std::cos(a);
	    py = r * std::sin(a);
	    break;
	}
	case 2:			/* Self-intersecting scribble. */
	    px = 5 * u(rng);
	    py = 5 * u(rng);
	    break;
	case 3:			/* Integer vertices: points hit them. */
	    px = (double) (int) (rng() % 9) - 4;
	    py = (double) (int) (rng() % 9) - 4;
	    break;
	default:		/* Nearly vertical and horizontal edges. */
	    px = (k % 4 < 2) ? -2.0 : 2.0;
	    py = 4 * u(rng);
	    if (k % 3 == 0) {
		px = std::nextafter(px, 10.0);
	    }
	    if (k % 5 == 0 && k > 0) {
		py = o.y.back();
	    }
	    break;
	}
	o.x.push_back(px);
	o.y.push_back(py);
	if (rng() % 8 == 0) {	/* Duplicate vertex. */
	    o.x.push_back(px);
	    o.y.push_back(py);
	}
    }
    return o;
}

/* Moves v by `steps` ulps (negative: downwards). */
double
Ulps(double v, int steps)
{
    double to = steps < 0 ? -inf : inf;
    for (int s = 0; s < std::abs(steps); s++) {
	v = std::nextafter(v, to);
    }
    return v;
}

/*
 * Points where the certificates are tightest: on and a few ulps beside
 * edges, level with vertices, on the cell bounds, plus NaN and infinities.
 */
void
AwkwardPoints(std::mt19937 &rng, const Outline &o, const PolygonGate &gate,
	std::vector<double> *xPtr, std::vector<double> *yPtr)
{
    std::vector<double> &x = *xPtr, &y = *yPtr;
    std::uniform_real_distribution<double> u(-6.0, 6.0), t(0.0, 1.0);
    size_t np = o.x.size();
    for (int i = 0; i < 4000; i++) {
	size_t k = rng() % np, prev = (k + np - 1) % np;
	double px, py;
	switch (i % 8) {
	case 0:
	    px = u(rng);
	    py = u(rng);
	    break;
	case 1: {		/* On an edge, then a few ulps off it. */
	    double s = t(rng);
	    px = Ulps(o.x[prev] + s * (o.x[k] - o.x[prev]),
		    (int) (rng() % 7) - 3);
	    py = Ulps(o.y[prev] + s * (o.y[k] - o.y[prev]),
		    (int) (rng() % 3) - 1);
	    break;
	}
	case 2:			/* Level with a vertex. */
	    px = (rng() % 2) ? u(rng) : Ulps(o.x[k], (int) (rng() % 5) - 2);
	    py = Ulps(o.y[k], (int) (rng() % 3) - 1);
	    break;
	case 3:			/* An edge midpoint, exact for integers. */
	    px = (o.x[prev] + o.x[k]) / 2;
	    py = (o.y[prev] + o.y[k]) / 2;
	    break;
	case 4:			/* Cell corners and bounds. */
	case 5: {
	    const std::vector<double> &rb = gate.rowBound, &cb = gate.colBound;
	    py = rb.empty() ? u(rng) : Ulps(rb[rng() % rb.size()],
		    (int) (rng() % 3) - 1);
	    px = (cb.empty() || i % 8 == 5) ? u(rng)
		    : Ulps(cb[rng() % cb.size()], (int) (rng() % 3) - 1);
	    break;
	}
	case 6:			/* A vertex itself. */
	    px = o.x[k];
	    py = o.y[k];
	    break;
	default: {
	    const double odd[] = {nan, inf, -inf, 0.0, -0.0};
	    px = (rng() % 2) ? odd[rng() % 5] : u(rng);
	    py = (rng() % 2) ? odd[rng() % 5] : o.y[k];
	    break;
	}
	}
	x.push_back(px);
	y.push_back(py);
    }
}

TEST(SelectInPolygon, CertifiedGridMatchesThePlainRule)
{
    std::mt19937 rng(4242);
    const int sizes[] = {9, 12, 20, 33, 64, 200, 501};
    int gridded = 0;
    for (int trial = 0; trial < 350; trial++) {
	int kind = trial % 5;
	int np = sizes[(trial / 5) % (sizeof sizes / sizeof sizes[0])];
	Outline poly = RandomOutline(rng, kind, np);
	if (trial % 7 == 6) {
	    /* Shift and scale far from the origin: rounding everywhere. */
	    for (size_t k = 0; k < poly.x.size(); k++) {
		poly.x[k] = 1e6 + poly.x[k] * 1e-3;
		poly.y[k] = -3e5 + poly.y[k] * 7e-4;
	    }
	}
	PolygonGate gate;
	PreparePolygonGate(poly.x.data(), poly.y.data(), (int) poly.x.size(),
		&gate);
	gridded += (gate.gridRows > 0);
	std::vector<double> x, y;
	AwkwardPoints(rng, poly, gate, &x, &y);
	ASSERT_EQ(FastSelect(poly, x, y), PlainSelect(poly, x, y))
	    << "trial " << trial << ", kind " << kind << ", "
	    << poly.x.size() << " vertices";
    }
    /* The comparison must exercise the grid, not a fallback. */
    EXPECT_EQ(gridded, 350);
}

TEST(SelectInPolygon, NonFiniteVerticesTakeThePlainPath)
{
    std::mt19937 rng(99);
    struct Row {
	const char *what;
	double vertex;		/* Replaces vertex 3's x, then its y. */
    } rows[] = {
	{"NaN", nan},
	{"+inf", inf},
	{"-inf", -inf},
	{"span overflows", 1.7e308},
    };
    for (const Row &row : rows) {
	for (int axis = 0; axis < 2; axis++) {
	    Outline poly = RandomOutline(rng, 1, 40);
	    (axis ? poly.y : poly.x)[3] = row.vertex;
	    if (row.vertex == 1.7e308) {
		(axis ? poly.y : poly.x)[9] = -1.7e308;
	    }
	    PolygonGate gate;
	    PreparePolygonGate(poly.x.data(), poly.y.data(),
		    (int) poly.x.size(), &gate);
	    EXPECT_EQ(gate.gridRows, 0) << row.what;
	    std::vector<double> x, y;
	    AwkwardPoints(rng, poly, gate, &x, &y);
	    ASSERT_EQ(FastSelect(poly, x, y), PlainSelect(poly, x, y))
		<< row.what << ", axis " << axis;
	}
    }
}

TEST(SelectInPolygon, KeepsOrderOfAppearance)
{
    Outline square = {{1, 4, 4, 1}, {1, 1, 4, 4}};
    std::vector<double> x = {2, 0, 1, 4, 2, 2, 5, 3};
    std::vector<double> y = {2, 2, 2, 2, 1, 4, 5, 3};
    EXPECT_EQ(FastSelect(square, x, y), (std::vector<int>{0, 2, 3, 5, 7}));
}

} // namespace
