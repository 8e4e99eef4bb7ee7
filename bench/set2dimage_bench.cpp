// Set2DImage renderer: 1,000,000 points of a 1024x1024 channel grid into a
// 1024x1024 image, 16 and 256 ascending thresholds, points in channel order
// and shuffled. BM_Set2DImageFloor is one plain pass summing the three input
// arrays: the memory floor the renderer is compared with.

#include "Set2DImageCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

const int kSide = 1024;
const size_t kPoints = 1000000;

struct Wave {
    std::vector<double> x, y, z;
};

// Channels in order (x fastest), contents uniform over the threshold range
// so that every level is used and a few points fall below the first one.
const Wave &
Points(bool shuffled)
{
    static Wave waves[2];
    Wave &w = waves[shuffled];
    if (w.x.empty()) {
	std::mt19937_64 rng(7);
	std::uniform_real_distribution<double> content(0.0, 1000.0);
	std::vector<size_t> order(kPoints);
	std::iota(order.begin(), order.end(), size_t(0));
	if (shuffled) {
	    std::shuffle(order.begin(), order.end(), rng);
	}
	for (size_t i : order) {
	    w.x.push_back(double(i % kSide));
	    w.y.push_back(double(i / kSide));
	    w.z.push_back(content(rng));
	}
    }
    return w;
}

void
BM_Set2DImageFloor(benchmark::State &state)
{
    const Wave &w = Points(false);
    for (auto _ : state) {
	double sum = 0.0;
	for (size_t n = 0; n < kPoints; n++) {
	    sum += w.x[n] + w.y[n] + w.z[n];
	}
	benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Set2DImageFloor)->Unit(benchmark::kMillisecond);

// Arguments: level count, 1 for shuffled points.
void
BM_Set2DImageCore(benchmark::State &state)
{
    const size_t levels = size_t(state.range(0));
    const Wave &w = Points(state.range(1) != 0);
    std::vector<double> thresholds(levels);
    std::vector<unsigned char> palette(levels * 3);
    for (size_t k = 0; k < levels; k++) {
	thresholds[k] = 1.0 + double(k) * (1000.0 / double(levels));
	palette[k * 3] = static_cast<unsigned char>(k);
	palette[k * 3 + 1] = static_cast<unsigned char>(255 - k);
	palette[k * 3 + 2] = 128;
    }
    SpectrumImageRequest request;
    request.x = w.x.data();
    request.y = w.y.data();
    request.z = w.z.data();
    request.count = kPoints;
    request.xchmin = 0;
    request.ychmin = 0;
    request.xchmax = kSide;
    request.ychmax = kSide;
    request.thresholds = thresholds.data();
    request.levels = levels;
    request.palette = palette.data();
    request.background = nullptr;
    request.pw = kSide;
    request.ph = kSide;
    const size_t pixels = SpectrumImagePixels(kSide, kSide);
    std::vector<unsigned char> pixelBuffer(pixels * 3);
    for (auto _ : state) {
	RenderSpectrumImage(request, pixelBuffer.data());
	benchmark::DoNotOptimize(pixelBuffer.data());
	benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Set2DImageCore)
    ->ArgNames({"levels", "shuffled"})
    ->Args({16, 0})->Args({256, 0})->Args({16, 1})->Args({256, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
