/*
 * OffsetArray.h --
 *
 *	A move-only owner for one offset-indexed vector or matrix of
 *	arrays.h. It remembers the bounds it was allocated with and hands
 *	them back to the matching release function, so that a caller never
 *	pairs dVector with free_dVector by hand. Indexing is the raw
 *	handle's: v[i] for vectors, m[i][j] for matrices.
 *
 *	An allocation that fails has already been reported through nrerror;
 *	the owner is then empty (false in a test).
 */

#ifndef VORLEN_OFFSETARRAY_H
#define VORLEN_OFFSETARRAY_H

#include <utility>

#include "arrays.h"

namespace offsetarray {

/* The allocators and release functions of each handle type. */
inline double *Allocate(double *, long nrl, long nrh, long, long)
{
    return dVector(nrl, nrh);
}
inline int *Allocate(int *, long nrl, long nrh, long, long)
{
    return iVector(nrl, nrh);
}
inline double **Allocate(double **, long nrl, long nrh, long ncl, long nch)
{
    return dmatrix(nrl, nrh, ncl, nch);
}
inline void Release(double *v, long nrl, long nrh, long, long)
{
    free_dVector(v, nrl, nrh);
}
inline void Release(int *v, long nrl, long nrh, long, long)
{
    free_iVector(v, nrl, nrh);
}
inline void Release(double **m, long nrl, long nrh, long ncl, long nch)
{
    free_dmatrix(m, nrl, nrh, ncl, nch);
}

} // namespace offsetarray

template <typename Handle>
class OffsetArray {
public:
    OffsetArray() = default;

    /* Vector with indices nl..nh (the column bounds are unused). */
    OffsetArray(long nl, long nh) : OffsetArray(nl, nh, 0, 0) {}

    /* Matrix with rows nrl..nrh and columns ncl..nch. */
    OffsetArray(long nrl, long nrh, long ncl, long nch)
	: nrl_(nrl), nrh_(nrh), ncl_(ncl), nch_(nch),
	  handle_(offsetarray::Allocate(Handle(), nrl, nrh, ncl, nch)) {}

    OffsetArray(const OffsetArray &) = delete;
    OffsetArray &operator=(const OffsetArray &) = delete;

    OffsetArray(OffsetArray &&other) noexcept { Take(other); }
    OffsetArray &operator=(OffsetArray &&other) noexcept
    {
	if (this != &other) {
	    Reset();
	    Take(other);
	}
	return *this;
    }
    ~OffsetArray() { Reset(); }

    /* Gives the block back now; the owner is then empty. */
    void Reset() noexcept
    {
	if (handle_ != nullptr) {
	    offsetarray::Release(handle_, nrl_, nrh_, ncl_, nch_);
	    handle_ = nullptr;
	}
    }

    explicit operator bool() const { return handle_ != nullptr; }
    /* The raw handle, for the routines that take one; still owned here. */
    Handle get() const { return handle_; }
    decltype(auto) operator[](long i) const { return handle_[i]; }

    long Low() const { return nrl_; }
    long High() const { return nrh_; }

private:
    void Take(OffsetArray &other) noexcept
    {
	nrl_ = other.nrl_;
	nrh_ = other.nrh_;
	ncl_ = other.ncl_;
	nch_ = other.nch_;
	handle_ = std::exchange(other.handle_, nullptr);
    }

    long nrl_ = 1, nrh_ = 0, ncl_ = 1, nch_ = 0;
    Handle handle_ = nullptr;
};

typedef OffsetArray<double *> DoubleVector;
typedef OffsetArray<int *> IntVector;
typedef OffsetArray<double **> DoubleMatrix;

#endif /* VORLEN_OFFSETARRAY_H */
