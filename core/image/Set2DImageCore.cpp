/*
 * Set2DImageCore.cpp --
 *
 *	The false-colour renderer of Set2DImage, free of Tcl and Tk so that it
 *	can be tested and timed on plain arrays.
 */

#include "Set2DImageCore.h"
#include "Scratch.h"
#include "WorkerPool.h"

#include <algorithm>
#include <climits>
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
 * TruncateAny --
 *	Truncation toward zero of any double, outside the window too: values
 *	beyond the range of long and NaN give LONG_MIN (what cvttsd2si does
 *	in hardware) instead of undefined behaviour.
 */

inline long
TruncateAny(double v)
{
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvttsd_si64(_mm_set_sd(v));
#else
    return (v >= -9.2e18 && v <= 9.2e18) ? static_cast<long>(v) : LONG_MIN;
#endif
}

// Offset of a truncated channel from the window's lower limit, wrapping
// (never overflowing) for values far outside; a table index when < span.
inline size_t
ChannelOffset(long truncated, long intMin)
{
    return static_cast<size_t>(truncated) - static_cast<size_t>(intMin);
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
 *	Per-call set-up of the level search. For thresholds that ascend
 *	(checked once), z is mapped to one of evenly spaced buckets over
 *	[first, last threshold] by a computation that never decreases as z
 *	grows. So the contents that fall into a bucket form an interval, and
 *	a threshold t changes the level inside a bucket only if the double
 *	just below t falls into the same bucket as t. Such buckets are marked
 *	and searched by bisection; every other bucket has one level for all
 *	its contents, which the table gives exactly: the top-down search's
 *	level, since for ascending thresholds it is the count of thresholds
 *	after the first that do not exceed z.
 */

struct LevelFinder {
    const double *thresholds;
    size_t levels;
    bool ascending;
    double first;		/* thresholds[0] */
    double last;		/* thresholds[levels - 1]: the top level from it on */
    double scale;		/* buckets / (last - first) */
    double lastBucket;		/* buckets - 1, as a double */
    std::vector<int32_t> table;	/* Level per bucket, -1: bisect. */
};

// Bucket of a zv >= first that is a number; monotone in zv.
inline size_t
BucketOf(double first, double scale, double lastBucket, double zv)
{
    const double position = std::min((zv - first) * scale, lastBucket);
    // Through a signed conversion: one instruction, unlike to size_t.
    return static_cast<size_t>(static_cast<long>(position));
}

void
SetUpLevels(LevelFinder &finder, const double *thresholds, size_t levels,
	size_t count)
{
    finder.thresholds = thresholds;
    finder.levels = levels;
    finder.ascending = ThresholdsAscend(thresholds, levels);
    finder.first = thresholds[0];
    finder.last = thresholds[levels - 1];
    finder.table.clear();

    /*
     * The table needs every bucket position to be a finite number: a span
     * beyond the largest double would make the scale 0 and a content's
     * offset infinite, and inf * 0 is NaN. With a finite span every
     * offset z - first of a content below last is finite, and so is its
     * product with a finite scale. Otherwise every level is bisected.
     */
    const double first = thresholds[0], last = thresholds[levels - 1];
    const double span = last - first;
    if (!finder.ascending || levels < 2 || levels > size_t(INT32_MAX)
	    || !std::isfinite(span) || !(span > 0.0)) {
	return;
    }

    // Enough buckets that few of them hold a threshold, never (much) more
    // than points.
    const size_t buckets = std::min({levels * 256, size_t(1) << 15,
	    std::max(count, size_t(64))});
    const double scale = double(buckets) / span;
    if (!std::isfinite(scale) || !(scale > 0.0)) {
	return;
    }
    try {
	finder.table.assign(buckets, 0);
    } catch (const std::bad_alloc &) {
	finder.table.clear();	// bisect every point instead
	return;
    }
    finder.scale = scale;
    finder.lastBucket = double(buckets - 1);

    // Count each threshold from its bucket on; mark the buckets it splits.
    std::vector<int32_t> &table = finder.table;
    std::vector<bool> split(buckets, false);
    for (size_t k = 1; k < levels; k++) {
	const double t = thresholds[k];
	const size_t b = BucketOf(first, scale, finder.lastBucket, t);
	if (t > first && BucketOf(first, scale, finder.lastBucket,
		std::nextafter(t, -HUGE_VAL)) == b) {
	    split[b] = true;
	}
	table[b]++;
    }
    int32_t level = 0;
    for (size_t b = 0; b < buckets; b++) {
	level += table[b];
	table[b] = split[b] ? -1 : level;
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
    if (zv >= finder.last) {
	return levels - 1;
    }
    if (!finder.table.empty()) {
	const int32_t level = finder.table[BucketOf(finder.first, finder.scale,
		finder.lastBucket, zv)];
	if (level >= 0) {
	    return static_cast<size_t>(level);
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
 * The z buffer starts at 0.0 everywhere. Rather than clearing all of it up
 * front, a row is cleared the first time one of its pixels leads a point:
 * one byte per row, which stays in the first-level cache, and no work for
 * rows that no point leads from.
 */

struct ZBuffer {
    double *data;		/* pw * ph entries; a row is valid once ready. */
    unsigned char *ready;	/* One flag per row. */
    size_t pw;
};

__attribute__((noinline)) void
ClearRow(ZBuffer &zBuffer, size_t row)
{
    std::fill_n(zBuffer.data + row * zBuffer.pw, zBuffer.pw, 0.0);
    zBuffer.ready[row] = 1;
}

inline double &
ZEntry(ZBuffer &zBuffer, size_t row, size_t column)
{
    if (__builtin_expect(!zBuffer.ready[row], 0)) {
	ClearRow(zBuffer, row);
    }
    return zBuffer.data[row * zBuffer.pw + column];
}

/*
 * Threads share the image by bands of pixel positions (rows counted from
 * the bottom). A band's thread paints only its own rows, so no pixel, no z
 * entry and no row flag is written by two threads. It scans the points in
 * their order, as one thread alone would, and a point paints only after
 * winning the z test at its leading pixel, which depends on nothing but the
 * points that led from that very pixel before it. So a band keeps its own
 * copy of the z rows just below it (the halo) from which a rectangle can
 * reach into the band, and repeats the tests there: every pixel of the band
 * then ends exactly as in one pass over all points.
 */

struct Band {
    size_t first, end;		/* Positions painted: first <= p < end. */
    size_t haloFirst;		/* Leading positions kept from here on. */
    ZBuffer halo;		/* Position p < first: halo row first-1-p. */
};

/*
 * Everything a point needs once the per-call set-up is done. The tables
 * are shared by all bands and only read.
 */

struct Canvas {
    unsigned char *pixelPtr;
    size_t pw;
    size_t lastRow;		/* ph - 1: position p is drawn in row lastRow - p. */
    const unsigned char *palette;
    const double *thresholds;
    size_t levels;
    ZBuffer zBuffer;		/* The whole image's; the band's rows only. */
    const LevelFinder &finder;
    const Axis &xAxis, &yAxis;
    Band band;
};

inline size_t
LevelOf(const Canvas &canvas, double zv)
{
    return canvas.finder.ascending ? FindLevel(canvas.finder, zv)
	    : SpectrumLevel(canvas.thresholds, canvas.levels, zv);
}

/*
 * Only the leading pixel's z counts: the rest of the rectangle is painted
 * over whatever earlier points left there. Rows outside the band are
 * another thread's.
 */

inline void
PaintRectangle(const Canvas &canvas, PixelSpan columns, PixelSpan rows,
	const unsigned char *colour)
{
    const unsigned char red = colour[0], green = colour[1], blue = colour[2];
    const size_t first = std::max(static_cast<size_t>(rows.first),
	    canvas.band.first);
    const size_t end = std::min(static_cast<size_t>(rows.last),
	    canvas.band.end);
    for (size_t p = first; p < end; p++) {
	unsigned char *pixel = canvas.pixelPtr
		+ ((canvas.lastRow - p) * canvas.pw
		+ static_cast<size_t>(columns.first)) * 3;
	for (int col = columns.first; col < columns.last; col++) {
	    pixel[0] = red;
	    pixel[1] = green;
	    pixel[2] = blue;
	    pixel += 3;
	}
    }
}

/*
 * DrawHalo --
 *	A point leading from outside the band: the z test on the band's own
 *	copy when its leading row is in the halo, and the part of its
 *	rectangle inside the band if it wins; nothing otherwise.
 */

__attribute__((noinline)) void
DrawHalo(Canvas &canvas, PixelSpan columns, PixelSpan rows, double zv)
{
    Band &band = canvas.band;
    const size_t lead = static_cast<size_t>(rows.first);
    if (lead >= band.first || lead < band.haloFirst) {
	return;
    }
    double &held = ZEntry(band.halo, band.first - 1 - lead,
	    static_cast<size_t>(columns.first));
    if (held >= zv) {
	return;
    }
    held = zv;
    PaintRectangle(canvas, columns, rows,
	    canvas.palette + LevelOf(canvas, zv) * 3);
}

inline bool
InBand(const Band &band, int position)
{
    return static_cast<size_t>(position) - band.first < band.end - band.first;
}

/*
 * DrawMapped --
 *	The z test, level search and painting of a point inside the window
 *	that reached the first threshold, with its rectangle. The leading
 *	pixel is the bottom-left one: y grows upward.
 */

inline void
DrawMapped(Canvas &canvas, PixelSpan columns, PixelSpan rows, double zv)
{
    if (__builtin_expect(!InBand(canvas.band, rows.first), 0)) {
	DrawHalo(canvas, columns, rows, zv);
	return;
    }
    const size_t row = canvas.lastRow - static_cast<size_t>(rows.first);
    double &held = ZEntry(canvas.zBuffer, row,
	    static_cast<size_t>(columns.first));
    if (held >= zv) {
	return;
    }
    held = zv;
    const unsigned char *colour = canvas.palette + LevelOf(canvas, zv) * 3;
    if (columns.last - columns.first == 1 && rows.last - rows.first == 1) {
	unsigned char *pixel = canvas.pixelPtr
		+ (row * canvas.pw + static_cast<size_t>(columns.first)) * 3;
	pixel[0] = colour[0];
	pixel[1] = colour[1];
	pixel[2] = colour[2];
	return;
    }
    PaintRectangle(canvas, columns, rows, colour);
}

// A point with a fractional coordinate, out of the whole-channel loop.
__attribute__((noinline)) void
DrawComputed(Canvas &canvas, double xv, double yv, double zv)
{
    DrawMapped(canvas, MapToPixels(canvas.xAxis, xv),
	    MapToPixels(canvas.yAxis, yv), zv);
}

/*
 * The points are taken in runs. With several bands, each run first gets
 * the range of leading positions its points can have (leading positions
 * never decrease as y grows), so a band skips the runs that cannot reach
 * it: points in channel order then cost each band only its own share.
 */

const size_t kRun = 4096;		/* Points between prefetch decisions. */

struct RunReach {
    int first, last;		/* Leading positions first..last; first > last: none. */
};

inline bool
RunReachesBand(const RunReach *reach, size_t run, const Band &band)
{
    if (reach == nullptr) {
	return true;
    }
    const RunReach &r = reach[run];
    return r.first <= r.last && static_cast<size_t>(r.last) >= band.haloFirst
	    && static_cast<size_t>(r.first) < band.end;
}

void
MeasureRun(const Axis &yAxis, const SpectrumImageRequest &request,
	size_t run, RunReach *reach)
{
    const double ymin = request.ychmin, ymax = request.ychmax;
    const double *y = request.y;
    const size_t end = std::min(request.count, (run + 1) * kRun);
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (size_t n = run * kRun; n < end; n++) {
	const double yv = y[n];
	const bool inside = yv >= ymin && yv < ymax;
	lowest = (inside && yv < lowest) ? yv : lowest;
	highest = (inside && yv > highest) ? yv : highest;
    }
    if (lowest > highest) {
	reach[run] = RunReach{1, 0};
	return;
    }
    reach[run] = RunReach{ComputeSpan(yAxis, lowest).first,
	    ComputeSpan(yAxis, highest).first};
}

/*
 * DrawWholeChannels --
 *	The point loop for the usual case: edge tables on both axes and
 *	ascending thresholds with a level table. Every per-call quantity lives
 *	in a local, since the pixel stores (bytes) may alias anything the
 *	compiler would otherwise reload after each of them. Runs of points
 *	are drawn with prefetching of the leading pixels ahead when the last
 *	run jumped about the image; in channel order that would only cost.
 *	Returns the number of far steps between leading pixels.
 */

const size_t kAhead = 16;		/* Points between prefetch and use. */
const size_t kNear = 64;		/* Pixels counted as a near step. */

template <bool kPrefetch, bool kBanded>
size_t
DrawWholeRun(Canvas &canvas, const SpectrumImageRequest &request,
	size_t begin, size_t end)
{
    const double xmin = request.xchmin, xmax = request.xchmax;
    const double ymin = request.ychmin, ymax = request.ychmax;
    const double firstThreshold = request.thresholds[0];
    const double *const x = request.x, *const y = request.y,
	    *const z = request.z;
    const size_t count = request.count;
    const PixelSpan *const xSpans = canvas.xAxis.spans.data();
    const PixelSpan *const ySpans = canvas.yAxis.spans.data();
    const long xIntMin = canvas.xAxis.intMin, yIntMin = canvas.yAxis.intMin;
    unsigned char *const pixelPtr = canvas.pixelPtr;
    const size_t pw = canvas.pw, lastRow = canvas.lastRow;
    double *const zData = canvas.zBuffer.data;
    unsigned char *const ready = canvas.zBuffer.ready;
    const unsigned char *const palette = canvas.palette;
    const double *const thresholds = canvas.thresholds;
    const size_t levels = canvas.levels;
    const int32_t *const table = canvas.finder.table.data();
    const double lastBucket = canvas.finder.lastBucket;
    const double scale = canvas.finder.scale;
    const double lastThreshold = canvas.finder.last;
    const size_t bandFirst = canvas.band.first;
    const size_t bandSize = canvas.band.end - canvas.band.first;

    const size_t xSpan = canvas.xAxis.spans.size();
    const size_t ySpan = canvas.yAxis.spans.size();

    size_t jumps = 0, previous = 0;
    for (size_t n = begin; n < end; n++) {
	const double xv = x[n], yv = y[n], zv = z[n];

	/*
	 * Shuffled points would wait on memory at every leading pixel: fetch
	 * the one a few points ahead now. Its index is clamped into the
	 * tables; a wrong guess costs only a useless prefetch. Rows of other
	 * bands are left alone: their flags are another thread's.
	 */

	if (kPrefetch && n + kAhead < count) {
	    const size_t ax = std::min(ChannelOffset(
		    TruncateAny(x[n + kAhead]), xIntMin), xSpan - 1);
	    const size_t ay = std::min(ChannelOffset(
		    TruncateAny(y[n + kAhead]), yIntMin), ySpan - 1);
	    const size_t aheadPosition = static_cast<size_t>(ySpans[ay].first);
	    if (!kBanded || aheadPosition - bandFirst < bandSize) {
		const size_t aheadRow = lastRow - aheadPosition;
		const size_t ahead = aheadRow * pw
			+ static_cast<size_t>(xSpans[ax].first);
		// A row not cleared yet may not even be mapped: a prefetch
		// there can cost a page walk for nothing.
		if (ready[aheadRow]) {
		    __builtin_prefetch(zData + ahead, 1);
		}
		__builtin_prefetch(pixelPtr + ahead * 3, 1);
	    }
	}

	/*
	 * A whole-number channel inside the window truncates to itself and
	 * indexes its table; anything else (outside, fractional, not a
	 * number, too large to truncate) fails one of these tests and takes
	 * the full tests below. One branch for the usual case.
	 */

	const long xi = TruncateAny(xv), yi = TruncateAny(yv);
	const size_t xc = ChannelOffset(xi, xIntMin);
	const size_t yc = ChannelOffset(yi, yIntMin);
	const bool whole = (xc < xSpan) & (yc < ySpan)
		& (static_cast<double>(xi) == xv) & (static_cast<double>(yi) == yv);
	if (__builtin_expect(!whole, 0)) {
	    if (!(xv >= xmin && xv < xmax && yv >= ymin && yv < ymax)) {
		continue;
	    }
	    if (firstThreshold > zv) {
		continue;
	    }
	    DrawComputed(canvas, xv, yv, zv);
	    continue;
	}
	if (firstThreshold > zv) {
	    continue;
	}
	const PixelSpan columns = xSpans[xc];
	const PixelSpan rows = ySpans[yc];
	if (kBanded && __builtin_expect(static_cast<size_t>(rows.first)
		- bandFirst >= bandSize, 0)) {
	    DrawHalo(canvas, columns, rows, zv);
	    continue;
	}
	const size_t row = lastRow - static_cast<size_t>(rows.first);
	if (__builtin_expect(!ready[row], 0)) {
	    ClearRow(canvas.zBuffer, row);
	}
	const size_t pxadd = row * pw + static_cast<size_t>(columns.first);
	// Leading pixels far from the previous one: the points are not in
	// channel order, and prefetching pays.
	jumps += (pxadd - previous + kNear > 2 * kNear);
	previous = pxadd;
	if (zData[pxadd] >= zv) {
	    continue;
	}
	zData[pxadd] = zv;

	// A NaN, and contents from the last threshold on, take the top
	// level; the last bucket would only send the latter to bisection.
	size_t level = levels - 1;
	if (__builtin_expect(zv < lastThreshold, 1)) {
	    const int32_t found = table[BucketOf(firstThreshold, scale,
		    lastBucket, zv)];
	    level = __builtin_expect(found >= 0, 1) ? static_cast<size_t>(found)
		    : Bisect(thresholds, levels, zv);
	}
	const unsigned char *colour = palette + level * 3;
	if (__builtin_expect(columns.last - columns.first == 1
		&& rows.last - rows.first == 1, 1)) {
	    unsigned char *pixel = pixelPtr + pxadd * 3;
	    const unsigned char red = colour[0], green = colour[1],
		    blue = colour[2];
	    pixel[0] = red;
	    pixel[1] = green;
	    pixel[2] = blue;
	    continue;
	}
	PaintRectangle(canvas, columns, rows, colour);
    }
    return jumps;
}

void
DrawWholeChannels(Canvas &canvas, const SpectrumImageRequest &request,
	const RunReach *reach)
{
    bool prefetch = false;
    const bool whole = canvas.band.first == 0
	    && canvas.band.end == canvas.lastRow + 1;
    for (size_t run = 0, begin = 0; begin < request.count;
	    run++, begin += kRun) {
	if (!RunReachesBand(reach, run, canvas.band)) {
	    continue;
	}
	const size_t end = std::min(request.count, begin + kRun);
	// One band for the whole image: the loop of one thread, without the
	// band's tests.
	const size_t jumps = whole
		? (prefetch ? DrawWholeRun<true, false>(canvas, request, begin, end)
			: DrawWholeRun<false, false>(canvas, request, begin, end))
		: (prefetch ? DrawWholeRun<true, true>(canvas, request, begin, end)
			: DrawWholeRun<false, true>(canvas, request, begin, end));
	prefetch = jumps > (end - begin) / 8;
    }
}

/*
 * DrawAnyPoints --
 *	The point loop for every other case: fractional coordinates without
 *	tables, or thresholds that need the top-down search.
 */

void
DrawAnyPoints(Canvas &canvas, const SpectrumImageRequest &request,
	const RunReach *reach)
{
    const double xmin = request.xchmin, xmax = request.xchmax;
    const double ymin = request.ychmin, ymax = request.ychmax;
    const double firstThreshold = request.thresholds[0];
    const double *x = request.x, *y = request.y, *z = request.z;
    const bool tables = !canvas.xAxis.spans.empty()
	    && !canvas.yAxis.spans.empty();
    const PixelSpan *xSpans = tables ? canvas.xAxis.spans.data() : nullptr;
    const PixelSpan *ySpans = tables ? canvas.yAxis.spans.data() : nullptr;
    const long xIntMin = canvas.xAxis.intMin, yIntMin = canvas.yAxis.intMin;

    for (size_t run = 0, begin = 0; begin < request.count;
	    run++, begin += kRun) {
	if (!RunReachesBand(reach, run, canvas.band)) {
	    continue;
	}
	const size_t end = std::min(request.count, begin + kRun);
	for (size_t n = begin; n < end; n++) {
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

	    // Whole-number channels, the usual case, take their edges from
	    // the tables; inside the window the truncation is exact for them.
	    const long xi = static_cast<long>(xv), yi = static_cast<long>(yv);
	    if (!tables || static_cast<double>(xi) != xv
		    || static_cast<double>(yi) != yv) {
		DrawComputed(canvas, xv, yv, zv);
		continue;
	    }
	    DrawMapped(canvas, xSpans[xi - xIntMin], ySpans[yi - yIntMin], zv);
	}
    }
}

/*
 * Below this many points, or this few rows a band, threads cost more than
 * they save.
 */

const size_t kThreadedPoints = 1 << 17;
const size_t kBandRows = 16;

/*
 * HaloRows --
 *	Rows below a band from which a rectangle can reach into it: one less
 *	than the tallest rectangle. For any y the height is at most
 *	floor(d + 1) with d = (ph - 1) / (ymax - ymin), up to rounding errors
 *	far below 1, so floor(d) + 2 bounds it.
 */

size_t
HaloRows(const SpectrumImageRequest &request)
{
    const double d = double(request.ph - 1)
	    / (double(request.ychmax) - double(request.ychmin));
    return std::min(static_cast<size_t>(d) + 1, size_t(request.ph));
}

/*
 * The bands of one call, with their halos' storage; empty when the call is
 * drawn by one thread.
 */

struct BandPlan {
    std::vector<Band> bands;
    std::vector<std::unique_ptr<double[]>> haloData;
    std::vector<std::unique_ptr<unsigned char[]>> haloReady;
    std::vector<RunReach> reach;
};

/*
 * Scattered --
 *	True when the runs' leading positions spread, on average, over more
 *	than a quarter of the image's height: points in no useful order.
 */

bool
Scattered(const std::vector<RunReach> &reach, size_t ph)
{
    double spread = 0.0;
    for (const RunReach &r : reach) {
	if (r.first <= r.last) {
	    spread += double(r.last - r.first + 1);
	}
    }
    return spread > 0.25 * double(ph) * double(reach.size());
}

/*
 * PlanBands --
 *	Splits the positions into one band per thread when threads pay off
 *	and their scratch can be had; leaves the plan empty otherwise.
 */

void
PlanBands(const SpectrumImageRequest &request, size_t threads,
	BandPlan &plan)
{
    const size_t ph = static_cast<size_t>(request.ph);
    if (threads < 2 || request.count < kThreadedPoints
	    || ph < 2 * kBandRows || !(request.ychmax > request.ychmin)
	    || !(request.xchmax > request.xchmin)) {
	return;
    }
    // No band thinner than its halo: the halos together then never hold
    // more than one z buffer, and a band does mostly its own work.
    const size_t haloRows = HaloRows(request);
    const size_t count = std::min(threads,
	    ph / std::max(kBandRows, haloRows));
    if (count < 2) {
	return;
    }
    const size_t pw = static_cast<size_t>(request.pw);
    try {
	plan.bands.resize(count);
	plan.haloData.resize(count);
	plan.haloReady.resize(count);
	for (size_t b = 0; b < count; b++) {
	    Band &band = plan.bands[b];
	    band.first = ph * b / count;
	    band.end = ph * (b + 1) / count;
	    const size_t rows = std::min(haloRows, band.first);
	    band.haloFirst = band.first - rows;
	    band.halo = ZBuffer{nullptr, nullptr, pw};
	    if (rows > 0) {
		plan.haloData[b].reset(new double[rows * pw]);
		plan.haloReady[b].reset(new unsigned char[rows]());
		band.halo.data = plan.haloData[b].get();
		band.halo.ready = plan.haloReady[b].get();
	    }
	}
	plan.reach.resize((request.count + kRun - 1) / kRun);
    } catch (const std::bad_alloc &) {
	plan = BandPlan();	// one thread needs none of it
    }
}

} // namespace

bool
RenderSpectrumImage(const SpectrumImageRequest &request,
	unsigned char *pixelPtr)
{
    const size_t pixels = SpectrumImagePixels(request.pw, request.ph);
    if (pixels == 0 || request.levels == 0) {
	FillBackground(pixelPtr, pixels, request.background);
	return true;
    }

    // Rows are cleared on first use, by the thread that owns them.
    Scratch<double> zData;
    try {
	zData = AllocateScratch<double>(pixels);
    } catch (const std::bad_alloc &) {
	return false;
    }
    std::unique_ptr<unsigned char[]> ready(
	    new (std::nothrow) unsigned char[size_t(request.ph)]());
    if (!ready) {
	return false;
    }
    Axis xAxis, yAxis;
    LevelFinder finder;
    try {
	SetUpAxis(xAxis, request.xchmin, request.xchmax, request.pw,
		request.count);
	SetUpAxis(yAxis, request.ychmin, request.ychmax, request.ph,
		request.count);
	SetUpLevels(finder, request.thresholds, request.levels,
		request.count);
    } catch (const std::bad_alloc &) {
	return false;
    }

    const size_t threads = request.threads > 0 ? request.threads
	    : WorkerThreads();
    BandPlan plan;
    PlanBands(request, threads, plan);
    const size_t ph = static_cast<size_t>(request.ph);
    const size_t pw = static_cast<size_t>(request.pw);
    const RunReach *reach = nullptr;
    if (plan.bands.size() > 1) {
	const size_t runs = plan.reach.size();
	const size_t perTask = 64;
	auto measure = [&](size_t task) {
	    const size_t end = std::min(runs, (task + 1) * perTask);
	    for (size_t run = task * perTask; run < end; run++) {
		MeasureRun(yAxis, request, run, plan.reach.data());
	    }
	};
	RunEach((runs + perTask - 1) / perTask, threads, measure);
	if (Scattered(plan.reach, ph)) {
	    // Every band would read nearly every point and gain little on
	    // memory that waits anyway: one thread draws them.
	    plan = BandPlan();
	}
	reach = plan.reach.empty() ? nullptr : plan.reach.data();
    }
    if (plan.bands.empty()) {
	plan.bands.push_back(Band{0, ph, 0, ZBuffer{nullptr, nullptr, pw}});
    }

    const bool whole = !xAxis.spans.empty() && !yAxis.spans.empty()
	    && finder.ascending && !finder.table.empty();
    auto draw = [&](size_t b) {
	const Band &band = plan.bands[b];
	// The band's image rows, one block: position p is row ph - 1 - p.
	FillBackground(pixelPtr + (ph - band.end) * pw * 3,
		(band.end - band.first) * pw, request.background);
	Canvas canvas{pixelPtr, pw, ph - 1, request.palette,
		request.thresholds, request.levels,
		ZBuffer{zData.get(), ready.get(), pw}, finder, xAxis, yAxis,
		band};
	if (whole) {
	    DrawWholeChannels(canvas, request, reach);
	} else {
	    DrawAnyPoints(canvas, request, reach);
	}
    };
    RunEach(plan.bands.size(), threads, draw);
    return true;
}

namespace {

/*
 * The reduction keeps, per pixel, the largest content led from it and the
 * first point that has it. Bands of rows again, without halos: a point
 * that covers more than its leading pixel makes the view unfit anyway.
 */

struct ReduceBand {
    size_t first, end;		/* Positions of the band. */
    bool exact;			/* No point spoils the reduction. */
    size_t kept;		/* Pixels with a point. */
};

void
ReduceBandPoints(const SpectrumImageRequest &request, const Axis &xAxis,
	const Axis &yAxis, const RunReach *reach, ReduceBand &band,
	double *largest, long long *winner)
{
    const double xmin = request.xchmin, xmax = request.xchmax;
    const double ymin = request.ychmin, ymax = request.ychmax;
    const size_t pw = static_cast<size_t>(request.pw);
    const size_t lastRow = static_cast<size_t>(request.ph) - 1;
    const Band bounds{band.first, band.end, band.first,
	    ZBuffer{nullptr, nullptr, pw}};
    for (size_t run = 0, begin = 0; begin < request.count;
	    run++, begin += kRun) {
	if (!RunReachesBand(reach, run, bounds)) {
	    continue;
	}
	const size_t end = std::min(request.count, begin + kRun);
	for (size_t n = begin; n < end; n++) {
	    const double xv = request.x[n], yv = request.y[n],
		    zv = request.z[n];
	    if (!(xv >= xmin && xv < xmax && yv >= ymin && yv < ymax)) {
		continue;
	    }
	    if (zv <= 0.0) {
		continue;	// never drawn: the z buffer starts at 0
	    }
	    const PixelSpan rows = MapToPixels(yAxis, yv);
	    if (!InBand(bounds, rows.first)) {
		continue;
	    }
	    const PixelSpan columns = MapToPixels(xAxis, xv);
	    if (zv != zv || rows.last - rows.first != 1
		    || columns.last - columns.first != 1) {
		band.exact = false;
		return;
	    }
	    const size_t pixel = (lastRow - static_cast<size_t>(rows.first))
		    * pw + static_cast<size_t>(columns.first);
	    if (winner[pixel] < 0 || zv > largest[pixel]) {
		largest[pixel] = zv;
		winner[pixel] = static_cast<long long>(n);
	    }
	}
    }
}

} // namespace

bool
ReduceViewFits(int pw, int ph)
{
    return SpectrumImagePixels(pw, ph)
	    <= SIZE_MAX / (sizeof(double) + sizeof(long long));
}

bool
ReduceSpectrumView(const SpectrumImageRequest &request,
	std::vector<double> values[3])
{
    for (int r = 0; r < 3; r++) {
	values[r].clear();
    }
    const size_t pixels = SpectrumImagePixels(request.pw, request.ph);
    if (pixels == 0 || !(request.xchmax > request.xchmin)
	    || !(request.ychmax > request.ychmin)) {
	return true;		// nothing is drawn, and nothing kept
    }
    Axis xAxis, yAxis;
    SetUpAxis(xAxis, request.xchmin, request.xchmax, request.pw,
	    request.count);
    SetUpAxis(yAxis, request.ychmin, request.ychmax, request.ph,
	    request.count);
    // Set up band by band, by the band's own thread.
    Scratch<double> largest = AllocateScratch<double>(pixels);
    Scratch<long long> winner = AllocateScratch<long long>(pixels);

    const size_t threads = request.threads > 0 ? request.threads
	    : WorkerThreads();
    const size_t ph = static_cast<size_t>(request.ph);
    size_t bandCount = 1;
    if (threads > 1 && request.count >= kThreadedPoints) {
	bandCount = std::max(size_t(1), std::min(threads, ph / kBandRows));
    }
    std::vector<ReduceBand> bands(bandCount);
    for (size_t b = 0; b < bandCount; b++) {
	bands[b] = ReduceBand{ph * b / bandCount, ph * (b + 1) / bandCount,
		true, 0};
    }
    std::vector<RunReach> reach;
    if (bandCount > 1) {
	reach.resize((request.count + kRun - 1) / kRun);
	auto measure = [&](size_t run) {
	    MeasureRun(yAxis, request, run, reach.data());
	};
	RunEach(reach.size(), threads, measure);
    }
    auto reduce = [&](size_t b) {
	const size_t pw = static_cast<size_t>(request.pw);
	std::fill(winner.get() + (ph - bands[b].end) * pw,
		winner.get() + (ph - bands[b].first) * pw, -1LL);
	ReduceBandPoints(request, xAxis, yAxis,
		reach.empty() ? nullptr : reach.data(), bands[b],
		largest.get(), winner.get());
	if (!bands[b].exact) {
	    return;
	}
	size_t kept = 0;
	for (size_t p = (ph - bands[b].end) * pw;
		p < (ph - bands[b].first) * pw; p++) {
	    kept += winner[p] >= 0;
	}
	bands[b].kept = kept;
    };
    RunEach(bandCount, threads, reduce);

    // Pixel order: image rows from the top, so band by band from the last.
    std::vector<size_t> offset(bandCount + 1, 0);
    for (size_t b = bandCount; b-- > 0;) {
	if (!bands[b].exact) {
	    return false;
	}
	offset[b] = offset[b + 1] + bands[b].kept;
    }
    const size_t total = offset[0];
    for (int r = 0; r < 3; r++) {
	values[r].resize(total);
    }
    const double *from[3] = {request.x, request.y, request.z};
    auto gather = [&](size_t b) {
	const size_t pw = static_cast<size_t>(request.pw);
	size_t k = offset[b + 1];
	for (size_t p = (ph - bands[b].end) * pw;
		p < (ph - bands[b].first) * pw; p++) {
	    if (winner[p] >= 0) {
		for (int r = 0; r < 3; r++) {
		    values[r][k] = from[r][winner[p]];
		}
		k++;
	    }
	}
    };
    RunEach(bandCount, threads, gather);
    return true;
}
