/*
 * SpectrumFileBinary.cpp --
 *
 *	Readers of the binary formats: ORTEC .Chn, RadWare .spe, RadWare
 *	.mat/.m4b and raw matrices. Every field is read with an explicit byte
 *	order, and every count and size from a header is checked against the
 *	file's size before anything is allocated.
 */

#include "SpectrumFileInternal.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace {

uint32_t
U32(const unsigned char *p, bool big)
{
    return big ? (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16
		    | (uint32_t) p[2] << 8 | p[3]
	    : (uint32_t) p[3] << 24 | (uint32_t) p[2] << 16
		    | (uint32_t) p[1] << 8 | p[0];
}

uint16_t
U16(const unsigned char *p, bool big)
{
    return big ? (uint16_t) (p[0] << 8 | p[1]) : (uint16_t) (p[1] << 8 | p[0]);
}

float
F32(const unsigned char *p, bool big)
{
    uint32_t bits = U32(p, big);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

const unsigned char *
Bytes(std::string_view head)
{
    return reinterpret_cast<const unsigned char *>(head.data());
}

size_t
WidthOf(RawType type)
{
    switch (type) {
    case RawType::Int16: case RawType::UInt16: return 2;
    case RawType::Int32: case RawType::UInt32: case RawType::Float32: return 4;
    default: return 8;
    }
}

double
ElementAt(const unsigned char *p, RawType type, bool big)
{
    switch (type) {
    case RawType::Int16: return (double) (int16_t) U16(p, big);
    case RawType::UInt16: return (double) U16(p, big);
    case RawType::Int32: return (double) (int32_t) U32(p, big);
    case RawType::UInt32: return (double) U32(p, big);
    case RawType::Float32: return (double) F32(p, big);
    default: {
	uint64_t hi = U32(p + (big ? 0 : 4), big), lo = U32(p + (big ? 4 : 0), big);
	uint64_t bits = hi << 32 | lo;
	double value;
	std::memcpy(&value, &bits, 8);
	return value;
    }
    }
}

const char *monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
	"Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool
Digits(const unsigned char *p, int n, int *value)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
	if (p[i] < '0' || p[i] > '9') {
	    return false;
	}
	v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

/* The start of a .Chn: DDMMMYY + century flag, HHMM, SS. */
std::string
ChnStart(const unsigned char *header)
{
    const unsigned char *date = header + 16, *hhmm = header + 24;
    int day, year, hour, minute, second, month = -1;
    for (int m = 0; m < 12; m++) {
	if (std::strncmp(reinterpret_cast<const char *>(date + 2),
		monthNames[m], 3) == 0
		|| (std::toupper(date[2]) == monthNames[m][0]
			&& std::tolower(date[3]) == monthNames[m][1]
			&& std::tolower(date[4]) == monthNames[m][2])) {
	    month = m + 1;
	}
    }
    if (month < 0 || !Digits(date, 2, &day) || !Digits(date + 5, 2, &year)
	    || !Digits(hhmm, 2, &hour) || !Digits(hhmm + 2, 2, &minute)
	    || !Digits(header + 6, 2, &second)) {
	return "";
    }
    year += date[7] == '1' ? 2000 : 1900;
    char iso[32];
    std::snprintf(iso, sizeof(iso), "%04d-%02d-%02dT%02d:%02d:%02d", year,
	    month, day, hour, minute, second);
    return iso;
}

void
RequireFinite(ReadContext &ctx, double value, const char *where, size_t index)
{
    if (!std::isfinite(value)) {
	ctx.FailFile(std::string(where) + " " + std::to_string(index)
		+ " is not a finite number");
    }
}

} // namespace

bool
LooksLikeChn(std::string_view head, unsigned long long size)
{
    if (head.size() < 32 || size < 32) {
	return false;
    }
    const unsigned char *p = Bytes(head);
    if (U16(p, false) != 0xFFFF) {
	return false;
    }
    unsigned long long body = 32 + 4ull * U16(p + 30, false);
    return size == body || size == body + 512;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadOrtecChn --
 *
 *	ORTEC's binary .Chn: a 32-byte header, the counts as int32, and an
 *	optional 512-byte trailer with the energy calibration (-101: two
 *	terms, -102: three) and the sample description. Times are in 20 ms
 *	ticks; the FWHM terms are not trusted (converters copy them).
 *
 *----------------------------------------------------------------------
 */

void
ReadOrtecChn(ReadContext &ctx)
{
    unsigned char header[32];
    ctx.source.ReadExact(header, 32, "the header");
    if (U16(header, false) != 0xFFFF) {
	ctx.FailFile("not an ORTEC .Chn file (no -1 at its start)");
    }
    long offset = U16(header + 28, false), n = U16(header + 30, false);
    unsigned long long body = 32 + 4ull * (unsigned long long) n;
    unsigned long long size = ctx.source.Size();
    if (size < body) {
	ctx.FailFile("truncated: the header declares " + std::to_string(n)
		+ " channels");
    }
    if (size != body && size != body + 512) {
	ctx.FailFile("holds " + std::to_string(size) + " bytes, not the "
		+ std::to_string(body) + " (or 512 more) that "
		+ std::to_string(n) + " channels take");
    }
    if (offset + n > kMaxChannelsPerAxis) {
	ctx.FailFile("channels beyond " + std::to_string(kMaxChannelsPerAxis - 1));
    }
    ctx.info.realtime = (int32_t) U32(header + 8, false) * 0.02;
    ctx.info.livetime = (int32_t) U32(header + 12, false) * 0.02;
    ctx.info.start = ChnStart(header);
    if (ctx.info.start.empty()) {
	ctx.info.start = std::string(reinterpret_cast<char *>(header + 16), 8)
		+ " " + std::string(reinterpret_cast<char *>(header + 24), 4);
    }

    /*
     * The int32 counts are read into the first half of the y array and
     * widened from the last down, each double landing at or beyond the
     * int it comes from: no second buffer.
     */
    DoubleArray *out = ctx.data.column;
    double *xs = out[0].Extend((size_t) n);
    double *ys = out[1].Extend((size_t) n);
    unsigned char *raw = reinterpret_cast<unsigned char *>(ys);
    ctx.source.ReadExact(raw, (size_t) n * 4, "the counts");
    for (long i = n - 1; i >= 0; i--) {
	double count = (double) (int32_t) U32(raw + (size_t) i * 4, false);
	std::memcpy(raw + (size_t) i * 8, &count, 8);
	xs[i] = (double) (offset + i);
    }

    if (size == body + 512) {
	unsigned char trailer[512];
	ctx.source.ReadExact(trailer, 512, "the trailer");
	int16_t kind = (int16_t) U16(trailer, false);
	if (kind == -101 || kind == -102) {
	    int terms = kind == -102 ? 3 : 2;
	    for (int k = 0; k < terms; k++) {
		ctx.info.calibration.push_back(F32(trailer + 4 + 4 * k, false));
	    }
	    unsigned length = trailer[320];
	    if (length > 0 && length <= 63) {
		ctx.info.title = std::string(reinterpret_cast<char *>(trailer + 321),
			length);
	    }
	}
    }
    ctx.info.dimension = 1;
    ctx.info.channels = {n};
}

bool
LooksLikeRadwareSpe(std::string_view head, unsigned long long size)
{
    if (head.size() < 36 || size < 40) {
	return false;
    }
    const unsigned char *p = Bytes(head);
    for (bool big : {false, true}) {
	if (U32(p, big) == 24 && U32(p + 28, big) == 24
		&& size == 40ull + U32(p + 32, big)) {
	    return true;
	}
    }
    return false;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadRadwareSpe --
 *
 *	RadWare's gf3 .spe, two Fortran records: the 8-character name and
 *	four dimensions, then the counts as float32. The byte order is the
 *	writer's: the first record marker (24) shows it.
 *
 *----------------------------------------------------------------------
 */

void
ReadRadwareSpe(ReadContext &ctx)
{
    unsigned char header[36];
    ctx.source.ReadExact(header, 36, "the header");
    bool big;
    if (U32(header, false) == 24) {
	big = false;
    } else if (U32(header, true) == 24) {
	big = true;
    } else {
	ctx.FailFile("not a RadWare .spe file (no record of 24 bytes first)");
    }
    if (U32(header + 28, big) != 24) {
	ctx.FailFile("damaged: the first record does not end with its length");
    }
    uint32_t idim1 = U32(header + 12, big), idim2 = U32(header + 16, big);
    uint32_t bytes = U32(header + 32, big);
    unsigned long long n = (unsigned long long) idim1 * idim2;
    if (n == 0 || n > (unsigned long long) kMaxChannelsPerAxis) {
	ctx.FailFile("declares " + std::to_string(n)
		+ " channels; 1 to " + std::to_string(kMaxChannelsPerAxis)
		+ " can be read");
    }
    if (bytes != 4 * n) {
	ctx.FailFile("damaged: the counts record holds "
		+ std::to_string(bytes) + " bytes for " + std::to_string(n)
		+ " channels");
    }
    if (ctx.source.Size() < 40 + 4 * n) {
	ctx.FailFile("truncated: the header declares " + std::to_string(n)
		+ " channels");
    }
    if (ctx.source.Size() != 40 + 4 * n) {
	ctx.FailFile("holds more than its two records");
    }
    std::vector<unsigned char> counts((size_t) n * 4 + 4);
    ctx.source.ReadExact(counts.data(), counts.size(), "the counts");
    if (U32(&counts[(size_t) n * 4], big) != bytes) {
	ctx.FailFile("damaged: the counts record does not end with its length");
    }
    DoubleArray *out = ctx.data.column;
    out[0].Resize((size_t) n);
    out[1].Resize((size_t) n);
    for (size_t i = 0; i < n; i++) {
	out[0][i] = (double) i;
	out[1][i] = F32(&counts[i * 4], big);
	RequireFinite(ctx, out[1][i], "channel", i);
    }
    std::string name(reinterpret_cast<char *>(header + 4), 8);
    ctx.info.title = std::string(Trim(name.substr(0, name.find('\0'))));
    ctx.info.dimension = 1;
    ctx.info.channels = {(long) n};
}

bool
LooksLikeRadwareMatrix(std::string_view head, unsigned long long size,
	int width)
{
    return size == 4096ull * 4096ull * (unsigned) width
	    && head.find('\0') != std::string_view::npos;
}

namespace {

/*
 * The byte order of a sample of counts. Read in the wrong order, a count
 * below 256 (or 2^24 for int32) has a zero low byte; in the right order
 * only multiples of 256 have. So the order with fewer nonzero elements
 * ending in a zero byte wins; a tie keeps little-endian.
 */

bool
GuessBigEndian(std::string_view sample, RawType type)
{
    size_t w = WidthOf(type);
    if (type == RawType::Float32 || type == RawType::Float64) {
	return false;
    }
    long littleSuspect = 0, bigSuspect = 0;
    const unsigned char *p = Bytes(sample);
    for (size_t i = 0; i + w <= sample.size(); i += w) {
	bool zero = true;
	for (size_t b = 0; b < w; b++) {
	    zero = zero && p[i + b] == 0;
	}
	if (!zero) {
	    littleSuspect += p[i] == 0;
	    bigSuspect += p[i + w - 1] == 0;
	}
    }
    return littleSuspect > bigSuspect;
}

/* count elements of the type as doubles, one tight loop per type and order. */
template <typename Element>
void
DecodeAs(const unsigned char *p, size_t count, size_t w, double *out,
	Element element)
{
    for (size_t i = 0; i < count; i++, p += w) {
	out[i] = element(p);
    }
}

void
Decode(const unsigned char *p, size_t count, RawType type, bool big,
	double *out)
{
    size_t w = WidthOf(type);
    switch (type) {
    case RawType::Int16:
	if (big) {
	    DecodeAs(p, count, w, out, [](const unsigned char *q) {
		return (double) (int16_t) U16(q, true); });
	} else {
	    DecodeAs(p, count, w, out, [](const unsigned char *q) {
		return (double) (int16_t) U16(q, false); });
	}
	break;
    case RawType::Int32:
	if (big) {
	    DecodeAs(p, count, w, out, [](const unsigned char *q) {
		return (double) (int32_t) U32(q, true); });
	} else {
	    DecodeAs(p, count, w, out, [](const unsigned char *q) {
		return (double) (int32_t) U32(q, false); });
	}
	break;
    default:
	DecodeAs(p, count, w, out, [type, big](const unsigned char *q) {
	    return ElementAt(q, type, big); });
	break;
    }
}

/*
 * The elements of count that are not zero, from their bytes: an integer
 * is zero when all its bytes are, a float when all but its sign bit are
 * (-0 is empty too).
 */
size_t
CountNonZero(const unsigned char *p, size_t count, RawType type, bool big)
{
    size_t n = 0;
    switch (type) {
    case RawType::Int16: case RawType::UInt16:
	for (size_t i = 0; i < count; i++) {
	    n += U16(p + 2 * i, big) != 0;
	}
	break;
    case RawType::Int32: case RawType::UInt32: case RawType::Float32: {
	uint32_t mask = type == RawType::Float32 ? 0x7FFFFFFFu : 0xFFFFFFFFu;
	for (size_t i = 0; i < count; i++) {
	    n += (U32(p + 4 * i, big) & mask) != 0;
	}
	break;
    }
    default:
	for (size_t i = 0; i < count; i++) {
	    const unsigned char *q = p + 8 * i;
	    n += ((U32(q + (big ? 0 : 4), big) & 0x7FFFFFFFu)
		    | U32(q + (big ? 4 : 0), big)) != 0;
	}
	break;
    }
    return n;
}

/*
 * ReadMatrixBody --
 *
 *	nx × ny elements after offset header bytes, row y after row y-1, x
 *	fastest, read a chunk of rows at a time into x, y, z. Leaving out
 *	zeros, a first pass counts the non-empty channels, so that the
 *	arrays are had once at their size rather than grown.
 */

void
ReadMatrixBody(ReadContext &ctx, long nx, long ny, RawType type, bool big,
	unsigned long long offset)
{
    size_t w = WidthOf(type);
    size_t total = (size_t) nx * (size_t) ny;
    DoubleArray *out = ctx.data.column;
    bool skip = ctx.request.skipZero;
    /*
     * An allocation the system overcommits would succeed and then end the
     * process when written: more than the machine's memory is refused.
     */
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    unsigned long long need = 3ull * sizeof(double) * total;
    if (!skip && pages > 0 && pageSize > 0
	    && need > (unsigned long long) pages * (unsigned long long) pageSize) {
	ctx.FailFile("needs " + std::to_string(need >> 20) + " MiB for its "
		"vectors, more than the memory of this machine");
    }
    /* Chunks of a quarter MiB: progress comes about every 1% of a .m4b. */
    size_t rowsPerChunk = std::max<size_t>(1, (256u << 10) / ((size_t) nx * w));
    std::vector<unsigned char> chunk(rowsPerChunk * (size_t) nx * w);
    std::vector<double> values(skip ? rowsPerChunk * (size_t) nx : 0);
    bool checkFinite = type == RawType::Float32 || type == RawType::Float64;
    /*
     * Calls use(zs, count, y0) for each chunk of rows, decoded (into
     * into when given), or with zs null and the bytes in chunk.
     */
    auto eachChunk = [&](auto use, double *into, bool decode) {
	ctx.source.Skip(offset, "the header");
	for (long y0 = 0; y0 < ny; y0 += (long) rowsPerChunk) {
	    long rows = std::min<long>((long) rowsPerChunk, ny - y0);
	    size_t count = (size_t) rows * (size_t) nx;
	    ctx.source.ReadExact(chunk.data(), count * w, "the matrix");
	    if (!decode) {
		use(nullptr, count, y0);
		continue;
	    }
	    double *zs = into != nullptr ? into + (size_t) y0 * (size_t) nx
		    : values.data();
	    Decode(chunk.data(), count, type, big, zs);
	    for (size_t i = 0; checkFinite && i < count; i++) {
		if (!std::isfinite(zs[i])) {
		    ctx.FailFile("element (" + std::to_string(i % (size_t) nx)
			    + ", " + std::to_string(y0 + (long) (i / (size_t) nx))
			    + ") is not a finite number");
		}
	    }
	    use(zs, count, y0);
	}
    };

    if (!skip) {
	double *xs = out[0].Extend(total), *ys = out[1].Extend(total);
	eachChunk([&](const double *, size_t count, long y0) {
	    for (size_t i = 0; i < count; i++) {
		*xs++ = (double) (i % (size_t) nx);
		*ys++ = (double) (y0 + (long) (i / (size_t) nx));
	    }
	}, out[2].Extend(total), true);
    } else {
	size_t kept = 0;
	ctx.source.SetProgressSpan(0, 0.5);
	eachChunk([&](const double *, size_t count, long) {
	    kept += CountNonZero(chunk.data(), count, type, big);
	}, nullptr, false);
	ctx.source.Rewind();
	ctx.source.SetProgressSpan(0.5, 1);
	double *xs = out[0].Extend(kept), *ys = out[1].Extend(kept),
		*zk = out[2].Extend(kept);
	size_t left = kept;
	eachChunk([&](const double *zs, size_t count, long y0) {
	    for (size_t i = 0; i < count; i++) {
		if (zs[i] != 0.0) {
		    if (left-- == 0) {
			ctx.FailFile("changed while it was read");
		    }
		    *xs++ = (double) (i % (size_t) nx);
		    *ys++ = (double) (y0 + (long) (i / (size_t) nx));
		    *zk++ = zs[i];
		}
	    }
	}, nullptr, true);
	if (left != 0) {
	    ctx.FailFile("changed while it was read");
	}
    }
    ctx.info.dimension = 2;
    ctx.info.channels = {nx, ny};
}

bool
BigEndianFor(ReadContext &ctx, RawType type, unsigned long long offset)
{
    if (ctx.request.byteOrder != ByteOrder::Unknown) {
	return ctx.request.byteOrder == ByteOrder::Big;
    }
    unsigned long long rest = ctx.source.Size() - std::min(offset, ctx.source.Size());
    std::string sample((size_t) std::min<unsigned long long>(rest, 1u << 20), '\0');
    ctx.source.Skip(offset, "the header");
    ctx.source.ReadExact(sample.data(), sample.size(), "the matrix");
    ctx.source.Rewind();
    return GuessBigEndian(sample, type);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ReadRadwareMatrix --
 *
 *	RadWare's headerless 4096 × 4096 matrices: .mat of int16, .m4b of
 *	int32, in the writing machine's byte order (guessed from the counts
 *	unless given).
 *
 *----------------------------------------------------------------------
 */

void
ReadRadwareMatrix(ReadContext &ctx)
{
    bool mat = ctx.info.format == "radware-mat";
    RawType type = mat ? RawType::Int16 : RawType::Int32;
    unsigned long long want = 4096ull * 4096ull * WidthOf(type);
    if (ctx.source.Size() != want) {
	ctx.FailFile("holds " + std::to_string(ctx.source.Size())
		+ " bytes, not the " + std::to_string(want) + " of a 4096 x 4096 "
		+ (mat ? ".mat" : ".m4b"));
    }
    bool big = BigEndianFor(ctx, type, 0);
    ReadMatrixBody(ctx, 4096, 4096, type, big, 0);
}

/*
 *----------------------------------------------------------------------
 *
 * ReadRawMatrix --
 *
 *	A headerless matrix of the size, element type and byte order the
 *	request gives, after rawOffset header bytes. The file must hold
 *	exactly that much: a size that does not match is a sign of a wrong
 *	guess at the layout, and reading on would give a plausible-looking
 *	but wrong spectrum.
 *
 *----------------------------------------------------------------------
 */

void
ReadRawMatrix(ReadContext &ctx)
{
    long nx = ctx.request.rawSize[0], ny = ctx.request.rawSize[1];
    if (nx < 1 || ny < 1 || nx > kMaxChannelsPerAxis || ny > kMaxChannelsPerAxis) {
	ctx.FailFile("a raw matrix needs -size {nx ny} of 1 to "
		+ std::to_string(kMaxChannelsPerAxis) + " channels each");
    }
    if ((unsigned long long) nx * (unsigned long long) ny > (unsigned long long) INT_MAX) {
	ctx.FailFile("a raw matrix of more than " + std::to_string(INT_MAX)
		+ " channels cannot be held in vectors");
    }
    if (ctx.request.rawOffset < 0) {
	ctx.FailFile("a raw matrix needs an offset of 0 or more");
    }
    size_t w = WidthOf(ctx.request.rawType);
    unsigned long long offset = (unsigned long long) ctx.request.rawOffset;
    unsigned long long want = offset + (unsigned long long) nx
	    * (unsigned long long) ny * w;
    if (ctx.source.Size() != want) {
	ctx.FailFile("holds " + std::to_string(ctx.source.Size())
		+ " bytes, not the " + std::to_string(want) + " that "
		+ std::to_string(nx) + " x " + std::to_string(ny) + " elements of "
		+ std::to_string(w) + " bytes after "
		+ std::to_string(offset) + " take");
    }
    bool big = BigEndianFor(ctx, ctx.request.rawType, offset);
    ReadMatrixBody(ctx, nx, ny, ctx.request.rawType, big, offset);
}
