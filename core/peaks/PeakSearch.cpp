/*
 * PeakSearch.cpp --
 *
 *	Width, continuum and peak search (see PeakSearch.h).
 *
 *	Why two candidate filters: the matched filter (a gaussian of the
 *	lines' width less its mean, so of zero area) reaches 0.9 of the
 *	best significance an isolated line can have, but merges lines
 *	closer than about 1.5 FWHM; the second derivative of a gaussian of
 *	half the lines' width keeps lines 0.7 FWHM apart as two maxima but
 *	reaches only a fifth of that significance. Candidates come from
 *	both; the significance of each is then that of its area in a fit of
 *	all the candidates near it, which no filter gives for overlapping
 *	lines. A search by deconvolution would separate lines as well, but
 *	takes hundreds of passes and has no significance of its own.
 *
 *	Why the width from the normalised second derivative: at a gaussian
 *	line of sigma s0 the response s^2 (-G_s * y)'' is largest at s =
 *	sqrt 2 s0, with a value of 0.385 of the line's height, whatever the
 *	continuum does linearly. The tallest lines of a spectrum (measured
 *	so, by height rather than significance, which favours the broad
 *	shapes of a continuum of millions of counts) say its width; shapes
 *	at the ends of the data, and those with a taller neighbour within
 *	their width, are left out.
 */

#include "PeakSearch.h"

#include <Eigen/Cholesky>
#include <Eigen/QR>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include "FitEngine.h"
#include "Spectra.h"
#include "PeakModel.h"
#include "WorkerPool.h"

namespace {

const double kSigmaPerFwhm = 1.0 / 2.3548200450309493;
const double kInvSqrt2Pi = 0.3989422804014327;

/* A filter's taps -reach..reach, their sum of squares. */
struct Kernel {
    std::vector<double> k, k2;
    int reach = 0;
    double energy = 0.0;
};

/* The taps less their mean (a filter blind to a flat continuum), with
 * their squares and the sum of those. */
Kernel
ZeroMean(Kernel kernel)
{
    size_t taps = kernel.k.size();
    double mean = 0.0;
    for (double v : kernel.k)
	mean += v;
    mean /= taps;
    kernel.k2.resize(taps);
    for (size_t j = 0; j < taps; j++) {
	kernel.k[j] -= mean;
	kernel.k2[j] = kernel.k[j] * kernel.k[j];
	kernel.energy += kernel.k2[j];
    }
    return kernel;
}

/* The zero-area gaussian of a line of this FWHM, over +-2.5 FWHM. */
Kernel
MatchedKernel(double fwhm)
{
    Kernel kernel;
    double sigma = fwhm * kSigmaPerFwhm;
    kernel.reach = std::max(2, (int) std::ceil(2.5 * fwhm));
    int taps = 2 * kernel.reach + 1;
    kernel.k.resize(taps);
    for (int j = 0; j < taps; j++) {
	double z = (j - kernel.reach) / sigma;
	kernel.k[j] = std::exp(-0.5 * z * z);
    }
    return ZeroMean(kernel);
}

/* -G'' of sigma s over +-reach, less its mean. */
Kernel
SecondDerivativeKernel(double s, int reach)
{
    Kernel kernel;
    kernel.reach = reach;
    int taps = 2 * reach + 1;
    kernel.k.resize(taps);
    for (int j = 0; j < taps; j++) {
	double u = (j - reach) / s;
	kernel.k[j] = (1.0 - u * u) * std::exp(-0.5 * u * u)
		* kInvSqrt2Pi / (s * s * s);
    }
    return ZeroMean(kernel);
}

/* The resolving filter: half the lines' sigma, not below 0.6 channel. */
Kernel
ResolvingKernel(double fwhm)
{
    double s = std::max(0.6, 0.5 * fwhm * kSigmaPerFwhm);
    return SecondDerivativeKernel(s, std::max(2, (int) std::ceil(3.5 * s)));
}

/* Kernels of widths within 5% of each other are one. */
const double kKernelStep = 0.04879;	/* in log FWHM */

long
KernelKey(double fwhm)
{
    return std::lround(std::log(fwhm) / kKernelStep);
}

struct KernelCache {
    std::map<long, Kernel> matched, resolving;
    const Kernel &Matched(long key)
    {
	auto it = matched.find(key);
	if (it == matched.end()) {
	    it = matched.emplace(key, MatchedKernel(std::exp(key * kKernelStep))).first;
	}
	return it->second;
    }
    const Kernel &Resolving(long key)
    {
	auto it = resolving.find(key);
	if (it == resolving.end()) {
	    it = resolving.emplace(key, ResolvingKernel(std::exp(key * kKernelStep))).first;
	}
	return it->second;
    }
};

/*
 * The channels of one kernel: the runs [first, last) over which the
 * width's key stays the same. The key is taken from the logarithm only
 * near the edges of the current key's interval, so that a calibration
 * costs no logarithm a channel.
 */
struct KernelRun {
    size_t first, last;
    long key;
};

std::vector<KernelRun>
KernelRuns(const std::vector<double> &fw)
{
    std::vector<KernelRun> runs;
    const size_t count = fw.size();
    double below = 0.0, above = -1.0;	/* the current key's open interval */
    for (size_t i = 0; i < count; i++) {
	double w = fw[i];
	if (!runs.empty() && w > below && w < above) {
	    runs.back().last = i + 1;
	    continue;
	}
	long key = KernelKey(w);
	if (!runs.empty() && runs.back().key == key) {
	    runs.back().last = i + 1;
	} else {
	    runs.push_back({i, i + 1, key});
	}
	/* well inside the interval in which lround gives key */
	below = std::exp((key - 0.5) * kKernelStep) * (1.0 + 1e-9);
	above = std::exp((key + 0.5) * kKernelStep) * (1.0 - 1e-9);
    }
    return runs;
}

/*
 * out[i] = sum_j k[j] in[i - reach + j] for i in [a, b), tap after tap
 * over tiles of the output that stay in the first-level cache, so that
 * each sum is taken in the order of the taps and runs in vectors.
 */
void
Convolve(const Kernel &kernel, const std::vector<double> &taps,
	const double *in, size_t a, size_t b, double *out)
{
    const size_t reach = (size_t) kernel.reach, tile = 512;
    for (size_t t0 = a; t0 < b; t0 += tile) {
	const size_t t1 = std::min(b, t0 + tile);
	double *__restrict o = out;
	for (size_t i = t0; i < t1; i++) {
	    o[i] = 0.0;
	}
	for (size_t j = 0; j < taps.size(); j++) {
	    const double t = taps[j];
	    const double *__restrict x = in + j - reach;
	    for (size_t i = t0; i < t1; i++) {
		o[i] += t * x[i];
	    }
	}
    }
}

/* r / sqrt(v), 0 where v is not positive, with no branch (v is never
 * below 1e-300 where it is positive: a sum of squares of taps times
 * variances). */
inline double
Significance(double r, double v)
{
    return (v > 0.0 ? r : 0.0) / std::sqrt(std::max(v, 1e-300));
}

/* The pyramid of scale space: contents and variances binned by 2 per
 * level. */
struct Level {
    std::vector<double> y, v;
};

/* One scale of it: its level, its sigma in the level's units and in
 * channels, its filter's energy, response and raw output. */
struct Scale {
    int level;
    double s, sigma, energy;
    std::vector<double> rn, sum;
};

/*
 * The arrays of a search, kept on its thread for the next one: a search
 * takes a few dozen arrays of the spectrum's length, and the allocator
 * gives arrays that large back to the system when they are freed, so
 * that every call would fault their pages in anew (a third of a search
 * over 16,384 channels). Arrays longer than kKeptLength are given back
 * after the call.
 */
const size_t kKeptLength = (size_t) 1 << 18;

/* The threads of a search's group fits: a few tens of groups, a few
 * microseconds each. */
const size_t kMaxSearchThreads = 8, kThreadedGroups = 16;

/* FWHM from the ends of the data within which nothing is a line */
const double kEndReach = 3.0;

struct Workspace {
    std::vector<double> fw, net, var, r1, z1, r2, z2, v;	/* search */
    std::vector<double> window, prefix, u, next;		/* SNIP */
    std::vector<Level> levels;					/* width */
    std::vector<Scale> scales;
    std::vector<double> table;					/* groups */
    std::vector<unsigned char> mark;				/* maxima */

    void Trim()
    {
	for (std::vector<double> *a : {&fw, &net, &var, &r1, &z1, &r2, &z2,
		&v, &window, &prefix, &u, &next, &table}) {
	    Release(*a);
	}
	if (mark.capacity() > kKeptLength) {
	    std::vector<unsigned char>().swap(mark);
	}
	for (Level &l : levels) {
	    Release(l.y);
	    Release(l.v);
	}
	for (Scale &s : scales) {
	    Release(s.rn);
	    Release(s.sum);
	}
    }
    static void Release(std::vector<double> &a)
    {
	if (a.capacity() > kKeptLength) {
	    std::vector<double>().swap(a);
	}
    }
};

Workspace &
ThreadWorkspace()
{
    thread_local Workspace workspace;
    return workspace;
}

/* Gives back what is too long to keep when it goes out of scope. */
struct TrimOnExit {
    ~TrimOnExit() { ThreadWorkspace().Trim(); }
};

void
Variances(const double *y, const double *sigma, size_t count,
	std::vector<double> &v)
{
    v.resize(count);
    if (sigma != nullptr) {
	for (size_t i = 0; i < count; i++) {
	    v[i] = sigma[i] * sigma[i];
	}
    } else {
	for (size_t i = 0; i < count; i++) {
	    v[i] = CountsVariance(y[i]);
	}
    }
}

struct Candidate {
    double position;		/* fractional channel */
    double fwhm;		/* the width there */
    double z;			/* the filter's significance */
    double area = 0.0, significance = 0.0;
    double decision = 0.0;	/* the significance against a misfit */
};

/* The first marked index from i on (the length when none), eight marks
 * at a time: the marks of the noise are few and far between. */
inline size_t
NextMarked(const std::vector<unsigned char> &mark, size_t i)
{
    const size_t n = mark.size();
    while (i + 8 <= n) {
	uint64_t word;
	std::memcpy(&word, &mark[i], sizeof word);
	if (word != 0) {
	    break;
	}
	i += 8;
    }
    while (i < n && mark[i] == 0) {
	i++;
    }
    return i;
}

/* The top of a parabola through three responses about i, within half a
 * channel. */
double
Vertex(const std::vector<double> &r, size_t i)
{
    double curve = r[i - 1] - 2.0 * r[i] + r[i + 1];
    double shift = curve < 0.0 ? 0.5 * (r[i - 1] - r[i + 1]) / curve : 0.0;
    return (double) i + std::max(-0.5, std::min(0.5, shift));
}

/*
 * The candidates of both filters over the whole spectrum; each filter's
 * response where its kernel fits.
 */
std::vector<Candidate>
Candidates(const std::vector<double> &net, const std::vector<double> &var,
	const WidthModel &width, double threshold)
{
    const size_t count = net.size();
    KernelCache cache;
    Workspace &ws = ThreadWorkspace();
    std::vector<double> &r1 = ws.r1, &z1 = ws.z1, &r2 = ws.r2, &z2 = ws.z2,
	    &fw = ws.fw, &v = ws.v;
    /* each run writes its filters' outputs, 0 where a kernel does not fit */
    r1.resize(count);
    z1.resize(count);
    r2.resize(count);
    z2.resize(count);
    auto zero = [&](std::vector<double> &a, size_t from, size_t to) {
	if (from < to) {
	    std::fill(a.begin() + from, a.begin() + to, 0.0);
	}
    };
    v.resize(count);
    fw.assign(count, width.At(0.0));
    for (size_t i = 0; i < count && !width.calibration.empty(); i++) {
	fw[i] = width.At((double) i);
    }
    std::vector<KernelRun> runs = width.calibration.empty()
	    ? std::vector<KernelRun>{{0, count, KernelKey(fw[0])}} : KernelRuns(fw);
    for (const KernelRun &run : runs) {
	const Kernel &m = cache.Matched(run.key);
	size_t a = std::max(run.first, (size_t) m.reach);
	size_t b = count > (size_t) m.reach ? std::min(run.last, count - m.reach) : 0;
	b = std::max(a, b);
	for (std::vector<double> *out : {&r1, &z1}) {
	    zero(*out, run.first, std::min(a, run.last));
	    zero(*out, std::max(b, run.first), run.last);
	}
	if (a < b) {
	    Convolve(m, m.k, net.data(), a, b, r1.data());
	    Convolve(m, m.k2, var.data(), a, b, v.data());
	    for (size_t i = a; i < b; i++) {
		z1[i] = Significance(r1[i], v[i]);
	    }
	}
	const Kernel &s = cache.Resolving(run.key);
	a = std::max(run.first, (size_t) s.reach);
	b = count > (size_t) s.reach ? std::min(run.last, count - s.reach) : 0;
	b = std::max(a, b);
	for (std::vector<double> *out : {&r2, &z2}) {
	    zero(*out, run.first, std::min(a, run.last));
	    zero(*out, std::max(b, run.first), run.last);
	}
	if (a < b) {
	    Convolve(s, s.k, net.data(), a, b, r2.data());
	    for (size_t i = a; i < b; i++) {
		z2[i] = Significance(r2[i], var[i] * s.energy);
	    }
	}
    }
    /* the maxima marked first, in vectors and without a branch on the
     * noise: 1 of the resolving filter, 2 of the matched one */
    std::vector<unsigned char> &mark = ws.mark;
    mark.resize(count);
    mark[0] = mark[count - 1] = 0;
    const double least = 0.5 * threshold;
    {
	/* (pointers of their own: a store through a char may alias anything) */
	unsigned char *__restrict marks = mark.data();
	const double *__restrict a = r2.data(), *__restrict b = z2.data(),
		*__restrict c = z1.data();
	for (size_t i = 1; i + 1 < count; i++) {
	    bool resolving = (a[i] > 0.0) & (a[i] >= a[i - 1])
		    & (a[i] > a[i + 1]) & (b[i] >= 2.0);
	    bool matched = (c[i] >= least) & (c[i] >= c[i - 1]) & (c[i] > c[i + 1]);
	    marks[i] = (unsigned char) (resolving | (matched << 1));
	}
    }
    std::vector<Candidate> fromResolving, fromMatched;
    for (size_t i = 1; i + 1 < count; i++) {
	if (mark[i] == 0) {
	    i = NextMarked(mark, i) - 1;
	    continue;
	}
	if (mark[i] & 1) {
	    fromResolving.push_back({Vertex(r2, i), fw[i], z1[i]});
	}
	if (mark[i] & 2) {
	    fromMatched.push_back({Vertex(r1, i), fw[i], z1[i]});
	}
    }
    /* A matched maximum beside a resolving one is the same line. */
    std::vector<Candidate> out(fromResolving);
    /* (the resolving maxima ascend: two are at least two channels apart) */
    auto before = [](const Candidate &r, double x) { return r.position < x; };
    for (const Candidate &c : fromMatched) {
	bool near = false;
	double reach = 0.4 * c.fwhm;
	auto r = std::lower_bound(fromResolving.begin(), fromResolving.end(),
		c.position - 1.001 * reach - 1.0, before);
	for (; !near && r != fromResolving.end()
		&& r->position <= c.position + 1.001 * reach + 1.0; ++r) {
	    near = std::fabs(r->position - c.position) < reach;
	}
	if (!near) {
	    out.push_back(c);
	}
    }
    std::sort(out.begin(), out.end(), [](const Candidate &a, const Candidate &b) {
	return a.position < b.position;
    });
    /*
     * Of two candidates closer than 0.8 FWHM the stronger stays: no fit
     * keeps lines that close apart, while a line broader than the width
     * searched for shows two or three maxima of the narrow filter.
     */
    std::vector<Candidate> kept;
    for (const Candidate &c : out) {
	if (!kept.empty() && c.position - kept.back().position < 0.8 * c.fwhm) {
	    if (c.z > kept.back().z) {
		kept.back() = c;
	    }
	} else {
	    kept.push_back(c);
	}
    }
    return kept;
}

/*
 * The sigma of a line of this FWHM, as the group fits sample it at the
 * channels' centres (the channel's own width is not added).
 */
inline double
BinnedSigma(double fwhm)
{
    return fwhm * kSigmaPerFwhm;
}

/* What the group fit sees: the contents, continuum, variances, and the
 * scratch of its fits. */
struct GroupData {
    const double *net;		/* the contents */
    long count;
    const std::vector<double> &var;
    bool counts;		/* variances from the model, not given */
    std::vector<double> *table;	/* the gaussians of a window */
};

/* The most columns a group's solve takes: a line, an area and a shift a
 * candidate, for the 10 candidates of a cut chain and two more. */
const int kMaxColumns = 32;
typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMaxColumns,
	kMaxColumns> SmallMatrix;
typedef Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kMaxColumns, 1> SmallVector;

/*
 * The unit-area gaussians of the group's candidates at channels a..b,
 * k a channel, into table: from the channel nearest each centre outward
 * by the ratio of a gaussian's neighbouring values, itself a geometric
 * sequence, so three exponentials a candidate instead of one a channel.
 */
void
GaussianTable(const std::vector<Candidate> &group, long a, long b,
	std::vector<double> &table)
{
    const size_t k = group.size();
    table.assign((size_t) (b - a + 1) * k, 0.0);
    for (size_t c = 0; c < k; c++) {
	double sigma = BinnedSigma(group[c].fwhm), d = 1.0 / sigma;
	double norm = kInvSqrt2Pi / sigma;
	long m = std::max(a, std::min(b, std::lround(group[c].position)));
	double u = ((double) m - group[c].position) * d;
	double g = std::exp(-0.5 * u * u), q = std::exp(-d * d);
	double up = std::exp(-u * d - 0.5 * d * d);
	double down = std::exp(u * d - 0.5 * d * d);
	double v = g;
	for (long i = m; i <= b && v > 0.0; i++) {
	    table[(size_t) (i - a) * k + c] = v * norm;
	    v *= up;
	    up *= q;
	}
	v = g;
	for (long i = m - 1; i >= a; i--) {
	    v *= down;
	    down *= q;
	    if (!(v > 0.0)) {
		break;
	    }
	    table[(size_t) (i - a) * k + c] = v * norm;
	}
    }
}

/* A solve: the coefficients (line, areas, shifts), the variance of each
 * area, the chi-square. */
struct GroupSolve {
    SmallVector coef;
    double varArea[kMaxColumns];
    double chisq;
};

/* One point's row into the lower triangle of the normal equations
 * (column after column, cols apart) and their right-hand side; for the
 * few columns of most groups, with the loops unrolled. */
inline void
AddRow(int cols, const double *row, double w, double y, double *normal,
	double *rhs)
{
    for (int c = 0; c < cols; c++) {
	const double wc = w * row[c];
	rhs[c] += wc * y;
	double *column = &normal[c * cols];
	for (int r = c; r < cols; r++) {
	    column[r] += wc * row[r];
	}
    }
}

template <int Cols>
inline void
AddRow(const double *row, double w, double y, double *normal, double *rhs)
{
    AddRow(Cols, row, w, y, normal, rhs);
}

/*
 * One weighted least-squares solve of the group over a..b (var holds
 * the window's variances, table its gaussians, from a): a line, then
 * unit-area gaussians at the candidates, then (shift) each peak's
 * derivative by its position times its area. Returns false when it
 * cannot be solved.
 */
bool
SolveGroup(const std::vector<Candidate> &group, long a, long b,
	const double *net, const std::vector<double> &var,
	const std::vector<double> &table, GroupSolve &out,
	const std::vector<double> *shift = nullptr)
{
    const int k = (int) group.size();
    const int cols = k + 2 + (shift != nullptr ? k : 0);
    if (cols > kMaxColumns) {
	return false;
    }
    double centre = 0.5 * (a + b), half = std::max(1.0, 0.5 * (b - a));
    /* the lower triangle, column after column, cols apart */
    double normal[kMaxColumns * kMaxColumns];
    double rhs[kMaxColumns], row[kMaxColumns];
    std::fill(normal, normal + cols * cols, 0.0);
    std::fill(rhs, rhs + cols, 0.0);
    double inverse[kMaxColumns];
    for (int c = 0; c < k; c++) {
	inverse[c] = 1.0 / BinnedSigma(group[c].fwhm);
    }
    double yy = 0.0;
    for (long i = a; i <= b; i++) {
	const double w = 1.0 / var[i - a], y = net[i];
	const double *g = &table[(size_t) (i - a) * k];
	row[0] = 1.0;
	row[1] = (i - centre) / half;
	for (int c = 0; c < k; c++) {
	    row[2 + c] = g[c];
	}
	if (shift != nullptr) {
	    for (int c = 0; c < k; c++) {
		/* the peak moved by 1: its coefficient is the shift */
		double z = (i - group[c].position) * inverse[c];
		row[2 + k + c] = (*shift)[c] * g[c] * z * inverse[c];
	    }
	}
	switch (cols) {
	case 3: AddRow<3>(row, w, y, normal, rhs); break;
	case 4: AddRow<4>(row, w, y, normal, rhs); break;
	case 5: AddRow<5>(row, w, y, normal, rhs); break;
	case 6: AddRow<6>(row, w, y, normal, rhs); break;
	case 7: AddRow<7>(row, w, y, normal, rhs); break;
	case 8: AddRow<8>(row, w, y, normal, rhs); break;
	default: AddRow(cols, row, w, y, normal, rhs); break;
	}
	yy += w * y * y;
    }
    SmallMatrix m(cols, cols);
    SmallVector v(cols);
    for (int c = 0; c < cols; c++) {
	for (int r = c; r < cols; r++) {
	    m(r, c) = m(c, r) = normal[c * cols + r];
	}
	v(c) = rhs[c];
    }
    Eigen::LDLT<SmallMatrix> ldlt(m);
    if (ldlt.info() != Eigen::Success || !ldlt.isPositive()) {
	return false;
    }
    out.coef = ldlt.solve(v);
    if (!out.coef.allFinite()) {
	return false;
    }
    for (int c = 0; c < k; c++) {
	SmallVector e = SmallVector::Zero(cols);
	e(2 + c) = 1.0;
	out.varArea[c] = ldlt.solve(e)(2 + c);
	if (!std::isfinite(out.varArea[c])) {
	    return false;
	}
    }
    out.chisq = std::max(0.0, yy - out.coef.dot(v));
    return true;
}

/*
 * Fits the group's candidates (gaussians of unit area at their places
 * and widths, on a line) to the contents within 3 FWHM of them, and
 * sets each one's area and
 * significance. Counts are weighted by the fitted model (the continuum
 * plus the peaks), not by the counts themselves, which would favour the
 * channels that fell low. The positions are refined first. What decides
 * whether a candidate stays counts a misfit (chi-square per degree of
 * freedom above 1) against it: beside a tall line whose shape is not
 * quite a gaussian of the spectrum's width the residuals are no noise.
 * Returns false when the fit cannot be solved.
 */
bool
FitGroup(const GroupData &d, std::vector<Candidate> &group,
	double *line = nullptr, double *perDof = nullptr, double *chisq = nullptr,
	long *window = nullptr)
{
    const long count = d.count;
    double first = group.front().position - 3.0 * group.front().fwhm;
    double last = group.back().position + 3.0 * group.back().fwhm;
    long a = std::max(0L, (long) std::floor(first));
    long b = std::min(count - 1, (long) std::ceil(last));
    /* a window given (window[1] >= window[0]) is kept; else it is told */
    if (window != nullptr && window[1] >= window[0]) {
	a = window[0];
	b = window[1];
    } else if (window != nullptr) {
	window[0] = a;
	window[1] = b;
    }
    const int k = (int) group.size();
    long points = b - a + 1;
    if (points <= k + 3) {
	return false;
    }
    std::vector<double> &table = *d.table;
    /* the variances of the window, from a */
    std::vector<double> var(d.var.begin() + a, d.var.begin() + b + 1);
    if (d.counts) {
	/* a first guess of the model: the continuum and the smoothed net */
	for (long i = a; i <= b; i++) {
	    double s = d.net[i];
	    if (i > 0 && i + 1 < count) {
		s = 0.25 * d.net[i - 1] + 0.5 * d.net[i] + 0.25 * d.net[i + 1];
	    }
	    var[i - a] = std::max(1.0, s);
	}
    }
    GroupSolve solve;
    GaussianTable(group, a, b, table);
    if (!SolveGroup(group, a, b, d.net, var, table, solve)) {
	return false;
    }
    std::vector<double> areas(k);
    for (int c = 0; c < k; c++) {
	areas[c] = std::max(0.0, solve.coef(2 + c));
    }
    /* Positions: a few Gauss-Newton steps, a quarter FWHM at most each.
     * The narrow filter's maxima wander by half a FWHM on weak lines. */
    for (int pass = 0; pass < 3; pass++) {
	GroupSolve moves;
	if (!SolveGroup(group, a, b, d.net, var, table, moves, &areas)) {
	    break;
	}
	bool moved = false;
	for (int c = 0; c < k; c++) {
	    if (areas[c] <= 0.0) {
		continue;
	    }
	    double limit = 0.25 * group[c].fwhm;
	    double step = std::max(-limit, std::min(limit, moves.coef(2 + k + c)));
	    group[c].position += step;
	    moved = moved || std::fabs(step) > 0.01 * group[c].fwhm;
	    areas[c] = std::max(0.0, moves.coef(2 + c));
	}
	GaussianTable(group, a, b, table);
	if (!moved) {
	    break;
	}
    }
    if (!SolveGroup(group, a, b, d.net, var, table, solve)) {
	return false;
    }
    for (int c = 0; c < k; c++) {
	areas[c] = std::max(0.0, solve.coef(2 + c));
    }
    int cols = k + 2;
    if (d.counts) {
	/* the variances of the model fitted, and the areas once more */
	double centre = 0.5 * (a + b), half = std::max(1.0, 0.5 * (b - a));
	for (long i = a; i <= b; i++) {
	    double m = solve.coef(0) + solve.coef(1) * (i - centre) / half;
	    const double *g = &table[(size_t) (i - a) * k];
	    for (int c = 0; c < k; c++) {
		m += areas[c] * g[c];
	    }
	    var[i - a] = std::max(0.5, m);
	}
	if (!SolveGroup(group, a, b, d.net, var, table, solve)) {
	    return false;
	}
    }
    if (chisq != nullptr) {
	*chisq = solve.chisq;
    }
    double misfit = std::max(1.0, solve.chisq / (double) (points - cols));
    if (perDof != nullptr) {
	*perDof = solve.chisq / (double) (points - cols);
    }
    if (line != nullptr) {
	double half = std::max(1.0, 0.5 * (b - a));
	line[0] = solve.coef(0) - solve.coef(1) * 0.5 * (a + b) / half;
	line[1] = solve.coef(1) / half;
    }
    for (int c = 0; c < k; c++) {
	double varArea = solve.varArea[c];
	group[c].area = solve.coef(2 + c);
	group[c].significance = varArea > 0.0
		? solve.coef(2 + c) / std::sqrt(varArea) : 0.0;
	group[c].decision = group[c].significance / std::sqrt(misfit);
    }
    return true;
}

/*
 * The group's lines that reach the threshold: those far below it taken
 * out at once, then the weakest one at a time, the rest fitted again
 * each time; two that the fit moved closer than 0.8 FWHM are one.
 */
std::vector<Candidate>
Prune(const GroupData &d, std::vector<Candidate> group, double threshold)
{
    while (!group.empty()) {
	if (!FitGroup(d, group)) {
	    return {};
	}
	std::vector<Candidate> kept;
	for (const Candidate &c : group) {
	    if (!kept.empty() && c.position - kept.back().position < 0.8 * c.fwhm) {
		if (c.area > kept.back().area) {
		    kept.back() = c;
		}
	    } else if (c.decision >= 0.5 * threshold) {
		kept.push_back(c);
	    }
	}
	if (kept.size() < group.size()) {
	    group.swap(kept);
	    continue;
	}
	size_t weakest = 0;
	for (size_t c = 1; c < group.size(); c++) {
	    if (group[c].decision < group[weakest].decision) {
		weakest = c;
	    }
	}
	if (group[weakest].decision >= threshold) {
	    break;
	}
	group.erase(group.begin() + (long) weakest);
    }
    return group;
}

/*
 * Where the residuals of the group's fit call for one more line: the top
 * of the matched filter's significance over them, at least 1 FWHM from
 * every line of the group (closer than that a line broader than the
 * spectrum's width leaves its shoulders), if it reaches the threshold.
 * The narrow filter misses the second maximum of two lines 1.2 FWHM
 * apart about half the time; their residuals do not.
 */
bool
ResidualLine(const GroupData &d, const std::vector<Candidate> &group,
	const double *background, double threshold, Candidate &line)
{
    const long count = d.count;
    double fwhm = group.front().fwhm;
    long a = std::max(0L, (long) std::floor(group.front().position - 2.0 * fwhm));
    long b = std::min(count - 1, (long) std::ceil(group.back().position + 2.0 * fwhm));
    Kernel kernel = MatchedKernel(fwhm);
    long reach = kernel.reach;
    long lo = std::max(0L, a - reach), hi = std::min(count - 1, b + reach);
    std::vector<double> r((size_t) (hi - lo + 1));
    for (long i = lo; i <= hi; i++) {
	double m = background[0] + background[1] * (double) i;
	for (const Candidate &c : group) {
	    double sigma = BinnedSigma(c.fwhm);
	    double z = (i - c.position) / sigma;
	    m += c.area * std::exp(-0.5 * z * z) * kInvSqrt2Pi / sigma;
	}
	r[i - lo] = d.net[i] - m;
    }
    double best = threshold;
    bool found = false;
    for (long i = std::max(a, lo + reach); i <= std::min(b, hi - reach); i++) {
	bool near = false;
	for (const Candidate &c : group) {
	    near = near || std::fabs(i - c.position) < 1.0 * c.fwhm;
	}
	if (near) {
	    continue;
	}
	double sum = 0.0, v = 0.0;
	for (long j = -reach; j <= reach; j++) {
	    double k = kernel.k[j + reach];
	    sum += k * r[i + j - lo];
	    v += k * k * d.var[i + j];
	}
	double z = v > 0.0 ? sum / std::sqrt(v) : 0.0;
	if (z > best) {
	    best = z;
	    line = {(double) i, fwhm, z};
	    found = true;
	}
    }
    return found;
}

/*
 * Two lines closer than kBroadReach FWHM that one line of 1.25 to 2.5
 * times the width describes as well (its chi-square at most kBroadGain
 * above theirs, for two coefficients fewer, on the broad line's window)
 * are that one line: a line broader than the spectrum's width (the
 * width of a scintillator doubles from its low end to its high) shows
 * two maxima of the narrow filter, and two narrow gaussians follow it.
 * Two lines 1.2 FWHM apart, of one area and 10 standard deviations
 * each, look like one 1.7 times as broad: of 200 such spectra 131 are
 * still two (137 without this).
 */
const double kBroadReach = 1.5, kBroadGain = 3.0;

std::vector<Candidate>
BroadLines(const GroupData &d, std::vector<Candidate> group)
{
    for (size_t c = 0; c + 1 < group.size(); ) {
	const Candidate &a = group[c], &b = group[c + 1];
	if (!(b.position - a.position < kBroadReach * a.fwhm) || !(a.area > 0.0)
		|| !(b.area > 0.0)) {
	    c++;
	    continue;
	}
	/* both on the window of the wider: the broad line's */
	std::vector<Candidate> widest(group);
	widest[c].fwhm = widest[c + 1].fwhm = 2.5 * a.fwhm;
	long window[2] = {0, -1};
	double unused = 0.0;
	if (!FitGroup(d, widest, nullptr, nullptr, &unused, window)) {
	    break;
	}
	std::vector<Candidate> pair(group);
	double pairChisq = 0.0;
	if (!FitGroup(d, pair, nullptr, nullptr, &pairChisq, window)) {
	    break;
	}
	bool merged = false;
	for (double f : {1.25, 1.5, 1.75, 2.0, 2.5}) {
	    std::vector<Candidate> one(group);
	    Candidate m = a;
	    m.position = (a.area * a.position + b.area * b.position) / (a.area + b.area);
	    m.fwhm = f * a.fwhm;
	    one[c] = m;
	    one.erase(one.begin() + (long) c + 1);
	    double chisq = 0.0;
	    if (FitGroup(d, one, nullptr, nullptr, &chisq, window)
		    && chisq <= pairChisq + kBroadGain && one[c].area > 0.0) {
		/* reported at the spectrum's width, where the broad one is */
		one[c].fwhm = a.fwhm;
		group.swap(one);
		merged = true;
		break;
	    }
	}
	if (!merged) {
	    c++;
	}
    }
    return group;
}

/*
 * The group's lines that reach the threshold (Prune), and up to two more
 * that its residuals call for, each kept only when every line then
 * reaches it and the group's fit then describes its data (chi-square
 * per degree of freedom up to 1.5).
 */
std::vector<Candidate>
SignificantOf(const GroupData &d, std::vector<Candidate> group,
	double threshold)
{
    group = Prune(d, group, threshold);
    for (int extra = 0; extra < 2 && !group.empty(); extra++) {
	double background[2] = {0.0, 0.0};
	std::vector<Candidate> fitted(group);
	Candidate line{};
	if (!FitGroup(d, fitted, background)
		|| !ResidualLine(d, fitted, background, threshold, line)) {
	    break;
	}
	std::vector<Candidate> more(fitted);
	more.push_back(line);
	std::sort(more.begin(), more.end(), [](const Candidate &x, const Candidate &y) {
	    return x.position < y.position;
	});
	std::vector<Candidate> kept = Prune(d, more, threshold);
	double perDof = 0.0;
	if (kept.size() != more.size() || !FitGroup(d, kept, nullptr, &perDof)
		|| perDof > 1.5) {
	    /* a tall line that is no gaussian of the width leaves residuals
	     * that one more line does not explain either */
	    break;
	}
	group.swap(kept);
    }
    return BroadLines(d, group);
}

/*
 * Whether a line within kShadowReach FWHM of one kShadowRatio times its
 * area is that line's own shape: a tall line's low-side tail and step,
 * which no gaussian of the spectrum's width follows, leave a "line" on
 * its flank that the narrow filter and the residuals both see.
 */
const double kShadowReach = 1.6, kShadowRatio = 10.0;

bool
InTallShadow(const Candidate &c, const std::vector<Candidate> &group)
{
    for (const Candidate &d : group) {
	if (&d != &c && std::fabs(d.position - c.position) < kShadowReach * c.fwhm
		&& d.area >= kShadowRatio * c.area) {
	    return true;
	}
    }
    return false;
}

/*
 * Whether a line stands out of a continuum that may curve: its area's
 * significance in a fit over +-kCurveReach of its FWHM of the group's
 * lines there on a parabola, against the threshold. Where the width
 * changes across the spectrum (a scintillator), the continuum has
 * shapes on the scale of the lines (the threshold's hump, backscatter,
 * Compton edges) whose curvature a line's window does not see as one.
 */
const double kCurveReach = 2.5;

bool
StandsOutOfCurvature(const GroupData &d, const std::vector<Candidate> &group,
	size_t self, double threshold)
{
    const Candidate &line = group[self];
    const long count = d.count;
    long a = std::max(0L, (long) std::floor(line.position - kCurveReach * line.fwhm));
    long b = std::min(count - 1, (long) std::ceil(line.position + kCurveReach * line.fwhm));
    std::vector<Candidate> near;
    size_t at = 0;
    for (size_t c = 0; c < group.size(); c++) {
	const Candidate &o = group[c];
	if (c == self || (o.position + 2.0 * o.fwhm >= a && o.position - 2.0 * o.fwhm <= b)) {
	    if (c == self) {
		at = near.size();
	    }
	    near.push_back(o);
	}
    }
    const int k = (int) near.size(), cols = 3 + k;
    long points = b - a + 1;
    if (points <= cols + 2) {
	return true;
    }
    std::vector<double> &table = *d.table;
    GaussianTable(near, a, b, table);
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(cols, cols);
    Eigen::VectorXd v = Eigen::VectorXd::Zero(cols), row(cols);
    double centre = 0.5 * (a + b), half = std::max(1.0, 0.5 * (b - a)), yy = 0.0;
    for (long i = a; i <= b; i++) {
	double var = d.var[i];
	if (d.counts) {
	    double s = d.net[i];
	    if (i > 0 && i + 1 < count) {
		s = 0.25 * d.net[i - 1] + 0.5 * d.net[i] + 0.25 * d.net[i + 1];
	    }
	    var = std::max(1.0, s);
	}
	double u = (i - centre) / half, w = 1.0 / var, y = d.net[i];
	row(0) = 1.0;
	row(1) = u;
	row(2) = u * u;
	for (int c = 0; c < k; c++) {
	    row(3 + c) = table[(size_t) (i - a) * k + c];
	}
	m.selfadjointView<Eigen::Lower>().rankUpdate(row, w);
	v += w * y * row;
	yy += w * y * y;
    }
    m = m.selfadjointView<Eigen::Lower>();
    Eigen::LDLT<Eigen::MatrixXd> ldlt(m);
    if (ldlt.info() != Eigen::Success || !ldlt.isPositive()) {
	return true;
    }
    Eigen::VectorXd coef = ldlt.solve(v);
    Eigen::VectorXd e = Eigen::VectorXd::Zero(cols);
    e(3 + at) = 1.0;
    double varArea = ldlt.solve(e)(3 + at);
    double chisq = std::max(0.0, yy - coef.dot(v));
    double misfit = std::max(1.0, chisq / (double) (points - cols));
    if (!(varArea > 0.0) || !std::isfinite(coef(3 + at))) {
	return true;
    }
    double z = coef(3 + at) / std::sqrt(varArea * misfit);
    return z >= threshold;
}

/* A chain of candidates cut at its widest gaps into groups of at most
 * kMaxGroup, so that no fit grows with the spectrum. */
const size_t kMaxGroup = 10;

void
CutChain(std::vector<Candidate>::const_iterator first,
	std::vector<Candidate>::const_iterator last,
	std::vector<std::vector<Candidate>> &groups)
{
    if ((size_t) (last - first) <= kMaxGroup) {
	groups.emplace_back(first, last);
	return;
    }
    auto cut = first + 1;
    double widest = -1.0;
    for (auto it = first + 1; it != last; ++it) {
	double gap = (it->position - (it - 1)->position) / it->fwhm;
	if (gap > widest) {
	    widest = gap;
	    cut = it;
	}
    }
    CutChain(first, cut, groups);
    CutChain(cut, last, groups);
}

std::string
Validate(const PeakSearchRequest &req)
{
    if (req.count < 8) {
	return "a peak search needs at least 8 channels";
    }
    if (req.lo > req.hi || req.hi >= req.count) {
	return "the region lies outside the spectrum";
    }
    if (!(req.fwhm >= 0.0) || !std::isfinite(req.fwhm)) {
	return "the FWHM must be a positive number";
    }
    /* The kernels' sizes are counted from the width: keep them countable. */
    if (req.fwhm > static_cast<double>(req.count)) {
	char width[32];
	std::snprintf(width, sizeof width, "%g", req.fwhm);
	return std::string("the FWHM of ") + width + " channels is wider than the spectrum's "
		+ std::to_string(req.count) + " channels";
    }
    if (!(req.threshold > 0.0) || !std::isfinite(req.threshold)) {
	return "the threshold must be a positive number";
    }
    if (!req.fwhmCalibration.empty()) {
	if (req.fwhmCalibration.size() != 3) {
	    return "a width calibration is three coefficients {a b c} of FWHM^2 = a + b x + c x^2";
	}
	for (double c : req.fwhmCalibration) {
	    if (!std::isfinite(c)) {
		return "a width calibration's coefficients must be finite numbers";
	    }
	}
    }
    for (size_t i = 0; i < req.count; i++) {
	if (!std::isfinite(req.y[i]) || (req.sigma && !(req.sigma[i] >= 0.0
		&& std::isfinite(req.sigma[i])))) {
	    return "channel " + std::to_string(i)
		    + " is not a finite content with a sigma of at least 0";
	}
    }
    return "";
}

/* ---- the spectrum's width -------------------------------------------- */

/* One shape of scale space: where, how wide, how tall. */
struct Shape {
    double position, fwhm, height, z;
};

/*
 * The normalised second-derivative response of every point of a level
 * at sigma s (level units), in channel units: s^2 R / 2^L, so that a
 * line's response is 0.385 of its height at the scale sqrt 2 times its
 * sigma, at any level; sum the filter's own output and energy its taps'
 * sum of squares, for the significance where it is asked for.
 */
void
ScaleResponse(const Level &level, int l, double s, std::vector<double> &rn,
	std::vector<double> &sum, double &energy)
{
    Kernel kernel = SecondDerivativeKernel(s, std::max(2, (int) std::ceil(4.0 * s)));
    size_t n = level.y.size(), reach = (size_t) kernel.reach;
    energy = kernel.energy;
    if (n <= 2 * reach) {
	rn.assign(n, 0.0);
	sum.assign(n, 0.0);
	return;
    }
    /* 0 where the kernel does not fit; the rest is written below */
    rn.resize(n);
    sum.resize(n);
    std::fill(rn.begin(), rn.begin() + reach, 0.0);
    std::fill(rn.end() - reach, rn.end(), 0.0);
    std::fill(sum.begin(), sum.begin() + reach, 0.0);
    std::fill(sum.end() - reach, sum.end(), 0.0);
    Convolve(kernel, kernel.k, level.y.data(), reach, n - reach, sum.data());
    double norm = s * s / std::ldexp(1.0, l);
    for (size_t i = reach; i + reach < n; i++) {
	rn[i] = norm * sum[i];
    }
}

/* The scale-space maxima of significance 5 or more. */
std::vector<Shape>
Shapes(const double *y, const double *sigma, size_t count)
{
    Workspace &ws = ThreadWorkspace();
    std::vector<Level> &levels = ws.levels;
    if (levels.empty()) {
	levels.resize(1);
    }
    size_t built = 1;		/* of levels */
    levels[0].y.assign(y, y + count);
    Variances(y, sigma, count, levels[0].v);
    /* sigma_q = sqrt(2)^q / sqrt(2) channels, up to a line of count/16 */
    double top = count / 16.0 * kSigmaPerFwhm * 1.4142135623730951;
    int qMax = 0;
    while (0.7071067811865476 * std::pow(1.4142135623730951, qMax + 1) <= top) {
	qMax++;
    }
    std::vector<Scale> &scales = ws.scales;
    size_t used = 0;		/* of scales */
    for (int q = 0; q <= qMax + 1; q++) {
	double sigmaQ = 0.7071067811865476 * std::pow(1.4142135623730951, q);
	int l = q <= 2 ? 0 : (q - 1) / 2;
	while ((int) built <= l) {
	    if (levels.size() <= built) {
		levels.emplace_back();
	    }
	    const Level &prev = levels[built - 1];
	    Level &next = levels[built];
	    size_t n = prev.y.size() / 2;
	    next.y.resize(n);
	    next.v.resize(n);
	    for (size_t i = 0; i < n; i++) {
		next.y[i] = prev.y[2 * i] + prev.y[2 * i + 1];
		next.v[i] = prev.v[2 * i] + prev.v[2 * i + 1];
	    }
	    built++;
	}
	if (levels[l].y.size() < 16) {
	    break;
	}
	if (scales.size() <= used) {
	    scales.emplace_back();
	}
	Scale &scale = scales[used++];
	scale.level = l;
	scale.sigma = sigmaQ;
	scale.s = sigmaQ / std::ldexp(1.0, l);
    }
    for (size_t q = 0; q < used; q++) {
	Scale &scale = scales[q];
	ScaleResponse(levels[scale.level], scale.level, scale.s, scale.rn,
		scale.sum, scale.energy);
    }
    /* The response of scale q nearest to channel c: the largest of the
     * three points about it. */
    auto at = [&](const Scale &scale, double c) {
	long i = (long) std::floor(c / std::ldexp(1.0, scale.level));
	double best = -1e300;
	for (long j = i - 1; j <= i + 1; j++) {
	    if (j >= 0 && j < (long) scale.rn.size()) {
		best = std::max(best, scale.rn[j]);
	    }
	}
	return best;
    };
    std::vector<Shape> shapes;
    for (size_t q = 1; q + 1 < used; q++) {
	const Scale &scale = scales[q];
	double step = std::ldexp(1.0, scale.level);
	const std::vector<double> &v = levels[scale.level].v;
	const size_t n = scale.rn.size();
	const double *rn = scale.rn.data(), *sum = scale.sum.data();
	/* the maxima of significance 5 marked first, in vectors */
	std::vector<unsigned char> &mark = ws.mark;
	mark.resize(n);
	mark[0] = mark[n - 1] = 0;
	/* (a pointer of its own: a store through a char may alias anything) */
	unsigned char *__restrict marks = mark.data();
	const double *__restrict vs = v.data();
	const double energy = scale.energy;
	for (size_t i = 1; i + 1 < n; i++) {
	    /* z >= 5 as sum^2 >= 25 v, a little wider: the scan decides */
	    double r = rn[i], t = sum[i];
	    marks[i] = (r > 0.0) & !(r < rn[i - 1]) & !(r < rn[i + 1])
		    & (t * t >= 24.99 * vs[i] * energy);
	}
	for (size_t i = 1; i + 1 < n; i++) {
	    if (!mark[i]) {
		i = NextMarked(mark, i) - 1;
		continue;
	    }
	    double r = rn[i];
	    double z = Significance(sum[i], v[i] * scale.energy);
	    if (z < 5.0) {
		continue;
	    }
	    double c = i * step + 0.5 * (step - 1.0);
	    double below = at(scales[q - 1], c), above = at(scales[q + 1], c);
	    if (r < below || r < above) {
		continue;
	    }
	    double curve = below - 2.0 * r + above;
	    double dq = curve < 0.0 ? 0.5 * (below - above) / curve : 0.0;
	    dq = std::max(-0.5, std::min(0.5, dq));
	    double sigmaStar = scale.sigma * std::pow(1.4142135623730951, dq);
	    double binning = (step * step - 1.0) / 12.0;
	    double s0 = 0.5 * sigmaStar * sigmaStar - binning;
	    s0 = s0 > 0.09 ? std::sqrt(s0) : 0.3;
	    double shift = 0.0;
	    double curveX = scale.rn[i - 1] - 2.0 * r + scale.rn[i + 1];
	    if (curveX < 0.0) {
		shift = 0.5 * (scale.rn[i - 1] - scale.rn[i + 1]) / curveX;
		shift = std::max(-0.5, std::min(0.5, shift));
	    }
	    shapes.push_back({c + shift * step, s0 / kSigmaPerFwhm, r / 0.385,
		    z});
	}
    }
    return shapes;
}

/*
 * The width of a line by a fit around it: gaussians of one width at the
 * line and at the shapes of like width within 3 FWHM, on a line, over
 * +-3 FWHM. Scale space alone reads a line's width 10% short, and a
 * neighbour within 2 FWHM shifts it further. 0 when the fit fails.
 */
double
FittedWidth(const double *y, const std::vector<double> &var, size_t count,
	const Shape &line, const std::vector<Shape> &shapes)
{
    double reach = 3.0 * line.fwhm;
    long a = std::max(0L, (long) std::floor(line.position - reach));
    long b = std::min((long) count - 1, (long) std::ceil(line.position + reach));
    std::vector<double> x, yy, sigma;
    for (long i = a; i <= b; i++) {
	x.push_back((double) i - line.position);
	yy.push_back(y[i]);
	sigma.push_back(std::sqrt(var[i]));
    }
    std::vector<double> mus;
    for (const Shape &s : shapes) {
	if (std::fabs(s.position - line.position) <= reach
		&& s.fwhm > 0.5 * line.fwhm && s.fwhm < 2.0 * line.fwhm) {
	    bool same = false;
	    for (double m : mus) {
		same = same || std::fabs(m - (s.position - line.position)) < 0.5 * line.fwhm;
	    }
	    if (!same) {
		mus.push_back(s.position - line.position);
	    }
	}
    }
    PeakLayout layout;
    layout.background = 1;
    layout.sharedWidth = true;
    int peaks = (int) mus.size();
    if (peaks == 0 || (long) x.size() <= CoefficientCount(layout, peaks) + 2) {
	return 0.0;
    }
    double sigma0 = line.fwhm * kSigmaPerFwhm;
    std::vector<double> start((size_t) CoefficientCount(layout, peaks), 0.0);
    std::vector<double> lo(start.size(), -1e300), hi(start.size(), 1e300);
    start[0] = std::min(yy.front(), yy.back());
    start[2] = sigma0;
    lo[2] = sigma0 / 3.0;
    hi[2] = sigma0 * 3.0;
    for (int k = 0; k < peaks; k++) {
	PeakSlots slots = SlotsOf(layout, k);
	start[slots.mu] = mus[k];
	lo[slots.mu] = mus[k] - 0.5 * line.fwhm;
	hi[slots.mu] = mus[k] + 0.5 * line.fwhm;
	long at = std::lround(mus[k] + line.position) - a;
	double height = at >= 0 && at < (long) yy.size() ? yy[at] - start[0] : 0.0;
	start[slots.area] = std::max(height, 1.0) * sigma0 * kGaussNorm;
    }
    FitData data;
    data.x = x.data();
    data.y = yy.data();
    data.sigma = sigma.data();
    data.n = x.size();
    FitModel model;
    model.evaluate = EvaluatePeaksBlock;
    model.context = &layout;
    FitSettings settings;
    settings.maxSteps = 60;
    FitState state;
    FitPrepare(state, start, {}, lo, hi);
    FitOutcome outcome = FitDescend(data, model, settings, state);
    double fitted = state.a[2];
    if ((outcome != FIT_CONVERGED && outcome != FIT_LIMIT)
	    || !(fitted > lo[2] * 1.001 && fitted < hi[2] / 1.001)) {
	return 0.0;
    }
    return fitted / kSigmaPerFwhm;
}

/*
 * A width calibration FWHM^2 = a + b x + c x^2 (a, b, c >= 0: a width
 * that never falls with x) through the measured lines' widths, when
 * they clearly follow one: at least kTrendLines lines, the calibration
 * kTrendSpread times as wide at the last as at the first, and within
 * kTrendMisfit of each line's width (rms, relative) where one width
 * for all is at least twice as far off. A scintillator's width grows
 * with its lines' energy as steeply as their spacing (CsI: 40 channels
 * at 356 keV, 70 at 662, 100 at 1461), so that one width takes the
 * continuum's shapes for lines and misses the broad lines' areas.
 * The fit minimises the relative misfit of FWHM^2 over every subset of
 * the three terms, keeping the best whose coefficients are all >= 0.
 */
const size_t kTrendLines = 3;
const double kTrendSpread = 2.5, kTrendMisfit = 0.15;

/* The fit of FWHM^2 = a + b x + c x^2, a, b, c >= 0, to the lines'
 * widths; false when no subset of the terms fits. */
bool
FitTrend(const std::vector<Shape> &lines, std::vector<double> &cal)
{
    const size_t n = lines.size();
    double last = 0.0;
    for (const Shape &s : lines) {
	last = std::max(last, s.position);
    }
    /* x in units of the span, for a well-conditioned solve */
    const double scale = std::max(1.0, last);
    double best = 1e300;
    Eigen::Vector3d chosen = Eigen::Vector3d::Zero();
    for (int subset = 1; subset < 8; subset++) {
	int cols = 0, term[3];
	for (int t = 0; t < 3; t++) {
	    if (subset & (1 << t)) {
		term[cols++] = t;
	    }
	}
	Eigen::MatrixXd m(n, cols);
	Eigen::VectorXd ones = Eigen::VectorXd::Ones(n);
	for (size_t i = 0; i < n; i++) {
	    double u = lines[i].position / scale, w2 = lines[i].fwhm * lines[i].fwhm;
	    for (int c = 0; c < cols; c++) {
		m(i, c) = std::pow(u, term[c]) / w2;
	    }
	}
	Eigen::VectorXd coef = m.colPivHouseholderQr().solve(ones);
	if (!coef.allFinite() || (coef.array() < 0.0).any()) {
	    continue;
	}
	double r = (m * coef - ones).squaredNorm();
	if (r < best) {
	    best = r;
	    chosen.setZero();
	    for (int c = 0; c < cols; c++) {
		chosen(term[c]) = coef(c);
	    }
	}
    }
    cal = {chosen(0), chosen(1) / scale, chosen(2) / (scale * scale)};
    return best < 1e300;
}

inline double
TrendAt(const std::vector<double> &cal, double x)
{
    return std::sqrt(std::max(0.0, cal[0] + x * (cal[1] + x * cal[2])));
}

/* A shape of the continuum among the lines (the threshold's hump, a
 * backscatter bump) is as wide as it is, not as the detector: the line
 * farthest off the trend is left out, one at a time, while the trend
 * misses and kTrendLines are left. */
bool
WidthTrend(std::vector<Shape> lines, double constant,
	std::vector<double> &calibration)
{
    while (lines.size() >= kTrendLines) {
	std::vector<double> cal;
	if (!FitTrend(lines, cal)) {
	    return false;
	}
	double first = lines[0].position, last = first;
	double misfit = 0.0, flat = 0.0, worst = -1.0;
	size_t farthest = 0;
	for (size_t i = 0; i < lines.size(); i++) {
	    const Shape &s = lines[i];
	    first = std::min(first, s.position);
	    last = std::max(last, s.position);
	    double e = TrendAt(cal, s.position) / s.fwhm - 1.0;
	    double f = constant / s.fwhm - 1.0;
	    misfit += e * e;
	    flat += f * f;
	    if (std::fabs(e) > worst) {
		worst = std::fabs(e);
		farthest = i;
	    }
	}
	misfit = std::sqrt(misfit / lines.size());
	flat = std::sqrt(flat / lines.size());
	if (misfit > kTrendMisfit) {
	    lines.erase(lines.begin() + (long) farthest);
	    continue;
	}
	if (!(TrendAt(cal, first) > 0.0) || TrendAt(cal, last) < kTrendSpread * TrendAt(cal, first)
		|| flat < 2.0 * misfit) {
	    return false;
	}
	calibration = cal;
	return true;
    }
    return false;
}

} // namespace

WidthModel
MeasureWidth(const double *y, const double *sigma, size_t count)
{
    TrimOnExit trim;
    WidthModel model;
    double most = std::max(kMinFwhm, count / 16.0);
    model.fwhm = std::min(kDefaultFwhm, most);
    model.source = WIDTH_DEFAULT;
    if (count < 32) {
	return model;
    }
    std::vector<Shape> shapes = Shapes(y, sigma, count);
    /* The same shape seen at neighbouring scales: the tallest stays. */
    std::sort(shapes.begin(), shapes.end(), [](const Shape &a, const Shape &b) {
	return a.height > b.height;
    });
    std::vector<Shape> distinct;
    for (const Shape &s : shapes) {
	bool seen = false;
	for (const Shape &d : distinct) {
	    if (std::fabs(d.position - s.position) < 0.5 * std::min(d.fwhm, s.fwhm)
		    && s.fwhm < 2.0 * d.fwhm && d.fwhm < 2.0 * s.fwhm) {
		seen = true;
		break;
	    }
	}
	if (!seen) {
	    distinct.push_back(s);
	}
    }
    size_t firstData = 0, lastData = count - 1;
    while (firstData < count && y[firstData] == 0.0) {
	firstData++;
    }
    while (lastData > firstData && y[lastData] == 0.0) {
	lastData--;
    }
    /* Lines, not shapes of the continuum: away from the data's ends,
     * with no shape at least half as tall within half their width (a
     * broad shape there is a multiplet merged, or the continuum). */
    std::vector<Shape> lines;
    for (const Shape &s : distinct) {
	if (s.position - 1.5 * s.fwhm < (double) firstData
		|| s.position + 1.5 * s.fwhm > (double) lastData) {
	    continue;
	}
	bool crowded = false;
	for (const Shape &d : distinct) {
	    if (&d != &s && d.height >= 0.5 * s.height
		    && std::fabs(d.position - s.position) < 0.5 * s.fwhm) {
		crowded = true;
		break;
	    }
	}
	if (!crowded) {
	    lines.push_back(s);
	}
	if (lines.size() == 8) {
	    break;
	}
    }
    /* the channels' variances, as Shapes left them */
    const std::vector<double> &var = ThreadWorkspace().levels[0].v;
    std::vector<Shape> measured;
    for (Shape s : lines) {
	s.fwhm = FittedWidth(y, var, count, s, distinct);
	if (s.fwhm > 0.0) {
	    measured.push_back(s);
	}
    }
    lines.swap(measured);
    if (lines.empty()) {
	return model;
    }
    /* The height-weighted median of the tallest lines' widths. */
    std::sort(lines.begin(), lines.end(), [](const Shape &a, const Shape &b) {
	return a.fwhm < b.fwhm;
    });
    double total = 0.0;
    for (const Shape &s : lines) {
	total += s.height;
    }
    double sum = 0.0, fwhm = lines.back().fwhm;
    for (const Shape &s : lines) {
	sum += s.height;
	if (sum >= 0.5 * total) {
	    fwhm = s.fwhm;
	    break;
	}
    }
    model.fwhm = std::min(most, std::max(kMinFwhm, fwhm));
    model.source = WIDTH_MEASURED;
    std::vector<double> calibration;
    if (WidthTrend(lines, model.fwhm, calibration)) {
	model.calibration = calibration;
    }
    return model;
}

std::vector<double>
WidthCalibrationInChannels(const std::vector<double> &c, double x0, double d)
{
    double a = c[0] + c[1] * x0 + c[2] * x0 * x0;
    double b = (c[1] + 2.0 * c[2] * x0) * d;
    double q = c[2] * d * d;
    return {a / (d * d), b / (d * d), q / (d * d)};
}

WidthModel
WidthFor(const PeakSearchRequest &req)
{
    WidthModel model;
    if (req.fwhm > 0.0) {
	model.fwhm = std::max(kMinFwhm, req.fwhm);
	model.source = WIDTH_GIVEN;
    } else if (req.fwhmCalibration.size() == 3) {
	model.calibration = req.fwhmCalibration;
	model.fwhm = model.At(0.5 * (req.count - 1));
	model.source = WIDTH_CALIBRATION;
    } else {
	model = MeasureWidth(req.y, req.sigma, req.count);
    }
    return model;
}

void
SnipBackground(const double *y, size_t count, const WidthModel &width,
	double *background)
{
    Workspace &ws = ThreadWorkspace();
    /* the windows as doubles, so that the passes below run in vectors */
    std::vector<double> &window = ws.window, &prefix = ws.prefix, &u = ws.u,
	    &next = ws.next;
    const bool constant = width.calibration.empty();
    int widest = std::max(2, (int) std::ceil(1.5 * width.At(0.0)));
    window.assign(count, widest);
    for (size_t i = 0; i < count && !constant; i++) {
	int w = std::max(2, (int) std::ceil(1.5 * width.At((double) i)));
	window[i] = w;
	widest = std::max(widest, w);
    }
    /* Light smoothing first: clipping raw counts would follow the noise's
     * lower envelope and sit below the continuum. */
    prefix.assign(count + 1, 0.0);
    for (size_t i = 0; i < count; i++) {
	prefix[i + 1] = prefix[i] + y[i];
    }
    u.resize(count);
    next.resize(count);
    auto smooth = [&](size_t i) {
	size_t q = (size_t) std::max(1, (int) window[i] / 4);
	size_t a = i >= q ? i - q : 0, b = std::min(count - 1, i + q);
	double mean = (prefix[b + 1] - prefix[a]) / (double) (b - a + 1);
	u[i] = std::sqrt(std::max(mean, 0.0) + 1.0);
    };
    /* one window everywhere: its inside in vectors */
    const size_t q = (size_t) std::max(1, widest / 4);
    size_t inside = constant && count > 2 * q ? q : count;
    for (size_t i = 0; i < std::min(inside, count); i++) {
	smooth(i);
    }
    if (inside < count) {
	const double *__restrict sums = prefix.data();
	double *__restrict out = u.data();
	const double points = (double) (2 * q + 1);
	for (size_t i = q; i + q < count; i++) {
	    double mean = (sums[i + q + 1] - sums[i - q]) / points;
	    out[i] = std::sqrt(std::max(mean, 0.0) + 1.0);
	}
	for (size_t i = count - q; i < count; i++) {
	    smooth(i);
	}
    }
    for (int p = 1; p <= widest && 2 * (size_t) p < count; p++) {
	const double *__restrict from = u.data();
	const double *__restrict win = window.data();
	double *__restrict to = next.data();
	const double reach = p;
	for (size_t i = 0; i < (size_t) p; i++) {
	    to[i] = from[i];
	    to[count - 1 - i] = from[count - 1 - i];
	}
	for (size_t i = p; i + p < count; i++) {
	    double clipped = std::min(from[i], 0.5 * (from[i - p] + from[i + p]));
	    to[i] = reach > win[i] ? from[i] : clipped;
	}
	u.swap(next);
    }
    for (size_t i = 0; i < count; i++) {
	background[i] = u[i] * u[i] - 1.0;
    }
}

std::string
FindPeaks(const PeakSearchRequest &req, PeakSearchResult &result)
{
    std::string error = Validate(req);
    if (!error.empty()) {
	return error;
    }
    WidthModel width = WidthFor(req);
    /* A calibration's widest point over the spectrum: an end, or the top
     * of FWHM^2's parabola between them. */
    if (!width.calibration.empty()) {
	double last = static_cast<double>(req.count - 1);
	double widest = std::max(width.At(0.0), width.At(last));
	double c = width.calibration[2];
	if (c < 0.0) {
	    double top = -width.calibration[1] / (2.0 * c);
	    if (top > 0.0 && top < last) {
		widest = std::max(widest, width.At(top));
	    }
	}
	if (!(widest <= static_cast<double>(req.count))) {
	    char text[32];
	    std::snprintf(text, sizeof text, "%g", widest);
	    return std::string("the width calibration gives a FWHM of ") + text
		    + " channels, wider than the spectrum's "
		    + std::to_string(req.count) + " channels";
	}
    }
    TrimOnExit trim;
    Workspace &ws = ThreadWorkspace();
    std::vector<double> bg(req.count), &net = ws.net, &var = ws.var;
    net.resize(req.count);
    SnipBackground(req.y, req.count, width, bg.data());
    for (size_t i = 0; i < req.count; i++) {
	net[i] = req.y[i] - bg[i];
    }
    Variances(req.y, req.sigma, req.count, var);
    std::vector<Candidate> all = Candidates(net, var, width, req.threshold);
    /*
     * The fits are for candidates that may reach the threshold: those
     * the matched filter sees at 0.4 of it, and any within 4 FWHM of one
     * that reaches it (beside a strong line the matched filter sees its
     * neighbour's negative side); alone and below that, noise.
     */
    std::vector<double> strong;		/* ascending, as all is */
    for (const Candidate &c : all) {
	if (c.z >= req.threshold) {
	    strong.push_back(c.position);
	}
    }
    std::vector<Candidate> candidates;
    for (size_t c = 0; c < all.size(); c++) {
	bool keep = all[c].z >= 0.4 * req.threshold;
	double reach = 4.0 * all[c].fwhm;
	/* the strong ones near it, a little wider: the test decides */
	auto d = std::lower_bound(strong.begin(), strong.end(),
		all[c].position - 1.001 * reach - 1.0);
	for (; !keep && d != strong.end()
		&& *d <= all[c].position + 1.001 * reach + 1.0; ++d) {
	    keep = std::fabs(*d - all[c].position) <= reach;
	}
	if (keep) {
	    candidates.push_back(all[c]);
	}
    }
    /* a line has continuum on both sides: not within kEndReach FWHM of
     * the ends of the data (a threshold's steep rise is no line, and a
     * fit of +-3 FWHM about it would hold no continuum below it) */
    size_t firstData = 0, lastData = req.count - 1;
    while (firstData < req.count && req.y[firstData] == 0.0) {
	firstData++;
    }
    while (lastData > firstData && req.y[lastData] == 0.0) {
	lastData--;
    }
    std::vector<std::vector<Candidate>> groups;
    size_t g = 0;
    while (g < candidates.size()) {
	size_t end = g + 1;
	/* lines 4 FWHM apart are fitted apart: each one's window of 3 FWHM
	 * then holds 1% of the other */
	while (end < candidates.size() && candidates[end].position
		- candidates[end - 1].position <= 4.0 * candidates[end].fwhm) {
	    end++;
	}
	CutChain(candidates.begin() + (long) g, candidates.begin() + (long) end,
		groups);
	g = end;
    }
    /* the groups are fitted on the worker threads, each with the table of
     * its own thread; the lines are taken in the groups' order */
    std::vector<std::vector<Candidate>> lines(groups.size());
    auto fit = [&](size_t k) {
	/* the group fits take the contents on a line of their own: SNIP
	 * sits high beside a tall line and would take a neighbour's counts */
	GroupData data = {req.y, (long) req.count, var, req.sigma == nullptr,
	    &ThreadWorkspace().table};
	lines[k] = SignificantOf(data, groups[k], req.threshold);
	if (!width.calibration.empty() && !lines[k].empty()) {
	    std::vector<Candidate> kept;
	    for (size_t c = 0; c < lines[k].size(); c++) {
		if (StandsOutOfCurvature(data, lines[k], c, req.threshold)) {
		    kept.push_back(lines[k][c]);
		}
	    }
	    lines[k].swap(kept);
	}
    };
    /* a few groups are done before the workers wake */
    RunEach(groups.size(), groups.size() >= kThreadedGroups
	    ? std::min(WorkerThreads(), kMaxSearchThreads) : 1, fit);
    PeakSearchResult out;
    for (const std::vector<Candidate> &found : lines) {
	for (const Candidate &c : found) {
	    long at = std::lround(c.position);
	    if (at >= (long) req.lo && at <= (long) req.hi
		    && c.position - kEndReach * c.fwhm >= (double) firstData
		    && c.position + kEndReach * c.fwhm <= (double) lastData
		    && !InTallShadow(c, found)) {
		out.positions.push_back(c.position);
		out.significance.push_back(c.significance);
		out.areas.push_back(c.area);
	    }
	}
    }
    /* a measured calibration reports the width at the tallest lines, as
     * a measured constant does; a given one its width at the middle */
    out.fwhm = width.source == WIDTH_MEASURED ? width.fwhm
	    : width.At(0.5 * (req.count - 1));
    out.widthSource = width.source;
    out.background.swap(bg);
    result = std::move(out);
    return "";
}
