// Spectrum file core: a 4096 x 4096 .m4b into a Wave2D, 192 MB of triplet
// text, a 16,384-channel .Chn, each beside its floor: one plain pass that
// allocates and writes the same output arrays. The files are made in /tmp
// at the first run and left there for the next (never committed).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "SpectrumFileCore.h"

namespace {

// Measures ReadSpectrum on three files against the cost of merely filling arrays of the same
// shape. The path functions create their input on first use and hand back a cached path, so file
// creation happens before the timed loop in Read starts. Count supplies the contents both of the
// written matrices and of the arrays PlainPass copies from, which keeps floor and reader on like
// data.
const long kSide = 4096;
const size_t kPoints = (size_t) kSide * kSide;

// A negative size accepts a file of any length.
bool
Exists(const std::string &path, long long size = -1)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (size < 0 || st.st_size == size);
}

/* Counts 0..9 like a sparse coincidence matrix's: 192 MB as triplets. */
double
Count(size_t i)
{
    // The product is shifted before the remainder is taken, so neighbouring channels get unrelated
    // digits: i = 1 gives 2654435761 >> 13 = 324027, hence 7.
    return (double) ((i * 2654435761u >> 13) % 10);
}

void
WriteWave2D(const std::string &path, const char *format)
{
    std::vector<double> x(kPoints), y(kPoints), z(kPoints);
    for (size_t i = 0; i < kPoints; i++) {
	x[i] = (double) (i % kSide);
	y[i] = (double) (i / kSide);
	z[i] = Count(i);
    }
    WriteRequest w;
    w.path = path;
    w.format = format;
    w.dimension = 2;
    w.column[0] = x.data();
    w.column[1] = y.data();
    w.column[2] = z.data();
    w.count = kPoints;
    std::string message = WriteSpectrum(w);
    // A failed write is only reported here; the benchmark that needs the file is then skipped when
    // ReadSpectrum returns an error.
    if (!message.empty()) {
	std::fprintf(stderr, "%s\n", message.c_str());
    }
}

const std::string &
M4bFile()
{
    static const std::string path = [] {
	std::string p = "/tmp/vorlen_bench_4096.m4b";
	// Four bytes per channel make 67,108,864 bytes. A change to Count leaves that length the same,
	// so the old file must be deleted by hand to take effect.
	if (!Exists(p, 4ll * (long long) kPoints)) {
	    WriteWave2D(p, "radware-m4b");
	}
	return p;
    }();
    return path;
}

const std::string &
TripletFile()
{
    static const std::string path = [] {
	std::string p = "/tmp/vorlen_bench_4096_triplets.txt";
	if (!Exists(p)) {
	    WriteWave2D(p, "text");
	}
	return p;
    }();
    return path;
}

const std::string &
ChnFile()
{
    static const std::string path = [] {
	std::string p = "/tmp/vorlen_bench_16384.chn";
	const unsigned n = 16384;
	std::vector<unsigned char> bytes(32 + 4 * n + 512, 0);
	bytes[0] = bytes[1] = 0xFF;
	std::memcpy(&bytes[16], "01Jan241", 8);
	std::memcpy(&bytes[24], "1200", 4);
	// The channel count is stored low byte first: 16384 is 0x4000, giving 0x00 and then 0x40.
	bytes[30] = n & 0xFF;
	bytes[31] = n >> 8;
	for (unsigned i = 0; i < n; i++) {
	    uint32_t v = (uint32_t) (1000 * std::exp(-(double) i / 3000.0));
	    std::memcpy(&bytes[32 + 4 * i], &v, 4);
	}
	// Low byte first again: 0xFF9B is 65435, which as a signed 16-bit value is 65435 - 65536 =
	// -101.
	bytes[32 + 4 * n] = 0x9B;		/* -101 */
	bytes[32 + 4 * n + 1] = 0xFF;
	FILE *f = std::fopen(p.c_str(), "wb");
	std::fwrite(bytes.data(), 1, bytes.size(), f);
	std::fclose(f);
	return p;
    }();
    return path;
}

/* The floor: allocate count-long output arrays and write each once. */
void
PlainPass(benchmark::State &state, size_t rows, size_t side, int columns,
	const std::vector<int32_t> &source)
{
    size_t count = rows * side;
    for (auto _ : state) {
	// Constructed inside the loop so that each iteration pays for allocation and release, as Read
	// does.
	SpectrumData data;
	double *out[3];
	for (int c = 0; c < columns; c++) {
	    out[c] = data.column[c].Extend(count);
	}
	size_t i = 0;
	for (size_t y = 0; y < rows; y++) {
	    // The source repeats by whole rows: 1 << 20 values hold 256 rows of 4096, so row 256
	    // starts again at index 0. Its length must be a multiple of side, or from[x] would run
	    // past the end.
	    const int32_t *from = &source[(y * side) % source.size()];
	    for (size_t x = 0; x < side; x++, i++) {
		out[0][i] = (double) x;
		out[1][i] = columns == 3 ? (double) y : (double) from[x];
		if (columns == 3) {
		    out[2][i] = (double) from[x];
		}
	    }
	}
	benchmark::DoNotOptimize(out[columns - 1][count - 1]);
    }
}

void
Read(benchmark::State &state, const std::string &path, int dimension,
	bool skipZero)
{
    ReadRequest request;
    request.path = path;
    request.dimension = dimension;
    request.skipZero = skipZero;
    size_t points = 0;
    for (auto _ : state) {
	SpectrumData data;
	SpectrumInfo info;
	ReadResult result = ReadSpectrum(request, &data, &info);
	if (result.status != ReadStatus::Ok) {
	    state.SkipWithError(result.message.c_str());
	    return;
	}
	// Taken from the last iteration, this shows how many points remain when skipZero is set.
	points = data.column[0].size();
	benchmark::DoNotOptimize(data.column[1].data());
    }
    state.counters["points"] = (double) points;
}

std::vector<int32_t>
Source(size_t count)
{
    std::vector<int32_t> values(count);
    for (size_t i = 0; i < count; i++) {
	values[i] = (int32_t) Count(i);
    }
    return values;
}

void
BM_FloorWave2D(benchmark::State &state)
{
    // Static, because the library may call this function several times while it settles on an
    // iteration count.
    static const std::vector<int32_t> source = Source(1 << 20);
    PlainPass(state, kSide, kSide, 3, source);
}

void
BM_ReadM4b(benchmark::State &state)
{
    Read(state, M4bFile(), 2, false);
}

void
BM_ReadM4bSkipZero(benchmark::State &state)
{
    Read(state, M4bFile(), 2, true);
}

void
BM_ReadTriplets192MB(benchmark::State &state)
{
    Read(state, TripletFile(), 2, false);
}

void
BM_FloorChn(benchmark::State &state)
{
    static const std::vector<int32_t> source = Source(16384);
    PlainPass(state, 1, 16384, 2, source);
}

void
BM_ReadChn16384(benchmark::State &state)
{
    Read(state, ChnFile(), 1, false);
}

} // namespace

BENCHMARK(BM_FloorWave2D)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadM4b)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadM4bSkipZero)->Unit(benchmark::kMillisecond)->UseRealTime();
// The iteration count is fixed at two to bound the run time of this large text parse.
BENCHMARK(BM_ReadTriplets192MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FloorChn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadChn16384)->Unit(benchmark::kMicrosecond)->UseRealTime();
