/*
 * mrqmin.cpp --
 *
 *	The Levenberg-Marquardt step (mrqmin) and the evaluation of the
 *	curvature matrix, gradient and chi-square (mrqcof). The caller drives
 *	the fit one step per call; the work arrays live from the starting
 *	call to the final call, so only one fit can be under way at a time.
 */

#include "mrqmin.h"

#include <cmath>
#include <limits>

#include "arrays.h"
#include "gaussj.h"

namespace {

/* The work arrays of the fit under way; all null when there is none. */
struct StepState {
    int ma;		/* coefficient count at set-up */
    int mfit;		/* free coefficients counted at set-up */
    int onedaRows;	/* rows of oneda: mfit, but at least one */
    double *atry;	/* trial coefficients, 1..ma */
    double *beta;	/* gradient at the current coefficients, packed */
    double *da;		/* the step, then the trial's gradient, packed */
    double **oneda;	/* right-hand side for gaussj, onedaRows x 1 */
    double ochisq;	/* chi-square at the current coefficients */
};

StepState gStep = {0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0.0};

int
CountFree(const int *ia, int ma)
{
    int mfit = 0;
    for (int l = 1; l <= ma; l++) {
	if (ia[l]) {
	    mfit++;
	}
    }
    return mfit;
}

/* Gives back the work arrays (in the order of the final call). */
void
ReleaseStep()
{
    free_dmatrix(gStep.oneda, 1, gStep.onedaRows, 1, 1);
    free_dVector(gStep.da, 1, gStep.ma);
    free_dVector(gStep.beta, 1, gStep.ma);
    free_dVector(gStep.atry, 1, gStep.ma);
    gStep = StepState{0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0.0};
}

/*
 * The sums of one run of points for exactly M free coefficients: with M
 * known the compiler keeps the accumulators in registers instead of
 * storing and reloading them at every point. The terms and their order
 * are those of the general loop in EvaluateCurvature.
 */
template <int M>
void
AccumulateRun(int count, const double *dyda, int ma, const int *freeIndex,
	const double *y, const double *sig, const double *ymod, double *acc,
	double *grad, double *sum)
{
    double A[M * (M + 1) / 2], B[M + 1], g[M + 1];
    for (int t = 0; t < M * (M + 1) / 2; t++) {
	A[t] = acc[t];
    }
    for (int j = 1; j <= M; j++) {
	B[j] = grad[j];
    }
    double S = *sum;
    for (int c = 0; c < count; c++) {
	const double *d = dyda + (long) c * ma;
	double sig2i = 1.0 / (sig[c + 1] * sig[c + 1]);
	double dy = y[c + 1] - ymod[c + 1];
#pragma GCC unroll 8
	for (int j = 1; j <= M; j++) {
	    g[j] = d[freeIndex[j]];
	}
#pragma GCC unroll 8
	for (int j = 1; j <= M; j++) {
	    double wt = g[j] * sig2i;
#pragma GCC unroll 8
	    for (int k = 1; k <= j; k++) {
		A[j * (j - 1) / 2 + k - 1] += wt * g[k];
	    }
	    B[j] += dy * wt;
	}
	S += (dy * dy) * sig2i;
    }
    for (int t = 0; t < M * (M + 1) / 2; t++) {
	acc[t] = A[t];
    }
    for (int j = 1; j <= M; j++) {
	grad[j] = B[j];
    }
    *sum = S;
}

/*
 *----------------------------------------------------------------------
 *
 * EvaluateCurvature --
 *
 *	mrqcof's work: alpha (leading mfit x mfit block), beta[1..mfit] and
 *	*chisq for the coefficients a. Sums run over the points in ascending
 *	order and, within a point, over the free coefficients in ascending
 *	order, so results do not depend on the build.
 *
 *	The model is evaluated for a run of points before their sums are
 *	taken: a loop that only calls the model lets the processor overlap
 *	the long chain of one point's divisions and exp with the next
 *	point's, which the interleaved loop did not; up to five free
 *	coefficients then take their sums in registers (AccumulateRun).
 *	Every sum still takes its terms in the same order, so the results
 *	are the same bits whichever path runs.
 *
 * Results:
 *	false when the scratch could not be had (reported by the allocator;
 *	nothing written), true otherwise.
 *
 *----------------------------------------------------------------------
 */

bool
EvaluateCurvature(double *x, double *y, double *sig, int ndata, double *a,
	int *ia, int ma, double **alpha, double *beta, double *chisq,
	ModelFunction *funcs)
{
    /* Points per run; one at a time for very long coefficient vectors. */
    const int run = (ma <= 64) ? 64 : 1;
    /* Row c of dyda (c from 0) is the derivative vector dyda + c*ma. */
    double *dyda = dVector(1, (long) run * ma);
    double *ymod = dyda ? dVector(1, run) : nullptr;
    int mfit = CountFree(ia, ma);
    int *freeIndex = ymod ? iVector(1, mfit) : nullptr;
    /*
     * Accumulators: the lower triangle packed row by row (row j starts at
     * j(j-1)/2), the gradient, and the free derivatives of one point.
     */
    long triangle = (long) mfit * (mfit + 1) / 2;
    long workLast = triangle + 2L * mfit;
    double *work = freeIndex ? dVector(0, workLast) : nullptr;
    if (work == nullptr) {
	free_iVector(freeIndex, 1, mfit);
	free_dVector(ymod, 1, run);
	free_dVector(dyda, 1, (long) run * ma);
	return false;
    }
    double *acc = work;
    double *grad = work + triangle - 1;	/* grad[1..mfit] */
    double *g = grad + mfit;		/* g[1..mfit] */

    for (int l = 1, j = 0; l <= ma; l++) {
	if (ia[l]) {
	    freeIndex[++j] = l;
	}
    }
    /*
     * A derivative the model does not write stays 0, never garbage; the
     * models write the same entries at every point, so once is enough.
     */
    for (long l = 1; l <= (long) run * ma; l++) {
	dyda[l] = 0.0;
    }
    for (long t = 0; t <= workLast; t++) {
	work[t] = 0.0;
    }

    double sum = 0.0;
    for (int first = 1; first <= ndata; first += run) {
	int count = (ndata - first + 1 < run) ? ndata - first + 1 : run;
	for (int c = 0; c < count; c++) {
	    funcs(x[first + c], a, &ymod[c + 1], dyda + (long) c * ma, ma);
	}
	/* y and sig of this run, offset so that index 1 is point first. */
	const double *yRun = y + (first - 1), *sigRun = sig + (first - 1);
	switch (mfit) {
	case 1: AccumulateRun<1>(count, dyda, ma, freeIndex, yRun, sigRun,
		    ymod, acc, grad, &sum); continue;
	case 2: AccumulateRun<2>(count, dyda, ma, freeIndex, yRun, sigRun,
		    ymod, acc, grad, &sum); continue;
	case 3: AccumulateRun<3>(count, dyda, ma, freeIndex, yRun, sigRun,
		    ymod, acc, grad, &sum); continue;
	case 4: AccumulateRun<4>(count, dyda, ma, freeIndex, yRun, sigRun,
		    ymod, acc, grad, &sum); continue;
	case 5: AccumulateRun<5>(count, dyda, ma, freeIndex, yRun, sigRun,
		    ymod, acc, grad, &sum); continue;
	default: break;
	}
	for (int c = 0; c < count; c++) {
	    int i = first + c;
	    const double *d = dyda + (long) c * ma;
	    double sig2i = 1.0 / (sig[i] * sig[i]);
	    double dy = y[i] - ymod[c + 1];
	    for (int j = 1; j <= mfit; j++) {
		g[j] = d[freeIndex[j]];
	    }
	    double *row = acc;
	    for (int j = 1; j <= mfit; j++) {
		double wt = g[j] * sig2i;
		for (int k = 1; k <= j; k++) {
		    row[k - 1] += wt * g[k];
		}
		row += j;
		grad[j] += dy * wt;
	    }
	    sum += (dy * dy) * sig2i;
	}
    }

    const double *row = acc;
    for (int j = 1; j <= mfit; j++) {
	for (int k = 1; k <= j; k++) {
	    alpha[j][k] = alpha[k][j] = row[k - 1];
	}
	row += j;
	beta[j] = grad[j];
    }
    *chisq = sum;

    free_dVector(work, 0, workLast);
    free_iVector(freeIndex, 1, mfit);
    free_dVector(ymod, 1, run);
    free_dVector(dyda, 1, (long) run * ma);
    return true;
}

/*
 * The set-up of a starting call: fresh work arrays (earlier ones given
 * back first), the damping, the curvature at the start coefficients.
 * Returns false, with no fit under way and *alamda, alpha and *chisq as
 * they were, when memory could not be had.
 */
bool
StartFit(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **alpha, double *chisq, ModelFunction *funcs,
	double *alamda)
{
    if (gStep.atry != nullptr) {
	ReleaseStep();
    }
    gStep.ma = ma;
    gStep.atry = dVector(1, ma);
    gStep.beta = dVector(1, ma);
    gStep.da = dVector(1, ma);
    gStep.mfit = CountFree(ia, ma);
    /* A fit with no free coefficient still needs a (never used) row. */
    gStep.onedaRows = gStep.mfit > 0 ? gStep.mfit : 1;
    if (gStep.atry != nullptr && gStep.beta != nullptr && gStep.da != nullptr) {
	gStep.oneda = dmatrix(1, gStep.onedaRows, 1, 1);
    }
    if (gStep.oneda == nullptr
	    || !EvaluateCurvature(x, y, sig, ndata, a, ia, ma, alpha,
		    gStep.beta, chisq, funcs)) {
	ReleaseStep();
	return false;
    }
    *alamda = 0.001;
    gStep.ochisq = *chisq;
    for (int l = 1; l <= ma; l++) {
	gStep.atry[l] = a[l];
    }
    return true;
}

} // namespace

bool
MrqminUnderWay()
{
    return gStep.atry != nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * mrqcof --
 *
 *	Curvature matrix, gradient and chi-square at the coefficients a.
 *
 * Side effects:
 *	The leading mfit x mfit block of alpha, beta[1..mfit] and *chisq
 *	are overwritten; nothing else. An allocation failure is reported
 *	and leaves them as they were.
 *
 *----------------------------------------------------------------------
 */

void
mrqcof(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **alpha, double *beta, double *chisq,
	ModelFunction *funcs)
{
    EvaluateCurvature(x, y, sig, ndata, a, ia, ma, alpha, beta, chisq, funcs);
}

/*
 *----------------------------------------------------------------------
 *
 * mrqmin --
 *
 *	One call of a Levenberg-Marquardt fit, chosen by *alamda: below 0
 *	starts the fit and takes the first step, 0 concludes it (covariance
 *	into covar), anything else (NaN included) takes one step.
 *
 * Side effects:
 *	An accepted step (chi-square strictly lower) replaces the free
 *	coefficients of a and the packed alpha and divides *alamda by ten;
 *	a rejected one multiplies *alamda by ten and restores *chisq. covar
 *	is the step's work matrix. A call that is not a start while no fit
 *	is under way, or one whose coefficient count or free count differs
 *	from the start, is reported and changes nothing.
 *
 *----------------------------------------------------------------------
 */

void
mrqmin(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **covar, double **alpha, double *chisq,
	ModelFunction *funcs, double *alamda)
{
    if (*alamda < 0.0) {
	if (!StartFit(x, y, sig, ndata, a, ia, ma, alpha, chisq, funcs,
		alamda)) {
	    return;
	}
    } else if (gStep.atry == nullptr) {
	nrerror("mrqmin: no fit under way");
	return;
    } else if (ma != gStep.ma || CountFree(ia, ma) != gStep.mfit) {
	nrerror("mrqmin: coefficients changed during the fit");
	return;
    }

    int mfit = gStep.mfit;
    double **oneda = gStep.oneda;
    double *atry = gStep.atry, *beta = gStep.beta, *da = gStep.da;

    for (int j = 1; j <= mfit; j++) {
	for (int k = 1; k <= mfit; k++) {
	    covar[j][k] = alpha[j][k];
	}
	covar[j][j] = (1.0 + *alamda) * alpha[j][j];
	oneda[j][1] = beta[j];
    }
    if (!SolveGaussJordan(covar, mfit, oneda, 1)) {
	if (*alamda == 0.0) {
	    /* No covariance to be had: say so rather than pass alpha off. */
	    for (int j = 1; j <= ma; j++) {
		for (int k = 1; k <= ma; k++) {
		    covar[j][k] = std::numeric_limits<double>::quiet_NaN();
		}
	    }
	    ReleaseStep();
	}
	return;
    }
    for (int j = 1; j <= mfit; j++) {
	da[j] = oneda[j][1];
    }
    if (*alamda == 0.0) {
	covsrt(covar, ma, ia, mfit);
	ReleaseStep();
	return;
    }

    for (int l = 1, j = 0; l <= ma; l++) {
	if (ia[l]) {
	    j++;
	    atry[l] = a[l] + da[j];
	}
    }
    if (!EvaluateCurvature(x, y, sig, ndata, atry, ia, ma, covar, da, chisq,
	    funcs)) {
	*chisq = gStep.ochisq;
	return;
    }
    if (*chisq < gStep.ochisq) {
	*alamda *= 0.1;
	gStep.ochisq = *chisq;
	for (int j = 1; j <= mfit; j++) {
	    for (int k = 1; k <= mfit; k++) {
		alpha[j][k] = covar[j][k];
	    }
	}
	for (int l = 1, j = 0; l <= ma; l++) {
	    if (ia[l]) {
		j++;
		beta[j] = da[j];
		a[l] = atry[l];
	    }
	}
    } else {
	*alamda *= 10.0;
	*chisq = gStep.ochisq;
    }
}
