/*
 * polygon_bench.cpp --
 *
 *	The selection core of Wave2DInPolygon on 1,000,000 random points,
 *	against the floor of one plain pass over the same x and y arrays and
 *	against the plain per-point rule (box, then every edge).
 */

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "IsInsidePolygon.h"
#include "PolygonSelect.h"

namespace {

const int nPoints = 1000000;

struct Points {
    std::vector<double> x, y;
};

/* Channel coordinates spread over 0 .. 1000 in both axes. */
const Points &
RandomPoints()
{
    static Points points = [] {
	Points p;
	std::mt19937 rng(2024);
	std::uniform_real_distribution<double> u(0.0, 1000.0);
	for (int i = 0; i < nPoints; i++) {
	    p.x.push_back(u(rng));
	    p.y.push_back(u(rng));
	}
	return p;
    }();
    return points;
}

struct Outline {
    std::vector<double> x, y;
};

/*
 * 0: a 4-vertex square, 1: a 20-vertex star (concave), 2: a 200-vertex
 * circle, 3: a 200-vertex star; all centred in the data, about a quarter
 * of its area.
 */
Outline
MakeOutline(int which)
{
    Outline o;
    if (which == 0) {
	o.x = {250, 750, 750, 250};
	o.y = {250, 250, 750, 750};
	return o;
    }
    int np = (which == 1) ? 20 : 200;
    bool star = (which != 2);
    for (int k = 0; k < np; k++) {
	double a = 2 * M_PI * k / np;
	double r = star ? ((k % 2) ? 150.0 : 400.0) : 282.0;
	o.x.push_back(500 + r * std::cos(a));
	o.y.push_back(500 + r * std::sin(a));
    }
    return o;
}

const char *const outlineNames[] = {"square4", "star20", "circle200",
	"star200"};

void
BM_PlainPass(benchmark::State &state)
{
    const Points &p = RandomPoints();
    for (auto _ : state) {
	double sum = 0.0;
	for (int i = 0; i < nPoints; i++) {
	    sum += p.x[i] + p.y[i];
	}
	benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t) nPoints);
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

void
BM_SelectInPolygon(benchmark::State &state)
{
    const Points &p = RandomPoints();
    Outline o = MakeOutline((int) state.range(0));
    std::vector<int> selected(nPoints);
    int count = 0;
    for (auto _ : state) {
	PolygonGate gate;
	PreparePolygonGate(o.x.data(), o.y.data(), (int) o.x.size(), &gate);
	count = SelectInPolygon(gate, p.x.data(), p.y.data(), nPoints,
		selected.data());
	benchmark::DoNotOptimize(selected.data());
    }
    state.SetLabel(outlineNames[state.range(0)]);
    state.counters["selected"] = count;
    state.SetItemsProcessed(state.iterations() * (int64_t) nPoints);
}
BENCHMARK(BM_SelectInPolygon)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

/* The rule without banding, for comparison: box, then every edge. */
void
BM_PlainPerPoint(benchmark::State &state)
{
    const Points &p = RandomPoints();
    Outline o = MakeOutline((int) state.range(0));
    int np = (int) o.x.size();
    std::vector<int> selected(nPoints);
    for (auto _ : state) {
	PolygonBox box = PolygonBoundingBox(o.x.data(), o.y.data(), np);
	int count = 0;
	for (int i = 0; i < nPoints; i++) {
	    double xv = p.x[i], yv = p.y[i];
	    if (box.xbmin > xv || xv > box.xbmax || box.ybmin > yv
		    || yv > box.ybmax) {
		continue;
	    }
	    if (IsInsidePolygon(xv, yv, o.x.data(), o.y.data(), np)) {
		selected[count++] = i;
	    }
	}
	benchmark::DoNotOptimize(selected.data());
	benchmark::DoNotOptimize(count);
    }
    state.SetLabel(outlineNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * (int64_t) nPoints);
}
BENCHMARK(BM_PlainPerPoint)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
