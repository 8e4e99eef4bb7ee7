/*
 * models.h --
 *
 *	The fit models, each a ModelFunction: gaussian and lorentzian peaks
 *	on a sloped background, an exponential on a linear background, a
 *	polynomial of na terms, and peaks: K gaussian or hypermet peaks on a
 *	polynomial background, laid out by the process-wide PeakLayout.
 *
 *	The model table names every model with its function and the rule
 *	its coefficient count must follow; the fit command reads nothing
 *	else about models.
 */

#ifndef VORLEN_MODELS_H
#define VORLEN_MODELS_H

#include <string>

#include "mrqmin.h"

void gaussian(double x, double *a, double *y, double *dyda, int na);
void lorentzian(double x, double *a, double *y, double *dyda, int na);
void exponential(double x, double *a, double *y, double *dyda, int na);
void polynomial(double x, double *a, double *y, double *dyda, int na);
void peaks(double x, double *a, double *y, double *dyda, int na);

enum PeakShape { PEAK_GAUSSIAN, PEAK_HYPERMET };

/*
 * How peaks reads its coefficients: a[1..background+1] the polynomial
 * background, then (shared width) sigma, and t for hypermet, followed by
 * (mu, A) or (mu, A, s) per peak; or (free width) (mu, A, sigma) or
 * (mu, A, sigma, t, s) per peak. K is what the count leaves.
 */
struct PeakLayout {
    int background = 1;		/* degree D, -1 (none) to 6 */
    PeakShape shape = PEAK_GAUSSIAN;
    bool sharedWidth = false;
};

const int kMinBackground = -1;
const int kMaxBackground = 6;

/* The layout peaks follows; one per process, like the fit. */
extern PeakLayout gPeakLayout;

/* Coefficients of one peak, and the shared ones in front of the peaks. */
int PeakStride(const PeakLayout &layout);
int SharedCount(const PeakLayout &layout);
/* K for na coefficients, or 0 when na makes no whole peak. */
int PeakCount(const PeakLayout &layout, int na);

/*
 * The value of one part of peaks at x: component 0 the background, k
 * (1..K) peak k with its step, no background. a is offset from 1, na
 * must make whole peaks.
 */
double PeakComponent(const PeakLayout &layout, const double *a, int na,
	double x, int component);

/*
 * One entry of the model table. countProblem answers empty when na
 * coefficients suit the model, else the start of a message ("Too few
 * coefficients for the gaussian model: it needs 5") that the caller ends
 * with whose count it was.
 */
struct ModelEntry {
    const char *name;
    ModelFunction *function;
    std::string (*countProblem)(int na);
    const char *countRemedy;	/* what a new coefficient vector needs */
    const char *fitRemedy;	/* what to configure again during a fit */
};

/* The entry called name, or null. */
const ModelEntry *FindModel(const char *name);
/* The entry whose function this is, or null. */
const ModelEntry *ModelOf(ModelFunction *function);

#endif /* VORLEN_MODELS_H */
