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
    if (npoly <= directEdges) {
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
