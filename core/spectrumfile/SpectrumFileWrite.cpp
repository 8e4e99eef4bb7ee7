/*
 * SpectrumFileWrite.cpp --
 *
 *	Writers: text (x y ?sigma? lines, or x y z triplets), a text matrix,
 *	RadWare .spe, .mat and .m4b. Every file is written to a temporary
 *	file beside it and renamed over it, so a failed write leaves the old
 *	file as it was.
 */

#include "SpectrumFileInternal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct WriteFailure {
    std::string message;
};

[[noreturn]] void
FailWrite(const WriteRequest &request, const std::string &what)
{
    throw WriteFailure{Quote(request.path) + ": " + what};
}

/* What a node that is not a regular file is, for the refusal. */
const char *
KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

/*
 * The file a write replaces: the path with its symbolic links followed,
 * so that the temporary file goes beside the file a link names and the
 * link stays a link. A target that exists and is not a regular file (a
 * device, a FIFO, a directory) is refused: renaming over it would
 * replace the node itself.
 */

std::string
ResolveTarget(const WriteRequest &request)
{
    std::string path = request.path;
    for (int hops = 0; hops <= 40; hops++) {
	struct stat st;
	if (lstat(path.c_str(), &st) != 0) {
	    if (errno == ENOENT) {
		return path;		/* A new file. */
	    }
	    FailWrite(request, std::string("cannot replace: ")
		    + std::strerror(errno));
	}
	if (S_ISREG(st.st_mode)) {
	    return path;
	}
	if (!S_ISLNK(st.st_mode)) {
	    FailWrite(request, std::string("is ") + KindOf(st.st_mode)
		    + ", not a regular file");
	}
	std::vector<char> link((size_t) std::max<off_t>(st.st_size, 255) + 1);
	ssize_t n = readlink(path.c_str(), link.data(), link.size());
	if (n < 0 || (size_t) n >= link.size()) {
	    FailWrite(request, std::string("cannot follow its link: ")
		    + (n < 0 ? std::strerror(errno) : "it changed"));
	}
	std::string to(link.data(), (size_t) n);
	size_t slash = path.find_last_of('/');
	if (to.empty() || to[0] == '/' || slash == std::string::npos) {
	    path = to;
	} else {
	    path = path.substr(0, slash + 1) + to;
	}
    }
    FailWrite(request, std::string("cannot follow its link: ")
	    + std::strerror(ELOOP));
}

/*
 * The temporary file beside the target, removed unless it was renamed
 * into place: every failure (a full disk, a size limit, a refusal
 * halfway) leaves the directory as it was.
 */
class TempFile {
public:
    explicit TempFile(const WriteRequest &request)
	: request_(request), target_(ResolveTarget(request)) {
	std::string pattern = target_ + ".tmpXXXXXX";
	name_.assign(pattern.begin(), pattern.end());
	name_.push_back('\0');
	int fd = mkstemp(name_.data());
	if (fd < 0) {
	    FailWrite(request, std::string("cannot create a file beside it: ")
		    + std::strerror(errno));
	}
	/* mkstemp makes the file private; give it the mode a new file gets. */
	struct stat old;
	mode_t mode;
	if (stat(target_.c_str(), &old) == 0) {
	    mode = old.st_mode & 07777;
	} else {
	    mode_t mask = umask(0);
	    umask(mask);
	    mode = 0666 & ~mask;
	}
	fchmod(fd, mode);
	file_ = fdopen(fd, "wb");
	if (file_ == nullptr) {
	    int error = errno;
	    close(fd);
	    unlink(name_.data());	/* No destructor runs for a constructor that throws. */
	    FailWrite(request, std::strerror(error));
	}
    }
    ~TempFile() {
	if (file_ != nullptr) {
	    std::fclose(file_);
	}
	if (!renamed_) {
	    unlink(name_.data());
	}
    }
    void Write(const void *bytes, size_t count) {
	if (count > 0 && std::fwrite(bytes, 1, count, file_) != count) {
	    FailWrite(request_, std::string("cannot write: ")
		    + std::strerror(errno));
	}
    }
    void Write(const std::string &text) { Write(text.data(), text.size()); }
    void Commit() {
	int failed = std::fclose(file_);
	file_ = nullptr;
	if (failed != 0) {
	    FailWrite(request_, std::string("cannot write: ")
		    + std::strerror(errno));
	}
	if (std::rename(name_.data(), target_.c_str()) != 0) {
	    FailWrite(request_, std::string("cannot replace: ")
		    + std::strerror(errno));
	}
	renamed_ = true;
    }

private:
    const WriteRequest &request_;
    std::string target_;
    std::vector<char> name_;
    FILE *file_ = nullptr;
    bool renamed_ = false;
};

/* Text: numbers in their shortest exact form, a line at a time. */
class TextOut {
public:
    explicit TextOut(TempFile &file) : file_(file) { buf_.reserve(kFlush + 256); }
    ~TextOut() = default;
    void Number(double value) {
	char text[32];
	auto [last, error] = std::to_chars(text, text + sizeof(text), value);
	(void) error;
	buf_.append(text, last);
    }
    void Char(char c) { buf_.push_back(c); }
    void Text(const std::string &text) { buf_ += text; }
    void EndLine() {
	buf_.push_back('\n');
	if (buf_.size() >= kFlush) {
	    Flush();
	}
    }
    void Flush() {
	file_.Write(buf_);
	buf_.clear();
    }

private:
    static const size_t kFlush = 1 << 20;
    TempFile &file_;
    std::string buf_;
};

/* Keeps a title on its comment line. */
std::string
OneLine(const std::string &text)
{
    std::string line = text;
    for (char &c : line) {
	if (c == '\n' || c == '\r') {
	    c = ' ';
	}
    }
    return line;
}

void
WriteMetaComments(TextOut &out, const SpectrumInfo &info)
{
    if (!info.title.empty()) {
	out.Text("# title: " + OneLine(info.title));
	out.EndLine();
    }
    if (!info.start.empty()) {
	out.Text("# start: " + OneLine(info.start));
	out.EndLine();
    }
    if (std::isfinite(info.livetime)) {
	out.Text("# livetime: ");
	out.Number(info.livetime);
	out.EndLine();
    }
    if (std::isfinite(info.realtime)) {
	out.Text("# realtime: ");
	out.Number(info.realtime);
	out.EndLine();
    }
    if (!info.calibration.empty()) {
	out.Text("# calibration:");
	for (double c : info.calibration) {
	    out.Char(' ');
	    out.Number(c);
	}
	out.EndLine();
    }
}

/*
 * Nothing is written that the readers would refuse: every value, and
 * every calibration term a text file keeps, is finite.
 */
void
RequireFinite(const WriteRequest &request, bool keepsMeta)
{
    int columns = request.column[2] != nullptr ? 3 : 2;
    for (int c = 0; c < columns; c++) {
	for (size_t i = 0; i < request.count; i++) {
	    if (!std::isfinite(request.column[c][i])) {
		FailWrite(request, "element " + std::to_string(i) + " of vector "
			+ std::to_string(c + 1) + " is not a finite number");
	    }
	}
    }
    for (size_t k = 0; keepsMeta && k < request.info.calibration.size(); k++) {
	if (!std::isfinite(request.info.calibration[k])) {
	    FailWrite(request, "calibration term " + std::to_string(k)
		    + " is not a finite number");
	}
    }
}

void
WriteText(const WriteRequest &request)
{
    TempFile file(request);
    TextOut out(file);
    WriteMetaComments(out, request.info);
    int columns = request.column[2] != nullptr ? 3 : 2;
    for (size_t i = 0; i < request.count; i++) {
	for (int c = 0; c < columns; c++) {
	    if (c > 0) {
		out.Char(' ');
	    }
	    out.Number(request.column[c][i]);
	}
	out.EndLine();
    }
    out.Flush();
    file.Commit();
}

/* A whole channel number in 0 to limit-1, or a failure naming the point. */
long
ChannelOf(const WriteRequest &request, double value, long limit,
	const char *axis, size_t i)
{
    if (!(value >= 0 && value < (double) limit && value == std::floor(value))) {
	FailWrite(request, std::string(axis) + " of point " + std::to_string(i)
		+ " is " + FormatDouble(value) + ", not a channel of 0 to "
		+ std::to_string(limit - 1));
    }
    return (long) value;
}

/* The channel grid of a 2D spectrum, contents of a channel given twice summed. */
std::vector<double>
Grid(const WriteRequest &request, long limit, long *nx, long *ny)
{
    long mx = 0, my = 0;
    for (size_t i = 0; i < request.count; i++) {
	mx = std::max(mx, ChannelOf(request, request.column[0][i], limit, "x", i) + 1);
	my = std::max(my, ChannelOf(request, request.column[1][i], limit, "y", i) + 1);
    }
    *nx = mx;
    *ny = my;
    /*
     * The grid is written whole; past 8192 x 8192 cells (512 MiB) its
     * zeroing alone could exhaust a machine that overcommits memory.
     */
    if ((unsigned long long) mx * (unsigned long long) my > 8192ull * 8192ull) {
	FailWrite(request, "a grid of " + std::to_string(mx) + " x "
		+ std::to_string(my) + " channels is too large to write whole");
    }
    std::vector<double> grid((size_t) mx * (size_t) my, 0.0);
    for (size_t i = 0; i < request.count; i++) {
	grid[(size_t) request.column[1][i] * (size_t) mx
		+ (size_t) request.column[0][i]] += request.column[2][i];
    }
    /* Finite contents given twice can sum to an infinity. */
    for (size_t k = 0; k < grid.size(); k++) {
	if (!std::isfinite(grid[k])) {
	    FailWrite(request, "channel (" + std::to_string(k % (size_t) mx)
		    + ", " + std::to_string(k / (size_t) mx)
		    + ") sums to more than a double holds");
	}
    }
    return grid;
}

void
WriteTextMatrix(const WriteRequest &request)
{
    long nx, ny;
    std::vector<double> grid = Grid(request, kMaxChannelsPerAxis, &nx, &ny);
    TempFile file(request);
    TextOut out(file);
    out.Text("# matrix");
    out.EndLine();
    WriteMetaComments(out, request.info);
    for (long y = 0; y < ny; y++) {
	for (long x = 0; x < nx; x++) {
	    if (x > 0) {
		out.Char(' ');
	    }
	    out.Number(grid[(size_t) y * (size_t) nx + (size_t) x]);
	}
	out.EndLine();
    }
    out.Flush();
    file.Commit();
}

void
PutLE32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char) v;
    p[1] = (unsigned char) (v >> 8);
    p[2] = (unsigned char) (v >> 16);
    p[3] = (unsigned char) (v >> 24);
}

/* RadWare .spe, little-endian: counts placed at their channel x. */
void
WriteRadwareSpe(const WriteRequest &request)
{
    long n = 0;
    for (size_t i = 0; i < request.count; i++) {
	n = std::max(n, ChannelOf(request, request.column[0][i],
		kMaxChannelsPerAxis, "x", i) + 1);
    }
    if (n == 0) {
	FailWrite(request, "a RadWare .spe needs at least one channel");
    }
    std::vector<double> counts((size_t) n, 0.0);
    for (size_t i = 0; i < request.count; i++) {
	counts[(size_t) request.column[0][i]] += request.column[1][i];
    }
    std::vector<unsigned char> bytes(40 + 4 * (size_t) n, 0);
    unsigned char *p = bytes.data();
    PutLE32(p, 24);
    std::string name = request.info.title.substr(0, 8);
    name.resize(8, ' ');
    std::memcpy(p + 4, name.data(), 8);
    PutLE32(p + 12, (uint32_t) n);
    PutLE32(p + 16, 1);
    PutLE32(p + 20, 1);
    PutLE32(p + 24, 1);
    PutLE32(p + 28, 24);
    PutLE32(p + 32, (uint32_t) (4 * n));
    for (long i = 0; i < n; i++) {
	double count = counts[(size_t) i];
	/* Beyond float32 a count would be written as an infinity. */
	if (!(std::fabs(count) <= (double) FLT_MAX)) {
	    FailWrite(request, "channel " + std::to_string(i) + " holds "
		    + FormatDouble(count) + ", beyond the float32 counts of "
		    "the format");
	}
	float value = (float) count;
	uint32_t bits;
	std::memcpy(&bits, &value, 4);
	PutLE32(p + 36 + 4 * i, bits);
    }
    PutLE32(p + 36 + 4 * n, (uint32_t) (4 * n));
    TempFile file(request);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

/* RadWare .m4b (int32) or .mat (int16), 4096 × 4096, little-endian. */
void
WriteRadwareMatrix(const WriteRequest &request, int width)
{
    long nx, ny;
    std::vector<double> grid = Grid(request, 4096, &nx, &ny);
    double low = width == 2 ? -32768.0 : -2147483648.0;
    double high = width == 2 ? 32767.0 : 2147483647.0;
    std::vector<unsigned char> row(4096 * (size_t) width);
    TempFile file(request);
    for (long y = 0; y < 4096; y++) {
	std::fill(row.begin(), row.end(), 0);
	for (long x = 0; y < ny && x < nx; x++) {
	    double z = std::nearbyint(grid[(size_t) y * (size_t) nx + (size_t) x]);
	    if (!(z >= low && z <= high)) {
		FailWrite(request, "channel (" + std::to_string(x) + ", "
			+ std::to_string(y) + ") holds "
			+ FormatDouble(grid[(size_t) y * (size_t) nx + (size_t) x])
			+ ", beyond the range of the format");
	    }
	    uint32_t v = (uint32_t) (int32_t) z;
	    unsigned char *p = &row[(size_t) x * (size_t) width];
	    p[0] = (unsigned char) v;
	    p[1] = (unsigned char) (v >> 8);
	    if (width == 4) {
		p[2] = (unsigned char) (v >> 16);
		p[3] = (unsigned char) (v >> 24);
	    }
	}
	file.Write(row.data(), row.size());
    }
    file.Commit();
}

struct WriterEntry {
    const char *name;
    int dimension;
    void (*write)(const WriteRequest &);
    bool keepsMeta;			/* Title, times and calibration as comments. */
};

const WriterEntry writerTable[] = {
    {"text", 0, WriteText, true},
    {"text-matrix", 2, WriteTextMatrix, true},
    {"radware-spe", 1, WriteRadwareSpe, false},
    {"radware-mat", 2, [](const WriteRequest &r) { WriteRadwareMatrix(r, 2); }, false},
    {"radware-m4b", 2, [](const WriteRequest &r) { WriteRadwareMatrix(r, 4); }, false},
};

const WriterEntry *
FindWriter(const std::string &name)
{
    for (const WriterEntry &entry : writerTable) {
	if (name == entry.name) {
	    return &entry;
	}
    }
    return nullptr;
}

} // namespace

const std::vector<std::string> &
WritableFormats()
{
    static const std::vector<std::string> names = [] {
	std::vector<std::string> all;
	for (const WriterEntry &entry : writerTable) {
	    all.push_back(entry.name);
	}
	return all;
    }();
    return names;
}

int
WriteFormatDimension(const std::string &format)
{
    const WriterEntry *entry = FindWriter(format);
    return entry == nullptr ? -1 : entry->dimension;
}

/*
 *----------------------------------------------------------------------
 *
 * WriteSpectrum --
 *
 *	Writes the request's points in its format.
 *
 * Results:
 *	An empty string, or the message (naming the file).
 *
 * Side effects:
 *	Creates or replaces request.path; on failure it is as it was.
 *
 *----------------------------------------------------------------------
 */

std::string
WriteSpectrum(const WriteRequest &request)
{
    const WriterEntry *entry = FindWriter(request.format);
    if (entry == nullptr) {
	return "unknown format " + Quote(request.format);
    }
    if (entry->dimension != 0 && entry->dimension != request.dimension) {
	return Quote(request.path) + ": " + request.format + " holds a "
		+ std::to_string(entry->dimension) + "D spectrum, not a "
		+ std::to_string(request.dimension) + "D one";
    }
    try {
	RequireFinite(request, entry->keepsMeta);
	entry->write(request);
    } catch (const WriteFailure &failure) {
	return failure.message;
    } catch (const std::bad_alloc &) {
	return "not enough memory to write " + Quote(request.path);
    }
    return "";
}
