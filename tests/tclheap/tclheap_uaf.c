/*
 * tclheap_uaf.c --
 *
 *	Reads a block after Tcl_Free. Run with the preload it must end in
 *	AddressSanitizer's heap-use-after-free report; without it Tcl's
 *	allocator hides the fault and the program exits 0.
 */

#include <stdio.h>
#include <tcl.h>

int
main(void)
{
    volatile char *block = Tcl_Alloc(64);
    block[0] = 'a';
    Tcl_Free((char *) block);
    printf("read after free: %d\n", block[0]);
    return 0;
}
