/*
 * Wave2DProjectCore.h --
 *
 *	The Tcl-free core of Wave2DProject: projections of a Wave2D onto one
 *	axis, gated by cut windows on the other axis or by a polygon, with
 *	background subtraction and the variance carried channel by channel;
 *	and the matrix operations of symmetric coincidence matrices (the
 *	background built from the projections, and symmetrisation).
 *
 *	A point lies in channel floor(c) of each axis. Points whose
 *	coordinates are not finite belong to no channel and are ignored.
 *	Sums run over the points in their order, so every result equals the
 *	plain loop over the points bit for bit, whatever the thread count:
 *	threads only select, and one thread at a time adds what they
 *	selected, in the points' order; or, for the matrix operations, each
 *	thread adds the points of its own rows of cells, in their order.
 */

#ifndef VORLEN_WAVE2DPROJECTCORE_H
#define VORLEN_WAVE2DPROJECTCORE_H

#include <cstddef>
#include <cmath>
#include <string>
#include <vector>

#include "PolygonSelect.h"
#include "Spectra.h"

/* Bound on the channels of a matrix that background or symmetrise makes. */
const long long matrixMaxCells = (long long) 1 << 25;

/* The points of a Wave2D. */
struct Wave2DPoints {
    const double *x = nullptr;		/* Channel coordinates. */
    const double *y = nullptr;
    const double *z = nullptr;		/* Contents. */
    const double *var = nullptr;	/* Variance of each content; null:
					 * the content itself (counts). */
    int n = 0;
};

/* Channels lo .. hi, both included; empty when lo > hi. */
struct ChannelRange {
    long long lo = 0, hi = -1;
};

enum ScaleRule {
    scaleByChannels,		/* Ratio of the selections' channel counts. */
    scaleByProjection		/* Ratio of their Px(i)·Py(j) sums. */
};

struct ProjectRequest {
    int axis = 0;			/* 0: onto x (windows cut y); 1: onto y;
					 * 2: onto both (no cut windows). */
    bool haveRange = false;		/* false: the data's channels on axis. */
    ChannelRange range;			/* Output channels when haveRange. */
    std::vector<ChannelRange> gates;	/* Cut windows on the other axis. */
    std::vector<ChannelRange> backgrounds;
    const PolygonGate *polygon = nullptr;	/* Channel coordinates. */
    const PolygonGate *bgPolygon = nullptr;
    ScaleRule scale = scaleByChannels;
    size_t threads = 1;			/* Threads a polygon's selection may
					 * use; the results do not depend on
					 * it. */
};

struct Projection {
    long long first = 0;		/* Channel of element 0. */
    std::vector<double> counts;		/* G - r·B per channel. */
    std::vector<double> variance;	/* var G + r²·var B per channel. */
    double ratio = 0.0;			/* r; 0 without a background. */
    double gateSize = 0.0;		/* What r is the ratio of: channels */
    double backgroundSize = 0.0;	/* or projected weight. */
};

/*
 * Doubles in memory of Blocks() that allocation leaves untouched: a
 * matrix of 16 M cells is first written by the threads that fill it, so
 * that its page faults are shared out too (a vector's zeroing would take
 * them all on one thread). Release gives the block to a caller that
 * frees it with Blocks().release, such as a BLT vector adopting it.
 * Throws std::bad_alloc.
 */
class CellArray {
public:
    CellArray() = default;
    explicit CellArray(size_t count);
    CellArray(const CellArray &) = delete;
    CellArray &operator=(const CellArray &) = delete;
    CellArray(CellArray &&other) noexcept;
    CellArray &operator=(CellArray &&other) noexcept;
    ~CellArray();

    double *Release();
    std::vector<double> Values() const {
	return std::vector<double>(data_, data_ + size_);
    }
    double *data() { return data_; }
    const double *data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double &operator[](size_t k) { return data_[k]; }
    double operator[](size_t k) const { return data_[k]; }

private:
    double *data_ = nullptr;
    size_t size_ = 0;
};

/* A dense matrix of channels, row by row (y outer, x inner). */
struct ChannelMatrix {
    long long xFirst = 0, yFirst = 0;	/* Channel of column 0, of row 0. */
    long long columns = 0, rows = 0;
    CellArray content;			/* columns*rows values. */
    CellArray variance;
};

/*
 * The progress of a matrix operation: report is called between chunks
 * (about every million cells or points) with the fraction done, and
 * returns false to stop; the operation then returns at once with
 * cancelled set. Without report nothing is told.
 */
struct MatrixProgress {
    bool (*report)(void *clientData, double fraction) = nullptr;
    void *clientData = nullptr;
    bool cancelled = false;		/* Set when report returned false. */

    bool Continue(double fraction) {
	if (report != nullptr && !cancelled
		&& !report(clientData, fraction)) {
	    cancelled = true;
	}
	return !cancelled;
    }
};

/*
 * What a view of the Wave2D needs to know of it, in one pass: the largest
 * x and y, the smallest positive content and the largest content. Values
 * that are not numbers are left out; a field without a value is NaN.
 */
struct Wave2DExtent {
    double xMax = NAN, yMax = NAN;
    double zMinPositive = NAN, zMax = NAN;
};

Wave2DExtent MeasureWave2D(const Wave2DPoints &points);

int DataChannelRange(const double *c, int n, ChannelRange *rangePtr,
	size_t threads = 1);
std::string ProjectWave2D(const Wave2DPoints &points,
	const ProjectRequest &request, Projection *resultPtr,
	Projection *yResultPtr = nullptr);
std::string SymmetriseWave2D(const Wave2DPoints &points,
	ChannelMatrix *resultPtr, MatrixProgress *progressPtr = nullptr,
	size_t threads = 1);
std::string SubtractMatrixBackground(const Wave2DPoints &points,
	long long bgFirst, const std::vector<double> &bg,
	ChannelMatrix *resultPtr, MatrixProgress *progressPtr = nullptr,
	size_t threads = 1);
void MatrixChannels(const ChannelMatrix &m, CellArray *xsPtr,
	CellArray *ysPtr, size_t threads = 1);

#endif /* VORLEN_WAVE2DPROJECTCORE_H */
