/*
 * models.h --
 *
 *	The fit models, each a ModelFunction: gaussian and lorentzian peaks
 *	on a sloped background, an exponential on a linear background, and a
 *	polynomial of na terms.
 */

#ifndef VORLEN_MODELS_H
#define VORLEN_MODELS_H

#include "mrqmin.h"

void gaussian(double x, double *a, double *y, double *dyda, int na);
void lorentzian(double x, double *a, double *y, double *dyda, int na);
void exponential(double x, double *a, double *y, double *dyda, int na);
void polynomial(double x, double *a, double *y, double *dyda, int na);

#endif /* VORLEN_MODELS_H */
