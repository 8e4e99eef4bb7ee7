/*
 * PolygonSelect.h --
 *
 *	The Tcl-free core of Wave2DInPolygon: the polygon's conversion into
 *	channel coordinates, its bounding box, and the selection of the
 *	points that lie inside it.
 */

#ifndef VORLEN_POLYGONSELECT_H
#define VORLEN_POLYGONSELECT_H

#include <cstddef>
#include <memory>

#include "Scratch.h"
#include <vector>

/* The usage text of Wave2DInPolygon; lines 4 and 5 hold the byte 0xC9. */
extern const char wave2DInPolygonUsage[];

/* Calibration of both axes: calibrated v lies at channel (v - low) / inc. */
struct PolygonScale {
    double xlow, ylow, xinc, yinc;
};

/* Inclusive bounding box of the channel-space polygon. */
struct PolygonBox {
    double xbmin = 1e30, xbmax = -1e30, ybmin = 1e30, ybmax = -1e30;
};

/* One edge, from (x0, y0) to (x1, y1), as the crossing test takes it. */
struct PolygonEdge {
    double x0, y0, x1, y1;
};

/*
 * A polygon prepared for selection. Beside the vertices and their box it
 * holds the edges banded by y: cell j lists every edge that can straddle
 * the horizontal line of a finite y in that cell, so a point only looks
 * at those. Cell j covers (bound[j-1], bound[j]], the first cell running
 * down to -inf and the last up to +inf.
 */
struct PolygonGate {
    std::vector<double> xp, yp;		/* Channel-space vertices. */
    PolygonBox box;
    int nCells = 0;			/* 0: test every edge per point. */
    double cellOrigin = 0.0;		/* Lowest finite vertex y. */
    double cellScale = 0.0;		/* Cells per unit of y. */
    std::vector<double> bound;		/* The nCells-1 inner cell bounds. */
    std::vector<int> cellStart;		/* nCells+1 offsets into edges. */
    std::vector<PolygonEdge> edges;	/* Edges of each cell, in a row. */

    /*
     * The certified grid, used instead of the bands when every vertex and
     * both spans are finite. Cell (r, c) is the closed rectangle
     * [colBound[c], colBound[c+1]] x [rowBound[r], rowBound[r+1]]; rows
     * span the vertex y, columns the box. Every edge not listed for a
     * cell adds the same toggle at every point of it, and those toggles
     * are folded into the cell's parity; the listed edges are tested per
     * point with the exact crossing test.
     */
    int gridRows = 0;			/* 0: no grid. */
    int gridCols = 0;
    int gridPad = 0;			/* Fewest edges any cell lists. */
    std::vector<double> rowBound;	/* gridRows+1, ascending. */
    std::vector<double> colBound;	/* gridCols+1, ascending. */
    double rowScale = 0.0;		/* Rows per unit of y. */
    double colScale = 0.0;		/* Columns per unit of x. */
    std::vector<unsigned> cellInfo;	/* (first uncertain << 1) | parity,
					 * rows*cols+1 values. */
    std::vector<int> uncertain;		/* Edge indices per cell, in a row. */
    std::vector<PolygonEdge> edgeList;	/* Edge k: vertex k-1 to vertex k;
					 * edge np never straddles. */
};

void ChannelPolygon(const double *xpoly, const double *ypoly, int npoly,
	const PolygonScale &scale, double *xbpoly, double *ybpoly);
PolygonBox PolygonBoundingBox(const double *xbpoly, const double *ybpoly,
	int npoly);
void PreparePolygonGate(const double *xbpoly, const double *ybpoly,
	int npoly, PolygonGate *gatePtr);
int SelectInPolygon(const PolygonGate &gate, const double *x,
	const double *y, int n, int *selected);

/* Points copied out of a Wave2D: x, y and z, count values each. */
struct GatheredPoints {
    size_t count = 0;
    Scratch<double> values[3];
};

/*
 * GatherInPolygon --
 *	The points that SelectInPolygon selects, copied in their order: x, y
 *	and z of each into points.values[0], [1] and [2]. The points are
 *	shared out in chunks over `threads` threads; the result does not
 *	depend on how many. Throws std::bad_alloc when its scratch cannot be
 *	had, before any thread starts.
 */

void GatherInPolygon(const PolygonGate &gate, const double *x,
	const double *y, const double *z, int n, size_t threads,
	GatheredPoints *pointsPtr);

#endif /* VORLEN_POLYGONSELECT_H */
