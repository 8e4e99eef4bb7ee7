/*
 * arrays.cpp --
 *
 *	Offset-indexed vectors, matrices and tensors, and nrerror.
 *
 *	Every block keeps one spare element in front of its data, so that for
 *	the lower bounds 0 and 1 the shifted handle lies inside the block (or
 *	one past its end) and the layout is the classic one. For any other
 *	lower bound the block is padded at the front or the back until every
 *	shifted pointer we form lies within it: forming a pointer outside its
 *	block is undefined behaviour, however it is then used. The release
 *	functions recompute the padding from the lower bounds alone.
 */

#include "arrays.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

short gNumrecError = 0;

/*
 *----------------------------------------------------------------------
 *
 * nrerror --
 *
 *	Reports a numerical failure on standard error and raises the flag.
 *
 * Results:
 *	None. Never ends the process.
 *
 * Side effects:
 *	Two lines on stderr; gNumrecError = 1.
 *
 *----------------------------------------------------------------------
 */

void
nrerror(const char *error_text)
{
    static const char firstLine[] = "Numerical Recipes run-time error...\n";

    static_assert(sizeof(firstLine) - 1 == 36, "first line is 36 bytes");
    fwrite(firstLine, 1, sizeof(firstLine) - 1, stderr);
    fprintf(stderr, "%s\n", error_text ? error_text : "");
    gNumrecError = 1;
}

namespace {

/*
 * Where the pieces of one block go. The block holds `lead` padding
 * elements, then the spare, then the data; `count` is its whole length.
 */
struct BlockPlan {
    long lead;
    long count;
};

bool
CheckedMul(long a, long b, long *r)
{
    return !__builtin_mul_overflow(a, b, r);
}

bool
CheckedAdd(long a, long b, long *r)
{
    return !__builtin_add_overflow(a, b, r);
}

/*
 * Number of indices in lo..hi, or false when hi < lo - 1 (a negative
 * count) or the count overflows.
 */
bool
IndexCount(long lo, long hi, long *count)
{
    long diff;
    if (__builtin_sub_overflow(hi, lo, &diff) || diff < -1) {
	return false;
    }
    return CheckedAdd(diff, 1, count);
}

/*
 * Plans a block of `rows` rows of `cols` elements, addressed through row
 * pointers shifted by (1 - lowCol) from data element 1 + r*cols. At least
 * one row pointer is always formed (row 0), even when there are no rows.
 */
bool
PlanBlock(long rows, long cols, long lowCol, BlockPlan *plan)
{
    long cells, dataEnd, lastRow, lastPtr;

    if (!CheckedMul(rows, cols, &cells) || !CheckedAdd(cells, 1, &dataEnd)) {
	return false;
    }
    /* Position, relative to the spare, of the last row pointer formed. */
    lastRow = (rows > 0) ? rows - 1 : 0;
    if (!CheckedMul(lastRow, cols, &lastPtr)
	    || !CheckedAdd(lastPtr, 1, &lastPtr)
	    || __builtin_sub_overflow(lastPtr, lowCol, &lastPtr)) {
	return false;
    }
    plan->lead = (lowCol > 1) ? lowCol - 1 : 0;
    long end = (dataEnd > lastPtr) ? dataEnd : lastPtr;
    return CheckedAdd(plan->lead, end, &plan->count);
}

/* Padding in front of a block whose handle is shifted for lowCol. */
long
LeadFor(long lowCol)
{
    return (lowCol > 1) ? lowCol - 1 : 0;
}

template <typename T>
T *
AllocBlock(const BlockPlan &plan)
{
    /* PlanBlock always counts the spare, so count is at least 1. */
    if ((unsigned long) plan.count > SIZE_MAX / sizeof(T)) {
	return nullptr;
    }
    return static_cast<T *>(std::malloc((size_t) plan.count * sizeof(T)));
}

/* The address `offset` elements after the spare of a planned block. */
template <typename T>
T *
Shifted(T *block, const BlockPlan &plan, long offset)
{
    return block + (plan.lead + offset);
}

template <typename T>
T *
AllocVector(long nl, long nh, const char *message)
{
    long n;
    BlockPlan plan;

    if (!IndexCount(nl, nh, &n) || !PlanBlock(1, n, nl, &plan)) {
	nrerror(message);
	return nullptr;
    }
    T *block = AllocBlock<T>(plan);
    if (block == nullptr) {
	nrerror(message);
	return nullptr;
    }
    return Shifted(block, plan, 1 - nl);
}

template <typename T>
void
FreeVector(T *v, long nl)
{
    if (v != nullptr) {
	std::free(v + (nl - 1 - LeadFor(nl)));
    }
}

/*
 * The row-pointer array of a matrix, view or tensor: slots for rows
 * nrl..nrh (at least row nrl, which always gets a pointer) and a spare.
 */
template <typename T>
T **
AllocRows(long nrl, long nrow)
{
    BlockPlan plan;

    if (!PlanBlock(1, nrow > 0 ? nrow : 1, nrl, &plan)) {
	return nullptr;
    }
    T **block = AllocBlock<T *>(plan);
    return block ? Shifted(block, plan, 1 - nrl) : nullptr;
}

template <typename T>
void
FreeRows(T **m, long nrl)
{
    if (m != nullptr) {
	std::free(m + (nrl - 1 - LeadFor(nrl)));
    }
}

template <typename T>
T **
AllocMatrix(long nrl, long nrh, long ncl, long nch)
{
    long nrow, ncol;
    BlockPlan plan;

    T **m = IndexCount(nrl, nrh, &nrow) ? AllocRows<T>(nrl, nrow) : nullptr;
    if (m == nullptr) {
	nrerror("allocation failure 1 in matrix()");
	return nullptr;
    }
    T *data = nullptr;
    if (IndexCount(ncl, nch, &ncol) && PlanBlock(nrow, ncol, ncl, &plan)) {
	data = AllocBlock<T>(plan);
    }
    if (data == nullptr) {
	FreeRows(m, nrl);
	nrerror("allocation failure 2 in matrix()");
	return nullptr;
    }
    for (long r = 0; r < (nrow > 0 ? nrow : 1); r++) {
	m[nrl + r] = Shifted(data, plan, 1 + r * ncol - ncl);
    }
    return m;
}

template <typename T>
void
FreeMatrix(T **m, long nrl, long ncl)
{
    if (m != nullptr) {
	std::free(m[nrl] + (ncl - 1 - LeadFor(ncl)));
	FreeRows(m, nrl);
    }
}

/*
 * A view's rows point into storage the caller owns, which we cannot pad,
 * so a row handle shifted by the column bound may lie outside it. Shift in
 * integers so that no out-of-block pointer arithmetic takes place; the
 * caller's indexing then lands back inside the storage.
 */
double *
OffsetPointer(double *p, long elements)
{
    return reinterpret_cast<double *>(reinterpret_cast<uintptr_t>(p)
	    + (uintptr_t) elements * sizeof(double));
}

/* A view: rows only, pointing into storage the caller keeps. */
double **
AllocView(long nrl, long nrow, const char *message)
{
    double **m = (nrow >= 0) ? AllocRows<double>(nrl, nrow) : nullptr;
    if (m == nullptr) {
	nrerror(message);
    }
    return m;
}

} // namespace

double *
Vector(long nl, long nh)
{
    return AllocVector<double>(nl, nh, "allocation failure in Vector()");
}

int *
iVector(long nl, long nh)
{
    return AllocVector<int>(nl, nh, "allocation failure in iVector()");
}

unsigned char *
cVector(long nl, long nh)
{
    return AllocVector<unsigned char>(nl, nh, "allocation failure in cVector()");
}

unsigned long *
lVector(long nl, long nh)
{
    return AllocVector<unsigned long>(nl, nh, "allocation failure in lVector()");
}

double *
dVector(long nl, long nh)
{
    return AllocVector<double>(nl, nh, "allocation failure in dVector()");
}

double **
matrix(long nrl, long nrh, long ncl, long nch)
{
    return AllocMatrix<double>(nrl, nrh, ncl, nch);
}

double **
dmatrix(long nrl, long nrh, long ncl, long nch)
{
    return AllocMatrix<double>(nrl, nrh, ncl, nch);
}

int **
imatrix(long nrl, long nrh, long ncl, long nch)
{
    return AllocMatrix<int>(nrl, nrh, ncl, nch);
}

/*
 *----------------------------------------------------------------------
 *
 * submatrix --
 *
 *	A view with rows newrl.. and columns newcl.. onto the rectangle of
 *	a that starts at (oldrl, oldcl).
 *
 * Results:
 *	The view, or null (reported) when its rows cannot be had.
 *
 *----------------------------------------------------------------------
 */

double **
submatrix(double **a, long oldrl, long oldrh, long oldcl, long, long newrl,
	long newcl)
{
    long nrow;

    if (!IndexCount(oldrl, oldrh, &nrow)) {
	nrerror("allocation failure in submatrix()");
	return nullptr;
    }
    double **m = AllocView(newrl, nrow, "allocation failure in submatrix()");
    if (m == nullptr) {
	return nullptr;
    }
    for (long r = 0; r < nrow; r++) {
	m[newrl + r] = OffsetPointer(a[oldrl + r], oldcl - newcl);
    }
    if (nrow == 0) {
	m[newrl] = nullptr;
    }
    return m;
}

/*
 *----------------------------------------------------------------------
 *
 * convert_dmatrix --
 *
 *	A view with rows nrl..nrh and columns ncl..nch onto a plain block of
 *	nrow x ncol doubles in row order, element (nrl, ncl) at a[0].
 *
 * Results:
 *	The view, or null (reported).
 *
 *----------------------------------------------------------------------
 */

double **
convert_dmatrix(double *a, long nrl, long nrh, long ncl, long nch)
{
    long nrow, ncol;

    if (!IndexCount(nrl, nrh, &nrow) || !IndexCount(ncl, nch, &ncol)) {
	nrerror("allocation failure in convert_dmatrix()");
	return nullptr;
    }
    double **m = AllocView(nrl, nrow, "allocation failure in convert_dmatrix()");
    if (m == nullptr) {
	return nullptr;
    }
    for (long r = 0; r < nrow; r++) {
	m[nrl + r] = OffsetPointer(a + r * ncol, -ncl);
    }
    if (nrow == 0) {
	m[nrl] = nullptr;
    }
    return m;
}

/*
 *----------------------------------------------------------------------
 *
 * f3tensor --
 *
 *	A tensor t[i][j][k] of doubles, rows nrl..nrh, columns ncl..nch,
 *	depth ndl..ndh, its data contiguous in row, column, depth order.
 *
 * Results:
 *	The tensor, or null (reported, with the number of the block that
 *	could not be had) after giving back what was already taken.
 *
 *----------------------------------------------------------------------
 */

double ***
f3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh)
{
    long nrow, ncol, ndep, cells;
    BlockPlan colPlan, dataPlan;

    if (!IndexCount(nrl, nrh, &nrow) || !IndexCount(ncl, nch, &ncol)
	    || !IndexCount(ndl, ndh, &ndep)) {
	nrerror("allocation failure 1 in f3tensor()");
	return nullptr;
    }
    double ***t = AllocRows<double *>(nrl, nrow);
    if (t == nullptr) {
	nrerror("allocation failure 1 in f3tensor()");
	return nullptr;
    }

    /*
     * Pointer (nrl, ncl) and data element (nrl, ncl, ndl) are always
     * formed, so plan at least one row and one column.
     */
    long rowsPlanned = nrow > 0 ? nrow : 1;
    long colsPlanned = ncol > 0 ? ncol : 1;
    double **cols = nullptr;
    if (PlanBlock(rowsPlanned, colsPlanned, ncl, &colPlan)) {
	cols = AllocBlock<double *>(colPlan);
    }
    if (cols == nullptr) {
	FreeRows(t, nrl);
	nrerror("allocation failure 2 in f3tensor()");
	return nullptr;
    }
    double *data = nullptr;
    if (CheckedMul(rowsPlanned, colsPlanned, &cells)
	    && PlanBlock(cells, ndep, ndl, &dataPlan)) {
	data = AllocBlock<double>(dataPlan);
    }
    if (data == nullptr) {
	std::free(cols);
	FreeRows(t, nrl);
	nrerror("allocation failure 3 in f3tensor()");
	return nullptr;
    }

    for (long r = 0; r < rowsPlanned; r++) {
	t[nrl + r] = Shifted(cols, colPlan, 1 + r * ncol - ncl);
	for (long c = 0; c < colsPlanned; c++) {
	    t[nrl + r][ncl + c] = Shifted(data, dataPlan,
		    1 + (r * ncol + c) * ndep - ndl);
	}
    }
    return t;
}

void
free_Vector(double *v, long nl, long)
{
    FreeVector(v, nl);
}

void
free_iVector(int *v, long nl, long)
{
    FreeVector(v, nl);
}

void
free_cVector(unsigned char *v, long nl, long)
{
    FreeVector(v, nl);
}

void
free_lVector(unsigned long *v, long nl, long)
{
    FreeVector(v, nl);
}

void
free_dVector(double *v, long nl, long)
{
    FreeVector(v, nl);
}

void
free_matrix(double **m, long nrl, long, long ncl, long)
{
    FreeMatrix(m, nrl, ncl);
}

void
free_dmatrix(double **m, long nrl, long, long ncl, long)
{
    FreeMatrix(m, nrl, ncl);
}

void
free_imatrix(int **m, long nrl, long, long ncl, long)
{
    FreeMatrix(m, nrl, ncl);
}

void
free_submatrix(double **b, long nrl, long, long, long)
{
    FreeRows(b, nrl);
}

void
free_convert_dmatrix(double **b, long nrl, long, long, long)
{
    FreeRows(b, nrl);
}

void
free_f3tensor(double ***t, long nrl, long, long ncl, long, long ndl, long)
{
    if (t != nullptr) {
	std::free(t[nrl][ncl] + (ndl - 1 - LeadFor(ndl)));
	std::free(t[nrl] + (ncl - 1 - LeadFor(ncl)));
	FreeRows(t, nrl);
    }
}
