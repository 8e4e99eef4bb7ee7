/*
 * TclBlocks.cpp --
 *
 *	Installs Tcl's allocator as the one of the arrays that vectors adopt
 *	(Blocks.h), the allocator BLT frees a vector's array with.
 */

#include <climits>

#include <tcl.h>

#include "Blocks.h"
#include "commands.h"

namespace {

/* Tcl takes sizes as unsigned int: a larger block is memory not had. */
void *
Allocate(size_t bytes)
{
    if (bytes > UINT_MAX) {
	return nullptr;
    }
    return Tcl_AttemptAlloc((unsigned int) bytes);
}

void *
Reallocate(void *block, size_t bytes)
{
    if (bytes > UINT_MAX) {
	return nullptr;
    }
    return Tcl_AttemptRealloc(static_cast<char *>(block), (unsigned int) bytes);
}

void
Release(void *block)
{
    if (block != nullptr) {
	Tcl_Free(static_cast<char *>(block));
    }
}

} // namespace

void
InstallTclBlocks()
{
    InstallBlocks(BlockAllocator{Allocate, Reallocate, Release});
}
