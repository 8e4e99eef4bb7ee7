/*
 * Scratch.cpp --
 *
 *	Scratch on huge pages: transparent huge pages are often given only on
 *	request (madvise), and a 2 MB aligned block is what they need.
 */

#include "Scratch.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

void
ScratchFree::operator()(void *p) const
{
    std::free(p);
}

void *
AllocateScratchBytes(size_t bytes)
{
    const size_t hugePage = (size_t) 2 << 20;
    void *p = nullptr;
    if (bytes >= hugePage) {
	const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
	p = std::aligned_alloc(hugePage, rounded);
	if (p != nullptr) {
	    madvise(p, rounded, MADV_HUGEPAGE);	// a hint; failure is harmless
	}
    } else {
	p = std::malloc(bytes > 0 ? bytes : 1);
    }
    if (p == nullptr) {
	throw std::bad_alloc();
    }
    return p;
}
