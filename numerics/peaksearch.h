/*
 * peaksearch.h --
 *
 *	Peak search on a 1D spectrum: a SNIP estimate of the continuum, then
 *	a zero-area top-hat correlation of what stands above it, whose
 *	significance in standard deviations selects the peaks. The width is
 *	estimated from the spectrum when not given.
 */

#ifndef VORLEN_PEAKSEARCH_H
#define VORLEN_PEAKSEARCH_H

#include <cstddef>
#include <string>
#include <vector>

/* The arrays belong to the caller and are only read. Channels are the
 * array indices. */
struct PeakSearchRequest {
    const double *y = nullptr;	   /* Contents. */
    const double *sigma = nullptr; /* Their standard deviations, or null for
				    * counts (variance max(y, 1)). */
    size_t count = 0;		   /* Channels. */
    size_t lo = 0, hi = 0;	   /* Peaks are sought in lo..hi inclusive. */
    double fwhm = 0.0;		   /* In channels; 0 to estimate it. */
    double threshold = 5.0;	   /* Significance in standard deviations. */
};

struct PeakSearchResult {
    std::vector<double> positions; /* Fractional channels, ascending. */
    std::vector<double> significance; /* Of each position. */
    double fwhm = 0.0;		   /* The width used, in channels. */
    std::vector<double> background; /* The SNIP continuum, count values. */
};

/*
 * FindPeaks --
 *	Searches the request. Returns "" with the result filled, or a
 *	message (region outside the spectrum, a width or threshold not
 *	positive, a width beyond the spectrum's channels, too few channels)
 *	with the result untouched.
 */

std::string FindPeaks(const PeakSearchRequest &request, PeakSearchResult &result);

/*
 * SnipBackground --
 *	The continuum under y (count values): SNIP clipping over windows
 *	1..halfWidth of the log-log-sqrt transformed, lightly smoothed
 *	contents. Written to background (count elements).
 */

void SnipBackground(const double *y, size_t count, int halfWidth, double *background);

#endif /* VORLEN_PEAKSEARCH_H */
