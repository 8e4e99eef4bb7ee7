/*
 * FitEngine.h --
 *
 *	A Levenberg-Marquardt fit of any model given as a block evaluator,
 *	stepped (begin, one step at a time, covariance) over one state
 *	record, for two objectives: chi-square with carried errors, and the
 *	Poisson likelihood chi-square of Baker and Cousins,
 *	2 sum (m - y + y ln(y/m)), whose model must stay positive.
 *	Coefficients may be held and bounded; one at a bound that the
 *	gradient presses against is held there for the step.
 *
 *	One stopping rule: the fit has converged when the Gauss-Newton
 *	step from where it stands would lower the objective by no more
 *	than tolerance x (objective / ndf) (every coefficient is then
 *	within sqrt(tolerance) of its scaled error of the minimum), or
 *	when no step lowers it however much it is damped (maxRejected in a
 *	row: the minimum of a shape far from the data, whose curvature
 *	promises more than there is); singular when none of those steps
 *	could be solved for; maxSteps ends it otherwise.
 *
 *	Nothing here prints or keeps a global: the state is the caller's.
 */

#ifndef VORLEN_FITENGINE_H
#define VORLEN_FITENGINE_H

#include <cstddef>
#include <vector>

enum FitObjective {
    OBJECTIVE_CHISQ,		/* sum ((y - m) / sigma)^2 */
    OBJECTIVE_POISSON		/* 2 sum (m - y + y ln(y / m)) */
};

/*
 * A model: its values at n abscissae into value and, when jac is not
 * null, its partial derivatives (n rows of na, row-major). Returns false
 * when the coefficients make no model.
 */
typedef bool BlockModelFunction(const void *context, const double *a,
	int na, const double *x, size_t n, double *value, double *jac);

struct FitModel {
    BlockModelFunction *evaluate = nullptr;
    const void *context = nullptr;	/* handed to evaluate as it is */
};

/* The points fitted; the arrays are the caller's and only read. */
struct FitData {
    const double *x = nullptr;
    const double *y = nullptr;
    const double *sigma = nullptr;	/* chi-square only */
    size_t n = 0;
    FitObjective objective = OBJECTIVE_CHISQ;
};

enum FitOutcome {
    FIT_RUNNING,		/* the descent goes on */
    FIT_CONVERGED,		/* at the minimum by the stopping rule */
    FIT_LIMIT,			/* maxSteps, or stalled away from it */
    FIT_SINGULAR,		/* no step can be solved for */
    FIT_INVALID			/* the objective is not a number, or the
				 * (Poisson) model not positive, where the
				 * fit stands */
};

struct FitSettings {
    int maxSteps = 200;		/* steps of one descent */
    double tolerance = 1e-9;	/* of the predicted gain, in objective/ndf */
    int maxRejected = 8;	/* rejected steps in a row that end it (the
				 * damping has then grown by 2^36) */
};

struct FitState {
    int na = 0;				/* coefficients */
    std::vector<double> a;		/* where the fit stands */
    std::vector<char> held;		/* 1: held at its value */
    std::vector<double> lo, hi;		/* bounds, infinite when none */
    std::vector<char> active;		/* at a bound, held for this step */
    std::vector<int> freeIndex;		/* free and not active, ascending */
    std::vector<double> alpha;		/* curvature over freeIndex, m x m */
    std::vector<double> beta;		/* gradient over freeIndex */
    std::vector<double> fullAlpha;	/* curvature over all free, and ... */
    std::vector<double> fullBeta;	/* ... its gradient (na order) */
    double objective = 0.0;		/* at a */
    double lambda = 0.001;		/* damping */
    double nu = 2.0;			/* its growth after a rejected step */
    double gain = 0.0;			/* predicted Gauss-Newton gain at a */
    double floor = 0.0;			/* no gain: the data's rounding */
    long steps = 0;			/* steps of this descent */
    int rejected = 0;			/* rejected in a row */
    int unsolved = 0;			/* of those, the ones not solved for */
    FitOutcome outcome = FIT_RUNNING;
};

/*
 * Sets the state to a descent from a (clamped into the bounds); held
 * and the bounds may be empty (nothing held, no bounds).
 */
void FitPrepare(FitState &state, const std::vector<double> &a,
	const std::vector<char> &held, const std::vector<double> &lo,
	const std::vector<double> &hi);

/*
 * Evaluates the start: objective, curvature and predicted gain. Returns
 * FIT_RUNNING, FIT_CONVERGED when the start is already the minimum, or
 * FIT_INVALID.
 */
FitOutcome FitBegin(const FitData &data, const FitModel &model,
	const FitSettings &settings, FitState &state);

/* One damped step; returns FIT_RUNNING or how the descent ended. */
FitOutcome FitStep(const FitData &data, const FitModel &model,
	const FitSettings &settings, FitState &state);

/* Whole descent from the prepared state; steps counted in state.steps. */
FitOutcome FitDescend(const FitData &data, const FitModel &model,
	const FitSettings &settings, FitState &state,
	bool (*progress)(void *, long) = nullptr, void *progressData = nullptr,
	bool *cancelled = nullptr);

/*
 * The covariance (na x na, row-major) at where the fit stands: the
 * inverse of the undamped curvature over the free coefficients not at a
 * bound (for the Poisson likelihood its expected curvature, sum J J'/m),
 * 0 in the rows and columns of the others. Returns false (NaN in the
 * free block) when the curvature cannot be inverted.
 */
bool FitCovariance(const FitState &state, std::vector<double> &covariance);

/* Degrees of freedom: points less coefficients neither held nor at a
 * bound. */
long FitDegreesOfFreedom(const FitData &data, const FitState &state);

/*
 * The objective of coefficients a, with the model values into value
 * (n of them) when not null; NaN when the model fails, infinity when a
 * Poisson model is not positive where there are counts.
 */
double FitObjectiveOf(const FitData &data, const FitModel &model,
	const double *a, int na, double *value);

#endif /* VORLEN_FITENGINE_H */
