// The Levenberg-Marquardt step on a gaussian over a sloped background:
// one step, a whole fit to convergence, and the floor they are compared
// with (one pass reading x, y and sig with one exp per point).

#include <benchmark/benchmark.h>

#include <cmath>

#include "arrays.h"
#include "models.h"
#include "mrqmin.h"

namespace {

const int kMa = 5;

/* Data of a gaussian on a sloped background, and a start away from it. */
struct FitData {
    int ndata;
    double *x, *y, *sig, *a;
    int *ia;
    double **covar, **alpha;

    explicit FitData(int n) : ndata(n)
    {
	x = dVector(1, n);
	y = dVector(1, n);
	sig = dVector(1, n);
	a = dVector(1, kMa);
	ia = iVector(1, kMa);
	covar = dmatrix(1, kMa, 1, kMa);
	alpha = dmatrix(1, kMa, 1, kMa);
	double truth[kMa + 1] = {0, 20, 0.3, 150, 0.45 * n, 0.05 * n};
	double dyda[kMa + 1];
	for (int i = 1; i <= n; i++) {
	    x[i] = i;
	    gaussian(x[i], truth, &y[i], dyda, kMa);
	    y[i] += 0.5 * std::sin(0.37 * i);
	    sig[i] = 1.0 + 0.01 * (i % 13);
	}
	Reset();
    }
    ~FitData()
    {
	free_dmatrix(alpha, 1, kMa, 1, kMa);
	free_dmatrix(covar, 1, kMa, 1, kMa);
	free_iVector(ia, 1, kMa);
	free_dVector(a, 1, kMa);
	free_dVector(sig, 1, ndata);
	free_dVector(y, 1, ndata);
	free_dVector(x, 1, ndata);
    }
    FitData(const FitData &) = delete;
    FitData &operator=(const FitData &) = delete;

    void Reset()
    {
	double start[kMa + 1] = {0, 15, 0, 100, 0.43 * ndata, 0.07 * ndata};
	for (int k = 1; k <= kMa; k++) {
	    a[k] = start[k];
	    ia[k] = 1;
	}
    }
    void Call(double *chisq, double *alamda)
    {
	mrqmin(x, y, sig, ndata, a, ia, kMa, covar, alpha, chisq, gaussian,
		alamda);
    }
};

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
    FitData d((int) state.range(0));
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

/* One step of a fit under way; the damping is held so every step is alike. */
void
BM_MrqminStep(benchmark::State &state)
{
    FitData d((int) state.range(0));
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

/*
 * A whole fit: start, steps until the damping has grown through many
 * rejections (nothing left to gain), final call.
 */
void
BM_FitToConvergence(benchmark::State &state)
{
    FitData d((int) state.range(0));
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
BENCHMARK(BM_FitToConvergence)->Arg(1000)->Arg(10000)->Arg(100000)
	->Unit(benchmark::kMillisecond);
