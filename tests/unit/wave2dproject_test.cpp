/*
 * wave2dproject_test.cpp --
 *
 *	The projection core against a plain loop over the points, bit for
 *	bit, on random scenes; its messages; the statistics of a
 *	background-subtracted cut gate on generated coincidences; the matrix
 *	background and symmetrisation.
 *
 *	Reference.*   plain per-point loops held against every path
 *	Threads.*     polygon gates over many chunks and any thread count
 *	Errors.*      the messages, in check order
 *	CutGate.*     area and carried variance on generated matrices
 *	Matrix.*      symmetrise and the background from the projections
 *	Progress.*    their progress reports, and a stop at each report
 *	Threads.Matrix*  both against plain loops, any thread count
 */

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "IsInsidePolygon.h"
#include "PolygonSelect.h"
#include "Wave2DProjectCore.h"

namespace {

// Both constants serve two purposes: they are put into scenes as bad coordinates, and nan also
// fills arrays that must count as holding no channel. Comparing with nan is false, so the plain
// loops below test std::isfinite rather than compare.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Parallel arrays, one point per index. The var array may be left shorter than the others, since
// several tests append points without a variance; such scenes must be passed on with
// Points(false), because Points takes the count from x alone.
struct Scene {
    std::vector<double> x, y, z, var;

    // The result borrows the scene's arrays, so the scene must outlive it and must not grow
    // meanwhile. A null var makes the projection take a point's content as its variance, which
    // PlainProjection mirrors.
    Wave2DPoints Points(bool withVariance) const {
	Wave2DPoints p;
	p.x = x.data();
	p.y = y.data();
	p.z = z.data();
	p.var = withVariance ? var.data() : nullptr;
	p.n = (int) x.size();
	return p;
    }
};

/*
 * Points over channels about -6 .. 40: whole and fractional coordinates,
 * repeated channels, a few NaN and infinite coordinates.
 */
Scene
RandomScene(unsigned seed, int n)
{
    // All the draws come from one seeded generator, so a scene is repeatable, but adding or moving
    // a draw changes every later point. Tests that expect exact channel spans, such as 70007 in
    // MessagesInCheckOrder, depend on this sequence.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-6.0, 41.0);
    std::uniform_int_distribution<int> counts(0, 30), pick(0, 99);
    Scene s;
    for (int i = 0; i < n; i++) {
	double x = coord(rng), y = coord(rng);
	int kind = pick(rng);
	// Of 100 equally likely kinds, 40 put the point on whole channels, one each gives a NaN x, an
	// infinite y and a negative infinite x, and the remaining 57 keep fractional coordinates.
	if (kind < 40) {
	    x = std::floor(x);
	    y = std::floor(y);
	} else if (kind == 40) {
	    x = nan;
	} else if (kind == 41) {
	    y = inf;
	} else if (kind == 42) {
	    x = -inf;
	}
	s.x.push_back(x);
	s.y.push_back(y);
	s.z.push_back(counts(rng));
	// The variances run from 0.25 to 15.25 in steps of one half and are never whole, while
	// contents are whole. A path that confused one with the other would thus give different sums.
	s.var.push_back(counts(rng) * 0.5 + 0.25);
    }
    return s;
}

// Both ends belong to a window, and the first hit returns, so a channel in two overlapping windows
// counts once. With {10, 14} and {12, 16} the channels 10 to 16 count, seven in all. The callers
// pass floored values, never raw coordinates.
bool
InWindows(double c, const std::vector<ChannelRange> &windows)
{
    for (const ChannelRange &w : windows) {
	if (c >= (double) w.lo && c <= (double) w.hi) {
	    return true;
	}
    }
    return false;
}

// The box is tried first with its edges included, and only points within it reach the outline
// test. NaN would pass the box comparisons, so callers drop non-finite coordinates beforehand. The
// casts are there because IsInsidePolygon takes pointers to non-const values.
bool
InPolygon(const PolygonGate &g, double x, double y)
{
    const PolygonBox &b = g.box;
    if (b.xbmin > x || x > b.xbmax || b.ybmin > y || y > b.ybmax) {
	return false;
    }
    return IsInsidePolygon(x, y, const_cast<double *>(g.xp.data()),
	    const_cast<double *>(g.yp.data()), (int) g.xp.size()) != 0;
}

/* floor(min) .. floor(max) of the finite values, with std::floor. */
ChannelRange
PlainRange(const std::vector<double> &c)
{
    // If no value is finite, r keeps its default, which the callers treat as an empty range with
    // lo above hi; PlainSymmetrise tests for just that.
    ChannelRange r;
    bool any = false;
    for (double v : c) {
	if (std::isfinite(v)) {
	    // The floor comes before the cast because the cast alone cuts toward zero: -17.5 must give
	    // channel -18, not -17.
	    double f = std::floor(v);
	    r.lo = any ? std::min(r.lo, (long long) f) : (long long) f;
	    r.hi = any ? std::max(r.hi, (long long) f) : (long long) f;
	    any = true;
	}
    }
    return r;
}

// The range comes from one coordinate alone, but a point is added only if both coordinates are
// finite. A channel reached only by points with a bad partner coordinate therefore exists and
// holds zero.
std::vector<double>
PlainTotal(const Scene &s, int axis, ChannelRange r)
{
    std::vector<double> sums(r.hi - r.lo + 1, 0.0);
    for (size_t i = 0; i < s.x.size(); i++) {
	if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
	    continue;
	}
	double c = std::floor(axis == 0 ? s.x[i] : s.y[i]);
	// The comparison is made on doubles before the cast, so a coordinate too large for a long long
	// is dropped without being converted.
	if (c >= r.lo && c <= r.hi) {
	    sums[(long long) c - r.lo] += s.z[i];
	}
    }
    return sums;
}

/* The projection written as directly as it can be. */
Projection
PlainProjection(const Scene &s, bool withVariance, const ProjectRequest &req)
{
    // Axis 0 projects onto x and cuts on y, axis 1 the reverse. This reference handles one axis at
    // a time; for requests with axis 2 the tests build it once for each axis.
    const std::vector<double> &onto = req.axis == 0 ? s.x : s.y;
    const std::vector<double> &other = req.axis == 0 ? s.y : s.x;
    // Without a requested range the output spans the finite values of its own axis, even where the
    // other coordinate of a point is not finite. The core must give the same first channel and
    // length.
    ChannelRange out = req.haveRange ? req.range : PlainRange(onto);
    long long width = out.hi - out.lo + 1;
    std::vector<double> g(width, 0.0), gv(width, 0.0), b(width, 0.0),
	    bv(width, 0.0);
    for (size_t i = 0; i < s.x.size(); i++) {
	if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
	    continue;
	}
	double a = std::floor(onto[i]), o = std::floor(other[i]);
	if (a < out.lo || a > out.hi) {
	    continue;
	}
	long long k = (long long) a - out.lo;
	double v = withVariance ? s.var[i] : s.z[i];
	bool inGate, inBg;
	// A channel in both a gate and a background window would go to the gate only. Polygons differ:
	// a point in both is added to both sums, which the star and hexagon cases exercise. Windows
	// are tested on floored channels, polygons on the raw coordinates.
	if (!req.gates.empty()) {
	    inGate = InWindows(o, req.gates);
	    inBg = !inGate && InWindows(o, req.backgrounds);
	} else if (req.polygon != nullptr) {
	    inGate = InPolygon(*req.polygon, s.x[i], s.y[i]);
	    inBg = req.bgPolygon && InPolygon(*req.bgPolygon, s.x[i], s.y[i]);
	} else {
	    inGate = true;
	    inBg = false;
	}
	if (inGate) {
	    g[k] += s.z[i];
	    gv[k] += v;
	}
	if (inBg) {
	    b[k] += s.z[i];
	    bv[k] += v;
	}
    }

    Projection p;
    p.first = out.lo;
    p.counts = g;
    p.variance = gv;
    // Without a background the sums are the result, and the ratio and both sizes keep their
    // defaults. The comparison with the core covers those values too.
    if (req.backgrounds.empty() && req.bgPolygon == nullptr) {
	return p;
    }
    // The sizes are taken over all the data's channels, not over the requested range, so narrowing
    // the output never changes the ratio.
    ChannelRange dx = PlainRange(s.x), dy = PlainRange(s.y);
    bool projected = req.scale == scaleByProjection;
    std::vector<double> px = PlainTotal(s, 0, dx), py = PlainTotal(s, 1, dy);
    double size[2] = {0.0, 0.0};
    if (!req.gates.empty()) {
	ChannelRange d = req.axis == 0 ? dy : dx;
	const std::vector<double> &w = req.axis == 0 ? py : px;
	// Only channels that the data reach are weighed. On data from channel -6 to 40, the windows
	// {-20, -3}, {25, 29} and {28, 31} give 4 + 7 = 11 channels, and a gate over 10 to 16 gives 7,
	// so the ratio is 7/11. With the projected scale each channel weighs its total counts instead
	// of 1.
	for (long long c = d.lo; c <= d.hi; c++) {
	    double weight = projected ? w[c - d.lo] : 1.0;
	    if (InWindows((double) c, req.gates)) {
		size[0] += weight;
	    } else if (InWindows((double) c, req.backgrounds)) {
		size[1] += weight;
	    }
	}
    } else {
	const PolygonGate *gates[2] = {req.polygon, req.bgPolygon};
	// A polygon's size counts the channels whose whole-number position lies inside it, weighted
	// when projected by the product of the two totals. The order of this sum, rows outside and
	// columns inside, settles its rounding, and sizes are compared exactly, so the loops must not
	// be swapped.
	for (int q = 0; q < 2; q++) {
	    for (long long j = dy.lo; j <= dy.hi; j++) {
		for (long long i = dx.lo; i <= dx.hi; i++) {
		    if (InPolygon(*gates[q], (double) i, (double) j)) {
			size[q] += projected ? px[i - dx.lo] * py[j - dy.lo]
				: 1.0;
		    }
		}
	    }
	}
    }
    // There is no check here for an empty background: its size would be zero and the ratio not
    // finite. The core answers such requests with a message, so the cases compared here all have a
    // background that holds something.
    double r = size[0] / size[1];
    for (long long k = 0; k < width; k++) {
	// The ratio is treated as exact, so it enters the variance squared and adds no error of its
	// own. For 10 gate and 4 background counts with ratio 0.5, the result is 10 - 2 = 8 with
	// variance 10 + 0.25 * 4 = 11.
	p.counts[k] = g[k] - r * b[k];
	p.variance[k] = gv[k] + r * r * bv[k];
    }
    p.ratio = r;
    p.gateSize = size[0];
    p.backgroundSize = size[1];
    return p;
}

// Comparing bytes tells 0.0 from -0.0 and lets identical NaNs match, neither of which == would do.
// The size assertion leaves only this helper, not the test that called it, so later checks there
// still run.
void
ExpectSameBits(const std::vector<double> &got,
	const std::vector<double> &want, const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); k++) {
	EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0)
		<< what << "[" << k << "]: " << got[k] << " vs " << want[k];
    }
}

// Only the length of xs is passed on, so ys must hold at least as many values. The vectors are
// copies that end with the call; what the tests use afterwards is the returned gate.
PolygonGate
Gate(std::vector<double> xs, std::vector<double> ys)
{
    PolygonGate g;
    PreparePolygonGate(xs.data(), ys.data(), (int) xs.size(), &g);
    return g;
}

/* A convex hexagon, a concave star of 24 vertices (grid path), a sliver. */
const PolygonGate hexagon = Gate({3, 12.5, 20, 15, 4.5, -2},
	{2, 0, 9.5, 22, 21, 11});
// Built once at start-up, after hexagon, by the Gate function above. Radii 14 and 6 alternate
// every 15 degrees round (20, 22): vertex 0 is at (34, 22) and vertex 1 at about (25.8, 23.6), so
// each inner vertex makes a notch.
const PolygonGate star = [] {
    std::vector<double> xs, ys;
    for (int k = 0; k < 24; k++) {
	double r = (k % 2) ? 6.0 : 14.0, t = k * M_PI / 12;
	xs.push_back(20 + r * std::cos(t));
	ys.push_back(22 + r * std::sin(t));
    }
    return Gate(xs, ys);
}();
const PolygonGate sliver = Gate({30, 38, 38.5}, {-4, 30, 30.25});

// The request is a copy, but its polygon pointers lead to the gates above, which live as long as
// the program. A gate local to Cases would leave them dangling.
struct Case {
    const char *name;
    ProjectRequest req;
};

// One request is changed step by step, and each case keeps what the steps before it set until a
// fresh ProjectRequest clears it. Moving a case can therefore change its request. Each axis yields
// twelve cases, eight without gate windows, a number that BothAxesEqualEachAxisAlone relies on.
std::vector<Case>
Cases()
{
    std::vector<Case> cases;
    for (int axis = 0; axis < 2; axis++) {
	ProjectRequest r;
	r.axis = axis;
	cases.push_back({"total", r});
	r.haveRange = true;
	// On data from -6 to 40 this range cuts off three channels below and adds ten empty ones
	// above, so both points outside the range and channels without points are covered.
	r.range = {-3, 50};
	cases.push_back({"total, range wider than the data", r});
	r.range = {7, 7};
	cases.push_back({"total, one channel", r});
	r = ProjectRequest();
	r.axis = axis;
	r.gates = {{10, 14}, {12, 16}};
	cases.push_back({"overlapping gate windows, no background", r});
	r.backgrounds = {{-20, -3}, {25, 29}, {28, 31}};
	cases.push_back({"cut, background in and beyond the data", r});
	r.scale = scaleByProjection;
	cases.push_back({"cut, projected scale", r});
	r.haveRange = true;
	r.range = {0, 19};
	cases.push_back({"cut, projected scale, range", r});
	r = ProjectRequest();
	r.axis = axis;
	r.polygon = &hexagon;
	cases.push_back({"polygon", r});
	r.bgPolygon = &sliver;
	cases.push_back({"polygon less sliver", r});
	r.scale = scaleByProjection;
	cases.push_back({"polygon less sliver, projected", r});
	r.polygon = &star;
	r.bgPolygon = &hexagon;
	cases.push_back({"star less overlapping hexagon, projected", r});
	r.scale = scaleByChannels;
	cases.push_back({"star less overlapping hexagon", r});
    }
    return cases;
}

TEST(Reference, ProjectionsEqualThePlainLoopBitForBit)
{
    // Two small scenes and one of 70000 points go through all the cases, with and without
    // variances. An empty message means success, and every number is then compared exactly,
    // without any tolerance.
    for (unsigned seed : {1u, 2u, 3u}) {
	Scene scene = RandomScene(seed, seed == 3 ? 70000 : 4000);
	for (bool withVariance : {false, true}) {
	    for (const Case &c : Cases()) {
		SCOPED_TRACE(std::string(c.name) + ", axis "
			+ std::to_string(c.req.axis) + ", seed "
			+ std::to_string(seed)
			+ (withVariance ? ", variance" : ""));
		Projection got;
		ASSERT_EQ(ProjectWave2D(scene.Points(withVariance), c.req,
			&got), "");
		Projection want = PlainProjection(scene, withVariance, c.req);
		EXPECT_EQ(got.first, want.first);
		ExpectSameBits(got.counts, want.counts, "counts");
		ExpectSameBits(got.variance, want.variance, "variance");
		EXPECT_EQ(got.ratio, want.ratio);
		EXPECT_EQ(got.gateSize, want.gateSize);
		EXPECT_EQ(got.backgroundSize, want.backgroundSize);
	    }
	}
    }
}

/*
 * Points over channels about -10 .. 310, so that the selection runs over
 * many chunks of points and of channel rows: whole and fractional
 * coordinates, fractional contents (any other order of the sums would
 * round differently), NaN and infinite coordinates on either axis.
 */
Scene
WideScene(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-10.0, 311.0), frac(0, 1);
    std::uniform_int_distribution<int> pick(0, 99);
    // The kind picks the entry directly: 40, 41 and 42 put NaN, infinity and minus infinity on x,
    // and 43, 44 and 45 do the same on y. Kind 44, for instance, makes y infinite.
    const double odd[] = {nan, inf, -inf};
    Scene s;
    for (int i = 0; i < n; i++) {
	double x = coord(rng), y = coord(rng);
	int kind = pick(rng);
	if (kind < 40) {
	    x = std::floor(x);
	    y = std::floor(y);
	} else if (kind < 43) {
	    x = odd[kind - 40];
	} else if (kind < 46) {
	    y = odd[kind - 43];
	}
	s.x.push_back(x);
	s.y.push_back(y);
	s.z.push_back(std::floor(frac(rng) * 40) + frac(rng));
	s.var.push_back(frac(rng) * 20 + 0.25);
    }
    return s;
}

// Even vertices lie on the outer radius and odd ones on the inner. The count should be even: with
// an odd one the last vertex and the first would both be outer ones, side by side.
PolygonGate
Star(double cx, double cy, double inner, double outer, int vertices)
{
    std::vector<double> xs, ys;
    for (int k = 0; k < vertices; k++) {
	double r = (k % 2) ? inner : outer, t = k * 2 * M_PI / vertices;
	xs.push_back(cx + r * std::cos(t));
	ys.push_back(cy + r * std::sin(t));
    }
    return Gate(xs, ys);
}

TEST(Threads, PolygonGatesEqualThePlainLoopForAnyThreadCount)
{
    Scene scene = WideScene(5, 70000);
    const PolygonGate star50 = Star(150, 160, 60, 115, 50);
    const PolygonGate overlapping = Gate({75, 240, 260, 130, 45},
	    {50, 70, 250, 305, 165});
    const PolygonGate disjoint = Gate({280, 320, 300}, {-15, 10, 45});
    // Centred on the corner at (0, 300), this star reaches out to x = -45 and y = 345, while the
    // data span about -10 to 310. Channels beyond the data must not enter the background's size.
    const PolygonGate beyond = Star(0, 300, 20, 45, 8);
    const struct {
	const char *name;
	const PolygonGate *gate, *bg;
    } pairs[] = {
	{"star alone", &star50, nullptr},
	{"star less an overlapping pentagon", &star50, &overlapping},
	{"star less a disjoint triangle", &star50, &disjoint},
	{"pentagon less a star past the data's corner", &overlapping,
		&beyond},
    };
    for (const auto &pair : pairs) {
	for (ScaleRule scale : {scaleByChannels, scaleByProjection}) {
	    for (bool withVariance : {false, true}) {
		ProjectRequest req;
		req.polygon = pair.gate;
		req.bgPolygon = pair.bg;
		req.scale = scale;
		// The expected results do not depend on the thread count, so they are worked out once for
		// each axis, before the loop over the threads.
		Projection want[2];
		for (int axis = 0; axis < 2; axis++) {
		    req.axis = axis;
		    want[axis] = PlainProjection(scene, withVariance, req);
		}
		for (size_t threads : {1, 2, 5}) {
		    SCOPED_TRACE(std::string(pair.name) + ", threads "
			    + std::to_string(threads)
			    + (scale == scaleByProjection ? ", projected" : "")
			    + (withVariance ? ", variance" : ""));
		    req.threads = threads;
		    for (int axis = 0; axis < 3; axis++) {
			req.axis = axis;
			Projection got[2];
			// For axis 0 and 2 the first result is got[0], for axis 1 it is got[1], so each
			// projection lands at its own axis's index. The second pointer matters only for axis
			// 2, where both are filled in one call; for axis 1 the two pointers are the same.
			ASSERT_EQ(ProjectWave2D(scene.Points(withVariance),
				req, &got[axis % 2], &got[1]), "");
			for (int a = 0; a < 2; a++) {
			    if (axis != 2 && a != axis) {
				continue;
			    }
			    EXPECT_EQ(got[a].first, want[a].first);
			    ExpectSameBits(got[a].counts, want[a].counts,
				    "counts");
			    ExpectSameBits(got[a].variance, want[a].variance,
				    "variance");
			    EXPECT_EQ(got[a].ratio, want[a].ratio);
			    EXPECT_EQ(got[a].gateSize, want[a].gateSize);
			    EXPECT_EQ(got[a].backgroundSize,
				    want[a].backgroundSize);
			}
		    }
		}
		// If both sides gave a ratio of zero, the equality above would hold without any
		// subtraction having been made, so a real background is demanded here.
		if (pair.bg != nullptr) {
		    EXPECT_GT(want[0].ratio, 0.0) << pair.name;
		}
	    }
	}
    }
}

/* The data's channels, found in parts, equal one plain pass's. */
TEST(Threads, DataChannelRangeForAnyThreadCount)
{
    Scene scene = WideScene(6, 600000);
    // The scene itself stays within about -10 to 311, so these two points alone set the range. One
    // lies well inside the array and the other at its very end, so a part that lost its last point
    // would show. Their floors are -18 and 400.
    scene.x[123456] = -17.5;
    scene.x[599999] = 400.25;
    // An array of NaN must return 0 for no channel found, and r is then not looked at. A -0.0
    // after many zeros must still give channel 0, whichever part meets it.
    std::vector<double> none(300000, nan), negativeZero(300000, 0.0);
    negativeZero[299999] = -0.0;
    ChannelRange plain = PlainRange(scene.x);
    for (size_t threads : {1, 2, 3, 8}) {
	ChannelRange r;
	EXPECT_EQ(DataChannelRange(scene.x.data(), (int) scene.x.size(), &r,
		threads), 1);
	EXPECT_EQ(r.lo, plain.lo);
	EXPECT_EQ(r.hi, plain.hi);
	EXPECT_EQ(r.lo, -18);
	EXPECT_EQ(r.hi, 400);
	EXPECT_EQ(DataChannelRange(none.data(), (int) none.size(), &r,
		threads), 0);
	EXPECT_EQ(DataChannelRange(negativeZero.data(),
		(int) negativeZero.size(), &r, threads), 1);
	EXPECT_EQ(r.lo, 0);
	EXPECT_EQ(r.hi, 0);
    }
}

/* Both axes at once give what each axis gives alone. */
TEST(Reference, BothAxesEqualEachAxisAlone)
{
    Scene scene = RandomScene(9, 20000);
    int compared = 0;
    for (bool withVariance : {false, true}) {
	for (const Case &c : Cases()) {
	    // Cut windows allow only one axis, so those cases are left out, and the cases for axis 1
	    // would repeat the same requests. Eight remain, which with and without variances makes the
	    // 16 counted at the end; the count keeps this filter from quietly skipping everything.
	    if (!c.req.gates.empty() || c.req.axis != 0) {
		continue;
	    }
	    SCOPED_TRACE(c.name);
	    ProjectRequest req = c.req;
	    Projection x, y, alone[2];
	    for (int axis = 0; axis < 2; axis++) {
		req.axis = axis;
		ASSERT_EQ(ProjectWave2D(scene.Points(withVariance), req,
			&alone[axis]), "");
	    }
	    req.axis = 2;
	    ASSERT_EQ(ProjectWave2D(scene.Points(withVariance), req, &x, &y),
		    "");
	    const Projection *got[2] = {&x, &y};
	    for (int axis = 0; axis < 2; axis++) {
		EXPECT_EQ(got[axis]->first, alone[axis].first);
		ExpectSameBits(got[axis]->counts, alone[axis].counts, "counts");
		ExpectSameBits(got[axis]->variance, alone[axis].variance,
			"variance");
		EXPECT_EQ(got[axis]->ratio, alone[axis].ratio);
	    }
	    compared++;
	}
    }
    EXPECT_EQ(compared, 16);
}

/* A cut gate needs only its own axis within bounds, given a -range. */
TEST(Reference, CutGateOverAWideProjectionAxis)
{
    Scene scene = RandomScene(8, 3000);
    // This point stretches x to a million channels, while its y of 12 falls within the gate. No
    // variance is added for it, so this scene can only be used with Points(false).
    scene.x.push_back(1e6);
    scene.y.push_back(12);
    scene.z.push_back(5);
    for (ScaleRule scale : {scaleByChannels, scaleByProjection}) {
	ProjectRequest req;
	req.haveRange = true;
	req.range = {-10, 1000000};
	req.gates = {{10, 14}};
	req.backgrounds = {{20, 30}};
	req.scale = scale;
	Projection got;
	ASSERT_EQ(ProjectWave2D(scene.Points(false), req, &got),
		"the range spans 1000011 channels, more than 65536");
	// With a short range the cut on y goes through although x spans a million channels, because
	// its weights need only the y totals. On axis 1 the cut moves to x, and its extent from -6 to
	// 1000000, 1000007 channels, is then refused.
	req.range = {-10, 45};
	ASSERT_EQ(ProjectWave2D(scene.Points(false), req, &got), "");
	Projection want = PlainProjection(scene, false, req);
	ExpectSameBits(got.counts, want.counts, "counts");
	ExpectSameBits(got.variance, want.variance, "variance");
	EXPECT_EQ(got.ratio, want.ratio);
	req.axis = 1;
	req.range = {-10, 45};
	EXPECT_EQ(ProjectWave2D(scene.Points(false), req, &got),
		"the Wave2D's x spans 1000007 channels, more than 65536");
    }
}

/* The selections are not empty, so the comparison above tests something. */
TEST(Reference, CasesSelectAndSubtract)
{
    Scene scene = RandomScene(1, 4000);
    for (const Case &c : Cases()) {
	Projection p;
	ASSERT_EQ(ProjectWave2D(scene.Points(false), c.req, &p), "");
	double sum = 0.0;
	// Magnitudes are summed because a subtracted projection has channels of both signs, which
	// could cancel to nothing in a plain sum.
	for (double v : p.counts) {
	    sum += std::fabs(v);
	}
	EXPECT_GT(sum, 0.0) << c.name;
	if (c.req.bgPolygon || !c.req.backgrounds.empty()) {
	    EXPECT_GT(p.ratio, 0.0) << c.name;
	}
    }
}

/* Channel edges: floor, not truncation, on both sides of zero. */
TEST(Reference, ChannelOfACoordinateIsItsFloor)
{
    Scene s;
    s.x = {-1.0, -0.5, -1e-300, 0.0, 0.999999999999, 1.0, 2.5};
    s.y.assign(s.x.size(), 0.0);
    // The contents are powers of two, so each sum tells which points it holds: 7 = 1 + 2 + 4 for
    // channel -1 and 24 = 8 + 16 for channel 0. Truncation would have moved -0.5 and -1e-300 into
    // channel 0.
    s.z = {1, 2, 4, 8, 16, 32, 64};
    ProjectRequest req;
    Projection p;
    ASSERT_EQ(ProjectWave2D(s.Points(false), req, &p), "");
    EXPECT_EQ(p.first, -1);
    EXPECT_EQ(p.counts, (std::vector<double>{7, 24, 32, 64}));
}

// Both y values are finite but no x is, so the axis projected onto has no channel. That counts as
// success with empty arrays, not as an error.
TEST(Reference, EmptyWave2DGivesEmptyProjection)
{
    Scene s;
    s.x = {nan, inf};
    s.y = {1, 2};
    s.z = {5, 6};
    ProjectRequest req;
    Projection p;
    ASSERT_EQ(ProjectWave2D(s.Points(false), req, &p), "");
    EXPECT_TRUE(p.counts.empty());
    EXPECT_TRUE(p.variance.empty());
}

TEST(Errors, MessagesInCheckOrder)
{
    Scene scene = RandomScene(4, 200);
    Scene wide = scene;
    // The scene starts at channel -6, so with this point x spans 70000 + 6 + 1 = 70007 channels,
    // the number in the message.
    wide.x.push_back(70000.5);
    wide.y.push_back(1);
    wide.z.push_back(1);
    Scene far = scene;
    far.x.push_back(3e9);
    far.y.push_back(1);
    far.z.push_back(1);
    // The channels are all still there but hold nothing. Only the projected scale, which weighs
    // channels by their counts, can fail on this scene for want of counts.
    Scene zeros = scene;
    std::fill(zeros.z.begin(), zeros.z.end(), 0.0);

    auto cut = [](std::vector<ChannelRange> g, std::vector<ChannelRange> b) {
	ProjectRequest r;
	r.gates = g;
	r.backgrounds = b;
	return r;
    };
    ProjectRequest both = cut({{1, 2}}, {});
    both.polygon = &hexagon;
    ProjectRequest bgOnly = cut({}, {{1, 2}});
    ProjectRequest cutBoth = cut({{1, 2}}, {});
    cutBoth.axis = 2;
    ProjectRequest bgPolyOnly;
    bgPolyOnly.bgPolygon = &hexagon;
    ProjectRequest emptyRange;
    emptyRange.haveRange = true;
    emptyRange.range = {5, 4};
    ProjectRequest wideRange;
    wideRange.haveRange = true;
    wideRange.range = {0, 65536};
    ProjectRequest outside = cut({{1, 2}}, {{100, 120}});
    ProjectRequest outsideProjected = outside;
    outsideProjected.scale = scaleByProjection;
    ProjectRequest farPolygon;
    PolygonGate away = Gate({200, 210, 205}, {200, 200, 210});
    farPolygon.polygon = &hexagon;
    farPolygon.bgPolygon = &away;

    // Extents count both ends: the range 0 to 65536 is 65537 channels, one too many, and the
    // windows from 0 to 65540 span 65541 taken together. The scene is held by pointer and must
    // outlive the table.
    struct Row {
	const char *id;
	const Scene *scene;
	ProjectRequest req;
	const char *message;
    } rows[] = {
	{"both", &scene, both,
	    "give either gate windows or a gate polygon, not both"},
	{"bgOnly", &scene, bgOnly, "background windows need gate windows"},
	{"cutBoth", &scene, cutBoth,
	    "cut windows need one axis to project onto, x or y"},
	{"bgPolyOnly", &scene, bgPolyOnly,
	    "a background polygon needs a gate polygon"},
	{"emptyRange", &scene, emptyRange,
	    "the range is empty: lo must not exceed hi"},
	{"wideRange", &scene, wideRange,
	    "the range spans 65537 channels, more than 65536"},
	{"wideData", &wide, ProjectRequest(),
	    "the Wave2D's x spans 70007 channels, more than 65536"},
	{"farData", &far, ProjectRequest(),
	    "the Wave2D's x channels reach beyond +-2147483647"},
	{"emptyWindow", &scene, cut({{1, 2}, {4, 3}}, {}),
	    "the window {4 3} is empty: lo must not exceed hi"},
	{"wideWindows", &scene, cut({{0, 10}}, {{65530, 65540}}),
	    "the windows' extent spans 65541 channels, more than 65536"},
	{"overlap", &scene, cut({{10, 14}}, {{3, 5}, {14, 20}}),
	    "the background window {14 20} overlaps a gate window at "
	    "channel 14"},
	{"bgOutside", &scene, outside, "the background selection holds no "
	    "channel of the matrix (cut on y)"},
	{"bgNoCounts", &zeros, outsideProjected, "the background selection "
	    "holds no counts of the total projections (cut on y)"},
	{"bgPolygonOutside", &scene, farPolygon, "the background selection "
	    "holds no channel of the matrix (cut on x and y)"},
    };
    for (const Row &row : rows) {
	Projection p, q;
	p.counts = {42.0};
	// Two results are passed for every row, so that the cut with axis 2 reaches its own message
	// about windows. The lack of a second result is checked separately below.
	EXPECT_EQ(ProjectWave2D(row.scene->Points(false), row.req, &p, &q),
		row.message) << row.id;
    }
    ProjectRequest onBoth;
    onBoth.axis = 2;
    Projection p;
    EXPECT_EQ(ProjectWave2D(scene.Points(false), onBoth, &p),
	    "projecting onto both axes needs two results");
}

/*
 * Generated coincidences on a 96 x 96 matrix: a line at y = 60 in
 * coincidence with a line at x = 40 (a 2D gaussian of known area), the
 * x = 40 line also with a continuum flat in y (a ridge), and a smooth
 * background linear in both axes. Gating on y 56..64 with background
 * windows 44..52 and 68..76 placed symmetrically leaves, in expectation,
 * exactly the coincident peak's share inside the gate.
 */
struct CoincidenceModel {
    // In y everything but the coincident peak is constant or linear. The background windows centre
    // on channels 48 and 72, whose mean is the gate's centre, 60, so half their sum equals the
    // gate's background in expectation.
    static constexpr int side = 96;
    double area = 3000.0, sigma = 1.6, px = 40.0, py = 60.0;
    double ridge = 40.0;	/* counts per y channel of the x = 40 line */

    /* Fraction of a unit gaussian at mu in channel c, [c, c + 1). */
    double Cell(double mu, long long c) const {
	// The factor sqrt(2) turns distances in sigma into the argument of erf. Taking the integral
	// over the channel, not the density at its centre, keeps the expected area exact for a line
	// only 1.6 channels wide.
	double s = sigma * std::sqrt(2.0);
	return 0.5 * (std::erf((c + 1 - mu) / s) - std::erf((c - mu) / s));
    }
    double Expected(long long i, long long j) const {
	double smooth = 2.0 + 0.02 * i + 0.03 * j;
	return smooth + ridge * Cell(px, i)
		+ area * Cell(px, i) * Cell(py, j);
    }
    // The gate covers [56, 65), from 2.5 sigma below the line to about 3.1 above it, or roughly
    // 99.3% of the peak. The bounds must follow the gate in CutGate, or the truth compared with
    // would be wrong.
    double GateShare() const {
	double share = 0.0;
	for (long long j = 56; j <= 64; j++) {
	    share += Cell(py, j);
	}
	return share;
    }
};

// Cells that draw no counts still become points, so the matrix always spans channels 0 to 95 on
// both axes and the window sizes do not depend on chance. No variances are stored, so
// Points(false) must be used.
Scene
GenerateMatrix(const CoincidenceModel &model, std::mt19937_64 &rng)
{
    Scene s;
    for (long long j = 0; j < model.side; j++) {
	for (long long i = 0; i < model.side; i++) {
	    std::poisson_distribution<long long> draw(model.Expected(i, j));
	    s.x.push_back((double) i);
	    s.y.push_back((double) j);
	    s.z.push_back((double) draw(rng));
	}
    }
    return s;
}

// The gate has 9 channels and the two background windows 18 together, all within the matrix. The
// ratio is therefore exactly 0.5, which the first test checks with ==.
ProjectRequest
CutGate()
{
    ProjectRequest r;
    r.axis = 0;
    r.gates = {{56, 64}};
    r.backgrounds = {{44, 52}, {68, 76}};
    return r;
}

TEST(CutGate, RecoversTheCoincidentAreaWithinItsError)
{
    CoincidenceModel model;
    std::mt19937_64 rng(20261218);
    Scene s = GenerateMatrix(model, rng);
    Projection p;
    ASSERT_EQ(ProjectWave2D(s.Points(false), CutGate(), &p), "");
    EXPECT_EQ(p.ratio, 0.5);
    double area = 0.0, variance = 0.0;
    // Channels 33 to 47 reach more than four sigma to either side of x = 40, so practically the
    // whole line is summed and the truth needs a correction for the y gate only, about 3000 *
    // 0.993 = 2979.
    for (long long c = 33; c <= 47; c++) {
	area += p.counts[c - p.first];
	variance += p.variance[c - p.first];
    }
    double truth = model.area * model.GateShare();
    EXPECT_LT(std::fabs(area - truth), 3.0 * std::sqrt(variance))
	    << "area " << area << " truth " << truth;
    /* Away from the peak nothing is left but noise. */
    double rest = 0.0, restVariance = 0.0;
    for (long long c = 0; c <= 25; c++) {
	rest += p.counts[c - p.first];
	restVariance += p.variance[c - p.first];
    }
    EXPECT_LT(std::fabs(rest), 3.0 * std::sqrt(restVariance));
}

/*
 * Over repeated generations the carried variance of each channel and of
 * the area must match the observed spread. With R generations a sample
 * variance scatters by sqrt(2 / (R - 1)) of itself; pooled over 40
 * channels the mean ratio scatters by about 2.5%.
 */
TEST(CutGate, CarriedVarianceMatchesTheSpread)
{
    CoincidenceModel model;
    std::mt19937_64 rng(7);
    const int generations = 80;
    const long long lo = 20, hi = 59;
    std::vector<double> sum(hi - lo + 1, 0.0), sumSq(hi - lo + 1, 0.0),
	    carried(hi - lo + 1, 0.0);
    double areaSum = 0.0, areaSq = 0.0, areaVar = 0.0;
    for (int g = 0; g < generations; g++) {
	Scene s = GenerateMatrix(model, rng);
	Projection p;
	ASSERT_EQ(ProjectWave2D(s.Points(false), CutGate(), &p), "");
	double area = 0.0, variance = 0.0;
	for (long long c = lo; c <= hi; c++) {
	    double v = p.counts[c - p.first];
	    sum[c - lo] += v;
	    sumSq[c - lo] += v * v;
	    carried[c - lo] += p.variance[c - p.first];
	    if (c >= 33 && c <= 47) {
		area += v;
		variance += p.variance[c - p.first];
	    }
	}
	areaSum += area;
	areaSq += area * area;
	areaVar += variance;
    }
    double ratioSum = 0.0;
    for (size_t k = 0; k < sum.size(); k++) {
	double mean = sum[k] / generations;
	// The usual unbiased sample variance from running sums: the sum of squares less R times the
	// squared mean, over R - 1. It is set against the mean of the variances that the projection
	// carried along.
	double observed = (sumSq[k] - generations * mean * mean)
		/ (generations - 1);
	ratioSum += observed / (carried[k] / generations);
    }
    EXPECT_NEAR(ratioSum / sum.size(), 1.0, 0.08);

    double mean = areaSum / generations;
    double observed = (areaSq - generations * mean * mean) / (generations - 1);
    double expected = areaVar / generations;
    // A single spread from 80 generations is known only to about 16%, so three such errors allow
    // 0.47 either way. The pooled check over 40 channels is much tighter, at 0.08.
    EXPECT_NEAR(observed / expected, 1.0, 3.0 * std::sqrt(2.0 / generations));
    double truth = model.area * model.GateShare();
    // The mean of 80 areas scatters about nine times less than one area does, so this finds a
    // small bias in the subtraction that the single-matrix test would miss.
    EXPECT_NEAR(mean, truth, 3.0 * std::sqrt(expected / generations));
}

TEST(Matrix, SymmetriseAddsTheTranspose)
{
    Scene s = RandomScene(5, 3000);
    ChannelMatrix m;
    ASSERT_EQ(SymmetriseWave2D(s.Points(true), &m), "");
    ChannelRange xr = PlainRange(s.x), yr = PlainRange(s.y);
    // The symmetric matrix covers the union of both axes' channels, so that each cell has its
    // transposed partner inside it. The same first channel then serves for x and y.
    long long lo = std::min(xr.lo, yr.lo), hi = std::max(xr.hi, yr.hi);
    long long side = hi - lo + 1;
    ASSERT_EQ(m.columns, side);
    ASSERT_EQ(m.rows, side);
    EXPECT_EQ(m.xFirst, lo);
    EXPECT_EQ(m.yFirst, lo);
    std::vector<double> z(side * side, 0.0), v(side * side, 0.0);
    for (size_t k = 0; k < s.x.size(); k++) {
	if (std::isfinite(s.x[k]) && std::isfinite(s.y[k])) {
	    long long i = (long long) std::floor(s.x[k]) - lo;
	    long long j = (long long) std::floor(s.y[k]) - lo;
	    z[j * side + i] += s.z[k];
	    v[j * side + i] += s.var[k];
	}
    }
    std::vector<double> wantZ(side * side), wantV(side * side);
    for (long long j = 0; j < side; j++) {
	for (long long i = 0; i < side; i++) {
	    // The points are binned first and the two cells added afterwards, in that order, as the
	    // rounding requires. A diagonal cell meets itself and is doubled.
	    wantZ[j * side + i] = z[j * side + i] + z[i * side + j];
	    wantV[j * side + i] = v[j * side + i] + v[i * side + j];
	}
    }
    ExpectSameBits(m.content.Values(), wantZ, "content");
    ExpectSameBits(m.variance.Values(), wantV, "variance");
}

/*
 * A symmetric γγ matrix whose cells hold, in expectation, the product of
 * a singles spectrum with itself (peaks at 30 and 70 on a continuum)
 * plus true coincidences of the two peaks. With p the continuum part of
 * the projection, what the subtraction leaves is the peak-by-peak part:
 * in the peak's cell block the true coincidences and the random
 * peak-peak pairs, over a peak-by-continuum block nothing but noise.
 */
TEST(Matrix, BackgroundFromProjectionsLeavesPeakByPeak)
{
    const int side = 100;
    const double total = 4.0e6, sigma = 1.5, coinc = 6000.0;
    auto cell = [&](double mu, int c) {
	double s = sigma * std::sqrt(2.0);
	return 0.5 * (std::erf((c + 1 - mu) / s) - std::erf((c - mu) / s));
    };
    std::vector<double> continuum(side), peaks(side);
    double norm = 0.0;
    for (int c = 0; c < side; c++) {
	continuum[c] = 0.7 * std::exp(-c / 40.0);
	norm += continuum[c];
    }
    for (int c = 0; c < side; c++) {
	// The continuum is scaled to a sum of 0.8 and the two peaks hold 0.1 each, so the singles
	// spectrum sums to about 1 and total is the number of random pairs.
	continuum[c] *= 0.8 / norm;	/* 80% continuum, 20% peaks */
	peaks[c] = 0.1 * cell(30, c) + 0.1 * cell(70, c);
    }
    std::mt19937_64 rng(99);
    Scene s;
    std::vector<double> expected(side * side);
    for (int j = 0; j < side; j++) {
	for (int i = 0; i < side; i++) {
	    double single = (continuum[i] + peaks[i])
		    * (continuum[j] + peaks[j]);
	    // The true coincidences are put on both sides of the diagonal, at (30, 70) and (70, 30),
	    // which keeps the matrix symmetric and adds twice coinc to its counts.
	    double e = total * single + coinc * (cell(30, i) * cell(70, j)
		    + cell(70, i) * cell(30, j));
	    expected[j * side + i] = e;
	    std::poisson_distribution<long long> draw(e);
	    s.x.push_back(i);
	    s.y.push_back(j);
	    s.z.push_back((double) draw(rng));
	}
    }
    /* The background part of the projection, from the truth. */
    double sum = 0.0;
    for (double e : expected) {
	sum += e;
    }
    std::vector<double> p(side);
    for (int c = 0; c < side; c++) {
	p[c] = continuum[c] * sum;
    }
    ChannelMatrix m;
    ASSERT_EQ(SubtractMatrixBackground(s.Points(false), 0, p, &m), "");
    ASSERT_EQ(m.columns, side);
    ASSERT_EQ(m.rows, side);
    // Without variances the contents serve as variances. The arrays can be compared directly
    // because the points were added row by row from channel 0, one for each cell, so point k is
    // also cell k.
    EXPECT_EQ(m.variance.Values(), s.z);

    /* The formula itself, bit for bit, on the data's own projections. */
    std::vector<double> px(side, 0.0), py(side, 0.0);
    double t = 0.0;
    for (int j = 0; j < side; j++) {
	for (int i = 0; i < side; i++) {
	    px[i] += s.z[j * side + i];
	}
    }
    for (int i = 0; i < side; i++) {
	for (int j = 0; j < side; j++) {
	    py[j] += s.z[j * side + i];
	}
	t += px[i];
    }
    for (int j = 0; j < side; j += 7) {
	for (int i = 0; i < side; i += 3) {
	    // Writing each projection as continuum plus peak, this removes every pair with at least
	    // one continuum partner. With projections 10 and 8 and continuum parts 6 and 5, it takes
	    // (80 - 4 * 3) / t and leaves the peak product 12 / t. The grouping must stay as written,
	    // since the result is compared exactly.
	    double b = (px[i] * py[j] - (px[i] - p[i]) * (py[j] - p[j])) / t;
	    EXPECT_EQ(m.content[j * side + i], s.z[j * side + i] - b);
	}
    }

    // Sums a block with both ends included and overwrites var each time, so a block's variance
    // must be used before the next call.
    auto block = [&](int i0, int i1, int j0, int j1, double *var) {
	double v = 0.0;
	*var = 0.0;
	for (int j = j0; j <= j1; j++) {
	    for (int i = i0; i <= i1; i++) {
		v += m.content[j * side + i];
		*var += m.variance[j * side + i];
	    }
	}
	return v;
    };
    double var;
    double peakPeak = block(25, 35, 65, 75, &var);
    double q30 = 0.0, q70 = 0.0;
    for (int c = 25; c <= 35; c++) {
	q30 += peaks[c] * sum;
	q70 += peaks[c + 40] * sum;
    }
    // Each peak holds about a tenth of some 4 million counts, so the random peak pairs come to
    // about 40,000, far more than the 6000 true coincidences. Both remain after the subtraction,
    // and the truth is about 46,000.
    double truth = coinc + q30 * q70 / sum;
    EXPECT_NEAR(peakPeak, truth, 4.0 * std::sqrt(var)) << "truth " << truth;
    double peakContinuum = block(25, 35, 40, 60, &var);
    EXPECT_NEAR(peakContinuum, 0.0, 4.0 * std::sqrt(var));
    double continua = block(45, 60, 40, 60, &var);
    EXPECT_NEAR(continua, 0.0, 4.0 * std::sqrt(var));
}

TEST(Matrix, Errors)
{
    // Each axis alone would be short enough; it is the number of cells that is too large.
    // Symmetrising takes the union of the axes and so asks for 9007 x 9007, while the background
    // keeps each axis's own extent, 9007 x 5006.
    Scene wide = RandomScene(6, 100);
    wide.x.push_back(9000);
    wide.y.push_back(5000);
    wide.z.push_back(1);
    Scene zeros = RandomScene(6, 100);
    std::fill(zeros.z.begin(), zeros.z.end(), 0.0);
    ChannelMatrix m;
    EXPECT_EQ(SymmetriseWave2D(wide.Points(false), &m),
	    "the matrix would hold 9007 x 9007 channels, more than 33554432");
    EXPECT_EQ(SubtractMatrixBackground(wide.Points(false), 0, {}, &m),
	    "the matrix would hold 9007 x 5006 channels, more than 33554432");
    EXPECT_EQ(SubtractMatrixBackground(zeros.Points(false), 0, {}, &m),
	    "the matrix holds no counts");
}

/*
 * A full side x side matrix of counts: large enough that both operations
 * report several times (a report about every million points or cells).
 */
Scene
FullMatrix(int side)
{
    Scene s;
    for (int j = 0; j < side; j++) {
	for (int i = 0; i < side; i++) {
	    s.x.push_back(i);
	    s.y.push_back(j);
	    s.z.push_back(1 + (i * 7 + j * 3) % 61);
	    s.var.push_back(s.z.back());
	}
    }
    return s;
}

/* Keeps the fractions told; says stop at report number stopAt (0: never). */
struct Recorder {
    // After the push there is always at least one fraction, so a stopAt of 0 never matches and the
    // operation runs on. Report returns false exactly at the chosen report, and the fraction of
    // that report is kept as well.
    std::vector<double> fractions;
    size_t stopAt = 0;

    static bool Report(void *clientData, double fraction) {
	Recorder *r = static_cast<Recorder *>(clientData);
	r->fractions.push_back(fraction);
	return r->fractions.size() != r->stopAt;
    }

    /* A progress that reports to this recorder. */
    MatrixProgress Progress() {
	MatrixProgress p;
	p.report = Report;
	// The progress keeps a bare pointer to this recorder, so the recorder must stay in place and
	// alive while an operation uses it.
	p.clientData = this;
	return p;
    }
};

typedef std::string (*MatrixOp)(const Wave2DPoints &, ChannelMatrix *,
	MatrixProgress *);

std::string
Symmetrise(const Wave2DPoints &p, ChannelMatrix *m, MatrixProgress *progress)
{
    return SymmetriseWave2D(p, m, progress);
}

std::string
Background(const Wave2DPoints &p, ChannelMatrix *m, MatrixProgress *progress)
{
    // The 1500 values match the side of the matrix that the progress tests build; the number
    // itself does not matter to them.
    return SubtractMatrixBackground(p, 0, std::vector<double>(1500, 50.0), m,
	    progress);
}

TEST(Progress, ReportsRiseAndChangeNothing)
{
    Scene s = FullMatrix(1500);
    for (MatrixOp op : {Symmetrise, Background}) {
	ChannelMatrix plain, told;
	ASSERT_EQ(op(s.Points(true), &plain, nullptr), "");
	Recorder r;
	MatrixProgress progress = r.Progress();
	ASSERT_EQ(op(s.Points(true), &told, &progress), "");
	EXPECT_FALSE(progress.cancelled);
	// A side of 1500 gives 2.25 million points, three reports while they are read and three more
	// over the rows. The first fraction is exactly 0, each later one is larger, and 1 is never
	// reported.
	ASSERT_GE(r.fractions.size(), 4u);
	EXPECT_EQ(r.fractions.front(), 0.0);
	for (size_t k = 1; k < r.fractions.size(); k++) {
	    EXPECT_GT(r.fractions[k], r.fractions[k - 1]);
	    EXPECT_LT(r.fractions[k], 1.0);
	}
	EXPECT_EQ(told.content.Values(), plain.content.Values());
	EXPECT_EQ(told.variance.Values(), plain.variance.Values());
    }
}

/* A stop at the first, a middle and the last report leaves the result. */
TEST(Progress, StopLeavesTheResultAlone)
{
    Scene s = FullMatrix(1500);
    for (MatrixOp op : {Symmetrise, Background}) {
	// A first run to the end counts the reports, so the stops below follow the operation even if
	// its number of reports changes.
	Recorder all;
	MatrixProgress counting = all.Progress();
	ChannelMatrix scratch;
	ASSERT_EQ(op(s.Points(false), &scratch, &counting), "");
	const size_t reports = all.fractions.size();
	for (size_t stopAt : {(size_t) 1, reports / 2, reports}) {
	    Recorder r;
	    r.stopAt = stopAt;
	    MatrixProgress progress = r.Progress();
	    ChannelMatrix m;
	    // Values that no real run would leave show whether a stopped operation touched its result.
	    // They must survive even a stop at the last report, when nearly all the work is done.
	    m.columns = 7;
	    m.content = CellArray(2);
	    m.content[0] = 1.0;
	    m.content[1] = 2.0;
	    EXPECT_EQ(op(s.Points(false), &m, &progress), "cancelled");
	    EXPECT_TRUE(progress.cancelled);
	    EXPECT_EQ(r.fractions.size(), stopAt) << "no report after the stop";
	    EXPECT_EQ(m.columns, 7);
	    EXPECT_EQ(m.content.Values(), std::vector<double>({1.0, 2.0}));
	}
    }
}

/*
 * The matrix operations written as plain loops over points and cells:
 * what the threaded, tiled ones must equal bit for bit.
 */
struct PlainMatrix {
    long long xFirst = 0, yFirst = 0, columns = 0, rows = 0;
    std::vector<double> content, variance;
};

// The ranges must cover all points with two finite coordinates, since the indices are not checked.
// Cells lie row by row, x fastest. Without variances the contents are copied over at the end, so
// the zeros added meanwhile do no harm.
PlainMatrix
PlainBin(const Scene &s, bool withVariance, ChannelRange xr, ChannelRange yr)
{
    PlainMatrix m;
    m.xFirst = xr.lo;
    m.yFirst = yr.lo;
    m.columns = xr.hi - xr.lo + 1;
    m.rows = yr.hi - yr.lo + 1;
    m.content.assign(m.columns * m.rows, 0.0);
    m.variance.assign(m.columns * m.rows, 0.0);
    for (size_t k = 0; k < s.x.size(); k++) {
	if (std::isfinite(s.x[k]) && std::isfinite(s.y[k])) {
	    long long i = (long long) std::floor(s.x[k]) - xr.lo;
	    long long j = (long long) std::floor(s.y[k]) - yr.lo;
	    m.content[j * m.columns + i] += s.z[k];
	    m.variance[j * m.columns + i] += withVariance ? s.var[k] : 0.0;
	}
    }
    if (!withVariance) {
	m.variance = m.content;
    }
    return m;
}

PlainMatrix
PlainSymmetrise(const Scene &s, bool withVariance)
{
    // An axis without finite values must not pull the union toward its default range. With no
    // finite x and y channels 0 to 19, the result is a 20 x 20 matrix of zeros.
    ChannelRange xr = PlainRange(s.x), yr = PlainRange(s.y), r = xr;
    if (yr.lo <= yr.hi) {
	r.lo = xr.lo <= xr.hi ? std::min(xr.lo, yr.lo) : yr.lo;
	r.hi = std::max(xr.hi, yr.hi);
    }
    // The sums are written to a copy, because each cell is read twice, once for itself and once
    // for its partner. Adding in place would feed finished sums into later ones.
    PlainMatrix m = PlainBin(s, withVariance, r, r), out = m;
    const long long n = m.columns;
    for (long long j = 0; j < n; j++) {
	for (long long i = 0; i < n; i++) {
	    out.content[j * n + i] = m.content[j * n + i]
		    + m.content[i * n + j];
	    out.variance[j * n + i] = m.variance[j * n + i]
		    + m.variance[i * n + j];
	}
    }
    return out;
}

PlainMatrix
PlainBackground(const Scene &s, bool withVariance, long long bgFirst,
	const std::vector<double> &bg)
{
    ChannelRange xr = PlainRange(s.x), yr = PlainRange(s.y);
    PlainMatrix m = PlainBin(s, withVariance, xr, yr);
    std::vector<double> px(m.columns, 0.0), py(m.rows, 0.0);
    for (size_t k = 0; k < s.x.size(); k++) {
	if (std::isfinite(s.x[k]) && std::isfinite(s.y[k])) {
	    px[(long long) std::floor(s.x[k]) - xr.lo] += s.z[k];
	}
    }
    for (size_t k = 0; k < s.x.size(); k++) {
	if (std::isfinite(s.x[k]) && std::isfinite(s.y[k])) {
	    py[(long long) std::floor(s.y[k]) - yr.lo] += s.z[k];
	}
    }
    // The total adds up the finished x projection in channel order. With contents as far apart as
    // those of Content, adding the points or the cells directly could round to another value.
    double total = 0.0;
    for (double v : px) {
	total += v;
    }
    // Channels outside the given background spectrum count as having none, so there the whole
    // projection is taken as peak. One spectrum serves both axes and is looked up by channel
    // number, not by index in the matrix.
    auto part = [&](long long c) {
	return c >= bgFirst && c - bgFirst < (long long) bg.size()
		? bg[c - bgFirst] : 0.0;
    };
    for (long long j = 0; j < m.rows; j++) {
	double qy = py[j] - part(yr.lo + j);
	for (long long i = 0; i < m.columns; i++) {
	    double qx = px[i] - part(xr.lo + i);
	    m.content[j * m.columns + i] -= (px[i] * py[j] - qx * qy) / total;
	}
    }
    return m;
}

/*
 * Scenes for the matrix operations. Contents of very different sizes
 * (1e16 beside 0.1) make a cell's sum depend on the order its points
 * are added in.
 */
double
Content(long long k)
{
    // Near 1e16 neighbouring doubles are 2 apart, so 0.1 is lost there: 1e16 + 0.1 - 1e16 gives 0,
    // while 1e16 - 1e16 + 0.1 gives 0.1. Points added in another order would thus change a cell.
    return k % 7 == 0 ? 1.0e16 : k % 7 == 1 ? -1.0e16 : 0.1 * (k % 13);
}

/* Every cell of columns x rows from (x0, y0), row by row, `times` times. */
Scene
GridScene(int columns, int rows, double x0, double y0, int times,
	int keepOneIn = 1)
{
    Scene s;
    long long k = 0;
    for (int t = 0; t < times; t++) {
	for (int j = 0; j < rows; j++) {
	    for (int i = 0; i < columns; i++, k++) {
		// The counter k also runs over the cells left out, so the contents do not depend on
		// keepOneIn. With 16, the factor 5 spreads the kept cells so that each row keeps one in
		// 16, shifted from row to row.
		if ((i * 5 + j * 11) % keepOneIn == 0) {
		    // Repeats move x by a quarter channel, which in the scenes used stays within one
		    // channel: -20.5 and -20.25 both belong to -21. The repeats therefore meet in one cell
		    // with different contents.
		    s.x.push_back(x0 + i + 0.25 * t);
		    s.y.push_back(y0 + j + 0.5);
		    s.z.push_back(Content(k));
		    s.var.push_back(0.5 + (double) (k % 5));
		}
	    }
	}
    }
    return s;
}

Scene
Shuffled(Scene s, unsigned seed)
{
    std::mt19937 rng(seed);
    // A shuffle by hand, since the four arrays must all be permuted alike; shuffling them one by
    // one would tear the points apart.
    for (size_t k = s.x.size(); k > 1; k--) {
	size_t o = std::uniform_int_distribution<size_t>(0, k - 1)(rng);
	std::swap(s.x[k - 1], s.x[o]);
	std::swap(s.y[k - 1], s.y[o]);
	std::swap(s.z[k - 1], s.z[o]);
	std::swap(s.var[k - 1], s.var[o]);
    }
    return s;
}

/* Blocks of 40 rows, last first, each three times: bands reached by
 * many runs. */
Scene
BlocksReversed(int side)
{
    Scene s;
    long long k = 0;
    // A side of 520 makes 13 blocks, numbered 12 down to 0. The contents go on counting through
    // the three passes, so each cell gets three different values whose order matters.
    for (int b = (side - 1) / 40; b >= 0; b--) {
	for (int t = 0; t < 3; t++) {
	    for (int j = b * 40; j < std::min(side, b * 40 + 40); j++) {
		for (int i = 0; i < side; i++, k++) {
		    s.x.push_back(i);
		    s.y.push_back(j);
		    s.z.push_back(Content(k));
		    s.var.push_back(1.0);
		}
	    }
	}
    }
    return s;
}

/* As ExpectSameBits, for millions of cells: the count and the first. */
void
ExpectSameCells(const std::vector<double> &got,
	const std::vector<double> &want, const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t differ = 0, first = 0;
    for (size_t k = 0; k < got.size(); k++) {
	// The counter rises only for cells that differ, because the second operand is evaluated only
	// then, and its old value of 0 marks the first such cell.
	if (std::memcmp(&got[k], &want[k], sizeof(double)) != 0
		&& differ++ == 0) {
	    first = k;
	}
    }
    EXPECT_EQ(differ, 0u) << what << ", the first at " << first << ": "
	    << (differ ? got[first] : 0.0) << " vs "
	    << (differ ? want[first] : 0.0);
}

Scene
NoFiniteX(Scene s)
{
    // The number of points stays the same, so the operation still reads and reports on them all
    // although none can be binned.
    std::fill(s.x.begin(), s.x.end(), nan);
    return s;
}

/* The fractions a matrix operation reports, from the rules it keeps. */
std::vector<double>
ExpectedReports(bool symmetrise, long long points, long long columns,
	long long rows)
{
    // Reports come every 2^20 points, then every so many rows as make up about 2^20 cells. For
    // 1030 x 1030 symmetrised that is at points 0 and 1048576 and at rows 0 and 1018: 0, about
    // 0.297, 0.3 and about 0.992. The caller compares exactly, so the arithmetic must keep its
    // order.
    const long long chunk = 1 << 20;
    const double share = symmetrise ? 0.3 : 0.5;
    const double start = symmetrise ? 0.3 : 0.6;
    std::vector<double> f;
    for (long long first = 0; first < points; first += chunk) {
	f.push_back(share * (double) first / points);
    }
    if (!symmetrise) {
	f.push_back(0.55);
    }
    // The inner maximum avoids dividing by zero for a matrix without columns, and the outer one
    // keeps the step at one row or more, without which the loop would never end.
    long long perChunk = std::max(1LL, chunk / std::max(1LL, columns));
    for (long long j = 0; j < rows; j += perChunk) {
	f.push_back(start + (1.0 - start) * (double) j / rows);
    }
    return f;
}

struct MatrixCase {
    const char *name;
    Scene scene;
};

TEST(Threads, MatrixOperationsEqualThePlainLoopsBitForBit)
{
    const MatrixCase cases[] = {
	{"dense, two million-point chunks", GridScene(1030, 1030, 0, 0, 1)},
	{"sparse, one cell in 16", GridScene(1500, 1500, 3, 3, 1, 16)},
	{"non-square, fractional", GridScene(170, 900, -20.5, 40, 2)},
	{"out of order, repeated", Shuffled(GridScene(400, 400, 0, 0, 3), 7)},
	{"blocks of rows reversed", BlocksReversed(520)},
	{"random, non-finite", RandomScene(21, 20000)},
	{"one point", GridScene(1, 1, 5, 9, 1)},
	{"no finite x", NoFiniteX(GridScene(30, 20, 0, 0, 1))},
	{"empty", Scene()},
    };
    for (const MatrixCase &c : cases) {
	const Scene &s = c.scene;
	ChannelRange xr = PlainRange(s.x);
	// The background is ten channels longer than the x extent and later starts five before it, so
	// it overhangs at both ends, and the values beyond the matrix must be ignored.
	std::vector<double> bg(xr.hi - xr.lo + 1 + 10, 0.0);
	for (size_t k = 0; k < bg.size(); k++) {
	    bg[k] = 0.3 * (double) (k % 17);
	}
	for (bool withVariance : {false, true}) {
	    PlainMatrix sym = PlainSymmetrise(s, withVariance);
	    PlainMatrix back = PlainBackground(s, withVariance, xr.lo - 5, bg);
	    double total = 0.0;
	    for (double v : PlainBin(s, false, xr, PlainRange(s.y)).content) {
		total += v;
	    }
	    for (size_t threads : {1, 4}) {
		SCOPED_TRACE(std::string(c.name) + (withVariance
			? ", with variance" : ", without") + ", threads "
			+ std::to_string(threads));
		for (bool symmetrise : {true, false}) {
		    Recorder r;
		    MatrixProgress progress = r.Progress();
		    ChannelMatrix m;
		    std::string message = symmetrise
			    ? SymmetriseWave2D(s.Points(withVariance), &m,
				    &progress, threads)
			    : SubtractMatrixBackground(s.Points(withVariance),
				    xr.lo - 5, bg, &m, &progress, threads);
		    // A sum that is not positive, NaN included, must be refused by the background
		    // subtraction, while symmetrising has no such condition. There is then no matrix to
		    // compare, so the loop goes on.
		    if (!symmetrise && !(total > 0.0)) {
			EXPECT_EQ(message, "the matrix holds no counts");
			continue;
		    }
		    ASSERT_EQ(message, "");
		    const PlainMatrix &want = symmetrise ? sym : back;
		    EXPECT_EQ(m.xFirst, want.xFirst);
		    EXPECT_EQ(m.yFirst, want.yFirst);
		    ASSERT_EQ(m.columns, want.columns);
		    ASSERT_EQ(m.rows, want.rows);
		    ExpectSameCells(m.content.Values(), want.content,
			    "content");
		    ExpectSameCells(m.variance.Values(), want.variance,
			    "variance");
		    // The expected fractions take no thread count, so the same reports must come in the
		    // same order from one thread and from four.
		    EXPECT_EQ(r.fractions, ExpectedReports(symmetrise,
			    (long long) s.x.size(), m.columns, m.rows));

		    CellArray xs, ys;
		    MatrixChannels(m, &xs, &ys, threads);
		    ASSERT_EQ(xs.size(), m.content.size());
		    // Only every 97th cell is checked, to save time on large matrices. For cell k the
		    // column is the remainder and the row the quotient of k by the column count, each
		    // moved by the first channel.
		    for (size_t k = 0; k < xs.size(); k += 97) {
			EXPECT_EQ(xs[k], (double) (m.xFirst
				+ (long long) k % m.columns));
			EXPECT_EQ(ys[k], (double) (m.yFirst
				+ (long long) k / m.columns));
		    }
		}
	    }
	}
    }
}

} // namespace

/* MeasureWave2D against a plain scan, NaN left out, a missing value NaN. */
TEST(Extent, LargestCoordinatesAndContentRange)
{
    // Declared again inside the test because, outside the namespace above, the bare name could
    // also find the C library's function nan.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
	const char *what;
	std::vector<double> x, y, z;
	// NaN is dropped value by value, not point by point: in the fourth row x comes from one point
	// and y from the other. Zero and negative contents give no smallest positive value, yet still
	// count for the largest, so {0, -2} gives NaN and 0. Infinities count as ordinary values.
	double xMax, yMax, zMin, zMax;
    } cases[] = {
	{"plain", {0, 3, 1}, {2, 0, 5}, {4, -1, 0.5}, 3, 5, 0.5, 4},
	{"empty", {}, {}, {}, nan, nan, nan, nan},
	{"no positive content", {0, 1}, {0, 1}, {0, -2}, 1, 1, nan, 0},
	{"NaN dropped", {nan, 2}, {7, nan}, {nan, 3}, 2, 7, 3, 3},
	{"all NaN", {nan}, {nan}, {nan}, nan, nan, nan, nan},
	{"subnormal is positive", {0}, {0}, {4.9e-324}, 0, 0, 4.9e-324, 4.9e-324},
	{"infinities", {-inf, 1}, {inf, 0}, {inf, 2}, 1, inf, 2, inf},
    };
    // NaN stands for a missing value in the expected results, so two NaNs must match here, which
    // == alone would deny.
    auto same = [](double a, double b) {
	return (std::isnan(a) && std::isnan(b)) || a == b;
    };
    for (const Case &c : cases) {
	Wave2DPoints p;
	p.x = c.x.data();
	p.y = c.y.data();
	p.z = c.z.data();
	p.n = (int) c.x.size();
	Wave2DExtent e = MeasureWave2D(p);
	EXPECT_TRUE(same(e.xMax, c.xMax)) << c.what << " x " << e.xMax;
	EXPECT_TRUE(same(e.yMax, c.yMax)) << c.what << " y " << e.yMax;
	EXPECT_TRUE(same(e.zMinPositive, c.zMin)) << c.what << " zmin " << e.zMinPositive;
	EXPECT_TRUE(same(e.zMax, c.zMax)) << c.what << " zmax " << e.zMax;
    }
}
