/*
 * peaks_bench.cpp --
 *
 *	The peak search over a 16,384-channel spectrum (width given and
 *	estimated) against the floor of one pass over the contents, and the
 *	polynomial fit at calibration and background sizes.
 */

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "PeakSearch.h"
#include "polyfit.h"

namespace {

/* 40 lines of FWHM 6 on a falling continuum with a Compton-like bump. */
const std::vector<double> &
Spectrum()
{
    static std::vector<double> y = [] {
	const size_t n = 16384;
	std::mt19937_64 rng(16384);
	std::vector<double> v(n);
	double sigma = 6.0 / 2.3548200450309493;
	for (size_t i = 0; i < n; i++) {
	    double mean = 20 + 2000 * std::exp(-static_cast<double>(i) / 3000.0) +
		    300 * std::exp(-0.5 * std::pow((i - 9000.0) / 1500.0, 2));
	    for (int j = 0; j < 40; j++) {
		double p = 300 + 400 * j, z = (i - p) / sigma;
		mean += 20000.0 / (j + 1) / (sigma * 2.5066282746310002) * std::exp(-0.5 * z * z);
	    }
	    v[i] = std::poisson_distribution<long>(mean)(rng);
	}
	return v;
    }();
    return y;
}

void
BM_FindPeaks(benchmark::State &state)
{
    const std::vector<double> &y = Spectrum();
    PeakSearchRequest req;
    req.y = y.data();
    req.count = y.size();
    req.hi = y.size() - 1;
    req.fwhm = static_cast<double>(state.range(0));
    size_t found = 0;
    for (auto _ : state) {
	PeakSearchResult res;
	FindPeaks(req, res);
	found = res.positions.size();
	benchmark::DoNotOptimize(res.positions.data());
    }
    state.counters["peaks"] = static_cast<double>(found);
}
/* 6: the width given; 0: estimated. */
BENCHMARK(BM_FindPeaks)->Arg(6)->Arg(0)->Unit(benchmark::kMillisecond);

void
BM_PeaksFloor(benchmark::State &state)
{
    const std::vector<double> &y = Spectrum();
    for (auto _ : state) {
	double sum = 0;
	for (double v : y) {
	    sum += v;
	}
	benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PeaksFloor)->Unit(benchmark::kMillisecond);

void
BM_PolyFit(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    int degree = static_cast<int>(state.range(1));
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise;
    std::vector<double> x(n), y(n);
    for (size_t i = 0; i < n; i++) {
	x[i] = 1000.0 + i;
	y[i] = 50 + 0.01 * i + noise(rng);
    }
    PolyFitRequest req;
    req.x = x.data();
    req.y = y.data();
    req.count = n;
    req.degree = degree;
    for (auto _ : state) {
	PolyFitResult res;
	PolyFit(req, res);
	benchmark::DoNotOptimize(res.coefficients.data());
    }
}
/* a calibration (8 lines, degree 2); a background region (200, degree 2) */
BENCHMARK(BM_PolyFit)->Args({8, 2})->Args({200, 2})->Unit(benchmark::kMicrosecond);

} // namespace
