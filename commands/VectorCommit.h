/*
 * VectorCommit.h --
 *
 *	Setting the output vectors of a command all at once: either every
 *	one gets its new values, or none changes.
 */

#ifndef VORLEN_VECTORCOMMIT_H
#define VORLEN_VECTORCOMMIT_H

#include <tcl.h>

#include <string>
#include <vector>

#include "Wave2DProjectCore.h"

/* The values a vector is set to: copied, or a block it adopts. */
struct VectorValues {
    const double *values;
    size_t count;
    CellArray *block;			/* Non-null: values are its own. */

    VectorValues(const std::vector<double> &v)
	: values(v.data()), count(v.size()), block(nullptr) {}
    VectorValues(CellArray &b)
	: values(b.data()), count(b.size()), block(&b) {}
};

/*
 * A failure carries the error code {COMMAND KIND}: USAGE when a name is no
 * vector, VECTOR when one could not be set, CHANGED when a script that
 * setting ran changed one already set.
 */
int CommitVectors(Tcl_Interp *interp, const char *command,
	const std::vector<std::string> &names,
	const std::vector<VectorValues> &values);

#endif /* VORLEN_VECTORCOMMIT_H */
