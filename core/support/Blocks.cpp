/*
 * Blocks.cpp --
 *
 *	The allocator of the arrays that vectors adopt (see Blocks.h).
 */

#include "Blocks.h"

#include <cstdlib>

namespace {

BlockAllocator gBlocks = {std::malloc, std::realloc, std::free};

} // namespace

const BlockAllocator &
Blocks()
{
    return gBlocks;
}

void
InstallBlocks(const BlockAllocator &allocator)
{
    gBlocks = allocator;
}
