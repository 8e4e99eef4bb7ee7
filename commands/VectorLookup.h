/*
 * VectorLookup.h --
 *
 *	Finding a BLT vector by name without the pass over all its values
 *	that Blt_GetVector makes for the vector's range.
 */

#ifndef VORLEN_VECTORLOOKUP_H
#define VORLEN_VECTORLOOKUP_H

#include <tcl.h>
#include <bltVector.h>

/*
 * LookupVector --
 *	The vector that name denotes, resolved as Blt_GetVector resolves it,
 *	or null with Blt_GetVector's message in the result. Runs no script.
 */

Blt_Vector *LookupVector(Tcl_Interp *interp, const char *name);

#endif /* VORLEN_VECTORLOOKUP_H */
