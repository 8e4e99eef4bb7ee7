/*
 * peaksearch.cpp --
 *
 *	Peak search (see peaksearch.h).
 *
 *	The search correlates the contents above the SNIP continuum with a
 *	zero-area kernel (a gaussian of the peaks' width less its mean), so
 *	a linear continuum gives no response whatever the SNIP estimate
 *	leaves, and SNIP takes out the curvature (Compton edges, steep
 *	low-energy tails) that would otherwise look like peaks. The
 *	significance is the response over its standard deviation from the
 *	contents' variance.
 *
 *	The width, when not given, is first guessed with a top-hat (centre
 *	box W of about 1.4 FWHM, weight 1/W; a box of 1.5 W each side,
 *	weight -1/(2 s)) from prefix sums, then measured on the peaks found.
 */

#include "peaksearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
MakePrefix(const PeakSearchRequest &req)
{
    Prefix p;
    p.net.assign(req.count + 1, 0.0);
    p.var.assign(req.count + 1, 0.0);
    for (size_t i = 0; i < req.count; i++) {
	double v = req.sigma ? req.sigma[i] * req.sigma[i] : std::max(req.y[i], 1.0);
	p.net[i + 1] = p.net[i] + req.y[i];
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

/*
 * The search kernel: a gaussian of the peaks' width less its mean over
 * +-3 FWHM, so of zero area. Over the noise of a flat continuum it keeps
 * 0.87 of the matched gaussian's response, about the net area over its
 * standard deviation; the top-hat of the same reach keeps 0.78.
 */
struct Shape {
    std::vector<double> k, k2;	/* taps -reach..reach and their squares */
    size_t reach;
};

Shape
ShapeFor(double fwhm)
{
    Shape shape;
    double sigma = fwhm / kFwhmPerSigma;
    shape.reach = static_cast<size_t>(std::max(2.0, std::ceil(3.0 * fwhm)));
    size_t taps = 2 * shape.reach + 1;
    shape.k.resize(taps);
    double mean = 0.0;
    for (size_t j = 0; j < taps; j++) {
	double z = (static_cast<double>(j) - shape.reach) / sigma;
	shape.k[j] = std::exp(-0.5 * z * z);
	mean += shape.k[j];
    }
    mean /= taps;
    shape.k2.resize(taps);
    for (size_t j = 0; j < taps; j++) {
	shape.k[j] -= mean;
	shape.k2[j] = shape.k[j] * shape.k[j];
    }
    return shape;
}

struct Found {
    double position, significance;
};

/*
 * Local maxima of the significance in lo..hi at or above the threshold,
 * where the whole kernel fits; of two within merge channels the stronger
 * stays. The position is the top of a parabola through the responses.
 */
std::vector<Found>
Search(const PeakSearchRequest &req, const std::vector<double> &net,
	const std::vector<double> &var, const Shape &shape, double merge)
{
    size_t reach = shape.reach;
    std::vector<Found> found;
    if (req.count < 2 * reach + 3) {
	return found;
    }
    size_t first = std::max(req.lo, reach + 1), last = std::min(req.hi, req.count - reach - 2);
    if (first > last) {
	return found;
    }
    size_t span = last - first + 3;	/* first - 1 .. last + 1 */
    std::vector<double> r(span), sig(span);
    size_t taps = shape.k.size();
    for (size_t m = 0; m < span; m++) {
	const double *pn = &net[first - 1 + m - reach], *pv = &var[first - 1 + m - reach];
	double sum = 0.0, v = 0.0;
	for (size_t j = 0; j < taps; j++) {
	    sum += shape.k[j] * pn[j];
	    v += shape.k2[j] * pv[j];
	}
	r[m] = sum;
	sig[m] = v > 0.0 ? sum / std::sqrt(v) : 0.0;
    }
    for (size_t m = 1; m + 1 < span; m++) {
	if (sig[m] >= req.threshold && sig[m] >= sig[m - 1] && sig[m] > sig[m + 1]) {
	    double curve = r[m - 1] - 2.0 * r[m] + r[m + 1];
	    double shift = curve < 0.0 ? 0.5 * (r[m - 1] - r[m + 1]) / curve : 0.0;
	    shift = std::max(-0.5, std::min(0.5, shift));
	    Found f{static_cast<double>(first - 1 + m) + shift, sig[m]};
	    if (!found.empty() && f.position - found.back().position <= merge) {
		if (f.significance > found.back().significance) {
		    found.back() = f;
		}
	    } else {
		found.push_back(f);
	    }
	}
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

/* Response and variance of the top-hat at channel i (the kernel fits). */
void
TopHat(const Prefix &p, const Kernel &k, size_t i, double &response, double &variance)
{
    double w = 2.0 * k.half + 1.0, s = static_cast<double>(k.side);
    size_t c0 = i - k.half, c1 = i + k.half;
    response = p.Net(c0, c1) / w -
	    (p.Net(c0 - k.side, c0 - 1) + p.Net(c1 + 1, c1 + k.side)) / (2.0 * s);
    variance = p.Var(c0, c1) / (w * w) +
	    (p.Var(c0 - k.side, c0 - 1) + p.Var(c1 + 1, c1 + k.side)) / (4.0 * s * s);
}

/* The top-hat's significance at channel i, 0 where it does not fit or
 * does not respond. */
double
TopHatSignificance(const Prefix &p, const Kernel &k, size_t i, size_t count)
{
    if (i < k.Reach() || i + k.Reach() >= count) {
	return 0.0;
    }
    double r, v;
    TopHat(p, k, i, r, v);
    return r > 0.0 && v > 0.0 ? r / std::sqrt(v) : 0.0;
}

/*
 * GuessFwhm --
 *	A first width, from the peaks themselves: the strongest local maxima
 *	of a narrow top-hat (3 channels, or wider when that finds nothing),
 *	and for each the trial width at which the top-hat responds most
 *	there; the median of those. Scanning widths over the whole spectrum
 *	instead would pick the continuum's broad shapes, which in a
 *	spectrum of millions of counts outweigh every peak. 0 when no
 *	narrow top-hat finds anything.
 */
double
GuessFwhm(const PeakSearchRequest &req, const Prefix &raw)
{
    std::vector<Found> seeds;
    for (double w0 : {3.0, 8.0, 24.0, 64.0}) {
	Kernel k = KernelFor(w0);
	for (size_t i = req.lo; i <= req.hi; i++) {
	    double s = TopHatSignificance(raw, k, i, req.count);
	    if (s >= req.threshold && s >= TopHatSignificance(raw, k, i - 1, req.count)
		    && s > TopHatSignificance(raw, k, i + 1, req.count)) {
		seeds.push_back({static_cast<double>(i), s});
	    }
	}
	if (!seeds.empty()) {
	    break;
	}
    }
    if (seeds.empty()) {
	return 0.0;
    }
    std::sort(seeds.begin(), seeds.end(),
	    [](const Found &a, const Found &b) { return a.significance > b.significance; });
    seeds.resize(std::min<size_t>(seeds.size(), 10));
    std::vector<double> widths;
    for (const Found &seed : seeds) {
	size_t c = static_cast<size_t>(seed.position);
	double best = 0.0, bestWidth = 0.0;
	for (double trial = 1.5; trial <= std::min(200.0, req.count / 12.0); trial *= 1.2) {
	    Kernel k = KernelFor(trial);
	    for (size_t i = c >= 2 ? c - 2 : 0; i <= c + 2; i++) {
		double s = TopHatSignificance(raw, k, i, req.count);
		if (s > best) {
		    best = s;
		    bestWidth = trial;
		}
	    }
	}
	if (bestWidth > 0.0) {
	    widths.push_back(bestWidth);
	}
    }
    if (widths.empty()) {
	return 0.0;
    }
    std::sort(widths.begin(), widths.end());
    return widths[widths.size() / 2];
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
    /* The kernels' sizes are counted from the width: keep them countable. */
    if (req.fwhm > static_cast<double>(req.count)) {
	char width[32];
	std::snprintf(width, sizeof width, "%g", req.fwhm);
	return std::string("the FWHM of ") + width + " channels is wider than the spectrum's "
		+ std::to_string(req.count) + " channels";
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
	fwhm = GuessFwhm(req, MakePrefix(req));
	if (fwhm == 0.0) {
	    fwhm = 3.0;		/* nothing narrow stands out: search at 3 */
	}
    }
    std::vector<double> bg(req.count), net(req.count), var(req.count);
    for (size_t i = 0; i < req.count; i++) {
	var[i] = req.sigma ? req.sigma[i] * req.sigma[i] : std::max(req.y[i], 1.0);
    }
    std::vector<Found> found;
    /* With an estimated width, measure it on what was found and search
     * again until it holds. */
    for (int round = 0; round < (req.fwhm == 0.0 ? 3 : 1); round++) {
	SnipBackground(req.y, req.count, SnipWindow(fwhm), bg.data());
	for (size_t i = 0; i < req.count; i++) {
	    net[i] = req.y[i] - bg[i];
	}
	Kernel box = KernelFor(fwhm);
	found = Search(req, net, var, ShapeFor(fwhm), static_cast<double>(box.half));
	Centroids(req, bg, box, found);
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
