// Benchmarks of the cores on a whole 4096 x 4096 matrix (16,777,216 points
// in channel order, the Wave2D of bench/scale.tcl): the floor, one plain
// pass summing x, y and z; Set2DImage's core into a 1024 x 1024 image, the
// whole matrix and a zoomed window; the reduced view of the whole matrix
// and its drawing; the 50-vertex staircase gate. Thread arguments: 1, or 0
// for the machine's core count.

#include "PolygonSelect.h"
#include "Set2DImageCore.h"
#include "WorkerPool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const size_t kSide = 4096;
const size_t kPoints = kSide * kSide;

struct Matrix {
    std::vector<double> x, y, z;
};

const Matrix &
TheMatrix()
{
    static Matrix m = [] {
	Matrix w;
	w.x.resize(kPoints);
	w.y.resize(kPoints);
	w.z.resize(kPoints);
	for (size_t i = 0; i < kPoints; i++) {
	    w.x[i] = double(i % kSide);
	    w.y[i] = double(i / kSide);
	    w.z[i] = double(1 + (size_t(w.x[i]) * 7 + size_t(w.y[i]) * 3) % 97);
	}
	return w;
    }();
    return m;
}

// VORLEN_THREADS for one benchmark: "1", or unset for the core count.
void
SetThreads(benchmark::State &state)
{
    if (state.range(0) == 1) {
	setenv("VORLEN_THREADS", "1", 1);
    } else {
	unsetenv("VORLEN_THREADS");
    }
    state.counters["threads"] = double(WorkerThreads());
}

void
BM_ScaleFloor(benchmark::State &state)
{
    const Matrix &m = TheMatrix();
    for (auto _ : state) {
	double sum = 0.0;
	for (size_t n = 0; n < kPoints; n++) {
	    sum += m.x[n] + m.y[n] + m.z[n];
	}
	benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ScaleFloor)->Unit(benchmark::kMillisecond);

struct Levels {
    std::vector<double> thresholds;
    std::vector<unsigned char> palette;
    Levels() {
	for (int k = 0; k < 16; k++) {
	    thresholds.push_back(1 + 6 * k);
	    palette.push_back(static_cast<unsigned char>(16 * k));
	    palette.push_back(static_cast<unsigned char>(255 - 16 * k));
	    palette.push_back(128);
	}
    }
};

SpectrumImageRequest
Request(const std::vector<double> &x, const std::vector<double> &y,
	const std::vector<double> &z, const Levels &levels, int xmin,
	int ymin, int xmax, int ymax)
{
    SpectrumImageRequest request{};
    request.x = x.data();
    request.y = y.data();
    request.z = z.data();
    request.count = x.size();
    request.xchmin = xmin;
    request.ychmin = ymin;
    request.xchmax = xmax;
    request.ychmax = ymax;
    request.thresholds = levels.thresholds.data();
    request.levels = levels.thresholds.size();
    request.palette = levels.palette.data();
    request.background = nullptr;
    request.pw = 1024;
    request.ph = 1024;
    return request;
}

// Arguments: threads, then 0 for the whole matrix or 1 for a window of
// 300 x 300 channels.
void
BM_ScaleSet2DImage(benchmark::State &state)
{
    SetThreads(state);
    const Matrix &m = TheMatrix();
    const Levels levels;
    const SpectrumImageRequest request = state.range(1) == 0
	    ? Request(m.x, m.y, m.z, levels, 0, 0, 4096, 4096)
	    : Request(m.x, m.y, m.z, levels, 1000, 1200, 1300, 1500);
    std::vector<unsigned char> pixels(1024 * 1024 * 3);
    for (auto _ : state) {
	RenderSpectrumImage(request, pixels.data());
	benchmark::DoNotOptimize(pixels.data());
	benchmark::ClobberMemory();
    }
    unsetenv("VORLEN_THREADS");
}
BENCHMARK(BM_ScaleSet2DImage)->ArgNames({"threads", "zoomed"})
    ->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The reduced view of the whole matrix: building it, and drawing it.
void
BM_ScaleReduce(benchmark::State &state)
{
    SetThreads(state);
    const Matrix &m = TheMatrix();
    const Levels levels;
    const SpectrumImageRequest request
	    = Request(m.x, m.y, m.z, levels, 0, 0, 4096, 4096);
    std::vector<double> values[3];
    for (auto _ : state) {
	ReduceSpectrumView(request, values);
	benchmark::DoNotOptimize(values[0].data());
    }
    state.counters["kept"] = double(values[0].size());
    unsetenv("VORLEN_THREADS");
}
BENCHMARK(BM_ScaleReduce)->ArgNames({"threads"})->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void
BM_ScaleDrawReduced(benchmark::State &state)
{
    SetThreads(state);
    const Matrix &m = TheMatrix();
    const Levels levels;
    std::vector<double> values[3];
    ReduceSpectrumView(Request(m.x, m.y, m.z, levels, 0, 0, 4096, 4096),
	    values);
    const SpectrumImageRequest request = Request(values[0], values[1],
	    values[2], levels, 0, 0, 4096, 4096);
    std::vector<unsigned char> pixels(1024 * 1024 * 3);
    for (auto _ : state) {
	RenderSpectrumImage(request, pixels.data());
	benchmark::DoNotOptimize(pixels.data());
	benchmark::ClobberMemory();
    }
    unsetenv("VORLEN_THREADS");
}
BENCHMARK(BM_ScaleDrawReduced)->ArgNames({"threads"})->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The staircase of bench/scale.tcl: 7,683,840 points selected and copied.
void
BM_ScaleGate(benchmark::State &state)
{
    const size_t threads = state.range(0) == 1 ? 1 : WorkerThreads();
    state.counters["threads"] = double(threads);
    const Matrix &m = TheMatrix();
    std::vector<double> xp = {4, 3844}, yp = {4, 4};
    for (int k = 1; k <= 24; k++) {
	xp.push_back(3844 - 160 * (k - 1));
	xp.push_back(3844 - 160 * k);
	yp.push_back(4 + 160 * k);
	yp.push_back(4 + 160 * k);
    }
    PolygonGate gate;
    PreparePolygonGate(xp.data(), yp.data(), int(xp.size()), &gate);
    for (auto _ : state) {
	GatheredPoints points;
	GatherInPolygon(gate, m.x.data(), m.y.data(), m.z.data(),
		int(kPoints), threads, &points);
	benchmark::DoNotOptimize(points.values[0].get());
    }
}
BENCHMARK(BM_ScaleGate)->ArgNames({"threads"})->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
