/*
 * PolygonSelect.cpp --
 *
 *	Selection core of Wave2DInPolygon. A point is selected when it lies
 *	in the polygon's inclusive bounding box and IsInsidePolygon says it
 *	is inside. The result must equal that plain rule for every input,
 *	NaN and infinities included; the only liberty taken is to skip edges
 *	that cannot straddle the point's horizontal line, which leaves the
 *	parity of the crossings unchanged.
 */

#include "PolygonSelect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "IsInsidePolygon.h"
#include "WorkerPool.h"

const char wave2DInPolygonUsage[] =
    "Usage:\n"
    "  Wave2DInPolygon xpolygon ypolygon scale wvectors pvectors\n"
    "    where:\n"
    "      - xpolygon is a list describing the x coordinates of the polygon: {x0 x1 x2 \xC9}\n"
    "      - ypolygon is a list describing the y coordinates of the polygon: {y0 y1 y2 \xC9}\n"
    "      - scale is a list describing the scaling: {xlow ylow xinc yinc}\n"
    "      - wvectors is a list containing the {x y z} vectors of the Wave2D\n"
    "      - pvectors is a list of empty (or not) {x y z} vectors to be filled";

/* Up to this many vertices every edge is tested, without branches. */
static const int directEdges = 8;

/*
 *----------------------------------------------------------------------
 *
 * ChannelPolygon --
 *
 *	Converts the calibrated vertices into channel coordinates, one
 *	subtraction and one division each; no range is checked, so an
 *	increment of 0 gives infinities (or NaN) as IEEE 754 says.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Fills xbpoly and ybpoly, npoly values each.
 *
 *----------------------------------------------------------------------
 */

void
ChannelPolygon(const double *xpoly, const double *ypoly, int npoly,
	const PolygonScale &scale, double *xbpoly, double *ybpoly)
{
    for (int i = 0; i < npoly; i++) {
	xbpoly[i] = (xpoly[i] - scale.xlow) / scale.xinc;
	ybpoly[i] = (ypoly[i] - scale.ylow) / scale.yinc;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * PolygonBoundingBox --
 *
 *	The inclusive box of the vertices, from the start values 1e30 and
 *	-1e30 with two independent tests per axis: one vertex collapses the
 *	box onto itself, and NaN vertices leave it alone.
 *
 * Results:
 *	The box.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

PolygonBox
PolygonBoundingBox(const double *xbpoly, const double *ybpoly, int npoly)
{
    PolygonBox box;
    for (int i = 0; i < npoly; i++) {
	if (box.xbmin > xbpoly[i]) {
	    box.xbmin = xbpoly[i];
	}
	if (xbpoly[i] > box.xbmax) {
	    box.xbmax = xbpoly[i];
	}
	if (box.ybmin > ybpoly[i]) {
	    box.ybmin = ybpoly[i];
	}
	if (ybpoly[i] > box.ybmax) {
	    box.ybmax = ybpoly[i];
	}
    }
    return box;
}

/*
 * One edge's contribution to the crossing parity, with the comparisons
 * of IsInsidePolygon, evaluated without branches. The products are
 * computed even for an edge that does not straddle; they are then
 * ignored.
 */

/*
 * Two points at once, in GCC's vector extension; a comparison gives -1
 * (all bits) for true and 0 for false in each lane.
 */
typedef double Lanes __attribute__((vector_size(16)));
typedef long long Masks __attribute__((vector_size(16)));

static inline unsigned
EdgeToggle(double x, double y, double vtx0, double vty0, double vtx1,
	double vty1)
{
    bool yflag0 = (vty0 >= y);
    bool yflag1 = (vty1 >= y);
    double l = (vty1 - y) * (vtx0 - vtx1);
    double r = (vtx1 - x) * (vty0 - vty1);
    return (unsigned) (yflag0 != yflag1) & (unsigned) ((l >= r) == yflag1);
}

/*
 * For a finite test y, a vertex y that is NaN behaves as -inf: neither is
 * ever >= y. Mapping NaN so lets every edge be an interval of y.
 */

static inline double
BandY(double v)
{
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
}

/*
 * Fills the cells for nCells cells over [lo, hi] and returns false,
 * leaving the cells incomplete, when they would hold more than maxEntries
 * edges.
 */

static bool
FillCells(const double *xb, const double *yb, int np, double lo, double hi,
	int nCells, size_t maxEntries, PolygonGate *gatePtr)
{
    PolygonGate &gate = *gatePtr;
    gate.nCells = nCells;
    gate.cellOrigin = lo;
    gate.cellScale = (nCells > 1) ? nCells / (hi - lo) : 0.0;
    gate.bound.assign(nCells - 1, 0.0);
    double step = (hi - lo) / nCells;
    for (int k = 1; k < nCells; k++) {
	gate.bound[k - 1] = lo + k * step;
    }

    /*
     * Edge (lo, hi] meets cell j, (A, B], when lo < B and A < hi: from
     * the first cell whose upper bound exceeds lo to the last whose lower
     * bound is below hi. Two passes: count, then place.
     */

    std::vector<int> first(np), last(np);
    gate.cellStart.assign(nCells + 1, 0);
    size_t total = 0;
    for (int k = 0; k < np; k++) {
	int prev = (k == 0) ? np - 1 : k - 1;
	double a = BandY(yb[prev]), b = BandY(yb[k]);
	double elo = std::min(a, b), ehi = std::max(a, b);
	if (!(elo < ehi)) {
	    first[k] = 1;
	    last[k] = 0;		/* Never straddles a finite y. */
	    continue;
	}
	first[k] = (int) (std::upper_bound(gate.bound.begin(),
		gate.bound.end(), elo) - gate.bound.begin());
	last[k] = (int) (std::lower_bound(gate.bound.begin(),
		gate.bound.end(), ehi) - gate.bound.begin());
	total += (size_t) (last[k] - first[k] + 1);
	if (total > maxEntries) {
	    return false;
	}
	for (int j = first[k]; j <= last[k]; j++) {
	    gate.cellStart[j + 1]++;
	}
    }
    /*
     * When the cells hold about as many edges each, pad them all to the
     * fullest with edges that never straddle (NaN ends): the per-point
     * loop then always runs the same number of times, which the branch
     * predictor learns.
     */

    int widest = 0;
    for (int j = 0; j < nCells; j++) {
	widest = std::max(widest, gate.cellStart[j + 1]);
    }
    if ((size_t) widest * nCells <= 2 * total + 2 * (size_t) nCells
	    && (size_t) widest * nCells <= maxEntries) {
	for (int j = 0; j < nCells; j++) {
	    gate.cellStart[j + 1] = widest;
	}
	total = (size_t) widest * nCells;
    }
    for (int j = 0; j < nCells; j++) {
	gate.cellStart[j + 1] += gate.cellStart[j];
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    gate.edges.assign(total, PolygonEdge{nan, nan, nan, nan});
    std::vector<int> fill(gate.cellStart.begin(), gate.cellStart.end() - 1);
    for (int k = 0; k < np; k++) {
	int prev = (k == 0) ? np - 1 : k - 1;
	PolygonEdge edge = {xb[prev], yb[prev], xb[k], yb[k]};
	for (int j = first[k]; j <= last[k]; j++) {
	    gate.edges[fill[j]++] = edge;
	}
    }
    return true;
}

/*
 * The certified grid.
 *
 * An edge's contribution to the crossing parity at (x, y) is
 *	straddles(y) and ((L >= R) == yflag1),
 *	L = (vty1 - y) * (vtx0 - vtx1),  R = (vtx1 - x) * (vty0 - vty1),
 * and while the edge straddles, yflag1 is simply whether the edge rises.
 * Rounding to nearest is monotone, so L is a monotone function of y alone
 * and R one of x alone: over a cell their extremes lie at the cell's
 * bounds, computed with the very same expressions. When the least L is >=
 * the greatest R, L >= R holds at every point of the cell; when the
 * greatest L is < the least R, it holds at none. An edge that straddles
 * the whole cell and is certain there adds a fixed toggle to the cell's
 * parity; one that straddles nowhere in the cell, or only in part of it
 * but certainly never counts there, adds nothing; every other edge is
 * listed for the cell and tested exactly per point. With finite vertices
 * and finite spans no difference overflows and no product is NaN, which
 * the argument needs.
 */

static const int gridMaxLines = 1024;
static const size_t gridMaxCells = (size_t) 1 << 16;

static inline double
CrossL(double y, const PolygonEdge &e)
{
    return (e.y1 - y) * (e.x0 - e.x1);
}

static inline double
CrossR(double x, const PolygonEdge &e)
{
    return (e.x1 - x) * (e.y0 - e.y1);
}

/* First index in [lo, hi) at which pred turns false (pred a prefix). */
template <typename Pred>
static int
PrefixEnd(int lo, int hi, Pred pred)
{
    while (lo < hi) {
	int mid = lo + (hi - lo) / 2;
	if (pred(mid)) {
	    lo = mid + 1;
	} else {
	    hi = mid;
	}
    }
    return lo;
}

/* Bounds lo = b[0] <= b[1] <= ... <= b[n] = hi, evenly spaced. */
static void
EvenBounds(double lo, double hi, int n, std::vector<double> *boundPtr)
{
    std::vector<double> &b = *boundPtr;
    b.assign(n + 1, lo);
    double step = (hi - lo) / n;
    for (int i = 1; i < n; i++) {
	b[i] = std::max(b[i - 1], std::min(hi, lo + i * step));
    }
    b[n] = hi;
}

/*
 * FillGrid builds the grid in stages over one draft: EvenBounds places
 * the cell bounds, ClassifyEdges takes each edge row by row,
 * ResolvePartialRows settles the edges that end inside a row,
 * CountEntries and GridPad size the cells' lists, and LayOutCells writes
 * the gate's arrays.
 */

/*
 * The (edge, row) pairs ClassifyEdges may visit, per entry the cells may
 * list: a bound on its binary searches and on the partial runs it keeps.
 * An edge that straddles a whole row is listed at least in the cell where
 * its crossing test changes, unless that change lies on the box's side,
 * and an edge ends inside at most two rows; so a grid within its entry
 * budget visits little more pairs than entries, and the factor stops only
 * outlines whose edges straddle many rows while listed in none (an
 * outline traced round many times along the box's sides); it stops no
 * grid of the test suite or the benchmarks.
 */
static constexpr size_t gridPairsPerEntry = 4;

/*
 * Every cell lists at least the pad, the missing entries a dummy edge
 * that never straddles, so that the per-point loop over the first pad
 * entries runs the same number of times nearly everywhere and the branch
 * predictor learns it. The pad is the fewest entries that all but one
 * cell in gridPadMissShare list: rarer crowded cells would make every
 * other cell test dummies. gridMaxPad bounds the dummies a point in a
 * cell with no edge tests. Measured with polygon_bench (1,000,000 points,
 * medians of five runs): star200 takes 7.8 ms with its pad of 2 and
 * 9.3 ms without; a share of 100 instead of 20 raises circle200's pad
 * from 0 to 3 and its time from 3.5 to 5.4 ms; star20's pad of 1 costs
 * it 9% (5.7 ms against 5.2). No outline there reaches the bound.
 */
static constexpr int gridMaxPad = 4;
static constexpr size_t gridPadMissShare = 20;

namespace {

/* The uncertain columns [c0, c1) of one row for one edge. */
struct UncertainRun {
    int row, c0, c1, edge;
};

/*
 * The columns of one row, left to right, where an edge surely counts
 * whenever it straddles, [0, countEnd), where its test must be made,
 * [countEnd, neverStart), and where it never counts, [neverStart, nc).
 */
struct ColumnSplit {
    int countEnd, neverStart;
};

/* An edge that straddles only part of a row, and its columns there. */
struct PartialRun {
    int row, edge;
    ColumnSplit split;
};

/* What the stages build before LayOutCells writes the gate's arrays. */
struct GridDraft {
    int nr = 0, nc = 0;			/* Rows and columns. */
    size_t maxEntries = 0;		/* Most entries the cells may list. */
    size_t total = 0;			/* Entries the runs list so far. */
    std::vector<unsigned char> diff;	/* The cells' parity, one difference
					 * array of nc+1 per row. */
    std::vector<UncertainRun> runs;	/* The entries, in runs of cells. */
    std::vector<PartialRun> partials;	/* Edges ending inside a row. */
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * FlipParity --
 *
 *	Flips the parity of the cells [c0, c1) of a row; an empty run flips
 *	nothing.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Changes two values of the draft's difference array.
 *
 *----------------------------------------------------------------------
 */

static inline void
FlipParity(GridDraft *draftPtr, int row, int c0, int c1)
{
    unsigned char *d = draftPtr->diff.data() + (size_t) row
	    * (draftPtr->nc + 1);
    d[c0] ^= 1;
    d[c1] ^= 1;
}

/*
 *----------------------------------------------------------------------
 *
 * ListEdge --
 *
 *	Lists edge in the cells [c0, c1) of a row, to be tested per point.
 *
 * Results:
 *	False when the cells then list more than the budget.
 *
 * Side effects:
 *	Appends a run to the draft and counts its entries.
 *
 *----------------------------------------------------------------------
 */

static inline bool
ListEdge(GridDraft *draftPtr, int row, int c0, int c1, int edge)
{
    draftPtr->runs.push_back({row, c0, c1, edge});
    draftPtr->total += (size_t) (c1 - c0);
    return draftPtr->total <= draftPtr->maxEntries;
}

/*
 *----------------------------------------------------------------------
 *
 * SplitColumns --
 *
 *	Where edge e's crossing test is the same at every point of a column
 *	of the row [y0, y1] (see "The certified grid" above). R falls as x
 *	grows for a falling edge, which counts where L >= R fails: the
 *	columns run surely counting, uncertain, surely not. For a rising
 *	edge R grows with x and the edge counts where L >= R holds: the
 *	same order. Binary searches over the columns.
 *
 * Results:
 *	The split of the row's columns.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

static ColumnSplit
SplitColumns(const PolygonEdge &e, bool rising, double y0, double y1,
	const double *cb, int nc)
{
    double la = CrossL(y0, e), lb = CrossL(y1, e);
    double lmin = std::min(la, lb), lmax = std::max(la, lb);
    auto surelyTrue = [&](int c) {
	return lmin >= std::max(CrossR(cb[c], e), CrossR(cb[c + 1], e));
    };
    auto surelyFalse = [&](int c) {
	return lmax < std::min(CrossR(cb[c], e), CrossR(cb[c + 1], e));
    };
    ColumnSplit split;
    if (rising) {
	split.countEnd = PrefixEnd(0, nc, surelyTrue);
	split.neverStart = PrefixEnd(split.countEnd, nc,
		[&](int c) { return !surelyFalse(c); });
    } else {
	split.countEnd = PrefixEnd(0, nc, surelyFalse);
	split.neverStart = PrefixEnd(split.countEnd, nc,
		[&](int c) { return !surelyTrue(c); });
    }
    return split;
}

/*
 *----------------------------------------------------------------------
 *
 * ClassifyEdges --
 *
 *	Takes every edge in every row it meets. Where it straddles the
 *	whole row, its toggle is fixed in the columns where it surely counts
 *	or never counts: the columns where it counts flip the cells' parity,
 *	and the columns between the two runs list it. An edge that ends
 *	inside a row is kept for ResolvePartialRows.
 *
 * Results:
 *	False when the edges meet more (edge, row) pairs than
 *	gridPairsPerEntry times the budget, or the cells would list more
 *	entries than the budget.
 *
 * Side effects:
 *	Fills the draft's parity, runs and partial runs.
 *
 *----------------------------------------------------------------------
 */

static bool
ClassifyEdges(const PolygonGate &gate, GridDraft *draftPtr)
{
    GridDraft &draft = *draftPtr;
    const int np = (int) gate.xp.size();
    const int nr = draft.nr, nc = draft.nc;
    const PolygonEdge *edges = gate.edgeList.data();
    const double *rb = gate.rowBound.data();
    const double *cb = gate.colBound.data();
    size_t pairs = 0;
    for (int k = 0; k < np; k++) {
	const PolygonEdge &e = edges[k];
	double elo = std::min(e.y0, e.y1), ehi = std::max(e.y0, e.y1);
	if (!(elo < ehi)) {
	    continue;			/* Horizontal: never straddles. */
	}

	/* Rows [Y0, Y1] that meet (elo, ehi]: Y1 > elo and Y0 <= ehi. */
	int r0 = (int) (std::upper_bound(rb, rb + nr + 1, elo) - rb) - 1;
	int r1 = (int) (std::upper_bound(rb, rb + nr + 1, ehi) - rb);
	r0 = std::max(r0, 0);
	r1 = std::min(r1, nr);
	pairs += (size_t) std::max(0, r1 - r0);
	if (pairs > gridPairsPerEntry * draft.maxEntries) {
	    return false;
	}
	bool rising = (e.y1 > e.y0);	/* yflag1 while straddling. */
	for (int r = r0; r < r1; r++) {
	    double y0 = rb[r], y1 = rb[r + 1];
	    if (!(y1 > elo) || y0 > ehi) {
		continue;
	    }
	    ColumnSplit split = SplitColumns(e, rising, y0, y1, cb, nc);
	    if (!(elo < y0 && y1 <= ehi)) {
		draft.partials.push_back({r, k, split});
		continue;
	    }
	    FlipParity(&draft, r, 0, split.countEnd);
	    if (split.countEnd < split.neverStart && !ListEdge(&draft, r,
		    split.countEnd, split.neverStart, k)) {
		return false;
	    }
	}
    }
    return true;
}

namespace {

/*
 * The ends of one row's partial edges by level, kept from row to row so
 * that its vectors are allocated once.
 */
struct RowEnds {
    std::vector<double> levels;		/* The distinct end y in [y0, y1),
					 * ascending. */
    std::vector<int> ends;		/* ends[2q + h]: the level of end h
					 * of partial q, or -1. */
    std::vector<int> levelStart;	/* levels+1 offsets into atLevel. */
    std::vector<int> atLevel;		/* The partials ending at each
					 * level, in a row. */
    std::vector<int> levelFill;		/* Scratch of the grouping. */
};

/* How a partial edge is taken in one column. */
enum PartialClass : int {
    partialNever = 0,			/* Never counts there. */
    partialCounts = 1,			/* Counts there when straddling. */
    partialTested = 2			/* Listed, tested per point. */
};

/* Scratch of the balancing, kept from column to column. */
struct LevelBalance {
    std::vector<PartialClass> cls;	/* Per partial, in this column. */
    std::vector<unsigned char> odd;	/* Per level: an odd number of
					 * counting partials end there. */
    std::vector<int> work;		/* Levels that may be odd. */
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * IndexRowEnds --
 *
 *	Groups the ends that lie in the row [y0, y1) of the m partial runs
 *	from part by their level.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Overwrites *rowPtr.
 *
 *----------------------------------------------------------------------
 */

static void
IndexRowEnds(const PolygonEdge *edges, const PartialRun *part, size_t m,
	double y0, double y1, RowEnds *rowPtr)
{
    RowEnds &row = *rowPtr;
    row.levels.clear();
    for (size_t q = 0; q < m; q++) {
	const PolygonEdge &e = edges[part[q].edge];
	for (double v : {e.y0, e.y1}) {
	    if (y0 <= v && v < y1) {
		row.levels.push_back(v);
	    }
	}
    }
    std::sort(row.levels.begin(), row.levels.end());
    row.levels.erase(std::unique(row.levels.begin(), row.levels.end()),
	    row.levels.end());
    row.ends.assign(2 * m, -1);
    row.levelStart.assign(row.levels.size() + 1, 0);
    for (size_t q = 0; q < m; q++) {
	const PolygonEdge &e = edges[part[q].edge];
	double v[2] = {e.y0, e.y1};
	for (int h = 0; h < 2; h++) {
	    if (y0 <= v[h] && v[h] < y1) {
		int l = (int) (std::lower_bound(row.levels.begin(),
			row.levels.end(), v[h]) - row.levels.begin());
		row.ends[2 * q + h] = l;
		row.levelStart[l + 1]++;
	    }
	}
    }
    for (size_t l = 0; l < row.levels.size(); l++) {
	row.levelStart[l + 1] += row.levelStart[l];
    }
    row.atLevel.assign(row.levelStart.back(), 0);
    row.levelFill.assign(row.levelStart.begin(), row.levelStart.end() - 1);
    for (size_t q = 0; q < 2 * m; q++) {
	if (row.ends[q] >= 0) {
	    row.atLevel[row.levelFill[row.ends[q]]++] = (int) (q / 2);
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * BalanceLevels --
 *
 *	Makes the counting partials' ends even at every level of the row:
 *	the counting partials that end at an odd level are all tested
 *	instead, which may make the levels of their other ends odd in turn.
 *	Each partial is demoted at most once, so this is linear.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Changes partialCounts to partialTested in balance->cls; overwrites
 *	the balance's scratch.
 *
 *----------------------------------------------------------------------
 */

static void
BalanceLevels(const RowEnds &row, LevelBalance *balancePtr)
{
    LevelBalance &balance = *balancePtr;
    std::vector<PartialClass> &cls = balance.cls;
    std::vector<unsigned char> &odd = balance.odd;
    odd.assign(row.levels.size(), 0);
    for (size_t q = 0; q < row.ends.size(); q++) {
	if (row.ends[q] >= 0 && cls[q / 2] == partialCounts) {
	    odd[row.ends[q]] ^= 1;
	}
    }
    balance.work.clear();
    for (size_t l = 0; l < row.levels.size(); l++) {
	if (odd[l]) {
	    balance.work.push_back((int) l);
	}
    }
    while (!balance.work.empty()) {
	int l = balance.work.back();
	balance.work.pop_back();
	if (!odd[l]) {
	    continue;
	}
	/* Test every counting partial that ends here; each leaves once. */
	for (int j = row.levelStart[l]; j < row.levelStart[l + 1]; j++) {
	    int q = row.atLevel[j];
	    if (cls[q] != partialCounts) {
		continue;
	    }
	    cls[q] = partialTested;
	    for (int h = 0; h < 2; h++) {
		int l2 = row.ends[2 * q + h];
		if (l2 >= 0) {
		    odd[l2] ^= 1;
		    if (odd[l2]) {
			balance.work.push_back(l2);
		    }
		}
	    }
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ResolvePartialRow --
 *
 *	Settles, column by column, the m partial runs of one row, from
 *	part. A partial that surely counts whenever it straddles toggles by
 *	whether it straddles; the number of these that straddle changes
 *	only where y passes a level with ends in the row, and keeps its
 *	parity there when an even number of them end at that level. Once
 *	BalanceLevels has made every level even, that parity, taken at the
 *	row's top, holds in the whole cell; the partials it demoted, and
 *	those of uncertain columns, are listed.
 *
 * Results:
 *	False when the cells would list more than the budget.
 *
 * Side effects:
 *	Flips the parity of the row's cells and appends runs to the draft;
 *	overwrites the scratch.
 *
 *----------------------------------------------------------------------
 */

static bool
ResolvePartialRow(const PolygonGate &gate, const PartialRun *part,
	size_t m, GridDraft *draftPtr, RowEnds *rowPtr,
	LevelBalance *balancePtr)
{
    const PolygonEdge *edges = gate.edgeList.data();
    const int r = part[0].row;
    const double y0 = gate.rowBound[r], y1 = gate.rowBound[r + 1];
    std::vector<PartialClass> &cls = balancePtr->cls;
    IndexRowEnds(edges, part, m, y0, y1, rowPtr);
    cls.resize(m);
    for (int c = 0; c < draftPtr->nc; c++) {
	for (size_t q = 0; q < m; q++) {
	    const ColumnSplit &split = part[q].split;
	    cls[q] = (c < split.countEnd) ? partialCounts
		    : (c >= split.neverStart) ? partialNever : partialTested;
	}
	BalanceLevels(*rowPtr, balancePtr);
	bool toggle = false;
	for (size_t q = 0; q < m; q++) {
	    const PolygonEdge &e = edges[part[q].edge];
	    double elo = std::min(e.y0, e.y1), ehi = std::max(e.y0, e.y1);
	    if (cls[q] == partialCounts) {
		toggle ^= (elo < y1 && y1 <= ehi);
	    } else if (cls[q] == partialTested
		    && !ListEdge(draftPtr, r, c, c + 1, part[q].edge)) {
		return false;
	    }
	}
	if (toggle) {
	    FlipParity(draftPtr, r, c, c + 1);
	}
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * ResolvePartialRows --
 *
 *	ResolvePartialRow for each row with partial runs; the partials of a
 *	row keep their edges' order.
 *
 * Results:
 *	False when the cells would list more than the budget.
 *
 * Side effects:
 *	Sorts the draft's partial runs by row; flips parities and appends
 *	runs.
 *
 *----------------------------------------------------------------------
 */

static bool
ResolvePartialRows(const PolygonGate &gate, GridDraft *draftPtr)
{
    std::vector<PartialRun> &partials = draftPtr->partials;
    std::stable_sort(partials.begin(), partials.end(),
	    [](const PartialRun &a, const PartialRun &b) {
		return a.row < b.row;
	    });
    RowEnds row;
    LevelBalance balance;
    for (size_t p0 = 0; p0 < partials.size();) {
	size_t p1 = p0;
	while (p1 < partials.size() && partials[p1].row == partials[p0].row) {
	    p1++;
	}
	if (!ResolvePartialRow(gate, &partials[p0], p1 - p0, draftPtr, &row,
		&balance)) {
	    return false;
	}
	p0 = p1;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * CountEntries --
 *
 *	The entries the draft's runs list in each cell.
 *
 * Results:
 *	nr * nc counts, row by row.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

static std::vector<unsigned>
CountEntries(const GridDraft &draft)
{
    std::vector<unsigned> count((size_t) draft.nr * draft.nc, 0);
    for (const UncertainRun &run : draft.runs) {
	for (int c = run.c0; c < run.c1; c++) {
	    count[(size_t) run.row * draft.nc + c]++;
	}
    }
    return count;
}

/*
 *----------------------------------------------------------------------
 *
 * GridPad --
 *
 *	The pad for cells that list count[cell] entries, total in all: the
 *	fewest that all but one cell in gridPadMissShare list, at most
 *	gridMaxPad, and 0 when padding would exceed the budget.
 *
 * Results:
 *	The pad.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

static int
GridPad(const std::vector<unsigned> &count, size_t total, size_t maxEntries)
{
    size_t histogram[gridMaxPad + 1] = {};
    for (unsigned n : count) {
	histogram[std::min(n, (unsigned) gridMaxPad)]++;
    }
    const size_t enough = count.size() - count.size() / gridPadMissShare;
    int pad = 0;
    for (size_t covered = histogram[0]; pad < gridMaxPad
	    && covered < enough;) {
	covered += histogram[++pad];
    }
    if (total + (size_t) pad * count.size() > maxEntries) {
	pad = 0;
    }
    return pad;
}

/*
 *----------------------------------------------------------------------
 *
 * LayOutCells --
 *
 *	Writes the draft into the gate: each cell's parity, summed from the
 *	row's difference array, and the offset of its entries; then the
 *	runs' edges in their order, each cell's count[cell] of them padded
 *	with the dummy edge np to at least pad entries.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Sets the gate's cellInfo, uncertain and gridPad.
 *
 *----------------------------------------------------------------------
 */

static void
LayOutCells(const GridDraft &draft, const std::vector<unsigned> &count,
	int pad, PolygonGate *gatePtr)
{
    PolygonGate &gate = *gatePtr;
    const int nr = draft.nr, nc = draft.nc;
    gate.gridPad = pad;

    gate.cellInfo.assign((size_t) nr * nc + 1, 0);
    std::vector<unsigned> fill((size_t) nr * nc);
    unsigned start = 0;
    for (int r = 0; r < nr; r++) {
	unsigned char parity = 0;
	for (int c = 0; c < nc; c++) {
	    size_t cell = (size_t) r * nc + c;
	    parity ^= draft.diff[(size_t) r * (nc + 1) + c];
	    gate.cellInfo[cell] = (start << 1) | parity;
	    fill[cell] = start;
	    start += std::max(count[cell], (unsigned) pad);
	}
    }
    gate.cellInfo[(size_t) nr * nc] = start << 1;
    gate.uncertain.assign(start, (int) gate.xp.size());	/* The dummy. */
    for (const UncertainRun &run : draft.runs) {
	for (int c = run.c0; c < run.c1; c++) {
	    gate.uncertain[fill[(size_t) run.row * nc + c]++] = run.edge;
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * FillGrid --
 *
 *	Builds a grid of nr rows over the vertex y, [ylo, yhi], and nc
 *	columns over the box (one when the box has no width), from the
 *	gate's edge list.
 *
 * Results:
 *	False when the grid would exceed the budget of maxEntries (see
 *	ClassifyEdges).
 *
 * Side effects:
 *	Sets the gate's grid; on failure leaves it incomplete.
 *
 *----------------------------------------------------------------------
 */

static bool
FillGrid(double ylo, double yhi, int nr, int nc, size_t maxEntries,
	PolygonGate *gatePtr)
{
    PolygonGate &gate = *gatePtr;
    double xlo = gate.box.xbmin, xhi = gate.box.xbmax;
    if (!(xlo < xhi)) {
	nc = 1;
    }
    EvenBounds(ylo, yhi, nr, &gate.rowBound);
    EvenBounds(xlo, xhi, nc, &gate.colBound);

    GridDraft draft;
    draft.nr = nr;
    draft.nc = nc;
    draft.maxEntries = maxEntries;
    draft.diff.assign((size_t) nr * (nc + 1), 0);
    if (!ClassifyEdges(gate, &draft) || !ResolvePartialRows(gate, &draft)) {
	return false;
    }

    std::vector<unsigned> count = CountEntries(draft);
    LayOutCells(draft, count, GridPad(count, draft.total, maxEntries),
	    &gate);
    gate.rowScale = nr / (yhi - ylo);
    gate.colScale = (xlo < xhi) ? nc / (xhi - xlo) : 0.0;
    gate.gridRows = nr;
    gate.gridCols = nc;
    return true;
}

/*
 * Sets up the grid when every vertex is finite and the spans of the box
 * and of the vertex y are finite and the vertex y not all equal. Returns
 * false, with no grid, otherwise or when even a single cell would exceed
 * the budget.
 */

static bool
PrepareGrid(const double *xb, const double *yb, int np, PolygonGate *gatePtr)
{
    PolygonGate &gate = *gatePtr;
    double ylo = std::numeric_limits<double>::infinity(), yhi = -ylo;
    for (int i = 0; i < np; i++) {
	if (!std::isfinite(xb[i]) || !std::isfinite(yb[i])) {
	    return false;
	}
	ylo = std::min(ylo, yb[i]);
	yhi = std::max(yhi, yb[i]);
    }
    if (!(ylo < yhi) || !std::isfinite(yhi - ylo)
	    || !std::isfinite(gate.box.xbmax - gate.box.xbmin)) {
	return false;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    gate.edgeList.resize(np + 1);
    for (int k = 0; k < np; k++) {
	int prev = (k == 0) ? np - 1 : k - 1;
	gate.edgeList[k] = PolygonEdge{xb[prev], yb[prev], xb[k], yb[k]};
    }
    gate.edgeList[np] = PolygonEdge{nan, nan, nan, nan};

    /*
     * About 64 cells per vertex, as a square of rows and columns: enough
     * that most cells list no edge at all.
     */

    int lines = 8;
    while (lines < gridMaxLines && (size_t) lines * lines < 64 * (size_t) np
	    && (size_t) lines * lines < gridMaxCells) {
	lines *= 2;
    }
    size_t maxEntries = std::min<size_t>((size_t) 1 << 30,
	    std::max<size_t>((size_t) 1 << 18, 16 * (size_t) np));
    for (;; lines /= 2) {
	if (FillGrid(ylo, yhi, lines, lines, maxEntries, &gate)) {
	    return true;
	}
	if (lines <= 1) {
	    break;
	}
    }
    gate.rowBound.clear();
    gate.colBound.clear();
    gate.cellInfo.clear();
    gate.uncertain.clear();
    gate.edgeList.clear();
    return false;
}

/*
 *----------------------------------------------------------------------
 *
 * PreparePolygonGate --
 *
 *	Copies the channel-space polygon into the gate, computes its box
 *	and, above directEdges vertices, bands its edges by y. The cell
 *	count starts at one per vertex and is halved while the cells would
 *	hold more than a few edges per vertex, so the memory stays linear in
 *	npoly even for outlines whose edges all span the whole height.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Overwrites *gatePtr. Throws std::bad_alloc when memory runs out.
 *
 *----------------------------------------------------------------------
 */

void
PreparePolygonGate(const double *xbpoly, const double *ybpoly, int npoly,
	PolygonGate *gatePtr)
{
    PolygonGate &gate = *gatePtr;
    gate = PolygonGate();
    gate.xp.assign(xbpoly, xbpoly + npoly);
    gate.yp.assign(ybpoly, ybpoly + npoly);
    gate.box = PolygonBoundingBox(xbpoly, ybpoly, npoly);
    if (npoly <= directEdges || PrepareGrid(xbpoly, ybpoly, npoly, &gate)) {
	return;
    }

    /* The cells span the finite vertex y; points beyond use the ends. */
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (int i = 0; i < npoly; i++) {
	if (std::isfinite(ybpoly[i])) {
	    lo = std::min(lo, ybpoly[i]);
	    hi = std::max(hi, ybpoly[i]);
	}
    }
    int nCells = std::min(4 * npoly, 1 << 16);
    if (!(lo < hi) || !std::isfinite(hi - lo)) {
	nCells = 1;
	lo = hi = 0.0;
    }
    size_t maxEntries = 8 * (size_t) npoly + 8192;
    while (!FillCells(xbpoly, ybpoly, npoly, lo, hi, nCells, maxEntries,
	    &gate)) {
	nCells = std::max(1, nCells / 2);
	if (nCells == 1) {
	    maxEntries = std::numeric_limits<size_t>::max();
	}
    }
}

/*
 * The cell of a finite y. The estimate from the origin and scale may be
 * off by rounding; comparisons with the very bounds the edges were
 * banded by then put the point where it belongs.
 */

static inline int
CellOf(const PolygonGate &gate, double y)
{
    int last = gate.nCells - 1;
    double t = (y - gate.cellOrigin) * gate.cellScale;
    if (!(t > 0.0)) {
	t = 0.0;
    }
    if (t > last) {
	t = last;
    }
    int j = (int) t;
    const double *bound = gate.bound.data();
    while (j > 0 && y <= bound[j - 1]) {
	j--;
    }
    while (j < last && y > bound[j]) {
	j++;
    }
    return j;
}

/*
 * The grid's answer for a point of the box. The row and column found by
 * arithmetic are confirmed against the stored bounds, so the point lies
 * in the cell whose certainty was established.
 */

static inline unsigned
GridInside(const PolygonGate &gate, double xv, double yv)
{
    if (std::isnan(xv) || std::isnan(yv)) {
	/* Rare, and outside the grid's reasoning: the plain test. */
	return (unsigned) IsInsidePolygon(xv, yv,
		const_cast<double *>(gate.xp.data()),
		const_cast<double *>(gate.yp.data()), (int) gate.xp.size());
    }
    const double *rb = gate.rowBound.data();
    const int nr = gate.gridRows, nc = gate.gridCols;
    if (!(yv > rb[0]) || yv > rb[nr]) {
	return 0;			/* Every vertex on one side. */
    }
    double t = (yv - rb[0]) * gate.rowScale;
    int r = (t > 0.0) ? (t < nr - 1 ? (int) t : nr - 1) : 0;
    while (r > 0 && yv < rb[r]) {
	r--;
    }
    while (r < nr - 1 && yv > rb[r + 1]) {
	r++;
    }

    const double *cb = gate.colBound.data();
    double u = (xv - cb[0]) * gate.colScale;
    int c = (u > 0.0) ? (u < nc - 1 ? (int) u : nc - 1) : 0;
    while (c > 0 && xv < cb[c]) {
	c--;
    }
    while (c < nc - 1 && xv > cb[c + 1]) {
	c++;
    }

    const unsigned *info = gate.cellInfo.data() + (size_t) r * nc + c;
    unsigned inside = info[0] & 1;
    const int *k = gate.uncertain.data() + (info[0] >> 1);
    const int *end = gate.uncertain.data() + (info[1] >> 1);
    const PolygonEdge *edges = gate.edgeList.data();
    for (; k < end; k++) {
	const PolygonEdge &e = edges[*k];
	inside ^= EdgeToggle(xv, yv, e.x0, e.y0, e.x1, e.y1);
    }
    return inside;
}

/*
 * The grid over one chunk of candidates: first the cell of each by
 * arithmetic alone, then, where the stored bounds confirm it, the cell's
 * parity and its uncertain edges; any other point goes the careful way.
 * Returns the number selected, their indices in selected.
 */

static int
GridChunk(const PolygonGate &gate, const double *x, const double *y,
	const int *candidate, int m, int *selected)
{
    const double *rb = gate.rowBound.data();
    const double *cb = gate.colBound.data();
    const int nr = gate.gridRows, nc = gate.gridCols;
    const double rowScale = gate.rowScale, colScale = gate.colScale;
    const double lastRow = nr - 1, lastCol = nc - 1;
    const unsigned *cellInfo = gate.cellInfo.data();
    const int *uncertain = gate.uncertain.data();
    const PolygonEdge *edges = gate.edgeList.data();
    const int pad = gate.gridPad;
    int rows[1024], cols[1024];

    for (int c = 0; c < m; c++) {
	int i = candidate[c];
	double t = (y[i] - rb[0]) * rowScale;
	double u = (x[i] - cb[0]) * colScale;
	t = (t > 0.0) ? t : 0.0;	/* NaN goes to 0 as well. */
	u = (u > 0.0) ? u : 0.0;
	rows[c] = (int) std::min(t, lastRow);
	cols[c] = (int) std::min(u, lastCol);
    }

    int count = 0;
    for (int c = 0; c < m; c++) {
	int i = candidate[c];
	double xv = x[i], yv = y[i];
	int r = rows[c], col = cols[c];
	unsigned inside;
	if ((rb[r] <= yv) & (yv <= rb[r + 1]) & (cb[col] <= xv)
		& (xv <= cb[col + 1]) & (yv > rb[0])) {
	    const unsigned *info = cellInfo + (size_t) r * nc + col;
	    inside = info[0] & 1;
	    const int *k = uncertain + (info[0] >> 1);
	    const int *end = uncertain + (info[1] >> 1);
	    for (int j = 0; j < pad; j++) {
		const PolygonEdge &e = edges[k[j]];
		inside ^= EdgeToggle(xv, yv, e.x0, e.y0, e.x1, e.y1);
	    }
	    for (k += pad; k < end; k++) {
		const PolygonEdge &e = edges[*k];
		inside ^= EdgeToggle(xv, yv, e.x0, e.y0, e.x1, e.y1);
	    }
	} else {
	    inside = GridInside(gate, xv, yv);
	}
	selected[count] = i;
	count += (int) inside;
    }
    return count;
}

/*
 *----------------------------------------------------------------------
 *
 * SelectInPolygon --
 *
 *	Selects the points (x[i], y[i]), i = 0 .. n-1, that lie in the
 *	gate's inclusive box (NaN is never rejected by it) and inside the
 *	polygon by IsInsidePolygon's rule.
 *
 * Results:
 *	The number of points selected; their indices, ascending, are in
 *	selected[0 ..], which must have room for n.
 *
 * Side effects:
 *	Writes selected (also at positions beyond the count).
 *
 *----------------------------------------------------------------------
 */

int
SelectInPolygon(const PolygonGate &gate, const double *x, const double *y,
	int n, int *selected)
{
    const int np = (int) gate.xp.size();
    if (np == 0) {
	return 0;
    }
    const PolygonBox box = gate.box;
    const double *xp = gate.xp.data();
    const double *yp = gate.yp.data();
    const PolygonEdge *edges = gate.edges.data();
    const int *cellStart = gate.cellStart.data();
    int count = 0;

    /*
     * Chunk by chunk: first the box, without branches, gathers the
     * candidates; only they meet the crossing test. Random data then
     * costs no mispredicted branches for the box.
     */

    const int chunk = 1024;
    int candidate[chunk + 1];
    for (int base = 0; base < n; base += chunk) {
	int end = std::min(n, base + chunk);
	int m = 0;
	for (int i = base; i < end; i++) {
	    double xv = x[i], yv = y[i];
	    candidate[m] = i;
	    m += (int) ((unsigned) !(box.xbmin > xv)
		    & (unsigned) !(xv > box.xbmax)
		    & (unsigned) !(box.ybmin > yv)
		    & (unsigned) !(yv > box.ybmax));
	}

	if (gate.gridCols > 0) {
	    count += GridChunk(gate, x, y, candidate, m, selected + count);
	    continue;
	}

	if (gate.nCells == 0) {
	    /* Few edges: all of them, two candidates at a time. */
	    candidate[m] = candidate[m > 0 ? m - 1 : 0];
	    for (int c = 0; c < m; c += 2) {
		int i0 = candidate[c], i1 = candidate[c + 1];
		Lanes xv = {x[i0], x[i1]};
		Lanes yv = {y[i0], y[i1]};
		Masks crossed = {0, 0};
		double vtx0 = xp[np - 1], vty0 = yp[np - 1];
		for (int k = 0; k < np; k++) {
		    double vtx1 = xp[k], vty1 = yp[k];
		    Masks yflag0 = (vty0 >= yv);
		    Masks yflag1 = (vty1 >= yv);
		    Lanes l = (vty1 - yv) * (vtx0 - vtx1);
		    Lanes r = (vtx1 - xv) * (vty0 - vty1);
		    crossed ^= (yflag0 ^ yflag1) & ~((l >= r) ^ yflag1);
		    vtx0 = vtx1;
		    vty0 = vty1;
		}
		selected[count] = i0;
		count += (int) (crossed[0] & 1);
		if (c + 1 < m) {
		    selected[count] = i1;
		    count += (int) (crossed[1] & 1);
		}
	    }
	    continue;
	}

	for (int c = 0; c < m; c++) {
	    int i = candidate[c];
	    double xv = x[i], yv = y[i];
	    unsigned inside = 0;
	    if (std::isfinite(yv)) {
		int j = CellOf(gate, yv);
		const PolygonEdge *e = edges + cellStart[j];
		const PolygonEdge *last = edges + cellStart[j + 1];
		for (; e < last; e++) {
		    inside ^= EdgeToggle(xv, yv, e->x0, e->y0, e->x1, e->y1);
		}
	    } else {
		/* An infinite or NaN y is rare: take the plain test. */
		inside = (unsigned) IsInsidePolygon(xv, yv,
			const_cast<double *>(xp), const_cast<double *>(yp),
			np);
	    }
	    selected[count] = i;
	    count += (int) inside;
	}
    }
    return count;
}

/*
 *----------------------------------------------------------------------
 *
 * GatherInPolygon --
 *
 *	Two passes over chunks of the points, each chunk a task of its own
 *	that writes only its own part of the scratch and of the results:
 *	first every chunk selects into the index space of its own points,
 *	then, once the counts give each chunk its place in the output, it
 *	copies its points there. Chunk boundaries do not matter to the
 *	selection of a point, so any thread count gives the same values.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Fills values[0..2].
 *
 *----------------------------------------------------------------------
 */

void
GatherInPolygon(const PolygonGate &gate, const double *x, const double *y,
	const double *z, int n, size_t threads, GatheredPoints *pointsPtr)
{
    const size_t points = n > 0 ? (size_t) n : 0;
    const size_t minChunk = (size_t) 1 << 16;
    size_t chunks = std::min(threads * 4, points / minChunk);
    if (chunks < 2 || threads < 2) {
	chunks = 1;
    }
    // Not zeroed: each chunk writes its own part first, in its own thread.
    Scratch<int> selected = AllocateScratch<int>(points);
    std::vector<size_t> first(chunks + 1), found(chunks), offset(chunks + 1);
    for (size_t c = 0; c <= chunks; c++) {
	first[c] = points * c / chunks;
    }

    auto select = [&](size_t c) {
	found[c] = (size_t) SelectInPolygon(gate, x + first[c], y + first[c],
		(int) (first[c + 1] - first[c]), selected.get() + first[c]);
    };
    RunEach(chunks, threads, select);
    offset[0] = 0;
    for (size_t c = 0; c < chunks; c++) {
	offset[c + 1] = offset[c] + found[c];
    }
    const size_t count = offset[chunks];
    for (int r = 0; r < 3; r++) {
	pointsPtr->values[r] = AllocateScratch<double>(count);
    }
    pointsPtr->count = count;

    const double *from[3] = {x, y, z};
    auto gather = [&](size_t c) {
	const int *index = selected.get() + first[c];
	for (int r = 0; r < 3; r++) {
	    const double *source = from[r] + first[c];
	    double *to = pointsPtr->values[r].get() + offset[c];
	    for (size_t k = 0; k < found[c]; k++) {
		to[k] = source[index[k]];
	    }
	}
    };
    RunEach(chunks, threads, gather);
}
