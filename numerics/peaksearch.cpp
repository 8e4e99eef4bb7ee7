/*
 * peaksearch.cpp --
 *
 *	Peak search (see peaksearch.h).
 *
 *	The correlation kernel is a top-hat: a centre box of about 1.4 FWHM
 *	with weight 1/W and a box of 1.5 W on each side with weight
 *	-1/(2 s). It has zero area, so a linear continuum gives no
 *	response whatever the SNIP estimate leaves; SNIP takes out the
 *	curvature (Compton edges, steep low-energy tails) that would
 *	otherwise look like peaks. Every box sum comes from prefix sums, so a
 *	search costs a few passes over the spectrum whatever the width.
 *	With sides of 1.5 W, 1.4 FWHM is where a gaussian's response over
 *	the noise of a flat continuum is largest (0.9 of the plain
 *	net-area-over-root-background significance); narrower sides cost
 *	sensitivity (0.7 at W/2), wider ones reach into the neighbours.
 */

#include "peaksearch.h"

#include <algorithm>
#include <cmath>

namespace {

const double kFwhmPerSigma = 2.3548200450309493;

/* log-log-sqrt: SNIP clips in this compressed scale so that peaks of all
 * heights are cut alike. */
double
Lls(double v)
{
    return std::log(std::log(std::sqrt(std::max(v, 0.0) + 1.0) + 1.0) + 1.0);
}

double
InverseLls(double u)
{
    double a = std::exp(std::exp(u) - 1.0) - 1.0;
    return a * a - 1.0;
}

/* Prefix sums: sum over [a, b] is p[b + 1] - p[a]. */
struct Prefix {
    std::vector<double> net, var;
    double Net(size_t a, size_t b) const { return net[b + 1] - net[a]; }
    double Var(size_t a, size_t b) const { return var[b + 1] - var[a]; }
};

Prefix
MakePrefix(const PeakSearchRequest &req, const std::vector<double> &bg)
{
    Prefix p;
    p.net.assign(req.count + 1, 0.0);
    p.var.assign(req.count + 1, 0.0);
    for (size_t i = 0; i < req.count; i++) {
	double v = req.sigma ? req.sigma[i] * req.sigma[i] : std::max(req.y[i], 1.0);
	p.net[i + 1] = p.net[i] + req.y[i] - (bg.empty() ? 0.0 : bg[i]);
	p.var[i + 1] = p.var[i] + v;
    }
    return p;
}

/* The top-hat for a width in channels. */
struct Kernel {
    size_t half;		/* centre box: i - half .. i + half */
    size_t side;		/* each side box */
    size_t Reach() const { return half + side; }
};

Kernel
KernelFor(double fwhm)
{
    Kernel k;
    k.half = static_cast<size_t>(std::max(1.0, std::round((1.43 * fwhm - 1.0) / 2.0)));
    k.side = (3 * (2 * k.half + 1) + 1) / 2;
    return k;
}

/* Response and significance at channel i (the kernel must fit). */
void
Correlate(const Prefix &p, const Kernel &k, size_t i, double &response, double &significance)
{
    double w = 2.0 * k.half + 1.0, s = static_cast<double>(k.side);
    size_t c0 = i - k.half, c1 = i + k.half;
    double centre = p.Net(c0, c1);
    double sides = p.Net(c0 - k.side, c0 - 1) + p.Net(c1 + 1, c1 + k.side);
    double var = p.Var(c0, c1) / (w * w) +
	    (p.Var(c0 - k.side, c0 - 1) + p.Var(c1 + 1, c1 + k.side)) / (4.0 * s * s);
    response = centre / w - sides / (2.0 * s);
    significance = var > 0.0 ? response / std::sqrt(var) : 0.0;
}

struct Found {
    double position, significance;
};

/* Local maxima of the significance in lo..hi at or above the threshold;
 * of two within one centre half-width the stronger stays. */
std::vector<Found>
Search(const PeakSearchRequest &req, const Prefix &p, const Kernel &k)
{
    size_t reach = k.Reach();
    std::vector<Found> found;
    if (req.count < 2 * reach + 3) {
	return found;
    }
    size_t first = std::max(req.lo, reach + 1), last = std::min(req.hi, req.count - reach - 2);
    double rPrev, sPrev, r, s, rNext, sNext;
    if (first > last) {
	return found;
    }
    Correlate(p, k, first - 1, rPrev, sPrev);
    Correlate(p, k, first, r, s);
    for (size_t i = first; i <= last; i++) {
	Correlate(p, k, i + 1, rNext, sNext);
	if (s >= req.threshold && s >= sPrev && s > sNext) {
	    double curve = rPrev - 2.0 * r + rNext;
	    double shift = curve < 0.0 ? 0.5 * (rPrev - rNext) / curve : 0.0;
	    shift = std::max(-0.5, std::min(0.5, shift));
	    Found f{static_cast<double>(i) + shift, s};
	    if (!found.empty() && f.position - found.back().position <= k.half) {
		if (f.significance > found.back().significance) {
		    found.back() = f;
		}
	    } else {
		found.push_back(f);
	    }
	}
	rPrev = r;
	sPrev = s;
	r = rNext;
	s = sNext;
    }
    return found;
}

/*
 * Positions from the centroid of the net counts within the centre box,
 * the box re-centred twice: the correlation's top is flat over a channel
 * or two, the centroid is not. A centroid that leaves the box (net counts
 * not positive there) keeps the correlation's position.
 */
void
Centroids(const PeakSearchRequest &req, const std::vector<double> &bg, const Kernel &k,
	std::vector<Found> &found)
{
    double half = static_cast<double>(k.half);
    for (Found &f : found) {
	double p = f.position;
	for (int pass = 0; pass < 2; pass++) {
	    double c = std::round(p);
	    if (c - half < 0 || c + half > static_cast<double>(req.count - 1)) {
		break;
	    }
	    double sum = 0.0, first = 0.0;
	    for (double i = c - half; i <= c + half; i++) {
		double net = req.y[static_cast<size_t>(i)] - bg[static_cast<size_t>(i)];
		sum += net;
		first += net * i;
	    }
	    if (!(sum > 0.0) || std::fabs(first / sum - f.position) > half) {
		break;
	    }
	    p = first / sum;
	}
	f.position = p;
    }
}

/* The largest significance of a width on the raw contents; compared as
 * response * |response| / variance, without a root per channel. */
double
BestSignificance(const PeakSearchRequest &req, const Prefix &raw, double fwhm)
{
    Kernel k = KernelFor(fwhm);
    size_t reach = k.Reach();
    if (req.count < 2 * reach + 3) {
	return 0.0;
    }
    size_t first = std::max(req.lo, reach), last = std::min(req.hi, req.count - reach - 1);
    double best = 0.0;
    for (size_t i = first; i <= last; i++) {
	double w = 2.0 * k.half + 1.0, s = static_cast<double>(k.side);
	size_t c0 = i - k.half, c1 = i + k.half;
	double r = raw.Net(c0, c1) / w -
		(raw.Net(c0 - k.side, c0 - 1) + raw.Net(c1 + 1, c1 + k.side)) / (2.0 * s);
	if (r <= 0.0) {
	    continue;
	}
	double var = raw.Var(c0, c1) / (w * w) +
		(raw.Var(c0 - k.side, c0 - 1) + raw.Var(c1 + 1, c1 + k.side)) / (4.0 * s * s);
	if (r * r > best * var) {
	    best = r * r / var;
	}
    }
    return std::sqrt(best);
}

/*
 * The width from the strongest peaks: the second moment of their net
 * counts within +-1.25 FWHM, corrected for the cut tails (a gaussian
 * keeps 0.969 of its variance there) and for the channel binning.
 */
double
MeasuredFwhm(const PeakSearchRequest &req, const std::vector<double> &bg,
	std::vector<Found> found, double fwhm)
{
    std::sort(found.begin(), found.end(),
	    [](const Found &a, const Found &b) { return a.significance > b.significance; });
    std::vector<double> widths;
    double reach = std::ceil(1.25 * fwhm);
    for (size_t j = 0; j < found.size() && widths.size() < 5; j++) {
	double c = std::round(found[j].position);
	if (c - reach < 0 || c + reach > static_cast<double>(req.count - 1)) {
	    continue;
	}
	double sum = 0.0, first = 0.0, second = 0.0;
	for (double i = c - reach; i <= c + reach; i++) {
	    double net = req.y[static_cast<size_t>(i)] - bg[static_cast<size_t>(i)];
	    sum += net;
	    first += net * (i - c);
	    second += net * (i - c) * (i - c);
	}
	if (sum <= 0.0) {
	    continue;
	}
	double mean = first / sum;
	double var = (second / sum - mean * mean) / 0.969 - 1.0 / 12.0;
	if (var > 0.0) {
	    widths.push_back(kFwhmPerSigma * std::sqrt(var));
	}
    }
    if (widths.empty()) {
	return fwhm;
    }
    std::sort(widths.begin(), widths.end());
    return widths[widths.size() / 2];
}

/* SNIP's widest window for a width: the peaks' whole base. */
int
SnipWindow(double fwhm)
{
    return std::max(2, static_cast<int>(std::ceil(1.5 * fwhm)));
}

std::string
Validate(const PeakSearchRequest &req)
{
    if (req.count < 8) {
	return "a peak search needs at least 8 channels";
    }
    if (req.lo > req.hi || req.hi >= req.count) {
	return "the region lies outside the spectrum";
    }
    if (!(req.fwhm >= 0.0) || !std::isfinite(req.fwhm)) {
	return "the FWHM must be a positive number";
    }
    if (!(req.threshold > 0.0) || !std::isfinite(req.threshold)) {
	return "the threshold must be a positive number";
    }
    for (size_t i = 0; i < req.count; i++) {
	if (!std::isfinite(req.y[i]) || (req.sigma && !(req.sigma[i] >= 0.0 && std::isfinite(req.sigma[i])))) {
	    return "channel " + std::to_string(i) + " is not a finite content with a sigma of at least 0";
	}
    }
    return "";
}

} // namespace

void
SnipBackground(const double *y, size_t count, int halfWidth, double *background)
{
    /* Light smoothing first: clipping raw counts would follow the noise's
     * lower envelope and sit below the continuum. */
    size_t q = static_cast<size_t>(std::max(1, halfWidth / 4));
    std::vector<double> prefix(count + 1, 0.0);
    for (size_t i = 0; i < count; i++) {
	prefix[i + 1] = prefix[i] + y[i];
    }
    std::vector<double> u(count), next(count);
    for (size_t i = 0; i < count; i++) {
	size_t a = i >= q ? i - q : 0, b = std::min(count - 1, i + q);
	u[i] = Lls((prefix[b + 1] - prefix[a]) / static_cast<double>(b - a + 1));
    }
    for (size_t p = 1; p <= static_cast<size_t>(halfWidth) && 2 * p < count; p++) {
	next = u;
	for (size_t i = p; i + p < count; i++) {
	    next[i] = std::min(u[i], 0.5 * (u[i - p] + u[i + p]));
	}
	u.swap(next);
    }
    for (size_t i = 0; i < count; i++) {
	background[i] = InverseLls(u[i]);
    }
}

std::string
FindPeaks(const PeakSearchRequest &req, PeakSearchResult &result)
{
    std::string error = Validate(req);
    if (!error.empty()) {
	return error;
    }
    double fwhm = req.fwhm;
    if (fwhm == 0.0) {
	Prefix raw = MakePrefix(req, {});
	double best = -1.0;
	fwhm = 2.0;
	/* A coarse grid: the measurement below sets the width. */
	for (double trial = 1.5; trial <= std::min(200.0, req.count / 12.0); trial *= 1.4) {
	    double s = BestSignificance(req, raw, trial);
	    if (s > best) {
		best = s;
		fwhm = trial;
	    }
	}
    }
    std::vector<double> bg(req.count);
    std::vector<Found> found;
    /* With an estimated width, measure it on what was found and search
     * again until it holds. */
    for (int round = 0; round < (req.fwhm == 0.0 ? 3 : 1); round++) {
	SnipBackground(req.y, req.count, SnipWindow(fwhm), bg.data());
	found = Search(req, MakePrefix(req, bg), KernelFor(fwhm));
	Centroids(req, bg, KernelFor(fwhm), found);
	if (req.fwhm != 0.0) {
	    break;
	}
	double measured = MeasuredFwhm(req, bg, found, fwhm);
	if (std::fabs(measured - fwhm) <= 0.1 * fwhm) {
	    break;
	}
	fwhm = measured;
    }
    PeakSearchResult out;
    out.fwhm = fwhm;
    for (const Found &f : found) {
	out.positions.push_back(f.position);
	out.significance.push_back(f.significance);
    }
    out.background.swap(bg);
    result = std::move(out);
    return "";
}
