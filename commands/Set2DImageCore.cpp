/*
 * Set2DImageCore.cpp --
 *
 *	The false-colour renderer of Set2DImage, free of Tcl and Tk so that it
 *	can be tested and timed on plain arrays.
 */

#include "Set2DImageCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/*
 * RoundToLong --
 *	lrint without a library call per edge: cvtsd2si rounds in the current
 *	mode exactly like lrint, and the arguments here are always small.
 */

inline long
RoundToLong(double v)
{
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvtsd_si64(_mm_set_sd(v));
#else
    return std::lrint(v);
#endif
}

/*
 * ThresholdsAscend --
 *	True when the thresholds never decrease and hold no NaN; only then may
 *	the level be found by bisection and still match the top-down search.
 */

bool
ThresholdsAscend(const double *thresholds, size_t levels)
{
    for (size_t k = 1; k < levels; k++) {
	if (!(thresholds[k - 1] <= thresholds[k])) {
	    return false;
	}
    }
    return true;
}

/*
 * LevelByBisection --
 *	The last k with thresholds[k] <= zv, for ascending thresholds and a zv
 *	that passed the first-threshold test (so thresholds[0] <= zv). Equal
 *	to the top-down search there: equal thresholds resolve to the highest,
 *	and NaN, which no threshold exceeds, to the top level. Branch-free so
 *	that random contents cost no mispredictions.
 */

inline size_t
LevelByBisection(const double *thresholds, size_t levels, double zv)
{
    if (zv != zv) {
	return levels - 1;
    }
    const double *base = thresholds;
    size_t n = levels;
    while (n > 1) {
	size_t half = n / 2;
	base = (base[half] <= zv) ? base + half : base;
	n -= half;
    }
    return static_cast<size_t>(base - thresholds);
}

// The rare fallback, out of line to keep the point loop small.
__attribute__((noinline)) size_t
Bisect(const double *thresholds, size_t levels, double zv)
{
    return LevelByBisection(thresholds, levels, zv);
}

/*
 * FillBackground --
 *	Gives every pixel the background colour, or black when there is none.
 */

void
FillBackground(unsigned char *pixelPtr, size_t pixels,
	const unsigned char *background)
{
    if (pixels == 0) {
	return;
    }
    if (background == nullptr
	    || (background[0] == background[1]
		&& background[1] == background[2])) {
	std::memset(pixelPtr, background ? background[0] : 0, pixels * 3);
	return;
    }
    std::memcpy(pixelPtr, background, 3);
    size_t done = 1;
    while (done < pixels) {
	size_t chunk = std::min(done, pixels - done);
	std::memcpy(pixelPtr + done * 3, pixelPtr, chunk * 3);
	done += chunk;
    }
}

} // namespace

size_t
SpectrumImagePixels(int pw, int ph)
{
    if (pw <= 0 || ph <= 0) {
	return 0;
    }
    return static_cast<size_t>(pw) * static_cast<size_t>(ph);
}

size_t
SpectrumLevel(const double *thresholds, size_t levels, double zv)
{
    size_t index = levels - 1;
    while (index > 0 && thresholds[index] > zv) {
	index--;
    }
    return index;
}


namespace {

/*
 * LevelFinder --
 *	Per-call set-up of the level search. Thresholds that ascend (checked
 *	once) are searched by bisection, after a guess from a table of evenly
 *	spaced buckets over [first, last threshold]. A guess k is taken only
 *	when thresholds[k] <= zv < thresholds[k + 1], which singles out the
 *	last threshold not above zv: the very level of the top-down search. So
 *	a bucket's rounding can cost a bisection, never a wrong colour.
 */

struct LevelFinder {
    const double *thresholds;
    size_t levels;
    bool ascending;
    double first;		/* thresholds[0] */
    double scale;		/* buckets / (last - first) */
    double bucketCount;		/* guesses.size(), as a double */
    std::vector<size_t> guesses;	/* Level at each bucket's start. */
};

void
SetUpLevels(LevelFinder &finder, const double *thresholds, size_t levels,
	size_t count)
{
    finder.thresholds = thresholds;
    finder.levels = levels;
    finder.ascending = ThresholdsAscend(thresholds, levels);
    finder.first = thresholds[0];
    finder.guesses.clear();

    const double last = thresholds[levels - 1];
    if (!finder.ascending || levels < 2 || !std::isfinite(finder.first)
	    || !std::isfinite(last) || !(last > finder.first)) {
	return;
    }

    // Enough buckets that few hold two thresholds, never more than points.
    const size_t buckets = std::min({levels * 32, size_t(1) << 14, count});
    if (buckets < 2) {
	return;
    }
    try {
	finder.guesses.resize(buckets);
    } catch (const std::bad_alloc &) {
	finder.guesses.clear();	// bisect every point instead
	return;
    }
    const double width = (last - finder.first) / double(buckets);
    finder.scale = double(buckets) / (last - finder.first);
    finder.bucketCount = double(buckets);
    for (size_t b = 0; b < buckets; b++) {
	double start = finder.first + double(b) * width;
	finder.guesses[b] = LevelByBisection(thresholds, levels, start);
    }
}

/*
 * FindLevel --
 *	The level of a zv that passed the first-threshold test.
 */

inline size_t
FindLevel(const LevelFinder &finder, double zv)
{
    const double *thresholds = finder.thresholds;
    const size_t levels = finder.levels;
    if (!finder.ascending) {
	return SpectrumLevel(thresholds, levels, zv);
    }
    if (levels == 1 || zv != zv) {
	return levels - 1;
    }
    if (!finder.guesses.empty()) {
	const double position = (zv - finder.first) * finder.scale;
	// Through a signed conversion: one instruction, unlike to size_t.
	const size_t b = position < finder.bucketCount
		? static_cast<size_t>(static_cast<long>(position))
		: finder.guesses.size() - 1;
	// A bucket holds at most one threshold when the guesses are fine.
	size_t k = finder.guesses[b];
	k += (k + 1 < levels && thresholds[k + 1] <= zv);
	if (thresholds[k] <= zv && (k + 1 == levels || zv < thresholds[k + 1])) {
	    return k;
	}
    }
    return Bisect(thresholds, levels, zv);
}

/*
 * One axis of the mapping from channels to pixel positions. For whole-
 * number coordinates the covered positions are looked up in a table built
 * once per call. A whole-number v and the integer limits make v - min and
 * (v + 1) - min exact, so the table holds the very values of the per-point
 * formula, without its two divisions.
 */

struct PixelSpan {
    int first, last;		/* Positions first <= p < last. */
};

struct Axis {
    double min;			/* Lower limit. */
    long intMin;		/* The same, as an integer. */
    double span;		/* max - min. */
    double factor;		/* Pixel count - 1. */
    long pixels;		/* Pixel count, the clip for the far edge. */
    std::vector<PixelSpan> spans;	/* Empty, or one per whole channel. */
};

/*
 * ComputeSpan --
 *	Positions covered by channel v: quotient first, then the factor
 *	pixels - 1, on which the rounding of every edge depends; widened to
 *	one position, and clipped at the far edge (fractional coordinates near
 *	the upper limit can reach past the image; the near edge never does).
 */

inline PixelSpan
ComputeSpan(const Axis &axis, double v)
{
    long first = RoundToLong(axis.factor * ((v - axis.min) / axis.span));
    long last = RoundToLong(axis.factor * (((v + 1.0) - axis.min) / axis.span));
    if (last == first) {
	last = first + 1;
    }
    last = std::min(last, axis.pixels);
    return PixelSpan{static_cast<int>(first), static_cast<int>(last)};
}

const double kMaxSpanTable = 1 << 22;

void
SetUpAxis(Axis &axis, int limitMin, int limitMax, int pixels, size_t count)
{
    axis.min = limitMin;
    axis.intMin = limitMin;
    axis.span = double(limitMax) - double(limitMin);
    axis.factor = pixels - 1;
    axis.pixels = pixels;
    axis.spans.clear();

    // A table pays off only when it is not larger than the point count.
    if (!(axis.span >= 1.0) || axis.span > kMaxSpanTable
	    || axis.span > double(count)) {
	return;
    }
    const size_t size = static_cast<size_t>(axis.span);
    try {
	axis.spans.resize(size);
    } catch (const std::bad_alloc &) {
	axis.spans.clear();	// compute every span instead
	return;
    }
    for (size_t c = 0; c < size; c++) {
	axis.spans[c] = ComputeSpan(axis, axis.min + double(c));
    }
}

/*
 * MapToPixels --
 *	The positions that channel v, inside the window, covers.
 */

inline PixelSpan
MapToPixels(const Axis &axis, double v)
{
    const long whole = static_cast<long>(v);
    if (!axis.spans.empty() && static_cast<double>(whole) == v) {
	return axis.spans[static_cast<size_t>(whole - axis.intMin)];
    }
    return ComputeSpan(axis, v);
}

/*
 * A point that passed the window and first-threshold tests, with its
 * rectangle. Points are gathered in small batches so that the memory of
 * their leading pixels is fetched while the others are mapped; the z tests
 * and the painting then run in point order, exactly as one point after
 * another would.
 */

struct Candidate {
    size_t pxadd;		/* Leading pixel. */
    double z;
    PixelSpan columns, rows;
    size_t level;		/* Found in a pass of its own. */
};

const size_t kBatch = 32;

} // namespace

bool
RenderSpectrumImage(const SpectrumImageRequest &request,
	unsigned char *pixelPtr)
{
    const size_t pixels = SpectrumImagePixels(request.pw, request.ph);
    FillBackground(pixelPtr, pixels, request.background);
    if (pixels == 0 || request.levels == 0) {
	return true;
    }

    /*
     * The z buffer starts at 0.0 everywhere. Instead of clearing all of it,
     * a bit per pixel marks the entries written so far; an unmarked entry
     * reads as 0.0.
     */

    std::unique_ptr<double[]> zBuffer(new (std::nothrow) double[pixels]);
    std::unique_ptr<uint64_t[]> written(
	    new (std::nothrow) uint64_t[(pixels + 63) / 64]());
    if (!zBuffer || !written) {
	return false;
    }
    Axis xAxis, yAxis;
    LevelFinder finder;
    SetUpAxis(xAxis, request.xchmin, request.xchmax, request.pw,
	    request.count);
    SetUpAxis(yAxis, request.ychmin, request.ychmax, request.ph,
	    request.count);
    SetUpLevels(finder, request.thresholds, request.levels, request.count);

    const double xmin = request.xchmin, xmax = request.xchmax;
    const double ymin = request.ychmin, ymax = request.ychmax;
    const size_t pw = static_cast<size_t>(request.pw);
    const size_t lastRow = static_cast<size_t>(request.ph) - 1;
    const double firstThreshold = request.thresholds[0];
    const double *x = request.x, *y = request.y, *z = request.z;
    Candidate batch[kBatch];

    for (size_t start = 0; start < request.count; start += kBatch) {
	const size_t end = std::min(request.count, start + kBatch);
	size_t found = 0;

	for (size_t n = start; n < end; n++) {
	    const double xv = x[n], yv = y[n], zv = z[n];

	    /*
	     * Half-open window, written as a negated conjunction so that an
	     * x or y that is not a number is skipped too: it has no pixel.
	     */

	    if (!(xv >= xmin && xv < xmax && yv >= ymin && yv < ymax)) {
		continue;
	    }
	    if (firstThreshold > zv) {
		continue;
	    }

	    // The leading pixel is the bottom-left one: y grows upward.
	    Candidate &c = batch[found++];
	    c.columns = MapToPixels(xAxis, xv);
	    c.rows = MapToPixels(yAxis, yv);
	    c.z = zv;
	    c.pxadd = (lastRow - static_cast<size_t>(c.rows.first)) * pw
		    + static_cast<size_t>(c.columns.first);
	    __builtin_prefetch(&zBuffer[c.pxadd], 1);
	    __builtin_prefetch(pixelPtr + c.pxadd * 3, 1);
	}

	// Independent searches in a tight loop overlap one another.
	if (finder.ascending) {
	    for (size_t i = 0; i < found; i++) {
		batch[i].level = FindLevel(finder, batch[i].z);
	    }
	}

	for (size_t i = 0; i < found; i++) {
	    const Candidate &c = batch[i];
	    uint64_t &word = written[c.pxadd / 64];
	    const uint64_t bit = uint64_t(1) << (c.pxadd % 64);
	    const double held = (word & bit) ? zBuffer[c.pxadd] : 0.0;
	    if (held >= c.z) {
		continue;
	    }
	    zBuffer[c.pxadd] = c.z;
	    word |= bit;

	    const unsigned char *colour = request.palette
		    + (finder.ascending ? c.level
		    : SpectrumLevel(request.thresholds, request.levels, c.z)) * 3;
	    const unsigned char red = colour[0], green = colour[1],
		    blue = colour[2];

	    /*
	     * Only the leading pixel's z counts: the rest of the rectangle
	     * is painted over whatever earlier points left there.
	     */

	    for (int p = c.rows.first; p < c.rows.last; p++) {
		unsigned char *pixel = pixelPtr
			+ ((lastRow - static_cast<size_t>(p)) * pw
			+ static_cast<size_t>(c.columns.first)) * 3;
		for (int col = c.columns.first; col < c.columns.last; col++) {
		    pixel[0] = red;
		    pixel[1] = green;
		    pixel[2] = blue;
		    pixel += 3;
		}
	    }
	}
    }
    return true;
}
