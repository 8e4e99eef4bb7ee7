/*
 * tclheap_preload.c --
 *
 *	Preloaded (after libasan) into the sanitizer build's test processes
 *	so that AddressSanitizer sees Tcl's heap. Tcl's threaded allocator
 *	keeps freed blocks in buckets of its own and hands them out again,
 *	so a use after Tcl_Free (by Tcl, Tk, BLT or our commands) touches
 *	memory that is valid as far as the sanitizer knows. Tcl_Alloc,
 *	Tcl_Free, Tcl_Realloc and their Attempt and Db forms (ckalloc and
 *	friends, in Tcl and in every extension) reach that allocator through
 *	the exported TclpAlloc, TclpFree and TclpRealloc, called through the
 *	PLT; defining them here routes every such block through malloc,
 *	where the sanitizer watches it. Tcl_Obj records come from an object
 *	cache that libtcl calls internally, and stay out of sight.
 *
 *	At exit Tcl frees its thread data first, and with it the only
 *	pointers to some blocks of Tcl and Tk, which LeakSanitizer would
 *	then report as leaks with stacks that end inside libtcl or libtk.
 *	So Tcl's blocks are exempt from the leak check, as they were while
 *	Tcl's own allocator hid them; every other check applies to them.
 */

#include <stdlib.h>

/* From the sanitizer runtime, preloaded first; absent without it. */
void __lsan_disable(void) __attribute__((weak));
void __lsan_enable(void) __attribute__((weak));

static void *
Exempt(void *ptr, size_t size, int resize)
{
    void *block;
    if (__lsan_disable != NULL) {
	__lsan_disable();
    }
    block = resize ? realloc(ptr, size) : malloc(size);
    if (__lsan_enable != NULL) {
	__lsan_enable();
    }
    return block;
}

char *
TclpAlloc(unsigned int reqSize)
{
    return (char *) Exempt(NULL, reqSize, 0);
}

void
TclpFree(char *ptr)
{
    free(ptr);
}

char *
TclpRealloc(char *ptr, unsigned int reqSize)
{
    return (char *) Exempt(ptr, reqSize, 1);
}
