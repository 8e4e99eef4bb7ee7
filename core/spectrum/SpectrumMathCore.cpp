/*
 * SpectrumMathCore.cpp --
 *
 *	Integrals of spectrum regions (see SpectrumMathCore.h).
 */

#include "SpectrumMathCore.h"
#include "Spectra.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

// Ten significant digits, so 0.1 prints as 0.1 without its binary tail; the longest result, with
// sign, point and three-digit exponent, fits the buffer.
std::string
Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string
RangeText(const XRange &r)
{
    return "{" + Number(r.low) + " " + Number(r.high) + "}";
}

// Callers may give the bounds in either order. Contains needs low <= high: left as 5 to 2, a range
// would hold nothing.
XRange
Ordered(XRange r)
{
    if (r.low > r.high) {
	std::swap(r.low, r.high);
    }
    return r;
}

// Both ends belong to the range, so a channel exactly on a bound shared by two regions lies in
// both, and IntegrateRegion refuses it.
bool
Contains(const XRange &r, double x)
{
    return x >= r.low && x <= r.high;
}

/* Sums over one region's channels. */
struct RegionSums {
    size_t count = 0;
    double sumX = 0.0, sumY = 0.0, sumVar = 0.0;
};

/* The background line a + b (x - x0) with var(a) and var(b); a and b are
 * uncorrelated about x0, the weighted mean of the regions' centres. */
struct Line {
    // The zeros stand for "no background": FitLine returns this line for an empty list, and it
    // subtracts nothing and adds no error.
    double x0 = 0.0, a = 0.0, b = 0.0;
    double varA = 0.0, varB = 0.0;
    double chisq = 0.0;
    int ndf = 0;

    double At(double x) const { return a + b * (x - x0); }
};

// Weighted least squares with one point per region: its mean x and mean content, weighted by one
// over the variance of that mean. No region gives the zero line, one a flat line, two or more a
// slope as well. Returns an empty string on success, else the message for the user; regions and
// ranges must run in parallel.
std::string
FitLine(const std::vector<RegionSums> &regions,
	const std::vector<XRange> &ranges, Line &line)
{
    const size_t k = regions.size();
    std::vector<double> xs(k), ys(k), ws(k);
    for (size_t j = 0; j < k; j++) {
	const RegionSums &r = regions[j];
	if (r.count == 0) {
	    return "the background region " + RangeText(ranges[j])
		    + " holds no channel";
	}
	double m = (double) r.count;
	// Variance of a mean of m contents: the summed variance over m squared. Four channels with
	// variances summing to 100 give 100/16 = 6.25, hence a weight of 0.16.
	double var = r.sumVar / (m * m);
	// Written negated so that NaN fails too. A zero variance would become an infinite weight and
	// spoil the sums below.
	if (!(var > 0.0)) {
	    return "the background region " + RangeText(ranges[j])
		    + " has contents without error";
	}
	xs[j] = r.sumX / m;
	ys[j] = r.sumY / m;
	ws[j] = 1.0 / var;
    }
    line = Line();
    if (k == 0) {
	return "";
    }
    double sw = 0.0, swx = 0.0, swy = 0.0;
    for (size_t j = 0; j < k; j++) {
	sw += ws[j];
	swx += ws[j] * xs[j];
	swy += ws[j] * ys[j];
    }
    // Measured from the weighted mean x0, the weighted offsets sum to zero. That decouples a from
    // b, so varA and varB can later be added without a covariance term.
    line.x0 = swx / sw;
    line.a = swy / sw;
    line.varA = 1.0 / sw;
    if (k == 1) {
	return "";
    }
    double sxx = 0.0, sxy = 0.0;
    for (size_t j = 0; j < k; j++) {
	double dx = xs[j] - line.x0;
	sxx += ws[j] * dx * dx;
	sxy += ws[j] * dx * (ys[j] - line.a);
    }
    if (!(sxx > 0.0)) {
	return "the background regions have one centre: no line goes through them";
    }
    line.b = sxy / sxx;
    line.varB = 1.0 / sxx;
    for (size_t j = 0; j < k; j++) {
	double r = ys[j] - line.At(xs[j]);
	line.chisq += ws[j] * r * r;
    }
    // Two regions give 0: the line then passes through both centres and chisq holds nothing but
    // rounding. With one region or none the function has returned earlier and ndf stays 0.
    line.ndf = (int) k - 2;
    return "";
}

} // namespace

// Given sigmas win, even where one is zero; the counts serve only when the spectrum has no sigma
// array at all. FitSigma differs here: it replaces single sigmas that are not positive.
double
ChannelVariance(const SpectrumView &s, size_t i)
{
    if (s.sigma != nullptr) {
	return s.sigma[i] * s.sigma[i];
    }
    return CountsVariance(s.y[i]);
}

// Falls back channel by channel: a sigma that is zero, negative or NaN gives way to the one
// derived from the counts.
std::vector<double>
FitSigma(const SpectrumView &s)
{
    std::vector<double> sigma(s.count);
    for (size_t i = 0; i < s.count; i++) {
	bool own = s.sigma != nullptr && s.sigma[i] > 0.0;
	sigma[i] = own ? s.sigma[i] : CountsSigma(s.y[i]);
    }
    return sigma;
}

// Sums each channel into the region or into one background, fits the line through the backgrounds
// and subtracts it under the region. Result is written only at the very end, so on an error
// message it keeps its former contents.
std::string
IntegrateRegion(const IntegralRequest &request, IntegralResult &result)
{
    const SpectrumView &s = request.spectrum;
    const XRange region = Ordered(request.region);
    std::vector<XRange> ranges;
    for (const XRange &r : request.backgrounds) {
	ranges.push_back(Ordered(r));
    }

    /* Which region each channel belongs to; a channel may serve one. */
    RegionSums gross;
    std::vector<RegionSums> bg(ranges.size());
    std::vector<size_t> inRegion;
    for (size_t i = 0; i < s.count; i++) {
	double x = s.x[i];
	int owners = 0;
	bool mine = Contains(region, x);
	// The bool adds 0 or 1. Overlap is judged by channels: two ranges may cross between channels
	// as long as no channel lies in both.
	owners += mine;
	for (const XRange &r : ranges) {
	    owners += Contains(r, x);
	}
	if (owners == 0) {
	    continue;
	}
	if (owners > 1) {
	    return "the channel at " + Number(x)
		    + " lies in two regions: they must not overlap";
	}
	double var = ChannelVariance(s, i);
	if (!std::isfinite(s.y[i]) || !std::isfinite(var)) {
	    return "the channel at " + Number(x)
		    + " holds a value that is not a finite number";
	}
	// Exactly one region owns the channel here, so if it is not the integral's own, the search
	// below finds its one background.
	RegionSums *sums = &gross;
	if (mine) {
	    inRegion.push_back(i);
	} else {
	    for (size_t j = 0; j < ranges.size(); j++) {
		if (Contains(ranges[j], x)) {
		    sums = &bg[j];
		}
	    }
	}
	sums->count++;
	sums->sumX += x;
	sums->sumY += s.y[i];
	sums->sumVar += var;
    }
    if (gross.count == 0) {
	return "the region " + RangeText(region) + " holds no channel";
    }
    Line line;
    std::string message = FitLine(bg, ranges, line);
    if (!message.empty()) {
	return message;
    }

    IntegralResult r;
    const double n = (double) gross.count;
    r.channels = gross.count;
    r.gross = gross.sumY;
    r.dgross = std::sqrt(gross.sumVar);
    // Sum of x - x0 over the region, which lets the line be summed without a loop. Channels 10,
    // 11, 12 with x0 = 8 give 33 - 24 = 9; with a = 5 and b = 0.5 the background is 15 + 4.5 =
    // 19.5, the same as 6 + 6.5 + 7.
    const double offsets = gross.sumX - n * line.x0;
    r.background = n * line.a + line.b * offsets;
    // An error in a shifts all n channels together, so it counts n squared times, not n times;
    // likewise the slope's error scales with the summed offsets.
    double varB = n * n * line.varA + offsets * offsets * line.varB;
    r.dbackground = std::sqrt(varB);
    r.net = r.gross - r.background;
    r.dnet = std::sqrt(gross.sumVar + varB);
    // Rewrites the line as offset + slope * x, measured from x = 0 instead of x0.
    r.bgOffset = line.a - line.b * line.x0;
    r.bgSlope = line.b;
    r.bgChisq = line.chisq;
    r.bgNdf = line.ndf;

    /* Moments of the net contents, taken about the region's middle. */
    r.first = r.last = s.x[inRegion[0]];
    // The x are not required to ascend here, so the ends are searched for instead of taken from
    // the first and last index.
    for (size_t i : inRegion) {
	r.first = std::min(r.first, s.x[i]);
	r.last = std::max(r.last, s.x[i]);
    }
    // Offsets from the middle stay small, which loses fewer digits than summing x * net when x is
    // large.
    const double mid = 0.5 * (r.first + r.last);
    double sumN = 0.0, sumDX = 0.0;
    for (size_t i : inRegion) {
	double net = s.y[i] - line.At(s.x[i]);
	sumN += net;
	sumDX += (s.x[i] - mid) * net;
    }
    // The centroid and the width both divide by the net sum, so neither is given unless it is
    // positive.
    if (sumN > 0.0) {
	double c = mid + sumDX / sumN;
	double m2 = 0.0, varY = 0.0, dA = 0.0, dB = 0.0;
	for (size_t i : inRegion) {
	    double d = s.x[i] - c;
	    m2 += d * d * (s.y[i] - line.At(s.x[i]));
	    // The centroid changes by d / sumN per unit of a channel's content, so its variance
	    // collects d squared times the channel's variance; the division by sumN follows at the
	    // end.
	    varY += d * d * ChannelVariance(s, i);
	    /* dc/da and dc/db times -sumN: the line moves every channel */
	    dA += d;
	    dB += d * (s.x[i] - line.x0);
	}
	r.haveCentroid = true;
	r.centroid = c;
	r.dcentroid = std::sqrt(varY + dA * dA * line.varA
		+ dB * dB * line.varB) / sumN;
	if (gross.count >= 2) {
	    // Mean channel spacing. Contents spread over a channel but booked at its centre widen the
	    // distribution by width squared over 12, which is taken off the variance.
	    double width = (r.last - r.first) / (n - 1.0);
	    double variance = m2 / sumN - width * width / 12.0;
	    // A peak narrower than the channels, or negative net contents at the edges, can leave
	    // nothing positive; then no width is reported.
	    if (variance > 0.0) {
		r.haveFwhm = true;
		// Full width at half maximum of a Gaussian with this variance, about 2.355 standard
		// deviations.
		r.fwhm = 2.0 * std::sqrt(2.0 * std::log(2.0) * variance);
	    }
	}
    }
    result = r;
    return "";
}

/* ---- arithmetic ------------------------------------------------------ */

namespace {

/* Every value of the spectrum finite, at least one channel. */
std::string
Validate(const SpectrumView &s, const char *label)
{
    if (s.count == 0) {
	return std::string(label) + " is empty";
    }
    for (size_t i = 0; i < s.count; i++) {
	if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])
		|| (s.sigma != nullptr && !std::isfinite(s.sigma[i]))) {
	    return std::string(label) + " holds a value that is not a finite number at channel "
		    + std::to_string(i);
	}
    }
    return "";
}

// Negative variances are clamped to 0: Redistribute books remainders of subtractions, which
// rounding can push just below zero, and their root would be NaN.
void
SetSigma(SpectrumArrays &out, const std::vector<double> &variance)
{
    out.sigma.resize(variance.size());
    for (size_t i = 0; i < variance.size(); i++) {
	out.sigma[i] = std::sqrt(std::max(variance[i], 0.0));
    }
}

// Horner's scheme from the highest power down; c[k] belongs to x to the power k. With {2, 0.5} at
// x = 10: 0.5, then 0.5 * 10 + 2 = 7.
double
Evaluate(const Calibration &c, double x)
{
    double value = 0.0;
    for (size_t k = c.size(); k-- > 0;) {
	value = value * x + c[k];
    }
    return value;
}

// Derivative of Evaluate by the same scheme, stopping before the constant. With {1, 2, 3} at x =
// 2: 6, then 6 * 2 + 2 = 14. A lone constant gives 0.
double
Slope(const Calibration &c, double x)
{
    double value = 0.0;
    for (size_t k = c.size(); k-- > 1;) {
	value = value * x + (double) k * c[k];
    }
    return value;
}

/* The energies of a spectrum's channel edges under its calibration. */
std::string
EdgeEnergies(const SpectrumView &s, const Calibration &from, const char *label,
	std::vector<double> &energies)
{
    std::string message = Validate(s, label);
    if (!message.empty()) {
	return message;
    }
    const size_t n = s.count;
    for (size_t i = 1; i < n; i++) {
	if (!(s.x[i] > s.x[i - 1])) {
	    return std::string("the x of ") + label + " must ascend";
	}
    }
    // Inner edges lie midway between neighbours, the outer ones half the adjacent spacing further
    // out: x of 10, 12, 16 gives 9, 11, 14, 18 before calibration. A single channel reaches 0.5 to
    // each side.
    energies.resize(n + 1);
    double below = n == 1 ? 0.5 : 0.5 * (s.x[1] - s.x[0]);
    double above = n == 1 ? 0.5 : 0.5 * (s.x[n - 1] - s.x[n - 2]);
    energies[0] = Evaluate(from, s.x[0] - below);
    for (size_t i = 1; i < n; i++) {
	energies[i] = Evaluate(from, 0.5 * (s.x[i - 1] + s.x[i]));
    }
    energies[n] = Evaluate(from, s.x[n - 1] + above);
    // Redistribute divides by each width and walks upwards through the edges, so they must rise
    // strictly.
    for (size_t i = 0; i < n; i++) {
	if (!(energies[i + 1] > energies[i]) || !std::isfinite(energies[i + 1])) {
	    return std::string("the calibration of ") + label
		    + " does not rise over its channels (at x = " + Number(s.x[i]) + ")";
	}
    }
    return "";
}

/* The u at which to gives the energy e, by Newton steps from the line
 * through its first two terms. */
bool
Invert(const Calibration &to, double e, double &u)
{
    // With {2, 0.5} and e = 7 the start is already u = 10, and the first step confirms it. Reads
    // to[0], so the calibration must not be empty; GainMatch checks that.
    double c1 = to.size() > 1 ? to[1] : 0.0;
    u = c1 != 0.0 ? (e - to[0]) / c1 : 0.0;
    for (int step = 0; step < 100; step++) {
	double slope = Slope(to, u);
	// On a flat or falling stretch the step would divide by zero or run to the wrong branch, so
	// the search gives up.
	if (!(slope > 0.0)) {
	    return false;
	}
	double move = (Evaluate(to, u) - e) / slope;
	u -= move;
	if (!std::isfinite(u)) {
	    return false;
	}
	// Relative tolerance for |u| above 1, absolute below, so that a solution near 0 can still
	// converge.
	if (std::fabs(move) <= 1e-12 * std::max(1.0, std::fabs(u))) {
	    return true;
	}
    }
    return false;
}

/* Adds a spectrum, its edges at energies, into the output channels whose
 * edges are at bounds (one more than the channels). */
void
Redistribute(const SpectrumView &s, const std::vector<double> &energies,
	const std::vector<double> &bounds, std::vector<double> &y,
	std::vector<double> &variance)
{
    const size_t last = y.size() - 1;
    // The first bound above the starting energy, less one, is the channel holding it; an energy
    // exactly on a bound goes to the upper channel. After that m only moves forward, since each
    // input channel starts where the previous one ended.
    size_t m = (size_t) (std::upper_bound(bounds.begin(), bounds.end(), energies[0])
	    - bounds.begin());
    m = m == 0 ? 0 : std::min(m - 1, last);
    for (size_t i = 0; i < s.count; i++) {
	const double lo = energies[i], hi = energies[i + 1];
	const double width = hi - lo;
	const double counts = s.y[i], var = ChannelVariance(s, i);
	double leftCounts = counts, leftVar = var;
	while (m < last && bounds[m + 1] < hi) {
	    // Fraction of the input channel inside output channel m, taking its contents as evenly
	    // spread. With bounds 0, 1, 2, 3, 4, a channel from 1.5 to 3.5 holding 100 gives 25, 50
	    // and the remaining 25.
	    double share = (bounds[m + 1] - std::max(lo, bounds[m])) / width;
	    double c = counts * share, v = var * share;
	    y[m] += c;
	    variance[m] += v;
	    leftCounts -= c;
	    leftVar -= v;
	    m++;
	}
	// The last piece gets what is left, not a computed share, so the total is kept up to rounding.
	y[m] += leftCounts;
	variance[m] += leftVar;
    }
}

} // namespace

std::string
CombineSpectra(const SpectrumView &a, const SpectrumView &b, double r,
	SpectrumArrays &out)
{
    std::string message = Validate(a, "the first spectrum");
    if (message.empty()) {
	message = Validate(b, "the second spectrum");
    }
    if (!message.empty()) {
	return message;
    }
    if (!std::isfinite(r)) {
	return "the scale is not a finite number";
    }
    const size_t n = a.count;
    if (b.count != n) {
	return "the spectra differ in length (" + std::to_string(n) + " and "
		+ std::to_string(b.count) + " channels): gain-match one onto the other first";
    }
    // The x may differ by a millionth of the mean spacing; a single channel, or x without any
    // spread, counts as spacing 1.
    double spacing = n > 1 ? std::fabs(a.x[n - 1] - a.x[0]) / (double) (n - 1) : 1.0;
    double tolerance = 1e-6 * (spacing > 0.0 ? spacing : 1.0);
    for (size_t i = 0; i < n; i++) {
	if (std::fabs(a.x[i] - b.x[i]) > tolerance) {
	    return "the spectra's x differ at channel " + std::to_string(i) + " ("
		    + Number(a.x[i]) + " and " + Number(b.x[i])
		    + "): gain-match one onto the other first";
	}
    }
    SpectrumArrays s;
    s.x.assign(a.x, a.x + n);
    s.y.resize(n);
    std::vector<double> variance(n);
    for (size_t i = 0; i < n; i++) {
	s.y[i] = a.y[i] + r * b.y[i];
	// The scale enters squared, so subtracting with a negative r still adds errors: r = -0.5 with
	// variances 100 and 40 gives 110.
	variance[i] = ChannelVariance(a, i) + r * r * ChannelVariance(b, i);
    }
    SetSigma(s, variance);
    out = std::move(s);
    return "";
}

std::string
ScaleSpectrum(const SpectrumView &a, double r, SpectrumArrays &out)
{
    std::string message = Validate(a, "the spectrum");
    if (!message.empty()) {
	return message;
    }
    if (!std::isfinite(r)) {
	return "the scale is not a finite number";
    }
    SpectrumArrays s;
    s.x.assign(a.x, a.x + a.count);
    s.y.resize(a.count);
    s.sigma.resize(a.count);
    for (size_t i = 0; i < a.count; i++) {
	s.y[i] = r * a.y[i];
	s.sigma[i] = std::fabs(r) * std::sqrt(ChannelVariance(a, i));
    }
    out = std::move(s);
    return "";
}

std::string
RebinSpectrum(const SpectrumView &a, size_t k, SpectrumArrays &out)
{
    std::string message = Validate(a, "the spectrum");
    if (!message.empty()) {
	return message;
    }
    if (k == 0) {
	return "channels are rebinned in groups of at least 1";
    }
    // Rounded up, so a short last group is kept: 10 channels by 4 make groups of 4, 4 and 2. Its x
    // is the mean over its true size.
    const size_t groups = (a.count + k - 1) / k;
    SpectrumArrays s;
    s.x.resize(groups);
    s.y.resize(groups);
    std::vector<double> variance(groups);
    for (size_t g = 0; g < groups; g++) {
	size_t first = g * k, end = std::min(first + k, a.count);
	double sx = 0.0, sy = 0.0, sv = 0.0;
	for (size_t i = first; i < end; i++) {
	    sx += a.x[i];
	    sy += a.y[i];
	    sv += ChannelVariance(a, i);
	}
	s.x[g] = sx / (double) (end - first);
	s.y[g] = sy;
	variance[g] = sv;
    }
    SetSigma(s, variance);
    out = std::move(s);
    return "";
}

std::string
GainMatch(const std::vector<SpectrumView> &spectra,
	const std::vector<Calibration> &from, const Calibration &to,
	SpectrumArrays &out)
{
    if (spectra.empty() || spectra.size() != from.size()) {
	return "each spectrum needs its calibration";
    }
    if (to.empty() || std::any_of(from.begin(), from.end(),
	    [](const Calibration &c) { return c.empty(); })) {
	return "a calibration needs at least one coefficient";
    }
    std::vector<std::vector<double>> energies(spectra.size());
    double eLo = 0.0, eHi = 0.0;
    for (size_t k = 0; k < spectra.size(); k++) {
	std::string label = spectra.size() == 1 ? "the spectrum"
		: "spectrum " + std::to_string(k + 1);
	std::string message = EdgeEnergies(spectra[k], from[k], label.c_str(),
		energies[k]);
	if (!message.empty()) {
	    return message;
	}
	eLo = k == 0 ? energies[k].front() : std::min(eLo, energies[k].front());
	eHi = k == 0 ? energies[k].back() : std::max(eHi, energies[k].back());
    }

    /* The channels of to from the one holding eLo to the one holding eHi. */
    double uLo, uHi;
    if (!Invert(to, eLo, uLo) || !Invert(to, eHi, uHi)) {
	return "the calibration to does not rise over the spectra's energies, "
		+ Number(eLo) + " to " + Number(eHi);
    }
    // Channel j reaches from j - 0.5 to j + 0.5. So uLo = 3.2 lies in channel 3, and uHi = 7.5,
    // the upper edge of 7, does not open channel 8.
    double jLo = std::floor(uLo + 0.5), jHi = std::ceil(uHi - 0.5);
    // Negated so that NaN is refused too. Below 1e15 steps of 1 and of 0.5 are exact in a double,
    // which the loops and the count below rely on.
    if (!(std::fabs(jLo) < 1e15 && std::fabs(jHi) < 1e15)
	    || jHi - jLo + 1.0 > (double) kMaxGainMatchedChannels) {
	return "the calibration to would give more than "
		+ std::to_string(kMaxGainMatchedChannels) + " channels";
    }
    /* Newton's answer may sit a rounding off an edge: settle both ends. */
    for (int step = 0; step < 4 && Evaluate(to, jLo - 0.5) > eLo; step++) {
	jLo -= 1.0;
    }
    for (int step = 0; step < 4 && Evaluate(to, jLo + 0.5) <= eLo; step++) {
	jLo += 1.0;
    }
    for (int step = 0; step < 4 && Evaluate(to, jHi + 0.5) < eHi; step++) {
	jHi += 1.0;
    }
    // Stops at jLo so that at least one channel remains.
    for (int step = 0; step < 4 && jHi > jLo && Evaluate(to, jHi - 0.5) >= eHi; step++) {
	jHi -= 1.0;
    }
    const size_t count = (size_t) (jHi - jLo) + 1;
    std::vector<double> bounds(count + 1);
    for (size_t m = 0; m <= count; m++) {
	bounds[m] = Evaluate(to, jLo - 0.5 + (double) m);
	if (m > 0 && !(bounds[m] > bounds[m - 1])) {
	    return "the calibration to does not rise over the spectra's energies (at channel "
		    + Number(jLo + (double) m - 1.0) + ")";
	}
    }
    // Redistribute would pile anything outside the bounds into the end channels, so the bounds
    // must enclose all energies.
    if (bounds.front() > eLo || bounds.back() < eHi || !std::isfinite(bounds.back())) {
	return "the calibration to cannot hold the spectra's energies, "
		+ Number(eLo) + " to " + Number(eHi);
    }

    SpectrumArrays s;
    s.x.resize(count);
    for (size_t m = 0; m < count; m++) {
	s.x[m] = jLo + (double) m;
    }
    s.y.assign(count, 0.0);
    std::vector<double> variance(count, 0.0);
    // All spectra are added into the same channels; contents and variances sum.
    for (size_t k = 0; k < spectra.size(); k++) {
	Redistribute(spectra[k], energies[k], bounds, s.y, variance);
    }
    SetSigma(s, variance);
    out = std::move(s);
    return "";
}

// Draws each channel from a Poisson distribution around the model's content. The seed alone sets
// the generator, so a repeated call with the same model and seed gives the same replica.
std::string
PoissonReplica(const SpectrumView &model, unsigned long long seed,
	SpectrumArrays &out)
{
    std::string message = Validate(model, "the model");
    if (!message.empty()) {
	return message;
    }
    SpectrumArrays s;
    s.x.assign(model.x, model.x + model.count);
    s.y.resize(model.count);
    s.sigma.resize(model.count);
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < model.count; i++) {
	// A negative content counts as mean 0 and yields 0 without a draw, because the distribution
	// requires a positive mean.
	double mean = std::max(model.y[i], 0.0);
	if (mean > 1e15) {
	    return "the model's content " + Number(mean) + " at channel "
		    + std::to_string(i) + " is too large to draw counts from";
	}
	s.y[i] = mean > 0.0 ? (double) std::poisson_distribution<long long>(mean)(rng) : 0.0;
	// The error follows the drawn counts, not the model, as it would for a measured spectrum.
	s.sigma[i] = CountsSigma(s.y[i]);
    }
    out = std::move(s);
    return "";
}
