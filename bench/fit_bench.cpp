// The Levenberg-Marquardt step: one step and a whole fit of a gaussian on a
// sloped background, one step of each of the four classic models, one step
// of a hypermet triplet on a linear background, and the floors they are
// compared with (one pass reading x, y and sig with one exp per point; one
// exp and one erfc per peak and point).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "OffsetArray.h"
#include "FitEngine.h"
#include "PeakModel.h"
#include "models.h"
#include "mrqmin.h"

namespace {

/* Data of a model at known coefficients, and a start away from them. */
struct StepData {
    int ndata, ma;
    ModelFunction *model;
    std::vector<double> start;
    DoubleVector x, y, sig, a;
    IntVector ia;
    DoubleMatrix covar, alpha;

    StepData(int n, ModelFunction *modelIn, const std::vector<double> &truth,
	    const std::vector<double> &startIn, double noise = 0.5)
	: ndata(n), ma((int) truth.size()), model(modelIn), start(startIn),
	  x(1, n), y(1, n), sig(1, n), a(1, ma), ia(1, ma),
	  covar(1, ma, 1, ma), alpha(1, ma, 1, ma)
    {
	std::vector<double> t(truth), dyda(ma + 1);
	t.insert(t.begin(), 0.0);
	for (int i = 1; i <= n; i++) {
	    x[i] = i;
	    model(x[i], t.data(), &y[i], dyda.data(), ma);
	    y[i] += noise * std::sin(0.37 * i);
	    sig[i] = 1.0 + 0.01 * (i % 13);
	}
	Reset();
    }

    void Reset()
    {
	for (int k = 1; k <= ma; k++) {
	    a[k] = start[k - 1];
	    ia[k] = 1;
	}
    }
    void Call(double *chisq, double *alamda)
    {
	mrqmin(x.get(), y.get(), sig.get(), ndata, a.get(), ia.get(), ma,
		covar.get(), alpha.get(), chisq, model, alamda);
    }
};

StepData
GaussData(int n)
{
    return StepData(n, gaussian, {20, 0.3, 150, 0.45 * n, 0.05 * n},
	    {15, 0, 100, 0.43 * n, 0.07 * n});
}

void
PerPoint(benchmark::State &state, long steps)
{
    state.counters["per_point_step"] = benchmark::Counter(
	    (double) state.range(0) * (double) steps,
	    benchmark::Counter::kIsIterationInvariantRate
		    | benchmark::Counter::kInvert);
}

void
BM_FloorExpPass(benchmark::State &state)
{
    StepData d = GaussData((int) state.range(0));
    const double centre = 0.45 * d.ndata, scale = 1 / (0.05 * d.ndata);
    for (auto _ : state) {
	double sum = 0;
	for (int i = 1; i <= d.ndata; i++) {
	    double t = (d.x[i] - centre) * scale;
	    sum += (d.y[i] - std::exp(-t * t)) * d.sig[i];
	}
	benchmark::DoNotOptimize(sum);
    }
    PerPoint(state, 1);
}

/* Steps of a fit under way; the damping is held so every step is alike. */
void
TimeSteps(benchmark::State &state, StepData &d)
{
    double chisq, alamda = -1;
    d.Call(&chisq, &alamda);
    for (auto _ : state) {
	alamda = 0.001;
	d.Call(&chisq, &alamda);
	benchmark::DoNotOptimize(chisq);
    }
    alamda = 0;
    d.Call(&chisq, &alamda);
    PerPoint(state, 1);
}

void
BM_MrqminStep(benchmark::State &state)
{
    StepData d = GaussData((int) state.range(0));
    TimeSteps(state, d);
}

/* One step of each classic model; range(1) picks the model. */
void
BM_ModelStep(benchmark::State &state)
{
    int n = (int) state.range(0);
    switch (state.range(1)) {
    case 0: {
	StepData d = GaussData(n);
	state.SetLabel("gaussian");
	TimeSteps(state, d);
	break;
    }
    case 1: {
	StepData d(n, lorentzian, {20, 0.3, 4000, 0.45 * n, 0.002 * n * n},
		{15, 0, 3000, 0.43 * n, 0.003 * n * n});
	state.SetLabel("lorentzian");
	TimeSteps(state, d);
	break;
    }
    case 2: {
	StepData d(n, exponential, {20, 0.001, 150, 5.0 / n},
		{15, 0, 100, 7.0 / n});
	state.SetLabel("exponential");
	TimeSteps(state, d);
	break;
    }
    default: {
	double s = 1.0 / n;
	StepData d(n, polynomial, {20, 0.3 , -2 * s, 3 * s * s},
		{15, 0, 0, 0});
	state.SetLabel("polynomial");
	TimeSteps(state, d);
	break;
    }
    }
}

/*
 * Three hypermet peaks on a linear background, widths free: 17
 * coefficients. Widths scale with the points, so that the share of
 * points near a peak is the same at every size.
 */
const PeakLayout kTriplet = {1, PEAK_HYPERMET, false};

bool
TripletModel(const void *, const double *a, int na, const double *x,
	size_t n, double *value, double *jac)
{
    return EvaluatePeaks(kTriplet, a, na, x, n, value, jac);
}

std::vector<double>
TripletTruth(int n)
{
    double w = 0.002 * n;
    return {40, -10.0 / n, 0.3 * n, 4000 * w, w, 1.2, 0.02,
	    0.5 * n, 2500 * w, 1.1 * w, 1.5, 0.03,
	    0.7 * n, 1500 * w, 1.2 * w, 1.8, 0.01};
}

/* Steps of FitIterate's peaks path: mrqmin's step over the block model. */
void
BM_HypermetStep(benchmark::State &state)
{
    int n = (int) state.range(0);
    std::vector<double> truth = TripletTruth(n), start(truth);
    for (size_t k = 2; k < start.size(); k++) {
	start[k] *= 1.03;
    }
    int ma = (int) truth.size();
    DoubleVector x(1, n), y(1, n), sig(1, n), a(1, ma);
    IntVector ia(1, ma);
    DoubleMatrix covar(1, ma, 1, ma), alpha(1, ma, 1, ma);
    std::vector<double> xs(n), ys(n);
    for (int i = 0; i < n; i++) {
	xs[i] = i + 1;
    }
    EvaluatePeaks(kTriplet, truth.data(), ma, xs.data(), n, ys.data(), nullptr);
    for (int i = 1; i <= n; i++) {
	x[i] = i;
	y[i] = ys[i - 1] + 3.0 * std::sin(0.37 * i);
	sig[i] = 1.0 + 0.01 * (i % 13);
    }
    for (int k = 1; k <= ma; k++) {
	a[k] = start[k - 1];
	ia[k] = 1;
    }
    BlockModel model = {TripletModel, nullptr};
    double chisq, alamda = -1;
    mrqminBlock(x.get(), y.get(), sig.get(), n, a.get(), ia.get(), ma,
	    covar.get(), alpha.get(), &chisq, model, &alamda);
    for (auto _ : state) {
	alamda = 0.001;
	mrqminBlock(x.get(), y.get(), sig.get(), n, a.get(), ia.get(), ma,
		covar.get(), alpha.get(), &chisq, model, &alamda);
	benchmark::DoNotOptimize(chisq);
    }
    alamda = 0;
    mrqminBlock(x.get(), y.get(), sig.get(), n, a.get(), ia.get(), ma,
	    covar.get(), alpha.get(), &chisq, model, &alamda);
    PerPoint(state, 1);
}

/* The floor: one exp and one erfc per peak and point, at the peaks' d. */
void
BM_FloorHypermet(benchmark::State &state)
{
    int n = (int) state.range(0);
    std::vector<double> truth = TripletTruth(n);
    for (auto _ : state) {
	double sum = 0;
	for (int i = 1; i <= n; i++) {
	    for (int k = 0; k < 3; k++) {
		const double *p = &truth[2 + 5 * k];
		double d = (i - p[0]) / p[2];
		sum += std::exp(-0.5 * d * d) + std::erfc(d * 0.7071067811865476);
	    }
	}
	benchmark::DoNotOptimize(sum);
    }
    PerPoint(state, 1);
}

/*
 * A whole fit: start, steps until the damping has grown through many
 * rejections (nothing left to gain), final call.
 */
void
BM_FitToConvergence(benchmark::State &state)
{
    StepData d = GaussData((int) state.range(0));
    long steps = 0;
    for (auto _ : state) {
	d.Reset();
	double chisq, alamda = -1;
	d.Call(&chisq, &alamda);
	steps = 1;
	while (alamda < 1e8 && steps < 500) {
	    d.Call(&chisq, &alamda);
	    steps++;
	}
	alamda = 0;
	d.Call(&chisq, &alamda);
	benchmark::DoNotOptimize(chisq);
    }
    state.counters["steps"] = (double) steps;
    PerPoint(state, steps);
}

} // namespace

BENCHMARK(BM_FloorExpPass)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_MrqminStep)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ModelStep)->ArgsProduct({{2000, 100000}, {0, 1, 2, 3}});
BENCHMARK(BM_HypermetStep)->Arg(2000)->Arg(100000);
BENCHMARK(BM_FloorHypermet)->Arg(2000)->Arg(100000);
BENCHMARK(BM_FitToConvergence)->Arg(1000)->Arg(10000)->Arg(100000)
	->Unit(benchmark::kMillisecond);

/*
 * One step of the peak core's fit (FitEngine, chi-square) on the same
 * triplet: the Jacobian in blocks, the curvature a rank-k update.
 */
void
BM_PeakCoreStep(benchmark::State &state)
{
    int n = (int) state.range(0);
    /* the triplet in the fit's own x, u = (x - c) / s, as fitpeaks runs it */
    double c = 0.5 * (n + 1), s = 0.5 * (n - 1);
    std::vector<double> truth = TripletTruth(n);
    truth[0] += truth[1] * c;
    truth[1] *= s;
    for (int k = 0; k < 3; k++) {
	double *p = &truth[2 + 5 * k];
	p[0] = (p[0] - c) / s;
	p[1] /= s;
	p[2] /= s;
    }
    std::vector<double> start(truth);
    for (size_t k = 2; k < start.size(); k++) {
	start[k] *= 1.03;
    }
    int ma = (int) truth.size();
    std::vector<double> x(n), y(n), sig(n);
    for (int i = 0; i < n; i++) {
	x[i] = (i + 1 - c) / s;
    }
    EvaluatePeaks(kTriplet, truth.data(), ma, x.data(), n, y.data(), nullptr);
    for (int i = 0; i < n; i++) {
	y[i] += 3.0 * std::sin(0.37 * (i + 1));
	sig[i] = 1.0 + 0.01 * ((i + 1) % 13);
    }
    FitData data;
    data.x = x.data();
    data.y = y.data();
    data.sigma = sig.data();
    data.n = (size_t) n;
    FitModel model;
    model.evaluate = TripletModel;
    FitSettings settings;
    /* the bounds fitpeaks sets: a width within a factor of 8, the tail
     * slope 0.3 .. 5, the step 0 .. 0.2 */
    std::vector<double> lo(start.size(), -1e300), hi(start.size(), 1e300);
    for (int k = 0; k < 3; k++) {
	int at = 2 + 5 * k;
	lo[at + 2] = start[at + 2] / 8;
	hi[at + 2] = start[at + 2] * 8;
	lo[at + 3] = 0.3;
	hi[at + 3] = 5.0;
	lo[at + 4] = 0.0;
	hi[at + 4] = 0.2;
    }
    FitState fit;
    FitPrepare(fit, start, {}, lo, hi);
    if (FitBegin(data, model, settings, fit) != FIT_RUNNING) {
	state.SkipWithError("the start is no fit under way");
	return;
    }
    FitState begun = fit;
    long accepted = 0;
    for (auto _ : state) {
	/* every step alike: from the start */
	fit = begun;
	FitStep(data, model, settings, fit);
	accepted += fit.rejected == 0;
	benchmark::DoNotOptimize(fit.objective);
    }
    state.counters["accepted"] = (double) accepted;
    PerPoint(state, 1);
}

BENCHMARK(BM_PeakCoreStep)->Arg(2000)->Arg(100000);
