/*
 * project_bench.cpp --
 *
 *	The projection core of Wave2DProject on full square matrices of
 *	1024 x 1024 (1 M points) and 4096 x 4096 (16.7 M) channels, against
 *	the floor of one plain pass summing the same x, y and z arrays. A
 *	gate update is the gated, background-subtracted projection; the
 *	total projections are timed apart, as they change only with the
 *	data.
 */

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "PolygonSelect.h"
#include "Wave2DProjectCore.h"
#include "WorkerPool.h"

namespace {

struct Matrix {
    std::vector<double> x, y, z;
    Wave2DPoints Points() const {
	Wave2DPoints p;
	p.x = x.data();
	p.y = y.data();
	p.z = z.data();
	p.n = (int) x.size();
	return p;
    }
};

/* Row by row, as the readers make them, with counts of a few dozen. */
const Matrix &
SquareMatrix(int side)
{
    static std::map<int, Matrix> made;
    Matrix &m = made[side];
    if (m.x.empty()) {
	std::mt19937 rng(side);
	std::uniform_int_distribution<int> counts(0, 60);
	size_t n = (size_t) side * side;
	m.x.resize(n);
	m.y.resize(n);
	m.z.resize(n);
	for (size_t k = 0; k < n; k++) {
	    m.x[k] = (double) (k % side);
	    m.y[k] = (double) (k / side);
	    m.z[k] = counts(rng);
	}
    }
    return m;
}

void
BM_ProjectFloor(benchmark::State &state)
{
    const Matrix &m = SquareMatrix((int) state.range(0));
    for (auto _ : state) {
	double sx = 0.0, sy = 0.0, sz = 0.0;
	for (size_t k = 0; k < m.x.size(); k++) {
	    sx += m.x[k];
	    sy += m.y[k];
	    sz += m.z[k];
	}
	benchmark::DoNotOptimize(sx + sy + sz);
    }
    state.counters["ns_per_point"] = benchmark::Counter(
	    (double) m.x.size(), benchmark::Counter::kIsIterationInvariantRate
	    | benchmark::Counter::kInvert);
}

/*
 * 0: total onto x; 1: cut gate with two background windows; 2: polygon
 * gate less a background polygon, both 24-vertex stars; 3: the same onto
 * x and y at once. threads: 1, or 0 for the machine's (WorkerThreads).
 */
void
BM_Project(benchmark::State &state)
{
    int side = (int) state.range(0);
    const Matrix &m = SquareMatrix(side);
    double s = side / 1024.0;
    ProjectRequest req;
    PolygonGate gate, bg;
    if (state.range(1) == 1) {
	req.gates = {{(long long) (500 * s), (long long) (520 * s)}};
	req.backgrounds = {{(long long) (460 * s), (long long) (480 * s)},
		{(long long) (540 * s), (long long) (560 * s)}};
    } else if (state.range(1) >= 2) {
	for (int which = 0; which < 2; which++) {
	    std::vector<double> xs, ys;
	    for (int k = 0; k < 24; k++) {
		double r = ((k % 2) ? 60.0 : 140.0) * s, t = k * M_PI / 12;
		xs.push_back((which ? 300 : 700) * s + r * std::cos(t));
		ys.push_back(512 * s + r * std::sin(t));
	    }
	    PreparePolygonGate(xs.data(), ys.data(), 24, which ? &bg : &gate);
	}
	req.polygon = &gate;
	req.bgPolygon = &bg;
	req.axis = state.range(1) == 3 ? 2 : 0;
    }
    req.threads = state.range(2) == 0 ? WorkerThreads()
	    : (size_t) state.range(2);
    Projection p, q;
    for (auto _ : state) {
	ProjectWave2D(m.Points(), req, &p, &q);
	benchmark::DoNotOptimize(p.counts.data());
    }
    state.counters["ns_per_point"] = benchmark::Counter(
	    (double) m.x.size(), benchmark::Counter::kIsIterationInvariantRate
	    | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ProjectFloor)->Arg(1024)->Arg(4096)
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Project)->ArgNames({"side", "kind", "threads"})
	->ArgsProduct({{1024, 4096}, {0, 1}, {1}})
	->ArgsProduct({{1024, 4096}, {2, 3}, {1, 0}})
	->Unit(benchmark::kMillisecond);

} // namespace
