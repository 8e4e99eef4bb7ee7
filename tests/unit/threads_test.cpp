// Units of the threaded paths and of reduced views: the worker pool hands
// out every task once; Set2DImage's bands and Wave2DInPolygon's chunks
// give, for any thread count, the very bytes and selections of one thread,
// on random scenes built to cross band boundaries (tall rectangles, halos,
// ties, NaN) and on a whole 4096 x 4096 matrix; a reduced view draws the
// image of all its points wherever it claims to, and says so nowhere else;
// the peak search's group fits give the lines of one thread.

#include "PeakModel.h"
#include "PeakSearch.h"
#include "search_request.h"
#include "PolygonSelect.h"
#include "Scratch.h"
#include "Set2DImageCore.h"
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Worker pool

TEST(WorkerPool, EveryTaskRunsOnceForAnyThreadCount)
{
    const size_t counts[] = {0, 1, 2, 3, 15, 16, 17, 1000};
    const size_t threads[] = {1, 2, 3, 8, 64};
    for (size_t count : counts) {
	for (size_t t : threads) {
	    // Twice, so that a later job meets workers left from an earlier.
	    for (int repeat = 0; repeat < 2; repeat++) {
		std::vector<std::atomic<int>> runs(count);
		for (auto &r : runs) {
		    r = 0;
		}
		auto task = [&](size_t k) { runs[k]++; };
		RunEach(count, t, task);
		for (size_t k = 0; k < count; k++) {
		    ASSERT_EQ(runs[k].load(), 1) << "task " << k << " of "
			    << count << " with " << t << " threads";
		}
	    }
	}
    }
}

// Setting the variable VORLEN_THREADS for one scope; WorkerThreads reads
// it on every call.
struct ThreadSetting {
    std::string old;
    bool had;
    explicit ThreadSetting(const char *value) {
	const char *v = std::getenv("VORLEN_THREADS");
	had = v != nullptr;
	old = had ? v : "";
	if (value != nullptr) {
	    setenv("VORLEN_THREADS", value, 1);
	} else {
	    unsetenv("VORLEN_THREADS");
	}
    }
    ~ThreadSetting() {
	if (had) {
	    setenv("VORLEN_THREADS", old.c_str(), 1);
	} else {
	    unsetenv("VORLEN_THREADS");
	}
    }
};

TEST(WorkerPool, ThreadCountFromTheEnvironment)
{
    size_t cores;
    {
	ThreadSetting unset(nullptr);
	cores = WorkerThreads();
	EXPECT_GE(cores, 1u);
    }
    // At most the cores: 10^12 threads once sized scratch beyond memory.
    const struct {
	const char *value;
	size_t expected;
    } cases[] = {{"1", 1}, {"3", std::min<size_t>(3, cores)}, {"0", cores},
	    {"-2", cores}, {"four", cores}, {"2x", cores}, {"", cores},
	    {"1000000000000", cores}, {"99999999999999999999", cores},
	    {"9223372036854775807", cores}};
    for (const auto &c : cases) {
	ThreadSetting setting(c.value);
	EXPECT_EQ(WorkerThreads(), c.expected) << "VORLEN_THREADS=" << c.value;
    }
}

// ---------------------------------------------------------------------------
// Peak search

// 16,384 channels of 40 lines on a falling continuum: the groups fitted on
// the worker threads give the positions, significances and areas of one
// thread, to the bit, with the width given and measured.
TEST(ThreadedPeakSearch, GroupsGiveTheLinesOfOneThread)
{
    std::mt19937_64 rng(16384);
    std::vector<double> y(16384);
    const double sigma = 6.0 / kFwhmPerSigma;
    for (size_t i = 0; i < y.size(); i++) {
	double mean = 20 + 2000 * std::exp(-static_cast<double>(i) / 3000.0);
	for (int j = 0; j < 40; j++) {
	    double z = (i - (300.0 + 400.0 * j)) / sigma;
	    mean += 20000.0 / (j + 1) / (sigma * kGaussNorm) * std::exp(-0.5 * z * z);
	}
	y[i] = (double) std::poisson_distribution<long>(mean)(rng);
    }
    for (double fwhm : {6.0, 0.0}) {
	PeakSearchRequest req = Whole(y, fwhm);
	PeakSearchResult one, many;
	{
	    ThreadSetting setting("1");
	    ASSERT_EQ(FindPeaks(req, one), "");
	}
	{
	    ThreadSetting setting(nullptr);
	    ASSERT_EQ(FindPeaks(req, many), "");
	}
	EXPECT_EQ(one.positions.size(), 40u) << fwhm;
	EXPECT_EQ(many.positions, one.positions) << fwhm;
	EXPECT_EQ(many.significance, one.significance) << fwhm;
	EXPECT_EQ(many.areas, one.areas) << fwhm;
	EXPECT_EQ(many.fwhm, one.fwhm) << fwhm;
    }
}

// ---------------------------------------------------------------------------
// Set2DImage

struct Scene {
    std::vector<double> x, y, z;
    int xchmin, ychmin, xchmax, ychmax;
    std::vector<double> thresholds;
    std::vector<unsigned char> palette;
    bool hasBackground;
    int pw, ph;
};

const unsigned char kBackground[3] = {7, 8, 9};

SpectrumImageRequest
RequestOf(const Scene &s)
{
    SpectrumImageRequest request;
    request.x = s.x.data();
    request.y = s.y.data();
    request.z = s.z.data();
    request.count = s.x.size();
    request.xchmin = s.xchmin;
    request.ychmin = s.ychmin;
    request.xchmax = s.xchmax;
    request.ychmax = s.ychmax;
    request.thresholds = s.thresholds.data();
    request.levels = s.thresholds.size();
    request.palette = s.palette.data();
    request.background = s.hasBackground ? kBackground : nullptr;
    request.pw = s.pw;
    request.ph = s.ph;
    return request;
}

// Bands for the count given, beyond the machine's cores too: the request
// takes it, where VORLEN_THREADS stops at the cores. Null: as many as the
// machine has cores.
std::vector<unsigned char>
RenderWith(const Scene &s, const char *threads)
{
    ThreadSetting unset(nullptr);
    SpectrumImageRequest request = RequestOf(s);
    request.threads = threads != nullptr ? std::stoul(threads) : 0;
    std::vector<unsigned char> out(SpectrumImagePixels(s.pw, s.ph) * 3, 0xAB);
    EXPECT_TRUE(RenderSpectrumImage(request, out.data()));
    return out;
}

// Points laid out as the scene's case says; contents on few values, so that
// equal contents meet on a leading pixel, with NaN and non-positive ones.
enum Layout { kRows, kShuffled, kFractional, kMixed };

Scene
MakeScene(std::mt19937_64 &rng, int pw, int ph, int xmin, int ymin,
	int xmax, int ymax, Layout layout, bool ascending, size_t points)
{
    auto pick = [&](int n) {
	return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
    };
    auto uniform = [&](double lo, double hi) {
	return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    Scene s{};
    s.pw = pw;
    s.ph = ph;
    s.xchmin = xmin;
    s.ychmin = ymin;
    s.xchmax = xmax;
    s.ychmax = ymax;
    const int levels = 2 + pick(20);
    double t = -1.0;
    for (int k = 0; k < levels; k++) {
	s.thresholds.push_back(ascending ? t : uniform(-1, 40));
	t += 0.5 + pick(4);
    }
    for (int k = 0; k < levels * 3; k++) {
	s.palette.push_back(static_cast<unsigned char>(pick(256)));
    }
    s.hasBackground = pick(2);
    // Channels a little beyond the window on every side.
    const int xlo = xmin - 2, xspan = xmax - xmin + 4;
    const int ylo = ymin - 2, yspan = ymax - ymin + 4;
    // Rows as long as a large matrix's, mostly outside a small window: a
    // run of points then leads from a few rows only, as in channel order.
    const int rowLength = std::max(xspan, 2048);
    for (size_t n = 0; n < points; n++) {
	double xv, yv;
	switch (layout) {
	case kRows:
	    xv = double(xlo + int(n % size_t(rowLength)));
	    yv = double(ylo + int(n / size_t(rowLength)) % yspan);
	    break;
	case kShuffled:
	    xv = double(xlo + pick(xspan));
	    yv = double(ylo + pick(yspan));
	    break;
	case kFractional:
	    xv = uniform(xlo, xlo + xspan);
	    yv = uniform(ylo, ylo + yspan);
	    break;
	default:
	    xv = double(xlo + int(n % size_t(rowLength)));
	    yv = double(ylo + int(n / size_t(rowLength)) % yspan);
	    if (pick(5) == 0) {
		yv += uniform(0, 1);
	    }
	    if (pick(200) == 0) {
		(pick(2) ? xv : yv) = kNaN;
	    }
	    break;
	}
	double zv = double(pick(12)) - 1.0;
	if (pick(50) == 0) {
	    zv = kNaN;
	}
	s.x.push_back(xv);
	s.y.push_back(yv);
	s.z.push_back(zv);
    }
    return s;
}

// Enough points for the bands to be used; every case against one thread
// with several thread counts, among them counts that do not divide the
// rows and more threads than the machine has.
TEST(ThreadedSet2DImage, BandsGiveTheBytesOfOneThread)
{
    const struct Case {
	const char *name;
	int pw, ph, xmin, ymin, xmax, ymax;
	Layout layout;
	bool ascending;
    } cases[] = {
	{"fewer pixels than channels", 128, 128, 0, 0, 512, 512, kRows, true},
	{"as many pixels as channels", 200, 200, 0, 0, 200, 200, kRows, true},
	{"tall rectangles", 300, 301, 10, 20, 74, 84, kRows, true},
	{"a few channels high", 90, 240, 0, 5, 400, 8, kRows, true},
	{"fractional, zoomed in", 257, 263, -5, -5, 60, 60, kFractional, true},
	{"fractional, zoomed out", 64, 96, 0, 0, 900, 900, kFractional, true},
	{"shuffled", 160, 160, 0, 0, 400, 400, kShuffled, true},
	{"shuffled, tall rectangles", 150, 170, 0, 0, 40, 40, kShuffled, true},
	{"mixed, NaN coordinates", 211, 199, 3, 3, 180, 260, kMixed, true},
	{"thresholds in any order", 120, 140, 0, 0, 300, 300, kMixed, false},
	{"one column", 1, 500, 0, 0, 50, 700, kRows, true},
    };
    const char *threadCounts[] = {"2", "3", "7", "32"};
    std::mt19937_64 rng(16);
    for (const Case &c : cases) {
	Scene s = MakeScene(rng, c.pw, c.ph, c.xmin, c.ymin, c.xmax, c.ymax,
		c.layout, c.ascending, 150000);
	const std::vector<unsigned char> one = RenderWith(s, "1");
	// The scene must draw something, or the comparison proves little.
	std::vector<unsigned char> blank = one;
	std::fill(blank.begin(), blank.end(), 0);
	ASSERT_NE(one, RenderWith(Scene{{}, {}, {}, s.xchmin, s.ychmin,
		s.xchmax, s.ychmax, s.thresholds, s.palette, s.hasBackground,
		s.pw, s.ph}, "1")) << c.name;
	for (const char *threads : threadCounts) {
	    ASSERT_EQ(RenderWith(s, threads), one) << c.name << ", "
		    << threads << " threads";
	}
    }
}

// The z test across a band boundary: many points share leading pixels in
// the row just below a boundary, each painting a rectangle that reaches
// over it, with rising, falling, equal and NaN contents in turn. Whatever
// thread paints the upper rows must know which of them won.
TEST(ThreadedSet2DImage, HaloRowsKeepTheWinnerOfEachLeadingPixel)
{
    std::mt19937_64 rng(5);
    auto pick = [&](int n) {
	return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
    };
    Scene s{};
    s.pw = 64;
    s.ph = 64;
    s.xchmin = 0;
    s.ychmin = 0;
    s.xchmax = 15;
    s.ychmax = 15;		// rectangles 4 or 5 pixels high; channel 7
				// covers positions 29 to 33, across 32
    s.thresholds = {-2, 1, 3, 5, 7};
    for (int k = 0; k < 15; k++) {
	s.palette.push_back(static_cast<unsigned char>(40 + 13 * k));
    }
    s.hasBackground = false;
    const double contents[] = {1, 4, 2, 4, kNaN, -1, 6, 3, 0, 8};
    for (int n = 0; n < 200000; n++) {
	s.x.push_back(double(pick(16)));
	s.y.push_back(double(6 + pick(4)));	// rows around the boundary
	s.z.push_back(contents[pick(10)]);
    }
    const std::vector<unsigned char> one = RenderWith(s, "1");
    for (const char *threads : {"2", "4", "5"}) {
	ASSERT_EQ(RenderWith(s, threads), one) << threads << " threads";
    }
}

// ---------------------------------------------------------------------------
// Reduced views

// Bit for bit, so that NaN coordinates compare too.
bool
SameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size()
	    && (a.empty() || std::memcmp(a.data(), b.data(),
		    a.size() * sizeof(double)) == 0);
}

bool
SameBitsAll(const Scene &a, const Scene &b)
{
    return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

Scene
Reduced(const Scene &s, bool *exactPtr)
{
    std::vector<double> values[3];
    *exactPtr = ReduceSpectrumView(RequestOf(s), values);
    Scene r = s;
    r.x = values[0];
    r.y = values[1];
    r.z = values[2];
    return r;
}

// Draws the scene and its reduction with other levels, palettes and
// backgrounds too: the reduction may depend on none of them.
void
ExpectSameDrawing(Scene full, const Scene &reduced, std::mt19937_64 &rng,
	const std::string &what)
{
    auto pick = [&](int n) {
	return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
    };
    Scene drawn = reduced;
    for (int variant = 0; variant < 3; variant++) {
	if (variant > 0) {
	    full.thresholds.clear();
	    double t = variant == 1 ? -3.0 : 2.5;
	    for (int k = 0; k < 1 + pick(9); k++) {
		full.thresholds.push_back(t);
		t += 0.25 * (1 + pick(8));
	    }
	    full.palette.clear();
	    for (size_t k = 0; k < 3 * full.thresholds.size(); k++) {
		full.palette.push_back(static_cast<unsigned char>(pick(256)));
	    }
	    full.hasBackground = !full.hasBackground;
	}
	drawn.thresholds = full.thresholds;
	drawn.palette = full.palette;
	drawn.hasBackground = full.hasBackground;
	ASSERT_EQ(RenderWith(drawn, "1"), RenderWith(full, "1"))
		<< what << ", levels variant " << variant;
    }
}

TEST(ReducedView, DrawsTheImageOfEveryPointWhereItClaimsTo)
{
    const struct Case {
	const char *name;
	int pw, ph, xmin, ymin, xmax, ymax;
	Layout layout;
	size_t points;
    } cases[] = {
	{"four channels a pixel", 64, 64, 0, 0, 256, 256, kRows, 70000},
	{"a whole number of channels a pixel plus one", 65, 33, 0, 0, 256, 256,
		kRows, 70000},
	{"uneven and offset", 97, 51, -7, 13, 500, 300, kShuffled, 200000},
	{"as many pixels as channels", 80, 80, 0, 0, 80, 80, kShuffled,
		200000},
	{"fractional coordinates", 60, 70, 0, 0, 600, 700, kFractional,
		200000},
	{"one pixel", 1, 1, 0, 0, 30, 30, kShuffled, 150000},
    };
    std::mt19937_64 rng(99);
    for (const Case &c : cases) {
	Scene s = MakeScene(rng, c.pw, c.ph, c.xmin, c.ymin, c.xmax, c.ymax,
		c.layout, true, c.points);
	// No NaN content: it would make the order matter (tested below).
	for (double &z : s.z) {
	    if (z != z) {
		z = 3.0;
	    }
	}
	bool exact = false;
	const Scene reduced = Reduced(s, &exact);
	ASSERT_TRUE(exact) << c.name;
	EXPECT_LE(reduced.x.size(), size_t(c.pw) * size_t(c.ph)) << c.name;
	EXPECT_LT(reduced.x.size(), s.x.size() / 4) << c.name;
	ExpectSameDrawing(s, reduced, rng, c.name);

	// The same reduction on one thread.
	ThreadSetting one("1");
	bool exactOne = false;
	const Scene single = Reduced(s, &exactOne);
	EXPECT_TRUE(exactOne);
	EXPECT_TRUE(SameBitsAll(single, reduced)) << c.name;
    }
}

TEST(ReducedView, RefusesViewsWhereTheOrderOrRectanglesMatter)
{
    std::mt19937_64 rng(12);
    // More pixels than channels: rectangles of several pixels.
    Scene zoomed = MakeScene(rng, 100, 100, 0, 0, 40, 40, kRows, true, 20000);
    bool exact = true;
    Scene r = Reduced(zoomed, &exact);
    EXPECT_FALSE(exact);
    EXPECT_TRUE(r.x.empty() && r.y.empty() && r.z.empty());

    // One NaN content inside the window spoils it; outside it does not.
    Scene s = MakeScene(rng, 50, 50, 10, 10, 210, 210, kRows, true, 60000);
    for (double &z : s.z) {
	if (z != z) {
	    z = 1.0;
	}
    }
    Scene outside = s, inside = s;
    outside.x[0] = 5;		// left of the window
    outside.z[0] = kNaN;
    inside.x[0] = 100;
    inside.y[0] = 100;
    inside.z[0] = kNaN;
    Reduced(outside, &exact);
    EXPECT_TRUE(exact);
    Reduced(inside, &exact);
    EXPECT_FALSE(exact);

    // A window with nothing in it, and an empty Wave2D: nothing kept.
    Scene empty = s;
    empty.xchmax = empty.xchmin;
    r = Reduced(empty, &exact);
    EXPECT_TRUE(exact);
    EXPECT_TRUE(r.x.empty());
    empty = s;
    empty.x.clear();
    empty.y.clear();
    empty.z.clear();
    r = Reduced(empty, &exact);
    EXPECT_TRUE(exact);
    EXPECT_TRUE(r.x.empty());
}

// Which point stands for a pixel: the first with the largest content, with
// its own coordinates; pixels whose contents are all 0 or less are left out.
TEST(ReducedView, KeepsTheFirstLargestPointOfEachPixel)
{
    Scene s{};
    s.pw = 2;
    s.ph = 2;
    s.xchmin = 0;
    s.ychmin = 0;
    s.xchmax = 4;
    s.ychmax = 4;		// columns: channel 0 -> 0, 1 and 2 -> 0 or 1
    s.x = {0, 0, 0, 3, 3, 3, 0};
    s.y = {0, 0, 0, 0, 0, 3, 3};
    s.z = {2, 5, 5, 0, -1, 4, 0};
    bool exact = false;
    Scene r = Reduced(s, &exact);
    ASSERT_TRUE(exact);
    // Top row first: (3, 3) with 4; then the bottom row: (0, 0) with 5,
    // the first of the two. Channel (3, 0) holds nothing above 0, and
    // (0, 3) holds 0.
    EXPECT_EQ(r.x, (std::vector<double>{3, 0}));
    EXPECT_EQ(r.y, (std::vector<double>{3, 0}));
    EXPECT_EQ(r.z, (std::vector<double>{4, 5}));
}

// The scratch is two words a pixel. A view whose byte count wraps around
// must be refused, points in the window or not: the wrapped count once
// gave a small block that the reduction wrote far outside.
TEST(ReducedView, ViewsWhoseScratchCannotBeCountedAreRefused)
{
    const struct Case {
	int pw, ph;
	bool fits;
    } cases[] = {
	{1024, 1024, true},
	{2147483647, 268435456, true},		// counted, though never had
	{1073764978, 2147437341, false},	// 16 bytes a pixel wrap to 12 MB
	{2147483647, 2147483647, false},
    };
    for (const Case &c : cases) {
	EXPECT_EQ(ReduceViewFits(c.pw, c.ph), c.fits) << c.pw << " x " << c.ph;
    }
    for (const int limit : {4, 2147483647}) {
	Scene s{};
	s.pw = 1073764978;
	s.ph = 2147437341;
	s.xchmax = s.ychmax = limit;
	s.x = {0, 1, 3};
	s.y = {0, 1, 3};
	s.z = {1, 2, 3};
	bool exact = false;
	EXPECT_THROW(Reduced(s, &exact), std::bad_alloc) << "limit " << limit;
    }
}

// A count whose bytes wrap around is memory not had, not a small block.
TEST(Scratch, CountsWhoseBytesWrapAreNotHad)
{
    EXPECT_THROW(AllocateScratch<double>(SIZE_MAX / sizeof(double) + 2),
	    std::bad_alloc);
    EXPECT_THROW(AllocateScratch<long long>(SIZE_MAX / 4), std::bad_alloc);
    Scratch<double> small = AllocateScratch<double>(3);
    small[2] = 1.0;
    EXPECT_EQ(small[2], 1.0);
}

// ---------------------------------------------------------------------------
// Wave2DInPolygon

struct Selection {
    std::vector<double> values[3];
};

Selection
Gather(const PolygonGate &gate, const std::vector<double> &x,
	const std::vector<double> &y, const std::vector<double> &z,
	size_t threads)
{
    GatheredPoints points;
    GatherInPolygon(gate, x.data(), y.data(), z.data(), (int) x.size(),
	    threads, &points);
    Selection s;
    for (int r = 0; r < 3; r++) {
	s.values[r].assign(points.values[r].get(),
		points.values[r].get() + points.count);
    }
    return s;
}

void
ExpectSameSelection(const Selection &got, const Selection &want,
	const std::string &what)
{
    for (int r = 0; r < 3; r++) {
	EXPECT_TRUE(SameBits(got.values[r], want.values[r]))
		<< what << ": role " << r << ", " << got.values[r].size()
		<< " values against " << want.values[r].size();
    }
}

TEST(ThreadedWave2DInPolygon, ChunksGiveTheSelectionOfOneThread)
{
    std::mt19937_64 rng(3);
    auto uniform = [&](double lo, double hi) {
	return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    const size_t n = 600000;
    std::vector<double> x(n), y(n), z(n);
    for (size_t i = 0; i < n; i++) {
	x[i] = std::floor(uniform(0, 100));
	y[i] = std::floor(uniform(0, 100));
	z[i] = uniform(0, 10);
	if (i % 997 == 0) {
	    (i % 2 ? x[i] : y[i]) = kNaN;
	}
    }
    const struct {
	const char *name;
	std::vector<double> xp, yp;
    } outlines[] = {
	{"square", {10, 90, 90, 10}, {10, 10, 90, 90}},
	{"triangle on the lattice", {0, 50, 100}, {0, 100, 0}},
	{"star of 20", {}, {}},
	{"empty", {}, {}},
    };
    for (const auto &o : outlines) {
	std::vector<double> xp = o.xp, yp = o.yp;
	if (std::string(o.name) == "star of 20") {
	    for (int k = 0; k < 20; k++) {
		const double r = k % 2 ? 20 : 48, a = k * M_PI / 10;
		xp.push_back(50 + r * std::cos(a));
		yp.push_back(50 + r * std::sin(a));
	    }
	}
	PolygonGate gate;
	PreparePolygonGate(xp.data(), yp.data(), (int) xp.size(), &gate);
	// One thread against the plain select-then-copy.
	std::vector<int> selected(n);
	const int count = SelectInPolygon(gate, x.data(), y.data(), (int) n,
		selected.data());
	Selection plain;
	const std::vector<double> *from[3] = {&x, &y, &z};
	for (int r = 0; r < 3; r++) {
	    for (int k = 0; k < count; k++) {
		plain.values[r].push_back((*from[r])[selected[k]]);
	    }
	}
	const Selection one = Gather(gate, x, y, z, 1);
	ExpectSameSelection(one, plain, std::string(o.name) + ", one thread");
	for (size_t threads : {2, 3, 8, 40}) {
	    ExpectSameSelection(Gather(gate, x, y, z, threads), one,
		    std::string(o.name) + ", " + std::to_string(threads)
		    + " threads");
	}
    }
}

// ---------------------------------------------------------------------------
// The whole 4096 x 4096 matrix, in channel order, drawn whole (also from
// its reduced view), zoomed, and gated with the 50-vertex staircase.

TEST(ThreadedWholeMatrix, ImagesAndSelectionOfOneThread)
{
    const size_t side = 4096, n = side * side;
    std::vector<double> x(n), y(n), z(n);
    for (size_t i = 0; i < n; i++) {
	x[i] = double(i % side);
	y[i] = double(i / side);
	z[i] = double(1 + (size_t(x[i]) * 7 + size_t(y[i]) * 3) % 97);
    }
    std::vector<double> thresholds;
    std::vector<unsigned char> palette;
    for (int k = 0; k < 16; k++) {
	thresholds.push_back(1 + 6 * k);
	palette.push_back(static_cast<unsigned char>(16 * k));
	palette.push_back(static_cast<unsigned char>(255 - 16 * k));
	palette.push_back(128);
    }
    const int windows[][4] = {{0, 0, 4096, 4096}, {1000, 1200, 1300, 1500}};
    for (const auto &w : windows) {
	Scene s{};
	s.x.swap(x);
	s.y.swap(y);
	s.z.swap(z);
	s.xchmin = w[0];
	s.ychmin = w[1];
	s.xchmax = w[2];
	s.ychmax = w[3];
	s.thresholds = thresholds;
	s.palette = palette;
	s.pw = 1024;
	s.ph = 1024;
	const std::vector<unsigned char> one = RenderWith(s, "1");
	EXPECT_EQ(RenderWith(s, nullptr), one) << "window " << w[0] << " "
		<< w[1] << " " << w[2] << " " << w[3];
	// The reduced view of the whole matrix, at most a point a pixel.
	if (w[2] - w[0] >= s.pw) {
	    bool exact = false;
	    Scene reduced = Reduced(s, &exact);
	    EXPECT_TRUE(exact);
	    EXPECT_LE(reduced.x.size(), size_t(1024 * 1024));
	    EXPECT_EQ(RenderWith(reduced, nullptr), one);
	}
	x.swap(s.x);
	y.swap(s.y);
	z.swap(s.z);
    }

    std::vector<double> xp = {4, 3844}, yp = {4, 4};
    for (int k = 1; k <= 24; k++) {
	xp.push_back(3844 - 160 * (k - 1));
	xp.push_back(3844 - 160 * k);
	yp.push_back(4 + 160 * k);
	yp.push_back(4 + 160 * k);
    }
    PolygonGate gate;
    PreparePolygonGate(xp.data(), yp.data(), (int) xp.size(), &gate);
    const Selection one = Gather(gate, x, y, z, 1);
    EXPECT_EQ(one.values[0].size(), 7683840u);
    ExpectSameSelection(Gather(gate, x, y, z, WorkerThreads() < 2 ? 4
	    : WorkerThreads()), one, "staircase");
}

} // namespace
