/*
 * models.h --
 *
 *	The fit models, each a ModelFunction: gaussian and lorentzian peaks
 *	on a sloped background, an exponential on a linear background, a
 *	polynomial of na terms; and the entry of peaks, K gaussian or
 *	hypermet peaks on a polynomial background (PeakModel.h), laid out
 *	by the layout of the session that fits or draws them.
 *
 *	The model table names every model with its function and the rule
 *	its coefficient count must follow; the fit command reads nothing
 *	else about models.
 */

#ifndef VORLEN_MODELS_H
#define VORLEN_MODELS_H

#include <string>

#include "PeakModel.h"
#include "mrqmin.h"

void gaussian(double x, double *a, double *y, double *dyda, int na);
void lorentzian(double x, double *a, double *y, double *dyda, int na);
void exponential(double x, double *a, double *y, double *dyda, int na);
void polynomial(double x, double *a, double *y, double *dyda, int na);
/* The peaks model has no ModelFunction: it needs its layout, which the
 * fit session holds and passes (PeakModel.h). */

/*
 * One entry of the model table. countProblem answers empty when na
 * coefficients suit the model (in the layout, for peaks), else the
 * start of a message ("Too few
 * coefficients for the gaussian model: it needs 5") that the caller ends
 * with whose count it was.
 */
struct ModelEntry {
    const char *name;
    ModelFunction *function;	/* null for peaks */
    std::string (*countProblem)(int na, const PeakLayout &layout);
    const char *countRemedy;	/* what a new coefficient vector needs */
    const char *fitRemedy;	/* what to configure again during a fit */
};

/* The entry called name, or null. */
const ModelEntry *FindModel(const char *name);
/* The entry whose function this is, or null. */
const ModelEntry *ModelOf(ModelFunction *function);

#endif /* VORLEN_MODELS_H */
