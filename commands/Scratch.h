/*
 * Scratch.h --
 *
 *	Large per-call scratch for the cores, Tcl-free.
 */

#ifndef VORLEN_SCRATCH_H
#define VORLEN_SCRATCH_H

#include <cstddef>
#include <memory>

/* Scratch from AllocateScratch, released with free. */
struct ScratchFree {
    void operator()(void *p) const;
};
template <typename T>
using Scratch = std::unique_ptr<T[], ScratchFree>;

/*
 * AllocateScratch --
 *	Uninitialised room for count values of type T, on huge pages where
 *	the system gives them: scratch of hundreds of megabytes then costs a
 *	few hundred page faults instead of tens of thousands. Throws
 *	std::bad_alloc.
 */

void *AllocateScratchBytes(size_t bytes);

template <typename T>
Scratch<T>
AllocateScratch(size_t count)
{
    return Scratch<T>(static_cast<T *>(AllocateScratchBytes(count * sizeof(T))));
}

#endif /* VORLEN_SCRATCH_H */
