/*
 * Set2DImageCore.cpp --
 *
 *	The false-colour renderer of Set2DImage, free of Tcl and Tk so that it
 *	can be tested and timed on plain arrays.
 */

#include "Set2DImageCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/*
 * RoundToLong --
 *	lrint, inlined: cvtsd2si rounds in the current mode exactly like lrint,
 *	and the arguments here are always small. The library call would cost
 *	more than the rest of a point's work.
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

void
RenderSpectrumImage(const SpectrumImageRequest &request,
	unsigned char *pixelPtr, double *zBuffer)
{
    const size_t pixels = SpectrumImagePixels(request.pw, request.ph);
    FillBackground(pixelPtr, pixels, request.background);
    if (pixels == 0 || request.levels == 0) {
	return;
    }
    std::fill(zBuffer, zBuffer + pixels, 0.0);

    const double xmin = request.xchmin, xmax = request.xchmax;
    const double ymin = request.ychmin, ymax = request.ychmax;
    const double xSpan = xmax - xmin, ySpan = ymax - ymin;
    const double xFactor = request.pw - 1, yFactor = request.ph - 1;
    const long pw = request.pw, ph = request.ph;
    const double *thresholds = request.thresholds;
    const size_t levels = request.levels;
    const double firstThreshold = thresholds[0];
    const bool bisect = ThresholdsAscend(thresholds, levels);
    const double *x = request.x, *y = request.y, *z = request.z;

    for (size_t n = 0; n < request.count; n++) {
	const double xv = x[n], yv = y[n], zv = z[n];

	/*
	 * Half-open window; written as a negated conjunction so that an x or
	 * y that is not a number is skipped too, having no pixel position.
	 */

	if (!(xv >= xmin && xv < xmax && yv >= ymin && yv < ymax)) {
	    continue;
	}
	if (firstThreshold > zv) {
	    continue;
	}

	/*
	 * Quotient first, then the factor pw - 1: the rounding of every edge
	 * depends on it. xf and yf always lie inside the image; the far edges
	 * can pass it for fractional coordinates and are clipped.
	 */

	const long xf = RoundToLong(xFactor * ((xv - xmin) / xSpan));
	long xl = RoundToLong(xFactor * (((xv + 1.0) - xmin) / xSpan));
	if (xl == xf) {
	    xl = xf + 1;
	}
	const long yf = RoundToLong(yFactor * ((yv - ymin) / ySpan));
	long yl = RoundToLong(yFactor * (((yv + 1.0) - ymin) / ySpan));
	if (yl == yf) {
	    yl = yf + 1;
	}
	xl = std::min(xl, pw);
	yl = std::min(yl, ph);

	// The leading pixel is the bottom-left one: y grows upward.
	const size_t pxadd = static_cast<size_t>(ph - 1 - yf)
		* static_cast<size_t>(pw) + static_cast<size_t>(xf);
	if (zBuffer[pxadd] >= zv) {
	    continue;
	}
	zBuffer[pxadd] = zv;

	const size_t index = bisect
		? LevelByBisection(thresholds, levels, zv)
		: SpectrumLevel(thresholds, levels, zv);
	const unsigned char *colour = request.palette + index * 3;
	const unsigned char red = colour[0], green = colour[1],
		blue = colour[2];

	for (long p = yf; p < yl; p++) {
	    unsigned char *rowPtr = pixelPtr
		    + (static_cast<size_t>(ph - 1 - p) * static_cast<size_t>(pw)
		    + static_cast<size_t>(xf)) * 3;
	    for (long c = xf; c < xl; c++) {
		rowPtr[0] = red;
		rowPtr[1] = green;
		rowPtr[2] = blue;
		rowPtr += 3;
	    }
	}
    }
}
