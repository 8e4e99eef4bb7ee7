/*
 * Wave2DProjectCore.cpp --
 *
 *	Projections, gated sums and matrix operations on Wave2D points; see
 *	the header for the rules every function keeps.
 */

#include "Wave2DProjectCore.h"

#include <algorithm>
#include <cmath>

namespace {

/* Channel numbers stay well inside int and exactly representable. */
const double channelLimit = 2147483647.0;

/* Points handed to the polygon selection at a time: bounded scratch. */
const int selectChunk = 65536;

/* Channel numbers and counts in messages. */
std::string
Num(long long value)
{
    return std::to_string(value);
}

/* floor(v) - lo for a v already known to lie in [lo, hi + 1). */
inline long long
Offset(double v, long long lo)
{
    long long k = (long long) v;
    k -= (double) k > v;
    return k - lo;
}

/*
 * Test and offset of one coordinate against a channel range: lo and
 * hi + 1 as doubles, so that floor(v) in [lo, hi] is v in [lo, hi + 1),
 * which is false for NaN and infinities.
 */
struct Band {
    long long lo = 0;
    double low = 0.0, end = 0.0;
    long long width = 0;

    explicit Band(ChannelRange r)
	: lo(r.lo), low((double) r.lo), end((double) r.hi + 1.0),
	  width(r.hi >= r.lo ? r.hi - r.lo + 1 : 0) {}
    bool Holds(double v) const { return v >= low && v < end; }
    long long Index(double v) const { return Offset(v, lo); }
};

/* Per-channel sums of contents and, when points carry one, variances. */
struct Sums {
    std::vector<double> content, variance;

    Sums(long long width, bool withVariance)
	: content(width, 0.0), variance(withVariance ? width : 0, 0.0) {}
    void Add(const Wave2DPoints &p, int i, long long k) {
	content[k] += p.z[i];
	if (p.var != nullptr) {
	    variance[k] += p.var[i];
	}
    }
    const std::vector<double> &Variance() const {
	return variance.empty() ? content : variance;
    }
};

std::string
CheckSpan(const std::string &what, const ChannelRange &r)
{
    if (r.hi >= r.lo && r.hi - r.lo + 1 > projectMaxChannels) {
	return what + " spans " + Num(r.hi - r.lo + 1)
		+ " channels, more than " + Num(projectMaxChannels);
    }
    return "";
}

/*
 * The data's channels on one axis, checked against the bounds. An axis
 * with no finite coordinate gives an empty range.
 */
std::string
AxisRange(const double *c, int n, const char *axis, ChannelRange *rangePtr)
{
    *rangePtr = ChannelRange();
    if (DataChannelRange(c, n, rangePtr) < 0) {
	return std::string("the Wave2D's ") + axis + " channels reach beyond "
		"+-2147483647";
    }
    return CheckSpan(std::string("the Wave2D's ") + axis, *rangePtr);
}

/* Total projection of the points onto one axis over the channels r. */
Sums
TotalSums(const Wave2DPoints &p, const double *onto, const double *other,
	ChannelRange r)
{
    Band band(r);
    Sums sums(band.width, p.var != nullptr);
    for (int i = 0; i < p.n; i++) {
	double a = onto[i];
	if (band.Holds(a) && std::isfinite(other[i])) {
	    sums.Add(p, i, band.Index(a));
	}
    }
    return sums;
}

/*
 * Cut windows: a mask over the windows' span, 1 for gate channels and 2
 * for background ones; overlapping windows of one kind merge, a channel
 * of both kinds is refused.
 */
std::string
WindowMask(const ProjectRequest &req, ChannelRange *spanPtr,
	std::vector<unsigned char> *maskPtr)
{
    ChannelRange span;
    span.lo = req.gates.front().lo;
    span.hi = req.gates.front().hi;
    for (const std::vector<ChannelRange> *list : {&req.gates,
	    &req.backgrounds}) {
	for (const ChannelRange &w : *list) {
	    if (w.lo > w.hi) {
		return "the window {" + Num(w.lo) + " " + Num(w.hi)
			+ "} is empty: lo must not exceed hi";
	    }
	    span.lo = std::min(span.lo, w.lo);
	    span.hi = std::max(span.hi, w.hi);
	}
    }
    std::string message = CheckSpan("the windows' extent", span);
    if (!message.empty()) {
	return message;
    }
    std::vector<unsigned char> &mask = *maskPtr;
    mask.assign(span.hi - span.lo + 1, 0);
    for (const ChannelRange &w : req.gates) {
	std::fill(mask.begin() + (w.lo - span.lo),
		mask.begin() + (w.hi - span.lo + 1), 1);
    }
    for (const ChannelRange &w : req.backgrounds) {
	for (long long c = w.lo; c <= w.hi; c++) {
	    if (mask[c - span.lo] == 1) {
		return "the background window {" + Num(w.lo) + " "
			+ Num(w.hi) + "} overlaps a gate window at channel "
			+ Num(c);
	    }
	    mask[c - span.lo] = 2;
	}
    }
    *spanPtr = span;
    return "";
}

/*
 * The sizes of the window selections: their channels within the data's
 * channels on the cut axis, each weighted 1, or by the total projection
 * onto that axis (the other axis's projection only scales both alike).
 */
void
WindowSizes(const std::vector<unsigned char> &mask, ChannelRange span,
	ChannelRange data, const std::vector<double> *weight, double size[2])
{
    size[0] = size[1] = 0.0;
    long long lo = std::max(span.lo, data.lo);
    long long hi = std::min(span.hi, data.hi);
    for (long long c = lo; c <= hi; c++) {
	unsigned char m = mask[c - span.lo];
	if (m != 0) {
	    size[m - 1] += weight ? (*weight)[c - data.lo] : 1.0;
	}
    }
}

/*
 * The size of a polygon selection: the channels (i, j), taken as the
 * points at integer coordinates within the data's channels, that the
 * polygon selects by the same rule as data points; weighted 1 or by
 * Px(i)·Py(j). Rows ascending, columns ascending within a row.
 */
double
PolygonSize(const PolygonGate &gate, ChannelRange dx, ChannelRange dy,
	const std::vector<double> *px, const std::vector<double> *py)
{
    const PolygonBox &box = gate.box;
    if (gate.xp.empty() || !(box.xbmin <= box.xbmax)
	    || !(box.ybmin <= box.ybmax)) {
	return 0.0;
    }
    double ilo = std::max((double) dx.lo, std::ceil(box.xbmin));
    double ihi = std::min((double) dx.hi, std::floor(box.xbmax));
    double jlo = std::max((double) dy.lo, std::ceil(box.ybmin));
    double jhi = std::min((double) dy.hi, std::floor(box.ybmax));
    if (!(ilo <= ihi) || !(jlo <= jhi)) {
	return 0.0;
    }
    /* Within the data's channels, which are bounded already. */
    long long columns = (long long) (ihi - ilo) + 1;
    std::vector<double> xs(columns), ys(columns);
    std::vector<int> selected(columns);
    for (long long k = 0; k < columns; k++) {
	xs[k] = ilo + (double) k;
    }
    double size = 0.0;
    for (double j = jlo; j <= jhi; j += 1.0) {
	std::fill(ys.begin(), ys.end(), j);
	int count = SelectInPolygon(gate, xs.data(), ys.data(), (int) columns,
		selected.data());
	if (px == nullptr) {
	    size += count;
	    continue;
	}
	double pj = (*py)[(long long) j - dy.lo];
	long long offset = (long long) ilo - dx.lo;
	for (int s = 0; s < count; s++) {
	    size += (*px)[offset + selected[s]] * pj;
	}
    }
    return size;
}

/* One axis projected onto: its channels, gate and background sums. */
struct Target {
    const double *onto, *other;
    Band band;
    Sums gate, bg;

    Target(const Wave2DPoints &p, int axis, ChannelRange out, bool subtract)
	: onto(axis == 0 ? p.x : p.y), other(axis == 0 ? p.y : p.x),
	  band(out), gate(band.width, p.var != nullptr),
	  bg(subtract ? band.width : 0, p.var != nullptr) {}
    bool Holds(int i) const {
	return band.Holds(onto[i]) && std::isfinite(other[i]);
    }
    long long Index(int i) const { return band.Index(onto[i]); }
};

/* Adds the points that the polygon selects to which sums of each target. */
void
PolygonSums(const Wave2DPoints &p, const PolygonGate &gate,
	std::vector<Target> *targetsPtr, Sums Target::*which)
{
    std::vector<int> selected(std::min(p.n, selectChunk));
    for (int base = 0; base < p.n; base += selectChunk) {
	int m = std::min(selectChunk, p.n - base);
	int count = SelectInPolygon(gate, p.x + base, p.y + base, m,
		selected.data());
	for (int s = 0; s < count; s++) {
	    int i = base + selected[s];
	    for (Target &t : *targetsPtr) {
		if (t.Holds(i)) {
		    (t.*which).Add(p, i, t.Index(i));
		}
	    }
	}
    }
}

/* Cut windows: the one target's gate and background sums in one pass. */
void
CutSums(const Wave2DPoints &p, ChannelRange span,
	const std::vector<unsigned char> &mask, Target *tPtr)
{
    Target &t = *tPtr;
    Band cutBand(span);
    Sums *sums[3] = {nullptr, &t.gate, &t.bg};
    for (int i = 0; i < p.n; i++) {
	double a = t.onto[i], o = t.other[i];
	if (t.band.Holds(a) && cutBand.Holds(o)) {
	    Sums *target = sums[mask[cutBand.Index(o)]];
	    if (target != nullptr) {
		target->Add(p, i, t.band.Index(a));
	    }
	}
    }
}

/* G, or G - r·B and var G + r²·var B, into the result. */
void
Finish(const Target &t, bool subtract, const double size[2],
	Projection *resultPtr)
{
    Projection &result = *resultPtr;
    result.first = t.band.lo;
    result.counts = t.gate.content;
    result.variance = t.gate.Variance();
    if (subtract) {
	double r = size[0] / size[1];
	const std::vector<double> &bv = t.bg.Variance();
	for (long long k = 0; k < t.band.width; k++) {
	    result.counts[k] = t.gate.content[k] - r * t.bg.content[k];
	    result.variance[k] = result.variance[k] + r * r * bv[k];
	}
	result.ratio = r;
	result.gateSize = size[0];
	result.backgroundSize = size[1];
    }
}

/* Channels of the data on both axes, for any rule that needs them. */
struct DataRanges {
    ChannelRange x, y;
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * DataChannelRange --
 *
 *	The channels floor(min) .. floor(max) of the finite coordinates.
 *
 * Results:
 *	1 with *rangePtr set; 0 when no coordinate is finite and -1 when a
 *	channel lies beyond +-2147483647, both leaving *rangePtr alone.
 *
 *----------------------------------------------------------------------
 */

int
DataChannelRange(const double *c, int n, ChannelRange *rangePtr)
{
    double lo = INFINITY, hi = -INFINITY;
    for (int i = 0; i < n; i++) {
	double v = c[i];
	if (std::isfinite(v)) {
	    lo = std::min(lo, v);
	    hi = std::max(hi, v);
	}
    }
    if (!(lo <= hi)) {
	return 0;
    }
    lo = std::floor(lo);
    hi = std::floor(hi);
    if (lo < -channelLimit || hi > channelLimit) {
	return -1;
    }
    rangePtr->lo = (long long) lo;
    rangePtr->hi = (long long) hi;
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * ProjectWave2D --
 *
 *	Projects the points onto request.axis: all of them, or those whose
 *	other coordinate lies in a gate window, or those the polygon
 *	selects. With background windows or a background polygon the
 *	background's projection B is subtracted from the gate's G scaled by
 *	r = gate size / background size, and the variance carried is
 *	var G + r²·var B channel by channel. Axis 2 projects a polygon or
 *	the whole matrix onto x and y at once (one selection for both),
 *	into *resultPtr and *yResultPtr.
 *
 * Results:
 *	"" and the results filled, or the message of the first problem.
 *
 *----------------------------------------------------------------------
 */

std::string
ProjectWave2D(const Wave2DPoints &p, const ProjectRequest &req,
	Projection *resultPtr, Projection *yResultPtr)
{
    *resultPtr = Projection();
    const bool cut = !req.gates.empty();
    const bool polygon = req.polygon != nullptr;
    const bool both = req.axis == 2;
    if (both && yResultPtr == nullptr) {
	return "projecting onto both axes needs two results";
    }
    if (cut && polygon) {
	return "give either gate windows or a gate polygon, not both";
    }
    if (cut && both) {
	return "cut windows need one axis to project onto, x or y";
    }
    if (!req.backgrounds.empty() && !cut) {
	return "background windows need gate windows";
    }
    if (req.bgPolygon != nullptr && !polygon) {
	return "a background polygon needs a gate polygon";
    }
    const bool subtract = !req.backgrounds.empty()
	    || req.bgPolygon != nullptr;

    std::string message;
    if (req.haveRange && req.range.lo > req.range.hi) {
	return "the range is empty: lo must not exceed hi";
    }
    std::vector<Target> targets;
    for (int axis = 0; axis < 2; axis++) {
	if (!both && axis != req.axis) {
	    continue;
	}
	ChannelRange out = req.range;
	message = req.haveRange ? CheckSpan("the range", out)
		: AxisRange(axis == 0 ? p.x : p.y, p.n, axis == 0 ? "x" : "y",
		&out);
	if (!message.empty()) {
	    return message;
	}
	targets.emplace_back(p, axis, out, subtract);
    }

    /*
     * What the background scale needs: the data's channels and total
     * projections on the cut axis, or on both axes for a polygon.
     */
    DataRanges data;
    std::vector<double> px, py;
    const bool projected = subtract && req.scale == scaleByProjection;
    const bool needX = subtract && (polygon || req.axis == 1);
    const bool needY = subtract && (polygon || req.axis == 0);
    if ((needX && !(message = AxisRange(p.x, p.n, "x", &data.x)).empty())
	    || (needY && !(message = AxisRange(p.y, p.n, "y", &data.y))
	    .empty())) {
	return message;
    }
    if (projected && needX) {
	px = TotalSums(p, p.x, p.y, data.x).content;
    }
    if (projected && needY) {
	py = TotalSums(p, p.y, p.x, data.y).content;
    }

    double size[2] = {0.0, 0.0};
    if (cut) {
	ChannelRange span;
	std::vector<unsigned char> mask;
	if (!(message = WindowMask(req, &span, &mask)).empty()) {
	    return message;
	}
	if (subtract) {
	    WindowSizes(mask, span, req.axis == 0 ? data.y : data.x,
		    projected ? (req.axis == 0 ? &py : &px) : nullptr, size);
	}
	CutSums(p, span, mask, &targets[0]);
    } else if (polygon) {
	PolygonSums(p, *req.polygon, &targets, &Target::gate);
	if (subtract) {
	    PolygonSums(p, *req.bgPolygon, &targets, &Target::bg);
	    const std::vector<double> *wx = projected ? &px : nullptr;
	    const std::vector<double> *wy = projected ? &py : nullptr;
	    size[0] = PolygonSize(*req.polygon, data.x, data.y, wx, wy);
	    size[1] = PolygonSize(*req.bgPolygon, data.x, data.y, wx, wy);
	}
    } else if (!both) {
	Target &t = targets[0];
	for (int i = 0; i < p.n; i++) {
	    if (t.Holds(i)) {
		t.gate.Add(p, i, t.Index(i));
	    }
	}
    } else {
	/* Written out for two: the loop over targets costs half again. */
	Target &tx = targets[0], &ty = targets[1];
	for (int i = 0; i < p.n; i++) {
	    double x = p.x[i], y = p.y[i];
	    bool inX = tx.band.Holds(x), inY = ty.band.Holds(y);
	    if (inX && std::isfinite(y)) {
		tx.gate.Add(p, i, tx.band.Index(x));
	    }
	    if (inY && std::isfinite(x)) {
		ty.gate.Add(p, i, ty.band.Index(y));
	    }
	}
    }

    if (subtract && !(size[1] > 0.0)) {
	return std::string(projected ? "the background selection holds no "
		"counts of the total projections" : "the background selection "
		"holds no channel of the matrix") + " (cut on "
		+ (cut ? (req.axis == 0 ? "y" : "x") : "x and y") + ")";
    }
    Finish(targets[0], subtract, size, resultPtr);
    if (both) {
	Finish(targets[1], subtract, size, yResultPtr);
    }
    return "";
}

namespace {

/*
 * Bins the points into the dense matrix of the channels xr by yr,
 * content and variance, after checking its size.
 */
std::string
BinMatrix(const Wave2DPoints &p, ChannelRange xr, ChannelRange yr,
	ChannelMatrix *mPtr)
{
    ChannelMatrix &m = *mPtr;
    Band bx(xr), by(yr);
    if (bx.width * by.width > matrixMaxCells) {
	return "the matrix would hold " + Num(bx.width) + " x "
		+ Num(by.width) + " channels, more than " + Num(matrixMaxCells);
    }
    m.xFirst = xr.lo;
    m.yFirst = yr.lo;
    m.columns = bx.width;
    m.rows = by.width;
    m.content.assign(bx.width * by.width, 0.0);
    m.variance.assign(p.var != nullptr ? bx.width * by.width : 0, 0.0);
    for (int i = 0; i < p.n; i++) {
	double x = p.x[i], y = p.y[i];
	if (bx.Holds(x) && by.Holds(y)) {
	    long long k = by.Index(y) * bx.width + bx.Index(x);
	    m.content[k] += p.z[i];
	    if (p.var != nullptr) {
		m.variance[k] += p.var[i];
	    }
	}
    }
    if (p.var == nullptr) {
	m.variance = m.content;
    }
    return "";
}

std::string
BothRanges(const Wave2DPoints &p, ChannelRange *xr, ChannelRange *yr)
{
    std::string message = AxisRange(p.x, p.n, "x", xr);
    if (message.empty()) {
	message = AxisRange(p.y, p.n, "y", yr);
    }
    return message;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * SymmetriseWave2D --
 *
 *	S(i, j) = M(i, j) + M(j, i) over the square of channels that holds
 *	both axes' channels; the variances add alike.
 *
 * Results:
 *	"" and the dense matrix, or the message of the first problem.
 *
 *----------------------------------------------------------------------
 */

std::string
SymmetriseWave2D(const Wave2DPoints &p, ChannelMatrix *resultPtr)
{
    ChannelRange xr, yr;
    std::string message = BothRanges(p, &xr, &yr);
    if (!message.empty()) {
	return message;
    }
    ChannelRange sr = xr;
    if (yr.lo <= yr.hi) {
	sr.lo = sr.lo <= sr.hi ? std::min(xr.lo, yr.lo) : yr.lo;
	sr.hi = std::max(sr.hi, yr.hi);
    }
    if (!(message = CheckSpan("the square of both axes", sr)).empty()) {
	return message;
    }
    ChannelMatrix m;
    if (!(message = BinMatrix(p, sr, sr, &m)).empty()) {
	return message;
    }
    ChannelMatrix &s = *resultPtr;
    s = m;
    const long long side = m.columns;
    for (long long j = 0; j < side; j++) {
	for (long long i = 0; i < side; i++) {
	    s.content[j * side + i] = m.content[j * side + i]
		    + m.content[i * side + j];
	    s.variance[j * side + i] = m.variance[j * side + i]
		    + m.variance[i * side + j];
	}
    }
    return "";
}

/*
 *----------------------------------------------------------------------
 *
 * SubtractMatrixBackground --
 *
 *	M(i, j) - B(i, j) over the data's channels, with
 *	B(i, j) = (Px(i)·Py(j) - qx(i)·qy(j)) / T, where Px and Py are the
 *	total projections, q = P - p their peak parts, p the background
 *	part of the projection (bg[c - bgFirst] for channel c, 0 for a
 *	channel it does not cover) and T the total. For a symmetric matrix
 *	this is (P(i)·p(j) + p(i)·P(j) - p(i)·p(j)) / T: every coincidence
 *	except those of peak with peak. The variance is that of the
 *	counts; the background's own, smaller by about a channel's share
 *	of its projection, is left out.
 *
 * Results:
 *	"" and the dense matrix, or the message of the first problem.
 *
 *----------------------------------------------------------------------
 */

std::string
SubtractMatrixBackground(const Wave2DPoints &p, long long bgFirst,
	const std::vector<double> &bg, ChannelMatrix *resultPtr)
{
    ChannelRange xr, yr;
    std::string message = BothRanges(p, &xr, &yr);
    if (!message.empty()) {
	return message;
    }
    ChannelMatrix &m = *resultPtr;
    if (!(message = BinMatrix(p, xr, yr, &m)).empty()) {
	return message;
    }
    std::vector<double> px = TotalSums(p, p.x, p.y, xr).content;
    std::vector<double> py = TotalSums(p, p.y, p.x, yr).content;
    double total = 0.0;
    for (double v : px) {
	total += v;
    }
    if (!(total > 0.0)) {
	return "the matrix holds no counts";
    }
    auto part = [&](long long c) {
	long long k = c - bgFirst;
	return k >= 0 && k < (long long) bg.size() ? bg[k] : 0.0;
    };
    std::vector<double> qx(px.size()), qy(py.size());
    for (size_t i = 0; i < px.size(); i++) {
	qx[i] = px[i] - part(xr.lo + (long long) i);
    }
    for (size_t j = 0; j < py.size(); j++) {
	qy[j] = py[j] - part(yr.lo + (long long) j);
    }
    for (long long j = 0; j < m.rows; j++) {
	double *row = m.content.data() + j * m.columns;
	for (long long i = 0; i < m.columns; i++) {
	    row[i] -= (px[i] * py[j] - qx[i] * qy[j]) / total;
	}
    }
    return "";
}
