/*
 * Blocks.h --
 *
 *	Where the arrays that BLT vectors adopt come from. BLT frees and
 *	reallocates a vector's array with its own allocator (Tcl's)
 *	whenever one of its operations replaces it, whatever free procedure
 *	the array was handed over with: "merge" over an adopted array
 *	crashed. So arrays meant for vectors are taken from that allocator
 *	and handed over as TCL_DYNAMIC, the same as BLT's own. The cores
 *	stay Tcl-free: the glue installs Tcl's allocator at start, and
 *	everything else (the unit tests) keeps malloc.
 */

#ifndef VORLEN_BLOCKS_H
#define VORLEN_BLOCKS_H

#include <cstddef>

struct BlockAllocator {
    /* Return nullptr when the memory can't be had. */
    void *(*allocate)(size_t bytes);
    void *(*reallocate)(void *block, size_t bytes);
    void (*release)(void *block);
};

/* The allocator in force: malloc, realloc and free until one is installed. */
const BlockAllocator &Blocks();

/* Installs allocator for every block taken afterwards; call before any. */
void InstallBlocks(const BlockAllocator &allocator);

#endif /* VORLEN_BLOCKS_H */
