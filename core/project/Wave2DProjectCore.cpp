/*
 * Wave2DProjectCore.cpp --
 *
 *	Projections, gated sums and matrix operations on Wave2D points; see
 *	the header for the rules every function keeps.
 */

#include "Wave2DProjectCore.h"

#include "Blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "WorkerPool.h"

namespace {

/* Channel numbers stay well inside int and exactly representable. */
const double channelLimit = 2147483647.0;

/* Points (or channels) per selection task: bounded scratch. */
const int selectChunk = 16384;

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
    if (r.hi >= r.lo && r.hi - r.lo + 1 > kMaxChannelsPerAxis) {
	return what + " spans " + Num(r.hi - r.lo + 1)
		+ " channels, more than " + Num(kMaxChannelsPerAxis);
    }
    return "";
}

/*
 * The data's channels on one axis, checked against the bounds. An axis
 * with no finite coordinate gives an empty range.
 */
std::string
AxisRange(const double *c, int n, const char *axis, ChannelRange *rangePtr,
	size_t threads = 1)
{
    *rangePtr = ChannelRange();
    if (DataChannelRange(c, n, rangePtr, threads) < 0) {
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
 * SelectThenAdd --
 *	select(slot, t) for tasks t = 0 .. tasks-1, `block` at a time over
 *	the threads, each into its own slot of 2·block; add(slot, t) for
 *	every t in order, one at a time, each block's while the next block
 *	is selected. Sums made by add thus keep the order of the tasks
 *	whatever the thread count, which makes them equal bit for bit to a
 *	plain loop's: per-thread partial sums added afterwards would round
 *	differently. Neither callable may throw.
 */
template <typename Select, typename Add>
void
SelectThenAdd(size_t tasks, size_t block, size_t threads, Select &select,
	Add &add)
{
    const size_t blocks = (tasks + block - 1) / block;
    for (size_t b = 0; b <= blocks; b++) {
	auto step = [&](size_t k) {
	    if (k == 0) {
		for (size_t t = b > 0 ? (b - 1) * block : tasks;
			t < std::min(tasks, b * block); t++) {
		    add(((b - 1) % 2) * block + t % block, t);
		}
	    } else if (b < blocks && b * block + k - 1 < tasks) {
		select((b % 2) * block + k - 1, b * block + k - 1);
	    }
	};
	RunEach(block + 1, threads, step);
    }
}

/* Tasks selected at once: enough to share out unequal tasks. */
size_t
BlockTasks(size_t tasks, size_t threads)
{
    return std::max((size_t) 1, std::min(tasks, threads > 1 ? 2 * threads
	    : 1));
}

/*
 * The size of a polygon selection: the channels (i, j), taken as the
 * points at integer coordinates within the data's channels, that the
 * polygon selects by the same rule as data points; weighted 1 or by
 * Px(i)·Py(j). Rows ascending, columns ascending within a row. The
 * rows are selected over the threads, a few at a time.
 */
double
PolygonSize(const PolygonGate &gate, ChannelRange dx, ChannelRange dy,
	const std::vector<double> *px, const std::vector<double> *py,
	size_t threads)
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
    const int columns = (int) (ihi - ilo) + 1;
    const long long rows = (long long) (jhi - jlo) + 1;
    const int rowsPerTask = std::max(1, selectChunk / columns);
    const size_t tasks = (size_t) ((rows + rowsPerTask - 1) / rowsPerTask);
    const size_t block = BlockTasks(tasks, threads);
    std::vector<double> xs(columns);
    for (int k = 0; k < columns; k++) {
	xs[k] = ilo + (double) k;
    }
    struct Slot {
	std::vector<double> ys;
	std::vector<int> selected, count;	/* Row r at r·columns. */
    };
    std::vector<Slot> slots(2 * block);
    for (Slot &s : slots) {
	s.ys.resize(columns);
	s.selected.resize((size_t) rowsPerTask * columns);
	s.count.resize(rowsPerTask);
    }
    auto rowsOf = [&](size_t t) {
	return (int) std::min((long long) rowsPerTask,
		rows - (long long) t * rowsPerTask);
    };
    auto select = [&](size_t slot, size_t t) {
	Slot &s = slots[slot];
	for (int r = 0; r < rowsOf(t); r++) {
	    std::fill(s.ys.begin(), s.ys.end(),
		    jlo + (double) ((long long) t * rowsPerTask + r));
	    s.count[r] = SelectInPolygon(gate, xs.data(), s.ys.data(),
		    columns, s.selected.data() + (size_t) r * columns);
	}
    };
    double size = 0.0;
    const long long offset = (long long) ilo - dx.lo;
    auto add = [&](size_t slot, size_t t) {
	const Slot &s = slots[slot];
	for (int r = 0; r < rowsOf(t); r++) {
	    if (px == nullptr) {
		size += s.count[r];
		continue;
	    }
	    long long j = (long long) jlo + (long long) t * rowsPerTask + r;
	    double pj = (*py)[j - dy.lo];
	    const int *selected = s.selected.data() + (size_t) r * columns;
	    for (int k = 0; k < s.count[r]; k++) {
		size += (*px)[offset + selected[k]] * pj;
	    }
	}
    };
    SelectThenAdd(tasks, block, threads, select, add);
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

/*
 * Adds the points that the gate polygon selects to the gate sums of
 * every target, and those the background polygon (when given) selects
 * to their background sums: one pass over the points, chunk by chunk,
 * both polygons tested while a chunk is at hand.
 */
void
PolygonSums(const Wave2DPoints &p, const PolygonGate &gate,
	const PolygonGate *bgGate, size_t threads,
	std::vector<Target> *targetsPtr)
{
    const size_t tasks = (size_t) ((p.n + (long long) selectChunk - 1)
	    / selectChunk);
    const size_t block = BlockTasks(tasks, threads);
    const int most = std::min(p.n, selectChunk);
    /* Slot s holds the gate's selection at 2s·most, the background's
     * after it, indices within the chunk; not zeroed, written first. */
    Scratch<int> selected = AllocateScratch<int>(4 * block * (size_t) most);
    std::vector<int> count(4 * block, 0);
    const PolygonGate *gates[2] = {&gate, bgGate};
    auto select = [&](size_t slot, size_t t) {
	const int base = (int) t * selectChunk;
	const int m = std::min(selectChunk, p.n - base);
	for (size_t q = 0; q < 2; q++) {
	    count[2 * slot + q] = gates[q] == nullptr ? 0
		    : SelectInPolygon(*gates[q], p.x + base, p.y + base, m,
		    selected.get() + (2 * slot + q) * most);
	}
    };
    Sums Target::*which[2] = {&Target::gate, &Target::bg};
    auto add = [&](size_t slot, size_t t) {
	const int base = (int) t * selectChunk;
	for (size_t q = 0; q < 2; q++) {
	    const int *chosen = selected.get() + (2 * slot + q) * most;
	    for (int k = 0; k < count[2 * slot + q]; k++) {
		int i = base + chosen[k];
		for (Target &target : *targetsPtr) {
		    if (target.Holds(i)) {
			(target.*which[q]).Add(p, i, target.Index(i));
		    }
		}
	    }
	}
    };
    SelectThenAdd(tasks, block, threads, select, add);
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
 *	The channels floor(min) .. floor(max) of the finite coordinates,
 *	found over `threads` threads.
 *
 * Results:
 *	1 with *rangePtr set; 0 when no coordinate is finite and -1 when a
 *	channel lies beyond +-2147483647, both leaving *rangePtr alone.
 *
 *----------------------------------------------------------------------
 */

int
DataChannelRange(const double *c, int n, ChannelRange *rangePtr,
	size_t threads)
{
    /*
     * In parts over the threads: the least and greatest value do not
     * depend on the grouping (a -0 found for a 0 has the same floor).
     */
    const size_t points = n > 0 ? (size_t) n : 0;
    const size_t parts = std::max((size_t) 1,
	    std::min(threads, points / ((size_t) 1 << 18)));
    std::vector<double> partLo(parts, INFINITY), partHi(parts, -INFINITY);
    auto scan = [&](size_t k) {
	double lo = INFINITY, hi = -INFINITY;
	for (size_t i = points * k / parts; i < points * (k + 1) / parts;
		i++) {
	    double v = c[i];
	    if (std::isfinite(v)) {
		lo = std::min(lo, v);
		hi = std::max(hi, v);
	    }
	}
	partLo[k] = lo;
	partHi[k] = hi;
    };
    RunEach(parts, threads, scan);
    double lo = INFINITY, hi = -INFINITY;
    for (size_t k = 0; k < parts; k++) {
	lo = std::min(lo, partLo[k]);
	hi = std::max(hi, partHi[k]);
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
    const size_t threads = std::max((size_t) 1, req.threads);

    std::string message;
    if (req.haveRange && req.range.lo > req.range.hi) {
	return "the range is empty: lo must not exceed hi";
    }
    /* Each axis's data channels once: a pass over 16 M points is costly. */
    DataRanges data;
    std::string rangeMessage[2];
    bool found[2] = {false, false};
    auto dataRange = [&](int axis) {
	if (!found[axis]) {
	    rangeMessage[axis] = AxisRange(axis == 0 ? p.x : p.y, p.n,
		    axis == 0 ? "x" : "y", axis == 0 ? &data.x : &data.y,
		    threads);
	    found[axis] = true;
	}
	return rangeMessage[axis];
    };
    std::vector<Target> targets;
    for (int axis = 0; axis < 2; axis++) {
	if (!both && axis != req.axis) {
	    continue;
	}
	ChannelRange out = req.range;
	message = req.haveRange ? CheckSpan("the range", out)
		: dataRange(axis);
	if (!req.haveRange) {
	    out = axis == 0 ? data.x : data.y;
	}
	if (!message.empty()) {
	    return message;
	}
	targets.emplace_back(p, axis, out, subtract);
    }

    /*
     * What the background scale needs: the data's channels and total
     * projections on the cut axis, or on both axes for a polygon.
     */
    std::vector<double> px, py;
    const bool projected = subtract && req.scale == scaleByProjection;
    const bool needX = subtract && (polygon || req.axis == 1);
    const bool needY = subtract && (polygon || req.axis == 0);
    if ((needX && !(message = dataRange(0)).empty())
	    || (needY && !(message = dataRange(1)).empty())) {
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
	PolygonSums(p, *req.polygon, req.bgPolygon, threads, &targets);
	if (subtract) {
	    const std::vector<double> *wx = projected ? &px : nullptr;
	    const std::vector<double> *wy = projected ? &py : nullptr;
	    size[0] = PolygonSize(*req.polygon, data.x, data.y, wx, wy,
		    threads);
	    size[1] = PolygonSize(*req.bgPolygon, data.x, data.y, wx, wy,
		    threads);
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

/* Points or cells between two reports of progress. */
const long long progressChunk = 1 << 20;

/* Points in a run: the rows a run's points reach say which bands read it. */
const long long binRun = 4096;

/*
 * The rows and columns of a tile of cells whose transpose is read while
 * at hand: 16 lines of 64 cells, 8 kB of each of the four arrays.
 */
const long long tileRows = 16, tileColumns = 64;

const char cancelledText[] = "cancelled";

/* Parts of a count shared out over the threads, none of them tiny. */
size_t
Parts(size_t count, size_t threads, size_t least)
{
    return std::max((size_t) 1, std::min(threads, count / least));
}

/* 0 in count doubles, in parts over the threads (their first touch). */
void
ZeroCells(double *to, size_t count, size_t threads)
{
    const size_t parts = Parts(count, threads, (size_t) 1 << 16);
    auto zero = [&](size_t k) {
	std::fill(to + count * k / parts, to + count * (k + 1) / parts, 0.0);
    };
    RunEach(parts, threads, zero);
}

/*
 * The shape of the matrix of the channels of bx by those of by, checked
 * against its bound, with its contents (and variances, when the points carry them)
 * zeroed.
 */
std::string
NewMatrix(const Wave2DPoints &p, Band bx, Band by, size_t threads,
	ChannelMatrix *mPtr)
{
    ChannelMatrix &m = *mPtr;
    if (bx.width * by.width > matrixMaxCells) {
	return "the matrix would hold " + Num(bx.width) + " x "
		+ Num(by.width) + " channels, more than " + Num(matrixMaxCells);
    }
    const size_t cells = (size_t) (bx.width * by.width);
    m.xFirst = bx.lo;
    m.yFirst = by.lo;
    m.columns = bx.width;
    m.rows = by.width;
    m.content = CellArray(cells);
    ZeroCells(m.content.data(), cells, threads);
    if (p.var != nullptr) {
	m.variance = CellArray(cells);
	ZeroCells(m.variance.data(), cells, threads);
    }
    return "";
}

/*
 * Bins the points into the zeroed matrix m: each cell adds its points in
 * their order, as the plain loop does, whatever the thread count. A
 * million points at a time, each after a report of progress (the
 * fraction binned, scaled to 0 .. share): a first pass notes the rows
 * each run of binRun points reaches, the rows they span are cut into a
 * band per thread, and each thread adds the points of its band, passing
 * over the runs that do not reach it. Where most runs reach across most
 * bands (points not in row order) one thread adds them all: each would
 * read every point. With rowSums, each row's contents are added there
 * too, by the same thread in the same order: the projection onto y of
 * the points binned. beside(first, last) is given each million points,
 * in order, on a thread of its own. Returns false when progress stopped
 * it.
 */
template <typename Beside>
bool
BinPoints(const Wave2DPoints &p, Band bx, Band by, ChannelMatrix *mPtr,
	MatrixProgress &progress, double share, size_t threads,
	double *rowSums, Beside beside)
{
    double *content = mPtr->content.data();
    double *variance = p.var != nullptr ? mPtr->variance.data() : nullptr;
    const long long width = bx.width;
    auto add = [&](long long from, long long to, long long rowLo,
	    long long rowHi) {
	for (long long i = from; i < to; i++) {
	    double x = p.x[i], y = p.y[i];
	    if (bx.Holds(x) && by.Holds(y)) {
		long long row = by.Index(y);
		if (row >= rowLo && row <= rowHi) {
		    long long k = row * width + bx.Index(x);
		    content[k] += p.z[i];
		    if (variance != nullptr) {
			variance[k] += p.var[i];
		    }
		    if (rowSums != nullptr) {
			rowSums[row] += p.z[i];
		    }
		}
	    }
	}
    };
    const size_t most = (size_t) (progressChunk / binRun);
    std::vector<long long> runLo(most), runHi(most), bandLo(threads + 1);
    for (long long first = 0; first < p.n; first += progressChunk) {
	if (!progress.Continue(share * (double) first / p.n)) {
	    return false;
	}
	const long long last = std::min<long long>(p.n, first + progressChunk);
	if (threads == 1) {
	    add(first, last, 0, by.width - 1);
	    beside(first, last);
	    continue;
	}
	const size_t runs = (size_t) ((last - first + binRun - 1) / binRun);
	auto scan = [&](size_t r) {
	    long long lo = by.width, hi = -1;
	    const long long end = std::min(last, first + (long long) (r + 1)
		    * binRun);
	    for (long long i = first + (long long) r * binRun; i < end; i++) {
		double x = p.x[i], y = p.y[i];
		if (bx.Holds(x) && by.Holds(y)) {
		    long long row = by.Index(y);
		    lo = std::min(lo, row);
		    hi = std::max(hi, row);
		}
	    }
	    runLo[r] = lo;
	    runHi[r] = hi;
	};
	RunEach(runs, threads, scan);
	long long lo = by.width, hi = -1;
	for (size_t r = 0; r < runs; r++) {
	    lo = std::min(lo, runLo[r]);
	    hi = std::max(hi, runHi[r]);
	}
	/* None when no point of the chunk lies in a cell. */
	size_t bands = lo <= hi ? (size_t) std::min<long long>(
		(long long) threads, hi - lo + 1) : 0;
	for (size_t b = 0; bands > 0 && b <= bands; b++) {
	    bandLo[b] = lo + (hi - lo + 1) * (long long) b / (long long) bands;
	}
	size_t reach = 0;
	for (size_t r = 0; r < runs; r++) {
	    for (size_t b = 0; b < bands; b++) {
		reach += runLo[r] < bandLo[b + 1] && runHi[r] >= bandLo[b];
	    }
	}
	if (bands > 1 && reach > 2 * runs) {
	    bands = 1;
	    bandLo[1] = hi + 1;
	}
	auto task = [&](size_t t) {
	    if (t == 0) {
		beside(first, last);
		return;
	    }
	    for (size_t r = 0; r < runs; r++) {
		if (runLo[r] < bandLo[t] && runHi[r] >= bandLo[t - 1]) {
		    add(first + (long long) r * binRun, std::min(last, first
			    + (long long) (r + 1) * binRun), bandLo[t - 1],
			    bandLo[t] - 1);
		}
	    }
	};
	RunEach(1 + bands, threads, task);
    }
    return true;
}

/*
 * Calls rows(j0, j1) for the rows j0 .. j1-1 of a matrix of columns x
 * rows cells, a block of about a million cells at a time, each after
 * telling progress the fraction done, from start to 1. Returns false
 * when progress stopped it.
 */
template <typename Rows>
bool
EachRowBlock(long long columns, long long rows, MatrixProgress &progress,
	double start, Rows blockRows)
{
    const long long perChunk = std::max<long long>(1,
	    progressChunk / std::max<long long>(1, columns));
    for (long long j = 0; j < rows; j += perChunk) {
	if (!progress.Continue(start + (1.0 - start) * (double) j / rows)) {
	    return false;
	}
	blockRows(j, std::min(rows, j + perChunk));
    }
    return true;
}

std::string
BothRanges(const Wave2DPoints &p, ChannelRange *xr, ChannelRange *yr,
	size_t threads)
{
    std::string message = AxisRange(p.x, p.n, "x", xr, threads);
    if (message.empty()) {
	message = AxisRange(p.y, p.n, "y", yr, threads);
    }
    return message;
}

} // namespace

Wave2DExtent
MeasureWave2D(const Wave2DPoints &points)
{
    /* NaN compares false: a missing value stays NaN, NaN values drop out. */
    Wave2DExtent e;
    double xMax = -INFINITY, yMax = -INFINITY;
    double zMin = INFINITY, zMax = -INFINITY;
    for (int i = 0; i < points.n; i++) {
	double x = points.x[i], y = points.y[i], z = points.z[i];
	if (x > xMax) {
	    xMax = x;
	}
	if (y > yMax) {
	    yMax = y;
	}
	if (z > zMax) {
	    zMax = z;
	}
	if (z > 0.0 && z < zMin) {
	    zMin = z;
	}
    }
    if (xMax > -INFINITY) {
	e.xMax = xMax;
    }
    if (yMax > -INFINITY) {
	e.yMax = yMax;
    }
    if (zMax > -INFINITY) {
	e.zMax = zMax;
    }
    if (zMin < INFINITY) {
	e.zMinPositive = zMin;
    }
    return e;
}

CellArray::CellArray(size_t count)
{
    if (count > 0) {
	if (count > SIZE_MAX / sizeof(double)) {
	    throw std::bad_alloc();
	}
	data_ = static_cast<double *>(Blocks().allocate(count * sizeof(double)));
	if (data_ == nullptr) {
	    throw std::bad_alloc();
	}
	size_ = count;
    }
}

CellArray::CellArray(CellArray &&other) noexcept
    : data_(other.data_), size_(other.size_)
{
    other.data_ = nullptr;
    other.size_ = 0;
}

CellArray &
CellArray::operator=(CellArray &&other) noexcept
{
    if (this != &other) {
	Blocks().release(data_);
	data_ = other.data_;
	size_ = other.size_;
	other.data_ = nullptr;
	other.size_ = 0;
    }
    return *this;
}

CellArray::~CellArray()
{
    Blocks().release(data_);
}

double *
CellArray::Release()
{
    double *block = data_;
    data_ = nullptr;
    size_ = 0;
    return block;
}

/*
 *----------------------------------------------------------------------
 *
 * SymmetriseWave2D --
 *
 *	S(i, j) = M(i, j) + M(j, i) over the square of channels that holds
 *	both axes' channels; the variances add alike. progressPtr, when
 *	given, is told the fraction done and may stop the work. The work
 *	is shared over `threads` threads; the result does not depend on it.
 *
 * Results:
 *	"" and the dense matrix, or the message of the first problem
 *	("cancelled", with progressPtr->cancelled set, when stopped). The
 *	matrix is left alone unless the result is "".
 *
 *----------------------------------------------------------------------
 */

std::string
SymmetriseWave2D(const Wave2DPoints &p, ChannelMatrix *resultPtr,
	MatrixProgress *progressPtr, size_t threads)
{
    MatrixProgress none;
    MatrixProgress &progress = progressPtr != nullptr ? *progressPtr : none;
    threads = std::max((size_t) 1, threads);
    ChannelRange xr, yr;
    std::string message = BothRanges(p, &xr, &yr, threads);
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
    if (!(message = NewMatrix(p, Band(sr), Band(sr), threads, &m)).empty()) {
	return message;
    }
    if (!BinPoints(p, Band(sr), Band(sr), &m, progress, 0.3, threads,
	    nullptr, [](long long, long long) {})) {
	return cancelledText;
    }

    /*
     * Into new arrays, a tile at a time: the transpose is read a tile's
     * rows at a time, where reading it along a row would take a cache
     * line (and for large sides a page) per cell. Each thread writes
     * whole rows: threads writing parts of one page wait on each other
     * for its first touch.
     */
    ChannelMatrix s;
    const long long side = m.columns;
    const size_t cells = m.content.size();
    s.xFirst = s.yFirst = m.xFirst;
    s.columns = s.rows = side;
    s.content = CellArray(cells);
    s.variance = CellArray(cells);
    const double *mc = m.content.data();
    const double *mv = p.var != nullptr ? m.variance.data() : mc;
    double *sc = s.content.data(), *sv = s.variance.data();
    bool done = EachRowBlock(side, side, progress, 0.3,
	    [&](long long j0, long long j1) {
	auto rows = [&](size_t t) {
	    const long long jt = j0 + (long long) t * tileRows;
	    const long long jEnd = std::min(j1, jt + tileRows);
	    for (long long i0 = 0; i0 < side; i0 += tileColumns) {
		const long long i1 = std::min(side, i0 + tileColumns);
		for (long long j = jt; j < jEnd; j++) {
		    for (long long i = i0; i < i1; i++) {
			sc[j * side + i] = mc[j * side + i] + mc[i * side + j];
			sv[j * side + i] = mv[j * side + i] + mv[i * side + j];
		    }
		}
	    }
	};
	RunEach((size_t) ((j1 - j0 + tileRows - 1) / tileRows), threads, rows);
    });
    if (!done) {
	return cancelledText;
    }
    *resultPtr = std::move(s);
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
 *	of its projection, is left out. progressPtr and threads as for
 *	SymmetriseWave2D.
 *
 * Results:
 *	As for SymmetriseWave2D.
 *
 *----------------------------------------------------------------------
 */

std::string
SubtractMatrixBackground(const Wave2DPoints &p, long long bgFirst,
	const std::vector<double> &bg, ChannelMatrix *resultPtr,
	MatrixProgress *progressPtr, size_t threads)
{
    MatrixProgress none;
    MatrixProgress &progress = progressPtr != nullptr ? *progressPtr : none;
    threads = std::max((size_t) 1, threads);
    ChannelRange xr, yr;
    std::string message = BothRanges(p, &xr, &yr, threads);
    if (!message.empty()) {
	return message;
    }
    ChannelMatrix m;
    Band bx(xr), by(yr);
    if (!(message = NewMatrix(p, bx, by, threads, &m)).empty()) {
	return message;
    }

    /*
     * The total projections, in the points' order, while the points are
     * binned: onto y by the threads that bin each row (a point has a
     * finite x exactly when it lies in a column of the data's channels),
     * onto x on a thread of its own. Sums of one channel are a chain of
     * additions, which a row's points would make for py on one thread.
     */
    std::vector<double> px(bx.width, 0.0), py(by.width, 0.0);
    auto project = [&](long long first, long long last) {
	for (long long i = first; i < last; i++) {
	    if (bx.Holds(p.x[i]) && std::isfinite(p.y[i])) {
		px[bx.Index(p.x[i])] += p.z[i];
	    }
	}
    };
    if (!BinPoints(p, bx, by, &m, progress, 0.5, threads, py.data(),
	    project)
	    || !progress.Continue(0.55)) {
	return cancelledText;
    }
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
    /* Without variances, those of the counts: the contents binned. */
    if (p.var == nullptr) {
	m.variance = CellArray(m.content.size());
	CopyValues(m.variance.data(), m.content.data(), m.content.size(),
		threads);
    }
    const long long columns = m.columns;
    double *content = m.content.data();
    bool done = EachRowBlock(columns, m.rows, progress, 0.6,
	    [&](long long j0, long long j1) {
	const long long parts = (long long) Parts((size_t) (j1 - j0),
		threads, 1);
	auto rows = [&](size_t k) {
	    const long long n = j1 - j0, from = j0 + n * (long long) k / parts;
	    const long long to = j0 + n * (long long) (k + 1) / parts;
	    for (long long j = from; j < to; j++) {
		double *row = content + j * columns;
		for (long long i = 0; i < columns; i++) {
		    row[i] -= (px[i] * py[j] - qx[i] * qy[j]) / total;
		}
	    }
	};
	RunEach((size_t) parts, threads, rows);
    });
    if (!done) {
	return cancelledText;
    }
    *resultPtr = std::move(m);
    return "";
}

/*
 *----------------------------------------------------------------------
 *
 * MatrixChannels --
 *
 *	The channels of every cell of m, row by row: its x in *xsPtr and its
 *	y in *ysPtr, written over `threads` threads.
 *
 *----------------------------------------------------------------------
 */

void
MatrixChannels(const ChannelMatrix &m, CellArray *xsPtr, CellArray *ysPtr,
	size_t threads)
{
    const size_t cells = (size_t) (m.columns * m.rows);
    *xsPtr = CellArray(cells);
    *ysPtr = CellArray(cells);
    double *xs = xsPtr->data(), *ys = ysPtr->data();
    const size_t parts = Parts(cells, std::max((size_t) 1, threads),
	    (size_t) 1 << 16);
    auto fill = [&](size_t k) {
	const long long end = m.rows * (long long) (k + 1) / (long long) parts;
	for (long long j = m.rows * (long long) k / (long long) parts; j < end;
		j++) {
	    for (long long i = 0; i < m.columns; i++) {
		xs[j * m.columns + i] = (double) (m.xFirst + i);
		ys[j * m.columns + i] = (double) (m.yFirst + j);
	    }
	}
    };
    RunEach(parts, std::max((size_t) 1, threads), fill);
}
