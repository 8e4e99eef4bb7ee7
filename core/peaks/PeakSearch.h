/*
 * PeakSearch.h --
 *
 *	Peak search on a 1D spectrum, in channels (the array indices):
 *
 *	- the width: one FWHM for the spectrum, measured at its tallest
 *	  isolated lines from the scale at which a line's normalised second
 *	  derivative peaks, or, when their widths clearly grow along the
 *	  spectrum (a scintillator's), a calibration fitted to them; or a
 *	  width calibration FWHM^2 = a + b c + c c^2 given;
 *	- the search: the continuum by SNIP, candidates from a matched
 *	  (zero-area gaussian) filter and from a narrow second derivative,
 *	  which keeps two lines apart down to about 0.7 FWHM, then the
 *	  significance of each candidate from a linear least-squares fit of
 *	  its group (gaussians of the width at the candidates, on a line):
 *	  its net area over that area's standard deviation, with the
 *	  candidates that do not reach the threshold taken out one at a
 *	  time.
 *
 *	A region search is the whole search with the lines outside the
 *	region left out, so it finds every line there that the whole search
 *	finds.
 */

#ifndef VORLEN_PEAKSEARCH_H
#define VORLEN_PEAKSEARCH_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

/* The spectrum's width: given, from a calibration, measured, or the
 * stated default when nothing could be measured. */
enum WidthSource { WIDTH_GIVEN, WIDTH_CALIBRATION, WIDTH_MEASURED,
    WIDTH_DEFAULT };

/* The source's word in results: given, calibration, measured, default. */
inline const char *
WidthSourceName(WidthSource source)
{
    switch (source) {
    case WIDTH_GIVEN: return "given";
    case WIDTH_CALIBRATION: return "calibration";
    case WIDTH_MEASURED: return "measured";
    default: return "default";
    }
}

/*
 * The width at every channel: a constant, or FWHM^2 = a + b c + c c^2 in
 * channels (a calibration), never below kMinFwhm.
 */
const double kMinFwhm = 0.8;		/* channels */

struct WidthModel {
    double fwhm = 0.0;			/* constant, when calibration is empty */
    std::vector<double> calibration;	/* {a, b, c} in channel units */
    WidthSource source = WIDTH_DEFAULT;
    double At(double channel) const
    {
	double w = fwhm;
	if (calibration.size() == 3) {
	    double v = calibration[0] + channel * (calibration[1]
		    + channel * calibration[2]);
	    w = v > 0.0 ? std::sqrt(v) : 0.0;
	}
	return std::max(kMinFwhm, w);
    }
};

const double kDefaultFwhm = 3.0;	/* when no line can be measured */

/* The arrays belong to the caller and are only read. */
struct PeakSearchRequest {
    const double *y = nullptr;	   /* contents */
    const double *sigma = nullptr; /* their standard deviations, or null for
				    * counts (variance max(y, 1)) */
    size_t count = 0;		   /* channels */
    size_t lo = 0, hi = 0;	   /* lines are reported in lo..hi */
    double fwhm = 0.0;		   /* in channels; 0: calibration or measured */
    std::vector<double> fwhmCalibration;	/* {a, b, c}, or empty */
    double threshold = 5.0;	   /* significance in standard deviations */
};

struct PeakSearchResult {
    std::vector<double> positions;	/* fractional channels, ascending */
    std::vector<double> significance;	/* of each position */
    std::vector<double> areas;		/* net area of each, the fit's */
    double fwhm = 0.0;			/* the width used (at the middle for a
					 * calibration given, at the tallest
					 * lines for one measured), in channels */
    WidthSource widthSource = WIDTH_DEFAULT;
    std::vector<double> background;	/* the SNIP continuum */
};

/*
 * FindPeaks --
 *	Searches the request. Returns "" with the result filled, or a
 *	message (region outside the spectrum, a width or threshold not
 *	positive, too few channels) with the result untouched.
 */
std::string FindPeaks(const PeakSearchRequest &request,
	PeakSearchResult &result);

/*
 * MeasureWidth --
 *	The spectrum's FWHM in channels from its tallest isolated lines,
 *	bounded to kMinFwhm .. count / 16; kDefaultFwhm with WIDTH_DEFAULT
 *	when no line stands out. When the lines' widths follow a width
 *	calibration (growing 2.5 times or more, within 15%), that too, in
 *	channels, with fwhm still the tallest lines' width. sigma may be
 *	null (counts).
 */
WidthModel MeasureWidth(const double *y, const double *sigma, size_t count);

/*
 * A width calibration FWHM^2 = a + b x + c x^2 in x taken to channels,
 * x = x0 + spacing * channel.
 */
std::vector<double> WidthCalibrationInChannels(const std::vector<double> &cal,
	double x0, double spacing);

/* The width the request asks for: given, calibrated or measured. */
WidthModel WidthFor(const PeakSearchRequest &request);

/*
 * SnipBackground --
 *	The continuum under y: SNIP clipping of the square roots of the
 *	lightly smoothed contents, over windows 1 .. 1.5 FWHM (at each
 *	channel's width). Written to background (count elements).
 */
void SnipBackground(const double *y, size_t count, const WidthModel &width,
	double *background);

#endif /* VORLEN_PEAKSEARCH_H */
