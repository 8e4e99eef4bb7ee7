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
#include <utility>
#include <vector>

#include "OffsetArray.h"
#include "arrays.h"
#include "curvature.h"
#include "gaussj.h"

namespace {

/* The model of a fit: a point function, or a block model. */
struct ModelCall {
    ModelFunction *point = nullptr;
    const BlockModel *block = nullptr;
};

/*
 * Scratch of one evaluation of the curvature: the derivative rows and
 * model values of a run of points, the free coefficients' indices, and
 * the accumulators (the lower triangle packed row by row, the gradient,
 * the free derivatives of one point).
 */
struct CurvatureScratch {
    DoubleVector dyda;		/* row c (from 0) at dyda + c*ma, 1..run*ma */
    DoubleVector ymod;		/* 1..run */
    IntVector freeIndex;	/* 1..mfit */
    DoubleVector work;		/* 0..triangle + 2 mfit */
    std::vector<double> jw, rw;	/* a run's weighted free rows (block models) */
};

/* Points per run; one at a time for very long coefficient vectors. */
inline int
RunLength(int ma)
{
    return (ma <= 64) ? 64 : 1;
}

/* Takes the scratch for ma coefficients, mfit free; false on failure. */
bool
MakeScratch(CurvatureScratch &s, int ma, int mfit)
{
    long triangle = (long) mfit * (mfit + 1) / 2;
    s.dyda = DoubleVector(1, (long) RunLength(ma) * ma);
    if (s.dyda) {
	s.ymod = DoubleVector(1, RunLength(ma));
    }
    if (s.ymod) {
	s.freeIndex = IntVector(1, mfit);
    }
    if (s.freeIndex) {
	s.work = DoubleVector(0, triangle + 2L * mfit);
    }
    return (bool) s.work;
}

/*
 * The work arrays of the fit under way, from its starting call to its
 * final call; all empty when there is none.
 */
struct StepState {
    int ma = 0;			/* coefficient count at set-up */
    int mfit = 0;		/* free coefficients counted at set-up */
    DoubleVector atry;		/* trial coefficients, 1..ma */
    DoubleVector beta;		/* gradient at the current coefficients, packed */
    DoubleVector da;		/* the step, then the trial's gradient, packed */
    DoubleMatrix oneda;		/* right-hand side for gaussj, max(mfit, 1) x 1 */
    CurvatureScratch scratch;	/* of every evaluation of this fit */
    double ochisq = 0.0;	/* chi-square at the current coefficients */
};

StepState gStep;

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

/* Gives back the work arrays. */
void
ReleaseStep()
{
    gStep = StepState();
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
 *	are the same bits whichever path runs. The scratch is the caller's,
 *	taken with MakeScratch for the same ma and free count.
 *
 *----------------------------------------------------------------------
 */

void
EvaluateCurvature(double *x, double *y, double *sig, int ndata, double *a,
	int *ia, int ma, double **alpha, double *beta, double *chisq,
	const ModelCall &funcs, CurvatureScratch &scratch)
{
    const int run = RunLength(ma);
    double *dyda = scratch.dyda.get(), *ymod = scratch.ymod.get();
    int *freeIndex = scratch.freeIndex.get();
    int mfit = CountFree(ia, ma);
    long triangle = (long) mfit * (mfit + 1) / 2;
    long workLast = triangle + 2L * mfit;
    double *acc = scratch.work.get();
    double *grad = acc + triangle - 1;	/* grad[1..mfit] */
    double *g = grad + mfit;		/* g[1..mfit] */

    for (int l = 1, j = 0; l <= ma; l++) {
	if (ia[l]) {
	    freeIndex[++j] = l;
	}
    }
    /*
     * A derivative the model does not write stays 0, never garbage; the
     * models write the same entries at every point, so once per call is
     * enough (the model may change between the steps of a fit).
     */
    for (long l = 1; l <= (long) run * ma; l++) {
	dyda[l] = 0.0;
    }
    for (long t = 0; t <= workLast; t++) {
	acc[t] = 0.0;
    }

    /* Wide block models: the run's curvature as one rank-k update. */
    bool wide = funcs.block != nullptr && mfit > 5;
    if (wide) {
	scratch.jw.assign((size_t) run * mfit, 0.0);
	scratch.rw.assign((size_t) run, 0.0);
    }
    std::vector<double> lower(wide ? (size_t) mfit * mfit : 0, 0.0);
    std::vector<double> gradient(wide ? (size_t) mfit : 0, 0.0);

    double sum = 0.0;
    for (int first = 1; first <= ndata; first += run) {
	int count = (ndata - first + 1 < run) ? ndata - first + 1 : run;
	if (funcs.block != nullptr) {
	    /* rows from 0 at dyda + 1 + c * ma: row c's element l at
	     * dyda[c * ma + l], as the point models leave it */
	    funcs.block->evaluate(funcs.block->context, a + 1, ma, x + first,
		    (size_t) count, ymod + 1, dyda + 1);
	} else {
	    for (int c = 0; c < count; c++) {
		funcs.point(x[first + c], a, &ymod[c + 1], dyda + (long) c * ma,
			ma);
	    }
	}
	if (wide) {
	    for (int c = 0; c < count; c++) {
		int i = first + c;
		const double *d = dyda + (long) c * ma;
		double sig2i = 1.0 / (sig[i] * sig[i]);
		double dy = y[i] - ymod[c + 1];
		double sw = std::sqrt(sig2i);
		for (int j = 1; j <= mfit; j++) {
		    scratch.jw[(size_t) c * mfit + j - 1] = sw * d[freeIndex[j]];
		}
		scratch.rw[c] = sw * dy;
		sum += (dy * dy) * sig2i;
	    }
	    AddCurvature(scratch.jw.data(), scratch.rw.data(), (size_t) count,
		    mfit, lower.data(), gradient.data());
	    continue;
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

    if (wide) {
	for (int j = 1; j <= mfit; j++) {
	    for (int k = 1; k <= j; k++) {
		/* column-major lower triangle: (j, k) at (k - 1) mfit + j - 1 */
		alpha[j][k] = alpha[k][j] = lower[(size_t) (k - 1) * mfit + j - 1];
	    }
	    beta[j] = gradient[j - 1];
	}
	*chisq = sum;
	return;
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
}

/*
 * The set-up of a starting call: fresh work arrays (earlier ones given
 * back first), the damping, the curvature at the start coefficients.
 * Returns false, with no fit under way and *alamda, alpha and *chisq as
 * they were, when memory could not be had.
 */
bool
StartFit(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **alpha, double *chisq, const ModelCall &funcs,
	double *alamda)
{
    ReleaseStep();
    StepState step;
    step.ma = ma;
    step.mfit = CountFree(ia, ma);
    /* A fit with no free coefficient still needs a (never used) row. */
    long onedaRows = step.mfit > 0 ? step.mfit : 1;
    /* Stop at the first failure: one report is enough. */
    step.atry = DoubleVector(1, ma);
    if (step.atry) {
	step.beta = DoubleVector(1, ma);
    }
    if (step.beta) {
	step.da = DoubleVector(1, ma);
    }
    if (step.da) {
	step.oneda = DoubleMatrix(1, onedaRows, 1, 1);
    }
    if (!step.oneda || !MakeScratch(step.scratch, ma, step.mfit)) {
	return false;
    }
    gStep = std::move(step);
    EvaluateCurvature(x, y, sig, ndata, a, ia, ma, alpha, gStep.beta.get(),
	    chisq, funcs, gStep.scratch);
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
    return (bool) gStep.atry;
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
 *	and leaves them as they were. Its scratch lives for this call only;
 *	mrqmin's steps use the scratch of their fit instead.
 *
 *----------------------------------------------------------------------
 */

void
mrqcof(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **alpha, double *beta, double *chisq,
	ModelFunction *funcs)
{
    CurvatureScratch scratch;
    ModelCall call;
    call.point = funcs;
    if (MakeScratch(scratch, ma, CountFree(ia, ma))) {
	EvaluateCurvature(x, y, sig, ndata, a, ia, ma, alpha, beta, chisq,
		call, scratch);
    }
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

namespace {

void
Step(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **covar, double **alpha, double *chisq,
	const ModelCall &funcs, double *alamda)
{
    if (*alamda < 0.0) {
	if (!StartFit(x, y, sig, ndata, a, ia, ma, alpha, chisq, funcs,
		alamda)) {
	    return;
	}
    } else if (!gStep.atry) {
	nrerror("mrqmin: no fit under way");
	return;
    } else if (ma != gStep.ma || CountFree(ia, ma) != gStep.mfit) {
	nrerror("mrqmin: coefficients changed during the fit");
	return;
    }

    int mfit = gStep.mfit;
    double **oneda = gStep.oneda.get();
    double *atry = gStep.atry.get(), *beta = gStep.beta.get();
    double *da = gStep.da.get();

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
    EvaluateCurvature(x, y, sig, ndata, atry, ia, ma, covar, da, chisq, funcs,
	    gStep.scratch);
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

} // namespace

void
mrqmin(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **covar, double **alpha, double *chisq,
	ModelFunction *funcs, double *alamda)
{
    ModelCall call;
    call.point = funcs;
    Step(x, y, sig, ndata, a, ia, ma, covar, alpha, chisq, call, alamda);
}

void
mrqminBlock(double *x, double *y, double *sig, int ndata, double *a, int *ia,
	int ma, double **covar, double **alpha, double *chisq,
	const BlockModel &model, double *alamda)
{
    ModelCall call;
    call.block = &model;
    Step(x, y, sig, ndata, a, ia, ma, covar, alpha, chisq, call, alamda);
}
