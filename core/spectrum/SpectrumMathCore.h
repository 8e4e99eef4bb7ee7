/*
 * SpectrumMathCore.h --
 *
 *	Work on whole 1D spectra {x y sigma}: the integral of a region
 *	above a straight background, sums, differences, scaling, rebinning,
 *	gain matching onto another calibration and Poisson replicas. Plain
 *	arrays in, plain records out; no Tcl, Tk or BLT.
 */

#ifndef VORLEN_SPECTRUMMATHCORE_H
#define VORLEN_SPECTRUMMATHCORE_H

#include <cstddef>
#include <string>
#include <vector>

/* A spectrum the caller owns; only read. */
struct SpectrumView {
    const double *x = nullptr;	   /* Channel centres (channel or energy). */
    const double *y = nullptr;	   /* Contents. */
    const double *sigma = nullptr; /* Standard deviation of each y, or null
				    * for sqrt(max(y, 1)), as files get. */
    size_t count = 0;
};

/* The variance of channel i: sigma^2, or max(y, 1) without a sigma. */
double ChannelVariance(const SpectrumView &s, size_t i);

/*
 * The sigma of every channel as the fits take it: the spectrum's own
 * where it is positive, else that of counts, sqrt(max(y, 1)).
 */
std::vector<double> FitSigma(const SpectrumView &s);

/* An interval of x, both ends included. */
struct XRange {
    double low = 0.0;
    double high = 0.0;
};

struct IntegralRequest {
    SpectrumView spectrum;
    XRange region;			/* The channels summed. */
    std::vector<XRange> backgrounds;	/* Background regions, none for no
					 * background. */
};

struct IntegralResult {
    size_t channels = 0;		/* In the region. */
    double first = 0.0, last = 0.0;	/* x of its lowest and highest one. */
    double gross = 0.0, dgross = 0.0;
    double background = 0.0, dbackground = 0.0;
    double net = 0.0, dnet = 0.0;
    bool haveCentroid = false;		/* False when net <= 0. */
    double centroid = 0.0, dcentroid = 0.0;
    bool haveFwhm = false;		/* False when the second moment is not
					 * positive. */
    double fwhm = 0.0;
    /* The background per channel, a + b x, and how well the regions'
     * means follow it (three regions or more). */
    double bgOffset = 0.0, bgSlope = 0.0;
    double bgChisq = 0.0;
    int bgNdf = 0;
};

/*
 * IntegrateRegion --
 *	Sums the region's channels and the straight line through the
 *	background regions' mean contents (weighted least squares through
 *	the means of two or more, the mean of one, nothing for none) under
 *	them; the net area's variance adds the line's. Centroid and FWHM
 *	come from the first and second moments of the net contents, the
 *	second less w^2/12 for channels of width w. Returns "" with the
 *	result filled, or a message: a region without channels, a channel
 *	in two regions, a value that is not finite, a background region
 *	without variance.
 */

std::string IntegrateRegion(const IntegralRequest &request,
	IntegralResult &result);

/* A spectrum made by the functions below. */
struct SpectrumArrays {
    std::vector<double> x, y, sigma;
};

/* Polynomial coefficients, c_0 first: E = sum c_k x^k. */
using Calibration = std::vector<double>;

/*
 * CombineSpectra --
 *	a + r b channel by channel, variances varA + r^2 varB; the spectra
 *	must have the same x (to a millionth of a channel's width). add is
 *	r = 1, subtract r = -R.
 */

std::string CombineSpectra(const SpectrumView &a, const SpectrumView &b,
	double r, SpectrumArrays &out);

/* r a, sigma |r| sigma. */
std::string ScaleSpectrum(const SpectrumView &a, double r, SpectrumArrays &out);

/*
 * RebinSpectrum --
 *	Every k channels summed into one at the mean of their x (variances
 *	summed); a last group of fewer than k is a channel of its own.
 */

std::string RebinSpectrum(const SpectrumView &a, size_t k, SpectrumArrays &out);

/* The most channels a gain-matched spectrum may have. */
const size_t kMaxGainMatchedChannels = 1u << 20;

/*
 * GainMatch --
 *	The spectra, each with its calibration from[i] (of its x), put onto
 *	the calibration to and summed. Channel i of a spectrum reaches from
 *	half-way to its lower neighbour's x to half-way to its upper one's
 *	(half the next spacing beyond the ends); its counts, spread evenly
 *	over the energies it covers, go to the channels of to by the energy
 *	they share, its variance alike (so that a sum over whole channels
 *	keeps its variance, and counts keep variance = counts). The output's
 *	x are the channels j of to, each reaching from to(j - 1/2) to
 *	to(j + 1/2), from the one holding the lowest energy of any input to
 *	the one holding the highest. Each channel's counts are given out
 *	whole (the last share is what the others leave), so totals are kept
 *	to rounding. Returns "" or a message: an empty spectrum, x not
 *	ascending, a calibration that does not rise over its range, or more
 *	than kMaxGainMatchedChannels channels.
 */

std::string GainMatch(const std::vector<SpectrumView> &spectra,
	const std::vector<Calibration> &from, const Calibration &to,
	SpectrumArrays &out);

/*
 * PoissonReplica --
 *	A spectrum of Poisson counts whose means are the model's contents
 *	(negative ones taken as 0), with sigma sqrt(max(y, 1)); the same
 *	seed gives the same counts.
 */

std::string PoissonReplica(const SpectrumView &model, unsigned long long seed,
	SpectrumArrays &out);

#endif /* VORLEN_SPECTRUMMATHCORE_H */
