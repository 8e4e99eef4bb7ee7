/*
 * spectrum_bench.cpp --
 *
 *	Spectrum arithmetic at 16,384 channels: a gain match onto another
 *	calibration (linear and quadratic), the sum of four runs of other
 *	gains onto one, and the region integral, against the floor of one
 *	pass that copies the spectrum {x y sigma} into new arrays (what every
 *	operation that makes a new spectrum pays at least).
 */

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "SpectrumMathCore.h"

namespace {

const size_t kChannels = 16384;

struct Run {
    std::vector<double> x, y, sigma;
};

/* A Poisson spectrum of lines on a falling continuum; seed picks it. */
Run
MakeRun(unsigned seed)
{
    Run r;
    std::mt19937_64 rng(seed);
    r.x.resize(kChannels);
    r.y.resize(kChannels);
    r.sigma.resize(kChannels);
    for (size_t i = 0; i < kChannels; i++) {
	double mean = 20 + 2000 * std::exp(-static_cast<double>(i) / 3000.0);
	for (int j = 0; j < 40; j++) {
	    double z = (static_cast<double>(i) - (300.0 + 400.0 * j)) / 2.5;
	    mean += 3000.0 * std::exp(-0.5 * z * z);
	}
	r.x[i] = static_cast<double>(i);
	r.y[i] = static_cast<double>(std::poisson_distribution<long>(mean)(rng));
	r.sigma[i] = std::sqrt(std::max(r.y[i], 1.0));
    }
    return r;
}

const Run &
TheRun()
{
    static Run r = MakeRun(1);
    return r;
}

SpectrumView
ViewOf(const Run &r)
{
    SpectrumView v;
    v.x = r.x.data();
    v.y = r.y.data();
    v.sigma = r.sigma.data();
    v.count = r.x.size();
    return v;
}

void
BM_SpectrumCopyFloor(benchmark::State &state)
{
    const Run &r = TheRun();
    for (auto _ : state) {
	SpectrumArrays out;
	out.x.assign(r.x.begin(), r.x.end());
	out.y.assign(r.y.begin(), r.y.end());
	out.sigma.assign(r.sigma.begin(), r.sigma.end());
	benchmark::DoNotOptimize(out.y.data());
    }
}
BENCHMARK(BM_SpectrumCopyFloor);

/* range(0): 0 linear (0.25 keV/channel onto 0.2437), 1 quadratic. */
void
BM_GainMatch(benchmark::State &state)
{
    const Run &r = TheRun();
    Calibration from = {0.3, 0.25}, to = {0.0, 0.2437};
    if (state.range(0) == 1) {
	from = {0.3, 0.25, 1e-7};
	to = {-0.5, 0.2437, 2e-7};
    }
    for (auto _ : state) {
	SpectrumArrays out;
	GainMatch({ViewOf(r)}, {from}, to, out);
	benchmark::DoNotOptimize(out.y.data());
    }
}
BENCHMARK(BM_GainMatch)->Arg(0)->Arg(1);

/* Four runs whose gains drift by a few per mille, onto the first's. */
void
BM_SumOfRuns(benchmark::State &state)
{
    static std::vector<Run> runs = {MakeRun(1), MakeRun(2), MakeRun(3), MakeRun(4)};
    std::vector<SpectrumView> views;
    for (const Run &r : runs) {
	views.push_back(ViewOf(r));
    }
    std::vector<Calibration> from = {{0.0, 0.25}, {0.1, 0.2505}, {-0.2, 0.2491}, {0.05, 0.2512}};
    views.resize((size_t) state.range(0));
    from.resize((size_t) state.range(0));
    for (auto _ : state) {
	SpectrumArrays out;
	GainMatch(views, from, {0.0, 0.25}, out);
	benchmark::DoNotOptimize(out.y.data());
    }
}
BENCHMARK(BM_SumOfRuns)->Arg(2)->Arg(4);

/* The integral of one line, and of the whole spectrum. */
void
BM_Integrate(benchmark::State &state)
{
    const Run &r = TheRun();
    IntegralRequest req;
    req.spectrum = ViewOf(r);
    req.region = state.range(0) == 0 ? XRange{4090, 4110} : XRange{0, 16383};
    if (state.range(0) == 0) {
	req.backgrounds = {{4070, 4085}, {4115, 4130}};
    }
    for (auto _ : state) {
	IntegralResult res;
	IntegrateRegion(req, res);
	benchmark::DoNotOptimize(res.net);
    }
}
BENCHMARK(BM_Integrate)->Arg(0)->Arg(1);

} // namespace
