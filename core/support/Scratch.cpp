/*
 * Scratch.cpp --
 *
 *	Scratch mapped on its own rather than taken from the heap: malloc
 *	would keep blocks of a few megabytes once freed (its threshold for
 *	mapping grows with every large block freed), and transparent huge
 *	pages are often given only on request (madvise).
 */

#include "Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace {

const size_t kMapped = (size_t) 1 << 20;	/* From here on, a mapping. */

} // namespace

void
ScratchFree::operator()(void *p) const
{
    if (mappedBytes > 0) {
	munmap(p, mappedBytes);
    } else {
	std::free(p);
    }
}

void *
AllocateScratchBytes(size_t bytes, ScratchFree *freePtr)
{
    freePtr->mappedBytes = 0;
    if (bytes < kMapped) {
	void *p = std::malloc(bytes > 0 ? bytes : 1);
	if (p == nullptr) {
	    throw std::bad_alloc();
	}
	return p;
    }
    // Huge pages need 2 MB alignment: map a little more and cut off the
    // ends around an aligned block.
    const size_t huge = (size_t) 2 << 20;
    const size_t rounded = (bytes + huge - 1) / huge * huge;
    void *raw = mmap(nullptr, rounded + huge, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
	throw std::bad_alloc();
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + huge - 1) / huge * huge;
    if (aligned > start) {
	munmap(raw, aligned - start);
    }
    if (aligned + rounded < start + rounded + huge) {
	munmap(reinterpret_cast<void *>(aligned + rounded),
		start + rounded + huge - (aligned + rounded));
    }
    void *p = reinterpret_cast<void *>(aligned);
    madvise(p, rounded, MADV_HUGEPAGE);	// a hint; failure is harmless
    freePtr->mappedBytes = rounded;
    return p;
}
