// Units of the Set2DImage renderer: the worked 4x4 map, the rounding of
// rectangle edges, level search, the z buffer rules, clipping, and the fast
// level search against the plain top-down algorithm on random inputs.

#include "Set2DImageCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Point {
    double x, y, z;
};

// A small scene: the points, the window, the levels and the image size.
struct Scene {
    std::vector<Point> points;
    int xchmin, ychmin, xchmax, ychmax;
    std::vector<double> thresholds;
    std::vector<unsigned char> palette;	// 3 bytes per level
    bool hasBackground;
    unsigned char background[3];
    int pw, ph;
};

const unsigned char A[3] = {200, 10, 20};
const unsigned char B[3] = {30, 220, 40};
const unsigned char C[3] = {50, 60, 230};

std::vector<unsigned char>
Palette(std::initializer_list<const unsigned char *> colours)
{
    std::vector<unsigned char> bytes;
    for (const unsigned char *c : colours) {
	bytes.insert(bytes.end(), c, c + 3);
    }
    return bytes;
}

// Renders the scene with the core into an exactly sized heap buffer (so a
// sanitizer build sees any byte written past it) that starts dirty.
std::vector<unsigned char>
Render(const Scene &scene)
{
    std::vector<double> x, y, z;
    for (const Point &p : scene.points) {
	x.push_back(p.x);
	y.push_back(p.y);
	z.push_back(p.z);
    }
    SpectrumImageRequest request;
    request.x = x.data();
    request.y = y.data();
    request.z = z.data();
    request.count = scene.points.size();
    request.xchmin = scene.xchmin;
    request.ychmin = scene.ychmin;
    request.xchmax = scene.xchmax;
    request.ychmax = scene.ychmax;
    request.thresholds = scene.thresholds.data();
    request.levels = scene.thresholds.size();
    request.palette = scene.palette.data();
    request.background = scene.hasBackground ? scene.background : nullptr;
    request.pw = scene.pw;
    request.ph = scene.ph;

    size_t pixels = SpectrumImagePixels(scene.pw, scene.ph);
    std::vector<unsigned char> out(pixels * 3, 0xAB);
    EXPECT_TRUE(RenderSpectrumImage(request, out.data()));
    return out;
}

// The plain algorithm, step by step: top-down level search, library lrint,
// every painted pixel checked against the image bounds.
std::vector<unsigned char>
RenderPlainly(const Scene &s)
{
    const int pw = s.pw, ph = s.ph;
    std::vector<unsigned char> out(size_t(pw) * ph * 3, 0);
    if (s.hasBackground) {
	for (size_t i = 0; i < size_t(pw) * ph; i++) {
	    std::memcpy(&out[i * 3], s.background, 3);
	}
    }
    std::vector<double> data(size_t(pw) * ph, 0.0);
    const double xmin = s.xchmin, xmax = s.xchmax;
    const double ymin = s.ychmin, ymax = s.ychmax;
    for (const Point &p : s.points) {
	double xv = p.x, yv = p.y, zv = p.z;
	if (xmin > xv || xv >= xmax || ymin > yv || yv >= ymax) {
	    continue;
	}
	if (std::isnan(xv) || std::isnan(yv)) {
	    continue;
	}
	if (s.thresholds[0] > zv) {
	    continue;
	}
	long xf = std::lrint(double(pw - 1) * ((xv - xmin) / (xmax - xmin)));
	long xl = std::lrint(double(pw - 1) * (((xv + 1) - xmin) / (xmax - xmin)));
	if (xl == xf) {
	    xl = xf + 1;
	}
	long yf = std::lrint(double(ph - 1) * ((yv - ymin) / (ymax - ymin)));
	long yl = std::lrint(double(ph - 1) * (((yv + 1) - ymin) / (ymax - ymin)));
	if (yl == yf) {
	    yl = yf + 1;
	}
	long pxadd = (ph - 1 - yf) * long(pw) + xf;
	if (data[pxadd] >= zv) {
	    continue;
	}
	data[pxadd] = zv;
	size_t index = s.thresholds.size() - 1;
	while (s.thresholds[index] > zv) {
	    if (index == 0) {
		break;
	    }
	    index--;
	}
	for (long q = yf; q < yl; q++) {
	    for (long c = xf; c < xl; c++) {
		long row = ph - 1 - q;
		if (row < 0 || c >= pw) {
		    continue;
		}
		std::memcpy(&out[(row * pw + c) * 3], &s.palette[index * 3], 3);
	    }
	}
    }
    return out;
}

// The pixel at (row, column) as text, for readable failures.
std::string
PixelAt(const std::vector<unsigned char> &img, int pw, int row, int col)
{
    const unsigned char *p = &img[(size_t(row) * pw + col) * 3];
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " "
	    + std::to_string(p[2]);
}

std::string
Bytes(const unsigned char *c)
{
    return std::to_string(c[0]) + " " + std::to_string(c[1]) + " "
	    + std::to_string(c[2]);
}

// Expects every pixel black except those listed.
void
ExpectOnly(const std::vector<unsigned char> &img, int pw, int ph,
	std::vector<std::pair<int, const unsigned char *>> painted)
{
    const unsigned char black[3] = {0, 0, 0};
    for (int r = 0; r < ph; r++) {
	for (int c = 0; c < pw; c++) {
	    const unsigned char *want = black;
	    for (auto &[index, colour] : painted) {
		if (index == r * pw + c) {
		    want = colour;
		}
	    }
	    EXPECT_EQ(PixelAt(img, pw, r, c), Bytes(want))
		    << "row " << r << " column " << c;
	}
    }
}

Scene
WorkedExample()
{
    Scene s{};
    s.points = {{1, 2, 5}, {3, 0, 20}, {2, 1, 0.5}, {2, 0, 3}, {4, 1, 5}};
    s.xchmin = 0;
    s.ychmin = 0;
    s.xchmax = 4;
    s.ychmax = 4;
    s.thresholds = {1, 10};
    s.palette = Palette({A, B});
    s.pw = 4;
    s.ph = 4;
    return s;
}

TEST(Set2DImageCore, WorkedExampleInBothOrders)
{
    Scene s = WorkedExample();
    ExpectOnly(Render(s), 4, 4, {{1 * 4 + 1, A}, {3 * 4 + 2, B}});

    // Point 4 (2, 0, 3) before point 2 (3, 0, 20): A first, then B over it.
    std::swap(s.points[1], s.points[3]);
    ExpectOnly(Render(s), 4, 4, {{1 * 4 + 1, A}, {3 * 4 + 2, B}});
}

// Which columns (of the bottom row) one point at x covers.
TEST(Set2DImageCore, RectangleColumns)
{
    struct Case {
	const char *name;
	int pw, xchmin, xchmax;
	double x;
	int first, last;	// columns covered, inclusive
    } cases[] = {
	{"half-way rounds to even: lrint(2.5) = 2", 6, 0, 4, 2, 2, 3},
	{"one column wide: widened to column 0", 1, 0, 4, 3, 0, 0},
	{"x at xchmin lands on column 0", 4, 0, 4, 0, 0, 0},
	{"last channel of a 4x4 map stays off column 3", 4, 0, 4, 3, 2, 2},
	{"offset window", 5, 10, 14, 11, 1, 1},
	{"fractional x past the image edge is clipped", 3, 0, 1, 0.99, 2, 2},
	{"wide channel spans columns", 9, 0, 2, 1, 4, 7},
    };
    for (const Case &c : cases) {
	Scene s{};
	s.points = {{c.x, 0, 5}};
	s.xchmin = c.xchmin;
	s.xchmax = c.xchmax;
	s.ychmin = 0;
	s.ychmax = 1;
	s.thresholds = {1};
	s.palette = Palette({A});
	s.pw = c.pw;
	s.ph = 1;
	std::vector<unsigned char> img = Render(s);
	for (int col = 0; col < c.pw; col++) {
	    bool want = col >= c.first && col <= c.last;
	    EXPECT_EQ(PixelAt(img, c.pw, 0, col), want ? Bytes(A) : "0 0 0")
		    << c.name << ", column " << col;
	}
    }
}

TEST(Set2DImageCore, RectangleClippedAtTopRow)
{
    // y = 0.99 of a 3-row image over one channel: rows p 2..3, only p 2
    // (the top row) exists.
    Scene s{};
    s.points = {{0, 0.99, 5}};
    s.xchmin = 0;
    s.xchmax = 1;
    s.ychmin = 0;
    s.ychmax = 1;
    s.thresholds = {1};
    s.palette = Palette({A});
    s.pw = 1;
    s.ph = 3;
    ExpectOnly(Render(s), 1, 3, {{0, A}});
}

TEST(Set2DImageCore, PointsThatDrawNothing)
{
    struct Case {
	const char *name;
	Point point;
	int xchmin, ychmin, xchmax, ychmax;
	std::vector<double> thresholds;
    } cases[] = {
	{"x at xchmax", {4, 1, 5}, 0, 0, 4, 4, {1}},
	{"y at ychmax", {1, 4, 5}, 0, 0, 4, 4, {1}},
	{"x below xchmin", {-1, 1, 5}, 0, 0, 4, 4, {1}},
	{"y below ychmin", {1, -0.5, 5}, 0, 0, 4, 4, {1}},
	{"xchmax equals xchmin", {2, 1, 5}, 2, 0, 2, 4, {1}},
	{"ychmax below ychmin", {1, 2, 5}, 0, 4, 4, 0, {1}},
	{"z below the first threshold", {1, 1, 0.5}, 0, 0, 4, 4, {1, 10}},
	{"negative z reaching the threshold", {1, 1, -2}, 0, 0, 4, 4, {-5}},
	{"zero z reaching the threshold", {1, 1, 0}, 0, 0, 4, 4, {0}},
	{"x not a number", {kNaN, 1, 5}, 0, 0, 4, 4, {1}},
	{"y not a number", {1, kNaN, 5}, 0, 0, 4, 4, {1}},
	{"x infinite", {kInf, 1, 5}, 0, 0, 4, 4, {1}},
	{"y minus infinity", {1, -kInf, 5}, 0, 0, 4, 4, {1}},
    };
    for (const Case &c : cases) {
	Scene s{};
	s.points = {c.point};
	s.xchmin = c.xchmin;
	s.ychmin = c.ychmin;
	s.xchmax = c.xchmax;
	s.ychmax = c.ychmax;
	s.thresholds = c.thresholds;
	s.palette.assign(c.thresholds.size() * 3, 255);
	s.hasBackground = true;
	s.background[0] = 1;
	s.background[1] = 2;
	s.background[2] = 3;
	s.pw = 4;
	s.ph = 4;
	std::vector<unsigned char> img = Render(s);
	for (int i = 0; i < 16; i++) {
	    EXPECT_EQ(PixelAt(img, 4, i / 4, i % 4), "1 2 3")
		    << c.name << ", pixel " << i;
	}
    }
}

TEST(Set2DImageCore, EmptyImageAndEmptyVectors)
{
    Scene s = WorkedExample();
    s.pw = 0;
    EXPECT_TRUE(Render(s).empty());
    s.pw = 4;
    s.ph = 0;
    EXPECT_TRUE(Render(s).empty());

    s = WorkedExample();
    s.points.clear();
    s.hasBackground = true;
    std::memcpy(s.background, C, 3);
    std::vector<unsigned char> img = Render(s);
    for (int i = 0; i < 16; i++) {
	EXPECT_EQ(PixelAt(img, 4, i / 4, i % 4), Bytes(C)) << "pixel " << i;
    }
}

// Several points on the leading pixel (row 3, column 2) of a 4x4 map.
TEST(Set2DImageCore, SharedLeadingPixel)
{
    struct Case {
	const char *name;
	std::vector<Point> points;
	const unsigned char *expected;
    } cases[] = {
	{"larger z later wins", {{2, 0, 3}, {2, 0, 20}}, C},
	{"larger z first stays", {{2, 0, 20}, {2, 0, 3}}, C},
	{"equal z: the first one's colour stays",
		{{2, 0, 5}, {3, 0, 3}, {3, 0, 5}}, B},
	{"NaN takes the top level", {{2, 0, kNaN}}, C},
	{"NaN never blocks a later point", {{2, 0, kNaN}, {2, 0, 3}}, A},
	{"infinite z takes the top level", {{2, 0, kInf}}, C},
    };
    for (const Case &c : cases) {
	Scene s = WorkedExample();
	s.points = c.points;
	s.thresholds = {1, 4, 10};
	s.palette = Palette({A, B, C});
	ExpectOnly(Render(s), 4, 4, {{3 * 4 + 2, c.expected}});
	// Channels 2 and 3 share column 2, but channel 3's rectangle is
	// column 2 alone too: nothing else may change.
    }
}

// On a 7-wide map over 4 channels, x = 2 covers column 3 and x = 2.1
// columns 3 and 4, both leading at column 3.
TEST(Set2DImageCore, OnlyARaisedZRepaints)
{
    struct Case {
	const char *name;
	std::vector<Point> points;
	const char *expected;	// the bottom row, one letter per column
    } cases[] = {
	{"equal z: the first rectangle stays", {{2, 0, 5}, {2.1, 0, 5}},
		"...A..."},
	{"larger z repaints the whole rectangle", {{2, 0, 5}, {2.1, 0, 6}},
		"...AA.."},
	{"smaller z on the shared pixel is dropped", {{2.1, 0, 5}, {2, 0, 1}},
		"...AA.."},
	{"a neighbour paints over a rectangle whatever its z",
		{{2.1, 0, 20}, {3, 0, 2}}, "...BAA."},
    };
    for (const Case &c : cases) {
	Scene s{};
	s.points = c.points;
	s.xchmin = 0;
	s.xchmax = 4;
	s.ychmin = 0;
	s.ychmax = 1;
	s.thresholds = {1, 10};
	s.palette = Palette({A, B});
	s.pw = 7;
	s.ph = 1;
	std::vector<unsigned char> img = Render(s);
	std::string row;
	for (int col = 0; col < 7; col++) {
	    std::string p = PixelAt(img, 7, 0, col);
	    row += p == Bytes(A) ? 'A' : p == Bytes(B) ? 'B' : p == "0 0 0"
		    ? '.' : '?';
	}
	EXPECT_EQ(row, c.expected) << c.name;
    }
}

TEST(Set2DImageCore, LevelSearchFromTheTop)
{
    struct Case {
	std::vector<double> thresholds;
	double z;
	size_t level;
    } cases[] = {
	{{1, 10}, 5, 0},
	{{1, 10}, 10, 1},
	{{1, 10}, 1e300, 1},
	{{1, 10, 5}, 7, 2},
	{{1, 10, 5}, 4, 0},
	{{1, 10, 5}, 10, 2},
	{{1, 5, 5, 10}, 5, 2},
	{{7}, 3, 0},
	{{1, 2, 3}, kNaN, 2},
	{{1, kNaN, 3}, 2, 1},
    };
    for (const Case &c : cases) {
	EXPECT_EQ(SpectrumLevel(c.thresholds.data(), c.thresholds.size(), c.z),
		c.level) << "z " << c.z << " over " << c.thresholds.size()
		<< " thresholds starting " << c.thresholds[0];
    }
}

// More levels than a 16-bit index holds: the top ones must not wrap.
TEST(Set2DImageCore, SeventyThousandLevels)
{
    const size_t levels = 70000;
    Scene s{};
    s.xchmin = 0;
    s.ychmin = 0;
    s.xchmax = 4;
    s.ychmax = 1;
    s.pw = 4;
    s.ph = 1;
    for (size_t k = 0; k < levels; k++) {
	s.thresholds.push_back(double(k));
	s.palette.push_back(static_cast<unsigned char>(k));
	s.palette.push_back(static_cast<unsigned char>(k >> 8));
	s.palette.push_back(static_cast<unsigned char>(k >> 16));
    }
    s.points = {{0, 0, 69999.5}, {1, 0, 65536}, {2, 0, 3}};
    std::vector<unsigned char> img = Render(s);
    EXPECT_EQ(PixelAt(img, 4, 0, 0), "111 17 1");	// 69999
    EXPECT_EQ(PixelAt(img, 4, 0, 1), "0 0 1");		// 65536
    EXPECT_EQ(PixelAt(img, 4, 0, 2), "3 0 0");

    s.thresholds[1] = 1e9;	// no longer ascending: top-down search
    img = Render(s);
    EXPECT_EQ(PixelAt(img, 4, 0, 0), "111 17 1");
    EXPECT_EQ(PixelAt(img, 4, 0, 2), "3 0 0");
}

// The renderer against the plain algorithm on random scenes: ascending,
// equal, descending and NaN thresholds; NaN, infinite, negative, fractional
// and threshold-valued contents; coordinates near and past the window.
TEST(Set2DImageCore, MatchesPlainAlgorithmOnRandomScenes)
{
    std::mt19937_64 rng(20240611);
    auto uniform = [&](double lo, double hi) {
	return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    auto pick = [&](int n) {
	return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
    };
    for (int trial = 0; trial < 3000; trial++) {
	Scene s{};
	s.pw = 1 + pick(12);
	s.ph = 1 + pick(12);
	s.xchmin = pick(7) - 3;
	s.ychmin = pick(7) - 3;
	s.xchmax = s.xchmin + pick(10) - 1;	// sometimes empty
	s.ychmax = s.ychmin + pick(10) - 1;
	size_t levels = 1 + pick(trial % 3 == 0 ? 300 : 9);
	double t = uniform(-3, 3);
	int order = pick(5);
	for (size_t k = 0; k < levels; k++) {
	    switch (order) {
	    case 0:			// strictly ascending
		t += uniform(0.01, 2);
		break;
	    case 1:			// ascending with runs of equals
		t += pick(2) ? 0 : double(pick(3));
		break;
	    case 2:			// any order
		t = uniform(-3, 12);
		break;
	    case 3:			// descending
		t -= uniform(0.5, 2);
		break;
	    default:			// ascending but one NaN somewhere
		t += 1;
		break;
	    }
	    s.thresholds.push_back(t);
	}
	if (order == 4) {
	    s.thresholds[pick(int(levels))] = kNaN;
	}
	for (size_t k = 0; k < levels * 3; k++) {
	    s.palette.push_back(static_cast<unsigned char>(pick(256)));
	}
	s.hasBackground = pick(2);
	s.background[0] = 9;
	s.background[1] = 8;
	s.background[2] = 7;
	int count = pick(40);
	for (int n = 0; n < count; n++) {
	    double x = pick(4) ? double(s.xchmin + pick(12) - 1)
		    : uniform(s.xchmin - 1, s.xchmax + 1);
	    double y = pick(4) ? double(s.ychmin + pick(12) - 1)
		    : uniform(s.ychmin - 1, s.ychmax + 1);
	    double z;
	    switch (pick(8)) {
	    case 0:
		z = kNaN;
		break;
	    case 1:
		z = s.thresholds[pick(int(levels))];
		break;
	    case 2:
		z = pick(2) ? kInf : -kInf;
		break;
	    default:
		z = uniform(-4, 14);
		break;
	    }
	    if (pick(30) == 0) {
		x = kNaN;
	    }
	    s.points.push_back({x, y, z});
	}
	std::vector<unsigned char> got = Render(s), want = RenderPlainly(s);
	ASSERT_EQ(got, want) << "trial " << trial << ": " << s.pw << "x"
		<< s.ph << ", " << levels << " levels, order " << order
		<< ", " << count << " points";
    }
}

} // namespace

namespace {

// Dense whole-number grids, where the renderer looks edges and levels up in
// per-call tables: still byte-identical to the plain algorithm, including
// contents exactly on, just below and just above each threshold.
TEST(Set2DImageCore, MatchesPlainAlgorithmOnDenseGrids)
{
    std::mt19937_64 rng(77);
    auto pick = [&](int n) {
	return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
    };
    for (int trial = 0; trial < 40; trial++) {
	Scene s{};
	s.pw = 20 + pick(50);
	s.ph = 20 + pick(50);
	s.xchmin = pick(20) - 10;
	s.ychmin = pick(20) - 10;
	s.xchmax = s.xchmin + 10 + pick(80);
	s.ychmax = s.ychmin + 10 + pick(80);
	const size_t levels = 2 + pick(trial % 2 ? 300 : 20);
	double t = -1.0 + pick(3);
	for (size_t k = 0; k < levels; k++) {
	    s.thresholds.push_back(t);
	    // Uneven steps, equal neighbours now and then, one huge jump.
	    t += pick(4) == 0 ? 0.0 : (k == levels / 2 ? 1e6 : 0.1 * (1 + pick(30)));
	}
	for (size_t k = 0; k < levels * 3; k++) {
	    s.palette.push_back(static_cast<unsigned char>(pick(256)));
	}
	for (int n = 0; n < 4000; n++) {
	    double z = s.thresholds[pick(int(levels))];
	    switch (pick(4)) {
	    case 0:
		z = std::nextafter(z, -kInf);
		break;
	    case 1:
		z = std::nextafter(z, kInf);
		break;
	    case 2:
		z = z * 1.5 + 0.3;
		break;
	    }
	    s.points.push_back({double(s.xchmin + pick(s.xchmax - s.xchmin + 2) - 1),
		    double(s.ychmin + pick(s.ychmax - s.ychmin + 2) - 1), z});
	}
	ASSERT_EQ(Render(s), RenderPlainly(s)) << "trial " << trial << ": "
		<< s.pw << "x" << s.ph << ", " << levels << " levels";
    }
}

} // namespace

namespace {

// Whole-number scenes large enough for runs of points drawn with and without
// prefetching, in channel order and shuffled, mixed with everything the
// whole-channel loop hands on: fractional and non-number coordinates, points
// outside the window, NaN, zero, negative and equal contents, and images
// with more and fewer pixels than channels.
TEST(Set2DImageCore, WholeChannelLoopMatchesPlainAlgorithm)
{
    std::mt19937_64 rng(4242);
    auto pick = [&](int n) {
	return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
    };
    struct Case {
	int pw, ph, span;
	bool shuffled;
	int mixedPercent;	// points that leave the usual case
    };
    const Case cases[] = {
	{100, 100, 100, false, 0},
	{100, 100, 100, true, 0},
	{100, 80, 100, true, 5},
	{64, 64, 100, false, 5},	// fewer pixels: shared leading pixels
	{250, 230, 100, true, 5},	// more pixels: rectangles
	{250, 230, 100, false, 30},
	{1, 1, 50, true, 5},
	{2, 300, 40, true, 5},
    };
    for (const Case &c : cases) {
	Scene s{};
	s.pw = c.pw;
	s.ph = c.ph;
	s.xchmin = -7;
	s.ychmin = 3;
	s.xchmax = s.xchmin + c.span;
	s.ychmax = s.ychmin + c.span;
	for (int k = 0; k < 40; k++) {
	    s.thresholds.push_back(k < 20 ? 0.5 * k : 10.0 + 3.0 * (k - 20));
	}
	s.thresholds[7] = s.thresholds[6];	// equal neighbours
	for (size_t k = 0; k < s.thresholds.size() * 3; k++) {
	    s.palette.push_back(static_cast<unsigned char>(pick(256)));
	}
	s.hasBackground = true;
	s.background[0] = 1;
	s.background[1] = 2;
	s.background[2] = 3;
	// Three passes over the grid, so that leading pixels are met again.
	for (int pass = 0; pass < 3; pass++) {
	    for (int j = 0; j < c.span; j++) {
		for (int i = 0; i < c.span; i++) {
		    double x = s.xchmin + i, y = s.ychmin + j;
		    double z = s.thresholds[pick(40)];
		    switch (pick(6)) {
		    case 0:
			z = std::nextafter(z, -kInf);
			break;
		    case 1:
			z = 0.25 * pick(500);
			break;
		    }
		    if (pick(100) < c.mixedPercent) {
			switch (pick(8)) {
			case 0: x += 0.5; break;
			case 1: y -= 0.25; break;
			case 2: x = s.xchmax; break;
			case 3: y = s.ychmin - 1; break;
			case 4: x = kNaN; break;
			case 5: z = kNaN; break;
			case 6: z = pick(2) ? 0.0 : -1.0; break;
			default: x = 1e300; break;
			}
		    }
		    s.points.push_back({x, y, z});
		}
	    }
	}
	if (c.shuffled) {
	    std::shuffle(s.points.begin(), s.points.end(), rng);
	}
	ASSERT_EQ(Render(s), RenderPlainly(s)) << c.pw << "x" << c.ph
		<< ", " << c.span << " channels, shuffled " << c.shuffled
		<< ", mixed " << c.mixedPercent << "%";
    }
}

// A window of 60 x 60 channels on a 60 x 60 image, and a
// colour of its own for each of the thresholds' levels.
Scene
LevelGridScene(const std::vector<double> &thresholds)
{
    Scene s{};
    s.pw = 60;
    s.ph = 60;
    s.xchmin = 0;
    s.ychmin = 0;
    s.xchmax = 60;
    s.ychmax = 60;
    s.thresholds = thresholds;
    for (size_t k = 0; k < thresholds.size(); k++) {
	const unsigned char bytes[3] = {static_cast<unsigned char>(k + 1),
		static_cast<unsigned char>(k >> 8),
		static_cast<unsigned char>(k >> 16)};
	s.palette.insert(s.palette.end(), bytes, bytes + 3);
    }
    return s;
}

// Threshold lists that strain the level table: several thresholds in one
// bucket, neighbours one double apart, spacing too fine for any bucket,
// a huge range, and contents on, just below and just above each threshold.
TEST(Set2DImageCore, LevelTableMatchesTopDownSearch)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<std::vector<double>> lists = {
	{1, 2, 3, 1e6},
	{1, std::nextafter(1.0, 2.0), std::nextafter(std::nextafter(1.0, 2.0), 2.0), 5},
	{0, tiny, 2 * tiny},
	{-1e300, 0, 1e300},
	{0.1, 0.1, 0.1, 0.2, 0.2, 0.3},
	{-3, -2.5, -2, 7, 7.000001, 7.000002, 9},
    };
    std::mt19937_64 rng(99);
    for (const std::vector<double> &thresholds : lists) {
	Scene s = LevelGridScene(thresholds);
	std::vector<double> contents;
	for (double t : thresholds) {
	    contents.push_back(t);
	    contents.push_back(std::nextafter(t, -kInf));
	    contents.push_back(std::nextafter(t, kInf));
	    contents.push_back(t + 1e-9);
	}
	for (int n = 0; n < 3600; n++) {
	    double z = contents[rng() % contents.size()];
	    if (n % 97 == 0) {
		z = std::uniform_real_distribution<double>(thresholds.front(),
			thresholds.back())(rng);
	    }
	    s.points.push_back({double(n % 60), double(n / 60), z});
	}
	ASSERT_EQ(Render(s), RenderPlainly(s))
		<< thresholds.size() << " thresholds from " << thresholds.front();
    }
}

} // namespace

namespace {

// Ascending threshold lists whose span, or the level table's arithmetic
// over it, leaves the finite range: spans beyond the largest double (the
// table's scale is then 0 and inf * 0 would index it with NaN), spans of
// exactly or nearly the largest double, thresholds at the very ends of the
// range, and spans so small that the scale overflows. Contents on, just
// below and just above every threshold, at and beyond the ends of the
// range, and spread over the span, through the whole-channel loop and the
// per-point path (fractional x) alike. Infinite ends, which never took the
// table, are held to the same.
TEST(Set2DImageCore, LevelSearchOverAnySpan)
{
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double smallest = std::numeric_limits<double>::min();
    auto evenly = [](double from, double to, int n) {
	// from * (1 - u) + to * u stays finite where to - from does not.
	std::vector<double> t;
	for (int k = 0; k < n; k++) {
	    const double u = double(k) / double(n - 1);
	    t.push_back(from * (1.0 - u) + to * u);
	}
	t.front() = from;
	t.back() = to;
	return t;
    };
    const std::vector<std::vector<double>> lists = {
	{-1e308, big},				// the span overflows
	{-big, big},
	{-big, 0.0, big},
	{-big, -1.0, 1.0, std::nextafter(big, 0.0), big},
	evenly(-big, big, 1000),		// many levels over it
	evenly(-big, big, 70000),
	{-big / 2, big / 2},			// the span is the largest double
	{0.0, big},
	{-big, 0.0},
	{big / 2, std::nextafter(big, 0.0), big},	// at the top end
	{-big, std::nextafter(-big, 0.0), -big / 2},	// at the bottom end
	{0.0, tiny},				// subnormal spans
	{-tiny, tiny},
	{smallest, smallest + tiny, smallest + 3 * tiny},
	{0.0, 1e-300, 2e-300},			// scale near the top
	evenly(-1e300, 1e300, 300),
	{-kInf, 0.0, kInf},			// infinite ends
	{-kInf, -big},
	{big, kInf},
    };
    std::mt19937_64 rng(31);
    for (const std::vector<double> &thresholds : lists) {
	ASSERT_TRUE(std::is_sorted(thresholds.begin(), thresholds.end()));
	Scene s = LevelGridScene(thresholds);
	std::vector<double> contents = {big, -big, kInf, -kInf, kNaN, 0.0,
		-0.0, tiny, -tiny, 1.0, -1.0};
	for (size_t k = 0; k < thresholds.size(); k += 1 + thresholds.size() / 64) {
	    const double t = thresholds[k];
	    contents.push_back(t);
	    contents.push_back(std::nextafter(t, -kInf));
	    contents.push_back(std::nextafter(t, kInf));
	}
	contents.push_back(thresholds.back());
	contents.push_back(std::nextafter(thresholds.back(), -kInf));
	for (int n = 0; n < 3600; n++) {
	    double z = contents[rng() % contents.size()];
	    if (n % 5 == 0) {
		const double u = std::uniform_real_distribution<double>(0, 1)(rng);
		z = thresholds.front() * (1.0 - u) + thresholds.back() * u;
	    }
	    // Every 7th point off the whole channels: the per-point path.
	    const double x = double(n % 60) + (n % 7 == 0 ? 0.5 : 0.0);
	    s.points.push_back({x, double(n / 60), z});
	}
	ASSERT_EQ(Render(s), RenderPlainly(s))
		<< thresholds.size() << " thresholds from " << thresholds.front()
		<< " to " << thresholds.back();
    }
}

} // namespace
