/*
 * Set2DImageCore.h --
 *
 *	The Tcl-free renderer behind Set2DImage: paints the points of a
 *	Wave2D (x, y, z arrays) into an RGB pixel buffer as a false-colour
 *	map, one colour per z threshold.
 */

#ifndef VORLEN_SET2DIMAGECORE_H
#define VORLEN_SET2DIMAGECORE_H

#include <cstddef>
#include <vector>

/*
 * One rendering request. The arrays belong to the caller and are only read.
 */

struct SpectrumImageRequest {
    const double *x;		/* Channel x of each point. */
    const double *y;		/* Channel y of each point. */
    const double *z;		/* Content of each point. */
    size_t count;		/* Number of points in x, y and z. */
    int xchmin, ychmin;		/* Window, half-open: xchmin <= x < xchmax, */
    int xchmax, ychmax;		/* ychmin <= y < ychmax. */
    const double *thresholds;	/* Lower z bound of each level. */
    size_t levels;		/* Number of thresholds, at least 1. */
    const unsigned char *palette; /* levels * 3 bytes: R, G, B per level. */
    const unsigned char *background; /* 3 bytes, or null for black. */
    int pw, ph;			/* Image width and height in pixels. */
    size_t threads = 0;		/* Threads the call may use, bands it is
				 * shared in; 0: WorkerThreads(). */
};

/*
 * SpectrumImagePixels --
 *	Pixel count pw * ph of an image (0 when either side is not positive).
 */

size_t SpectrumImagePixels(int pw, int ph);

/*
 * RenderSpectrumImage --
 *	Fills pixelPtr (SpectrumImagePixels * 3 bytes, row 0 at the top,
 *	R G B per pixel) with the map of the request, overwriting every byte.
 *	Rectangles reaching past the image are clipped; points whose x or y
 *	is not a number are skipped. Returns false, with the buffer in no
 *	useful state, when its scratch (the z buffer) cannot be allocated.
 *	Shares the work over the request's threads by bands of rows; the
 *	bytes do not depend on their number.
 */

bool RenderSpectrumImage(const SpectrumImageRequest &request,
	unsigned char *pixelPtr);

/*
 * SpectrumLevel --
 *	The level of content zv: the highest k >= 1 with thresholds[k] <= zv
 *	searched from the top, or 0 when there is none. A zv that is not a
 *	number takes the top level.
 */

size_t SpectrumLevel(const double *thresholds, size_t levels, double zv);

/*
 * ReduceSpectrumView --
 *	The reduced Wave2D of one view (the window of the request and an
 *	image of pw x ph pixels; the levels, palette and background are not
 *	used): for each pixel that a point with content above 0 leads from,
 *	the first point with the largest content there, in the order of the
 *	pixels. Drawn into that view with any thresholds, palette and
 *	background it gives the very image of all the points, provided every
 *	such point inside the window covers one pixel only (never so when the
 *	view has more pixels than channels) and no content there is NaN,
 *	whose place in the order matters. Returns false, with the values left
 *	empty, when that does not hold. Throws std::bad_alloc when its scratch
 *	cannot be had.
 */

bool ReduceSpectrumView(const SpectrumImageRequest &request,
	std::vector<double> values[3]);

/*
 * ReduceViewFits --
 *	False when ReduceSpectrumView's scratch for a view of pw x ph pixels,
 *	a content and a point index a pixel, has more bytes than a size can
 *	count: such a view can only be refused.
 */

bool ReduceViewFits(int pw, int ph);

#endif /* VORLEN_SET2DIMAGECORE_H */
