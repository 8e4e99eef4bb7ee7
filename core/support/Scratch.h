/*
 * Scratch.h --
 *
 *	Large per-call scratch for the cores, Tcl-free.
 */

#ifndef VORLEN_SCRATCH_H
#define VORLEN_SCRATCH_H

#include <cstddef>
#include <memory>
#include <new>

/* How a block of scratch is given back: mapped blocks by their size. */
struct ScratchFree {
    size_t mappedBytes = 0;	/* 0: from malloc. */
    void operator()(void *p) const;
};
template <typename T>
using Scratch = std::unique_ptr<T[], ScratchFree>;

/*
 * AllocateScratchBytes --
 *	Uninitialised room for bytes, given back whole to the system when
 *	released; large blocks are mapped on their own, on huge pages where
 *	the system gives them, so that hundreds of megabytes of scratch cost
 *	a few hundred page faults instead of tens of thousands. Throws
 *	std::bad_alloc.
 */

void *AllocateScratchBytes(size_t bytes, ScratchFree *freePtr);

/*
 * AllocateScratch --
 *	Room for count elements. A count whose bytes a size cannot hold is
 *	memory not had (std::bad_alloc): a wrapped product would give a
 *	small block that the caller then indexes far beyond.
 */

template <typename T>
Scratch<T>
AllocateScratch(size_t count)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, sizeof(T), &bytes)) {
	throw std::bad_alloc();
    }
    ScratchFree release;
    void *p = AllocateScratchBytes(bytes, &release);
    return Scratch<T>(static_cast<T *>(p), release);
}

#endif /* VORLEN_SCRATCH_H */
