/*
 * SpectrumFileCore.cpp --
 *
 *	The growable arrays, the byte source, the shared scanners, format
 *	detection and the read entry point.
 */

#include "SpectrumFileInternal.h"
#include "Blocks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* --- DoubleArray ---------------------------------------------------------- */

/*
 * An array had at its full size is written whole right after, so that
 * taking its memory in 2 MiB pages (where the system leaves that to the
 * program) spares most of the page faults that dominate a big read. Not
 * for arrays that grow: moving huge pages at each growth costs more
 * than it spares.
 */

static void
AskForHugePages(void *block, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    // Below 4 MiB the extra system calls are not worth making.
    if (bytes < (4u << 20)) {
	return;
    }
    long page = sysconf(_SC_PAGE_SIZE);
    if (page <= 0) {
	return;
    }
    // The range is rounded inward to whole pages, since madvise needs a page-aligned start and
    // must not touch neighbours' memory. With 0x1000-byte pages, a block at 0x1010 starts at
    // 0x2000, and the end is rounded down in the same way.
    uintptr_t from = ((uintptr_t) block + (uintptr_t) page - 1)
	    & ~((uintptr_t) page - 1);
    uintptr_t to = ((uintptr_t) block + bytes) & ~((uintptr_t) page - 1);
    if (to > from) {
	(void) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
#else
    (void) block;
    (void) bytes;
#endif
}

DoubleArray::DoubleArray(DoubleArray &&other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_)
{
    // The source is emptied so that one array alone owns the block; otherwise both destructors
    // would release it.
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

DoubleArray &
DoubleArray::operator=(DoubleArray &&other) noexcept
{
    // Without this test, assigning an array to itself would release the very block it is about to
    // keep.
    if (this != &other) {
	Blocks().release(data_);
	data_ = other.data_;
	size_ = other.size_;
	capacity_ = other.capacity_;
	other.data_ = nullptr;
	other.size_ = other.capacity_ = 0;
    }
    return *this;
}

DoubleArray::~DoubleArray()
{
    Blocks().release(data_);
}

// Makes room for exactly count values without changing size_ or clearing anything. Existing values
// survive the move, but pointers into the old block do not. Capacity never goes down here.
void
DoubleArray::Reserve(size_t count)
{
    if (count <= capacity_) {
	return;
    }
    // Keeps count * sizeof(double) from wrapping round to a small allocation.
    if (count > std::numeric_limits<size_t>::max() / sizeof(double)) {
	throw std::bad_alloc();
    }
    // Only a first allocation gets huge pages; a block that is being enlarged is left as it is.
    bool fresh = data_ == nullptr;
    void *block = Blocks().reallocate(data_, count * sizeof(double));
    // data_ is replaced only after success, so on failure the array still holds its old block and
    // values.
    if (block == nullptr) {
	throw std::bad_alloc();
    }
    data_ = static_cast<double *>(block);
    capacity_ = count;
    if (fresh) {
	AskForHugePages(data_, count * sizeof(double));
    }
}

// Values added by growing are zero, also when the capacity was there already: going from 10 to 5
// and back to 10 clears places 5 to 9. Going down only lowers size_ and keeps the memory.
void
DoubleArray::Resize(size_t count)
{
    Reserve(count);
    if (count > size_) {
	std::memset(data_ + size_, 0, (count - size_) * sizeof(double));
    }
    size_ = count;
}

// Appends count places and returns a pointer to the first. They are not cleared here, so the
// caller must write each of them, and must do so before the array grows again, as that may move
// the block.
double *
DoubleArray::Extend(size_t count)
{
    if (count > std::numeric_limits<size_t>::max() - size_) {
	throw std::bad_alloc();
    }
    Reserve(size_ + count);
    double *from = data_ + size_;
    size_ += count;
    return from;
}

// Doubling keeps the total copying proportional to the final size when values arrive one by one:
// 1024, 2048, 4096 and so on.
void
DoubleArray::Grow()
{
    Reserve(capacity_ < 1024 ? 1024 : capacity_ * 2);
}

void
DoubleArray::ShrinkToFit()
{
    // An empty array keeps its block, so a reallocation to zero bytes is never asked for.
    if (size_ == capacity_ || size_ == 0) {
	return;
    }
    void *block = Blocks().reallocate(data_, size_ * sizeof(double));
    if (block != nullptr) {		/* Else the larger block stays: no harm. */
	data_ = static_cast<double *>(block);
	capacity_ = size_;
    }
}

// Hands the block to the caller, who now owns it; the array is left empty. The block came from
// Blocks(), so it has to go back there.
double *
DoubleArray::Release()
{
    double *block = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return block;
}

// NaN stands for a time that was not set, which zero could not be told from. Test it with isnan,
// since NaN does not compare equal even to itself.
SpectrumInfo::SpectrumInfo()
    : livetime(std::nan("")), realtime(std::nan(""))
{
}

/* --- Small helpers ----------------------------------------------------------- */

void
Fail(const std::string &message)
{
    // Never returns: the exception unwinds out of the reader to ReadSpectrum, which turns it into
    // the message of the result.
    throw ReadFailure{message};
}

// For errors in text. The number is that of the line last handed out by NextLine, so call this
// before asking for another line.
void
ReadContext::FailHere(const std::string &what) const
{
    Fail(name + ": line " + std::to_string(source.LineNumber()) + ": " + what);
}

void
ReadContext::FailFile(const std::string &what) const
{
    Fail(name + ": " + what);
}

std::string
Quote(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string
QuoteWord(std::string_view word)
{
    /* A word from the data may be megabytes long: show its start. */
    if (word.size() <= 40) {
	return Quote(word);
    }
    return Quote(std::string(word.substr(0, 40)) + "...");
}

// The result is a view into the same characters, so it lives no longer than they do. A \n is not
// trimmed; the line reader has already taken it off.
std::string_view
Trim(std::string_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r'
	    || text[b] == '\f' || text[b] == '\v')) {
	b++;
    }
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'
	    || text[e - 1] == '\r' || text[e - 1] == '\f'
	    || text[e - 1] == '\v')) {
	e--;
    }
    return text.substr(b, e - b);
}

bool
StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
	    && text.compare(0, prefix.size(), prefix) == 0;
}

// Comma and semicolon separate just as blanks do, so "1,5" is two numbers and not one with a
// decimal comma.
static inline bool
IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r'
	    || c == '\n' || c == '\f' || c == '\v';
}

// Accepts the word only if all of it is one finite decimal number; on false, *value is left
// untouched. Integers take a short path, and the rest goes to from_chars, which does not depend on
// the locale.
bool
ParseDecimal(std::string_view word, double *value)
{
    const char *p = word.data(), *end = p + word.size();
    if (p == end) {
	return false;
    }
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus. A second sign,
    // as in "+-5", then fails the digit test below.
    if (*p == '+' || *p == '-') {
	negative = *p == '-';
	p++;
    }
    /* A digit or a point must come first: this keeps out inf, nan and hex. */
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) {
	return false;
    }

    /* Plain integers of up to 18 digits, the bulk of every spectrum. */
    const char *q = p;
    // 18 digits always fit in 64 bits, so this loop needs no overflow test. With "1.5" it stops at
    // the point, and with 19 digits it stops one short; both then go on to from_chars.
    unsigned long long whole = 0;
    while (q < end && *q >= '0' && *q <= '9' && q - p < 18) {
	whole = whole * 10 + (unsigned) (*q - '0');
	q++;
    }
    if (q == end) {
	*value = negative ? -(double) whole : (double) whole;
	return true;
    }
    if (p < end && (p[0] == '0') && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
	return false;
    }
    double parsed;
    auto [last, error] = std::from_chars(p, end, parsed,
	    std::chars_format::general);
    // last != end refuses trailing characters, as in "12abc"; the error code refuses values
    // outside the range of a double, such as 1e999.
    if (error != std::errc() || last != end || !std::isfinite(parsed)) {
	return false;
    }
    *value = negative ? -parsed : parsed;
    return true;
}

// Returns how many numbers the line holds, which may be more than max; only the first max are
// stored. For "1, 2;3" and max 2 it stores 1 and 2 and returns 3, so the caller can notice a line
// that is too long. A word that is no number ends the scan: *bad is set to it and the count covers
// the numbers before it.
size_t
ScanNumbers(std::string_view line, double *out, size_t max,
	std::string_view *bad)
{
    *bad = std::string_view();
    const char *p = line.data(), *end = p + line.size();
    size_t count = 0;
    while (true) {
	// A run of separators counts as one, so "1,,2" gives two numbers and no zero for the empty
	// field.
	while (p < end && IsSeparator(*p)) {
	    p++;
	}
	if (p == end) {
	    return count;
	}
	const char *w = p;
	while (p < end && !IsSeparator(*p)) {
	    p++;
	}
	std::string_view word(w, (size_t) (p - w));
	double value;
	if (!ParseDecimal(word, &value)) {
	    *bad = word;
	    return count;
	}
	if (count < max) {
	    out[count] = value;
	}
	count++;
    }
}

// Least-squares line through the points, returned as {intercept, slope}, or empty when there is
// none. For x = {10, 20} and y = {100, 300} the means are 15 and 200, sxx is 50 and sxy is 1000,
// which gives slope 20 and intercept 200 - 20 * 15 = -100.
std::vector<double>
FitLine(const std::vector<double> &x, const std::vector<double> &y)
{
    size_t n = std::min(x.size(), y.size());
    if (n < 2) {
	return {};
    }
    /* Centred sums keep the line exact for points far from the origin. */
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; i++) {
	mx += x[i];
	my += y[i];
    }
    mx /= (double) n;
    my /= (double) n;
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; i++) {
	sxx += (x[i] - mx) * (x[i] - mx);
	sxy += (x[i] - mx) * (y[i] - my);
    }
    // Zero when all x are equal, which has no slope. Written as a negation so that a NaN sum ends
    // here too.
    if (!(sxx > 0)) {
	return {};
    }
    double slope = sxy / sxx;
    return {my - slope * mx, slope};
}

// Drops trailing zero terms, so {1, 2, 0, 0} becomes {1, 2} and a calibration of zeros alone
// becomes empty. One term that is NaN or infinite discards the whole calibration, as the other
// terms mean little without it.
void
TrimCalibration(std::vector<double> *coefficients)
{
    while (!coefficients->empty() && coefficients->back() == 0.0) {
	coefficients->pop_back();
    }
    for (double c : *coefficients) {
	if (!std::isfinite(c)) {
	    coefficients->clear();
	    return;
	}
    }
}

std::string
FormatDouble(double value)
{
    // to_chars writes the shortest text that reads back as the same double, 24 characters at most.
    // It adds no terminating zero, hence the use of last.
    char text[32];
    auto [last, error] = std::to_chars(text, text + sizeof(text), value);
    (void) error;
    return std::string(text, last);
}

// Takes one to digits decimal digits off the front of text, then the stop character unless that is
// 0. "3/14" with stop '/' gives 3 and leaves "14". *value is written only on success, but text may
// have been shortened even on failure.
static bool
ReadField(std::string_view &text, int *value, int digits, char stop)
{
    int v = 0, n = 0;
    while (!text.empty() && text[0] >= '0' && text[0] <= '9' && n < digits) {
	v = v * 10 + (text[0] - '0');
	text.remove_prefix(1);
	n++;
    }
    if (n == 0) {
	return false;
    }
    if (stop != 0) {
	if (text.empty() || text[0] != stop) {
	    return false;
	}
	text.remove_prefix(1);
    }
    *value = v;
    return true;
}

// Turns month/day/year and a time into ISO form, or returns "" if the text does not fit. "3/7/24
// 2:05 PM" gives month 3, day 7, year 24 and hour 2, which become 2024 and 14:
// "2024-03-07T14:05:00". Seconds and the AM/PM mark may be missing.
std::string
UsDateToIso(std::string_view text)
{
    text = Trim(text);
    int mo, d, y, h, mi, s = 0;
    if (!ReadField(text, &mo, 2, '/') || !ReadField(text, &d, 2, '/')
	    || !ReadField(text, &y, 4, 0)) {
	return "";
    }
    text = Trim(text);
    if (!ReadField(text, &h, 2, ':') || !ReadField(text, &mi, 2, 0)) {
	return "";
    }
    if (!text.empty() && text[0] == ':') {
	text.remove_prefix(1);
	if (!ReadField(text, &s, 2, 0)) {
	    return "";
	}
    }
    text = Trim(text);
    // 12 PM is noon and stays 12, while 12 AM is midnight and becomes 0. Any other text left over
    // refuses the whole date.
    if (text == "PM" || text == "pm") {
	if (h < 12) {
	    h += 12;
	}
    } else if (text == "AM" || text == "am") {
	if (h == 12) {
	    h = 0;
	}
    } else if (!text.empty()) {
	return "";
    }
    if (y < 100) {
	y += 2000;
    }
    // Second 60 is let through for leap seconds.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
	return "";
    }
    char iso[32];
    std::snprintf(iso, sizeof(iso), "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d,
	    h, mi, s);
    return iso;
}

/* --- ByteSource --------------------------------------------------------- */

static const size_t kChunk = 1 << 20;
/* Far beyond a row of 65,536 numbers; longer is no spectrum. */
static const size_t kMaxLine = 16u << 20;

ByteSource::ByteSource(const ReadRequest &request, const unsigned char *bytes,
	size_t size)
    : request_(request), memory_(bytes)
{
    // Given bytes are read in place and not copied, so they must outlive this object. There is
    // then no file, and base_ stays 0.
    if (memory_ != nullptr) {
	total_ = size;
	end_ = size;			/* The whole block is the buffer. */
    } else {
	/* A FIFO or device would block or never end: only plain files. */
	struct stat st;
	// A stat that fails is passed over on purpose: fopen below then fails as well and gives the
	// reason.
	if (stat(request.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
	    Fail("cannot read " + Quote(request.path) + ": not a plain file");
	}
	file_ = std::fopen(request.path.c_str(), "rb");
	if (file_ == nullptr) {
	    Fail("cannot open " + Quote(request.path) + ": "
		    + std::strerror(errno));
	}
	if (std::fseek(file_, 0, SEEK_END) != 0) {
	    Fail("cannot read " + Quote(request.path) + ": not a plain file");
	}
	long long length = ftello(file_);
	if (length < 0) {
	    Fail("cannot read " + Quote(request.path) + ": not a plain file");
	}
	total_ = (unsigned long long) length;
	std::rewind(file_);
	/* A small file needs no more buffer than itself. */
	buf_.resize((size_t) std::min<unsigned long long>(kChunk, total_ + 1));
    }
    // At least 1, because Tick divides by it; a file under 100 bytes would otherwise give 0.
    step_ = std::max<unsigned long long>(total_ / 100, 1);
    nextMark_ = step_;
}

ByteSource::~ByteSource()
{
    if (file_ != nullptr) {
	std::fclose(file_);
    }
}

// Maps the progress of this source to a part of the whole bar. The step grows as the span shrinks,
// to keep the number of calls about the same overall: 1,000,000 bytes over half the bar give a
// step of 20,000 and so some 50 calls. to must be greater than from.
void
ByteSource::SetProgressSpan(double from, double to)
{
    spanFrom_ = from;
    spanTo_ = to;
    step_ = std::max<unsigned long long>(
	    (unsigned long long) ((double) total_ / 100 / (to - from)), 1);
    nextMark_ = ((base_ + pos_) / step_ + 1) * step_;
}

// Back to the first byte, with line count, progress marks and the remembered line ends reset too.
// For a file the buffer counts as empty and is read again.
void
ByteSource::Rewind()
{
    base_ = 0;
    pos_ = 0;
    end_ = memory_ != nullptr ? total_ : 0;
    lineNumber_ = 0;
    nextMark_ = step_;
    endReported_ = false;
    newlineAt_ = returnAt_ = kNone;
    noNewlineBefore_ = noReturnBefore_ = 0;
    if (file_ != nullptr) {
	std::rewind(file_);
    }
}

// Gets more bytes of a file behind the unread ones; false at the end, and for memory, which is all
// there already. It may move the unread bytes or the whole buffer, so views and base pointers
// taken before must not be used after it.
bool
ByteSource::Fill()
{
    if (memory_ != nullptr) {
	return false;
    }
    // The unread rest moves to the front, and base_ rises by as much as pos_ falls, so the
    // position base_ + pos_ stays the same. With pos_ 900 and end_ 1000, the last 100 bytes move
    // to 0 and base_ gains 900.
    if (pos_ > 0) {
	std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
	base_ += pos_;
	end_ -= pos_;
	pos_ = 0;
    }
    // Still full after the move means that one line fills the buffer, so it is doubled up to the
    // limit. For a small file the constructor allows one spare byte, so that finding the end does
    // not get here.
    if (end_ == buf_.size()) {
	if (buf_.size() >= kMaxLine) {
	    Fail(Quote(request_.path) + ": a line longer than "
		    + std::to_string(kMaxLine >> 20) + " MiB");
	}
	buf_.resize(buf_.size() * 2);
    }
    size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_);
    if (got == 0) {
	if (std::ferror(file_)) {
	    Fail("cannot read " + Quote(request_.path) + ": "
		    + std::strerror(errno));
	}
	return false;
    }
    end_ += got;
    return true;
}

// Reports progress when a mark is passed and throws ReadCancelled if the callback returns false.
// It runs after the position has moved on, so the line or bytes just read are counted.
void
ByteSource::Tick()
{
    unsigned long long at = base_ + pos_;
    /* The marks, and the end once, so that a progress bar gets to 100%. */
    if (at < nextMark_ && (at != total_ || endReported_)) {
	return;
    }
    endReported_ = at == total_;
    // The next mark is the first multiple of the step beyond here, so a long jump gives one call
    // and not one per mark passed: at 2500 with step 1000 it is 3000.
    nextMark_ = (at / step_ + 1) * step_;
    double fraction = total_ ? std::min(1.0, (double) at / (double) total_) : 1.0;
    if (request_.progress != nullptr
	    && !request_.progress(request_.progressData,
		    spanFrom_ + (spanTo_ - spanFrom_) * fraction)) {
	throw ReadCancelled();
    }
}

const char *
Base(const std::vector<char> &buf, const unsigned char *memory)
{
    return memory != nullptr ? reinterpret_cast<const char *>(memory)
	    : buf.data();
}

// Looks at the first bytes without consuming them: pos_ stays, so reading can go on from the
// start. The view may be shorter than count, and for a file it is valid only until the next Fill.
std::string_view
ByteSource::Head(size_t count)
{
    if (memory_ != nullptr) {
	return std::string_view(reinterpret_cast<const char *>(memory_),
		std::min<size_t>(count, total_));
    }
    /* Only called before reading starts: the buffer holds the file's start. */
    while (end_ < std::min<size_t>(count, total_) && Fill()) {
    }
    return std::string_view(buf_.data(), std::min(count, end_));
}

// Buffer index of the next c at or after the position, or end_ if the buffer holds none. What it
// finds is remembered as offsets in the whole input, which stay right when Fill shifts the buffer:
// *at is the last hit, and *clearTo the point up to which there is none. Without this, a search
// for \r in a file that has few would scan the rest of the buffer again at each line.
size_t
ByteSource::Next(char c, unsigned long long *at, unsigned long long *clearTo)
{
    unsigned long long here = base_ + pos_;
    if (*at != kNone && *at >= here) {
	return (size_t) (*at - base_);
    }
    size_t from = *clearTo > here ? (size_t) (*clearTo - base_) : pos_;
    const char *base = Base(buf_, memory_);
    const void *found = from < end_ ? std::memchr(base + from, c, end_ - from)
	    : nullptr;
    if (found != nullptr) {
	size_t i = (size_t) (static_cast<const char *>(found) - base);
	*at = base_ + i;
	return i;
    }
    *at = kNone;
    *clearTo = base_ + end_;
    return end_;
}

// Gives the next line without its end, or false when no bytes are left. The view points into the
// buffer and is valid only until the next call that reads.
bool
ByteSource::NextLine(std::string_view *line)
{
    /* The buffer is known to hold no \r (most files): the \n alone. */
    if (returnAt_ == kNone && noReturnBefore_ == base_ + end_) {
	const char *from = Base(buf_, memory_) + pos_;
	const void *nl = std::memchr(from, '\n', end_ - pos_);
	if (nl != nullptr) {
	    size_t length = (size_t) (static_cast<const char *>(nl) - from);
	    pos_ += length + 1;
	    *line = std::string_view(from, length);
	    lineNumber_++;
	    Tick();
	    return true;
	}
    }
    // No \n in the buffer either, or the \r are not known yet: the general way refills and
    // searches for both, after which the fast path can serve again.
    return NextLineOfAny(line);
}

bool
ByteSource::NextLineOfAny(std::string_view *line)
{
    while (true) {
	/* A \r ends a line too: files of old Macs use it alone. */
	size_t cr = Next('\r', &returnAt_, &noReturnBefore_);
	size_t lf = Next('\n', &newlineAt_, &noNewlineBefore_);
	const char *from = Base(buf_, memory_) + pos_;
	size_t length, used;
	if (cr < lf) {
	    length = cr - pos_;
	    // A \r as the last byte in the buffer may be half of a \r\n. Taken alone, its \n would
	    // show up as an extra empty line and put the line numbers out.
	    if (cr + 1 == end_ && Fill()) {
		continue;		/* Is a \n next? Only the next bytes tell. */
	    }
	    // Taken again because even a Fill that finds nothing may have moved the bytes.
	    from = Base(buf_, memory_) + pos_;
	    used = length + 1;
	    if (pos_ + used < end_ && from[used] == '\n') {
		used++;
	    }
	} else if (lf < end_) {
	    length = lf - pos_;
	    used = length + 1;
	} else {
	    size_t before = end_ - pos_;
	    if (Fill()) {
		continue;
	    }
	    // Nothing was left, so a file that ends in a line end gives no empty line after it.
	    if (before == 0) {
		return false;
	    }
	    /* The last line, without an end. */
	    from = Base(buf_, memory_) + pos_;
	    length = used = end_ - pos_;
	}
	pos_ += used;
	*line = std::string_view(from, length);
	lineNumber_++;
	Tick();
	return true;
    }
}

// Copies count bytes, across as many refills as it takes. A source that ends first fails with what
// naming the part being read, so the caller never gets a short read.
void
ByteSource::ReadExact(void *to, size_t count, const char *what)
{
    char *out = static_cast<char *>(to);
    while (count > 0) {
	if (pos_ == end_ && !Fill()) {
	    Fail(Quote(request_.path) + ": truncated in " + what);
	}
	const char *base = Base(buf_, memory_);
	size_t n = std::min(count, end_ - pos_);
	std::memcpy(out, base + pos_, n);
	pos_ += n;
	out += n;
	count -= n;
	Tick();
    }
}

void
ByteSource::Skip(unsigned long long count, const char *what)
{
    // Checked against the size up front, because a seek past the end of a file succeeds and would
    // hide the truncation.
    if (base_ + pos_ + count > total_) {
	Fail(Quote(request_.path) + ": truncated in " + what);
    }
    size_t n = (size_t) std::min<unsigned long long>(count, end_ - pos_);
    pos_ += n;
    count -= n;
    if (count == 0) {
	return;
    }
    if (file_ != nullptr) {		/* Memory is all buffer: only a file gets here. */
	/* Past the buffer: seek rather than read what is skipped. */
	if (fseeko(file_, (off_t) count, SEEK_CUR) != 0) {
	    Fail("cannot read " + Quote(request_.path) + ": "
		    + std::strerror(errno));
	}
	// The file itself stands at base_ + end_, not at pos_, so the new offset counts from there.
	// From pos_ 200 and end_ 1000, a skip of 1500 uses up 800 buffered bytes and seeks 700
	// further, to 1700.
	base_ += end_ + count;
	pos_ = end_ = 0;
    }
}

// Takes everything from the current position to the end. Each round marks the buffer as consumed
// before Fill, so the buffer never has to grow and the line limit does not apply.
std::string
ByteSource::ReadAll()
{
    std::string all;
    all.reserve((size_t) (total_ - (base_ + pos_)));
    while (true) {
	const char *base = Base(buf_, memory_);
	all.append(base + pos_, end_ - pos_);
	pos_ = end_;
	Tick();
	if (!Fill()) {
	    break;
	}
    }
    return all;
}

/* --- Formats --------------------------------------------------------------- */

namespace {

struct FormatEntry {
    const char *name;
    void (*read)(ReadContext &);
    const char *extensions;		/* Lower case, blank-separated, with the dot. */
    bool text;				/* Read as characters: UTF-16 is transcoded first. */
};

// Names are unique, but extensions are not: .spe and .txt each appear twice, so an extension
// cannot choose a reader. The explicit text layouts and "raw" are never returned by detection and
// run only when asked for. The order here is the order in which the public lists give the formats.
const FormatEntry formatTable[] = {
    {"text",		ReadPlainText,		".txt .dat .asc .csv",	true},
    {"text-counts",	ReadPlainText,		"",			true},
    {"text-xy",		ReadPlainText,		"",			true},
    {"text-xysigma",	ReadPlainText,		"",			true},
    {"text-triplets",	ReadPlainText,		"",			true},
    {"text-matrix",	ReadPlainText,		"",			true},
    {"tka",		ReadPlainText,		".tka",			true},
    {"ortec-chn",	ReadOrtecChn,		".chn",			false},
    {"ortec-spe",	ReadOrtecSpe,		".spe",			true},
    {"amptek-mca",	ReadAmptekMca,		".mca",			true},
    {"iec1455",		ReadIec1455,		".iec",			true},
    {"n42",		ReadN42,		".n42 .xml",		true},
    {"canberra-cnf",	ReadCanberraCnf,	".cnf",			false},
    {"radware-spe",	ReadRadwareSpe,		".spe",			false},
    {"radware-text",	ReadRadwareText,	".txt",			true},
    {"radware-mat",	ReadRadwareMatrix,	".mat",			false},
    {"radware-m4b",	ReadRadwareMatrix,	".m4b .spn",		false},
    {"raw",		ReadRawMatrix,		"",			false},
};

const FormatEntry *
FindFormat(const std::string &name)
{
    for (const FormatEntry &entry : formatTable) {
	if (name == entry.name) {
	    return &entry;
	}
    }
    return nullptr;
}

// Lower case, with the dot. A dot before the last slash belongs to a directory, so "run.d/file"
// has no extension.
std::string
Extension(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
	return "";
    }
    std::string ext = path.substr(dot);
    for (char &c : ext) {
	c = (char) std::tolower((unsigned char) c);
    }
    return ext;
}

bool
ContainsLineStarting(std::string_view head, std::string_view prefix)
{
    size_t at = 0;
    while (at < head.size()) {
	std::string_view rest = head.substr(at);
	if (StartsWith(rest, prefix)) {
	    return true;
	}
	size_t end = rest.find_first_of("\r\n");
	if (end == std::string_view::npos) {
	    return false;
	}
	// Goes on one byte past the line end; a \r\n thus counts as an extra empty line, which does no
	// harm here.
	at += end + 1;
    }
    return false;
}

/* The first line's text (after a UTF-8 byte order mark), trimmed. */
std::string_view
FirstLine(std::string_view head)
{
    if (StartsWith(head, "\xEF\xBB\xBF")) {
	head.remove_prefix(3);
    }
    return Trim(head.substr(0, head.find_first_of("\r\n")));
}

/* A layout of fixed binary fields, named from the first bytes and the size. */
std::string
DetectBinaryFormat(std::string_view head, unsigned long long size)
{
    // The first match wins. The matrix tests come last because a matrix has no header to confirm
    // it, only its size.
    if (LooksLikeChn(head, size)) {
	return "ortec-chn";
    }
    if (LooksLikeRadwareSpe(head, size)) {
	return "radware-spe";
    }
    if (LooksLikeCnf(head, size)) {
	return "canberra-cnf";
    }
    if (LooksLikeRadwareMatrix(head, size, 2)) {
	return "radware-mat";
    }
    if (LooksLikeRadwareMatrix(head, size, 4)) {
	return "radware-m4b";
    }
    return "";
}

/*
 * UTF-16 text: a byte order mark or, without one, a start that begins
 * with an ASCII character and holds mostly ASCII with a zero byte beside
 * each (no NUL character): no 8-bit text has that. Binary layouts are
 * told apart before this.
 */

bool
LooksLikeUtf16(std::string_view head, unsigned long long size, bool *big)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(head.data());
    if (head.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE)
	    || (p[0] == 0xFE && p[1] == 0xFF))) {
	*big = p[0] == 0xFE;
	return true;
    }
    // At most 512 units are looked at, little-endian first. An odd size cannot be whole units, so
    // without a mark it is not taken for UTF-16.
    size_t units = std::min<size_t>(head.size(), 1024) / 2;
    if (units < 2 || size % 2 != 0) {
	return false;
    }
    auto ascii = [](uint32_t u) {
	return (u >= 0x20 && u < 0x7F) || u == '\t' || u == '\n' || u == '\r';
    };
    for (bool order : {false, true}) {
	size_t plain = 0;
	bool nul = false;
	for (size_t i = 0; i < units && !nul; i++) {
	    uint32_t u = order ? (uint32_t) p[2 * i] << 8 | p[2 * i + 1]
		    : (uint32_t) p[2 * i + 1] << 8 | p[2 * i];
	    nul = u == 0;
	    plain += ascii(u);
	}
	uint32_t first = order ? p[1] | (uint32_t) p[0] << 8 : p[0] | (uint32_t) p[1] << 8;
	// At least three quarters must be ASCII, 384 of 512 units. *big is set only when the result is
	// true.
	if (!nul && ascii(first) && 4 * plain >= 3 * units) {
	    *big = order;
	    return true;
	}
    }
    return false;
}

// Writes one code point as one to four bytes, six bits in each byte after the first. U+00E9 gives
// 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. Surrogates must have been joined or refused before.
void
PutUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
	out.push_back((char) c);
    } else if (c < 0x800) {
	out.push_back((char) (0xC0 | c >> 6));
	out.push_back((char) (0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
	out.push_back((char) (0xE0 | c >> 12));
	out.push_back((char) (0x80 | (c >> 6 & 0x3F)));
	out.push_back((char) (0x80 | (c & 0x3F)));
    } else {
	out.push_back((char) (0xF0 | c >> 18));
	out.push_back((char) (0x80 | (c >> 12 & 0x3F)));
	out.push_back((char) (0x80 | (c >> 6 & 0x3F)));
	out.push_back((char) (0x80 | (c & 0x3F)));
    }
}

/* UTF-16 bytes as UTF-8, without the byte order mark. */
std::string
Utf16ToUtf8(std::string_view in, bool big, const std::string &name)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
    size_t n = in.size();
    if (n % 2 != 0) {
	Fail(name + ": UTF-16 text of an odd number of bytes");
    }
    auto unit = [p, big](size_t i) -> uint32_t {
	return big ? (uint32_t) p[i] << 8 | p[i + 1] : (uint32_t) p[i + 1] << 8 | p[i];
    };
    std::string out;
    out.reserve(n / 2);
    size_t i = n >= 2 && unit(0) == 0xFEFF ? 2 : 0;
    for (; i < n; i += 2) {
	uint32_t c = unit(i);
	// A high and a low surrogate make one character beyond U+FFFF: D83D DE00 is 0x10000 + (0x3D <<
	// 10) + 0x200 = U+1F600. The second unit is used up here as well.
	if (c >= 0xD800 && c < 0xDC00 && i + 2 < n && unit(i + 2) >= 0xDC00
		&& unit(i + 2) < 0xE000) {
	    c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
	    i += 2;
	} else if (c >= 0xD800 && c < 0xE000) {
	    Fail(name + ": not valid UTF-16: an unpaired surrogate at byte "
		    + std::to_string(i));
	}
	PutUtf8(out, c);
    }
    return out;
}

/*
 * DetectFormat --
 *
 *	Names the format from the first bytes and the size: binary layouts by
 *	their fixed fields, text ones by their markers. A binary matrix has no
 *	header, only its size, so a text file of that size is kept apart by
 *	its lack of NUL bytes. The extension only settles what content leaves
 *	open (TKA is plain text with a convention).
 */

std::string
DetectFormat(std::string_view head, unsigned long long size,
	const std::string &ext)
{
    std::string binary = DetectBinaryFormat(head, size);
    if (!binary.empty()) {
	return binary;
    }
    // What is still unknown here and holds a NUL byte is no 8-bit text; the empty name makes
    // ReadSpectrum report an unknown format.
    if (head.find('\0') != std::string_view::npos) {
	return "";
    }
    std::string_view first = FirstLine(head);
    if (StartsWith(first, "<<PMCA SPECTRUM>>")) {
	return "amptek-mca";
    }
    if (StartsWith(first, "<")) {
	if (head.find("RadInstrumentData") != std::string_view::npos
		|| head.find("N42InstrumentData") != std::string_view::npos) {
	    return "n42";
	}
	return "";
    }
    if (StartsWith(first, "A004")) {
	return "iec1455";
    }
    if (first.size() > 2 && first[0] == '$' && first.back() == ':') {
	return "ortec-spe";
    }
    if (LooksLikeRadwareText(head)) {
	return "radware-text";
    }
    // Tried late, for a file whose first line is not a $ keyword but which has the data marker
    // further on.
    if (ContainsLineStarting(head, "$DATA:")) {
	return "ortec-spe";
    }
    return ext == ".tka" ? "tka" : "text";
}

std::string
Describe(const SpectrumInfo &info)
{
    if (info.dimension == 2) {
	return "a 2D spectrum of " + std::to_string(info.channels[0]) + " x "
		+ std::to_string(info.channels[1]) + " channels";
    }
    return "a 1D spectrum of " + std::to_string(info.channels.at(0))
	    + " channels";
}

} // namespace

// Built on first use and kept for the life of the program, so callers may hold on to the
// reference.
const std::vector<std::string> &
ReadableFormats()
{
    static const std::vector<std::string> names = [] {
	std::vector<std::string> all;
	for (const FormatEntry &entry : formatTable) {
	    all.push_back(entry.name);
	}
	return all;
    }();
    return names;
}

// Formats without an extension are left out. ".n42 .xml" is cut at the blank into two entries,
// each with its dot.
const std::vector<std::pair<std::string, std::vector<std::string>>> &
ReadExtensions()
{
    static const auto table = [] {
	std::vector<std::pair<std::string, std::vector<std::string>>> all;
	for (const FormatEntry &entry : formatTable) {
	    std::vector<std::string> extensions;
	    std::string text = entry.extensions;
	    for (size_t at = 0; at < text.size();) {
		size_t end = text.find(' ', at);
		end = end == std::string::npos ? text.size() : end;
		if (end > at) {
		    extensions.push_back(text.substr(at, end - at));
		}
		at = end + 1;
	    }
	    if (!extensions.empty()) {
		all.emplace_back(entry.name, std::move(extensions));
	    }
	}
	return all;
    }();
    return table;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadSpectrum --
 *
 *	Finds the format (the one asked for, else from the content), runs
 *	its reader (which leaves out empty 2D channels when asked), then
 *	checks what was read against the dimension asked for.
 *
 * Results:
 *	Ok with data and info filled; Failed with a message naming the
 *	file (and for text the line); Cancelled when the progress callback
 *	said so.
 *
 *----------------------------------------------------------------------
 */

ReadResult
ReadSpectrum(const ReadRequest &request, SpectrumData *data,
	SpectrumInfo *info, const unsigned char *bytes, size_t size)
{
    // A ReadFailure sets only the message below, so this relies on the status starting out as
    // Failed. The readers write straight into *data and *info, which may be partly filled unless
    // the result is Ok.
    ReadResult result;
    try {
	ByteSource file(request, bytes, size);
	std::string name = Quote(request.path);
	const FormatEntry *entry = nullptr;
	if (!request.format.empty()) {
	    entry = FindFormat(request.format);
	    if (entry == nullptr) {
		Fail("unknown format " + Quote(request.format));
	    }
	}

	/*
	 * UTF-16 text is made UTF-8 once, before anything looks at it, so
	 * that every text reader (and detection) sees characters as bytes.
	 */
	std::string utf8;
	// Declared after utf8 and so destroyed before it: this source reads the string's bytes in
	// place, and the string must not change once the source exists.
	std::optional<ByteSource> transcoded;
	ByteSource *source = &file;
	bool big;
	// With a format asked for, only the text ones are transcoded. Otherwise the binary layouts are
	// ruled out first, since small binary numbers can look like UTF-16. Head consumes nothing, so
	// ReadAll still starts at the first byte.
	if ((entry != nullptr ? entry->text
		    : DetectBinaryFormat(file.Head(65536), file.Size()).empty())
		&& LooksLikeUtf16(file.Head(1024), file.Size(), &big)) {
	    // Reading the file is the first half of the bar and parsing the converted text the second,
	    // so progress does not start over.
	    file.SetProgressSpan(0, 0.5);
	    utf8 = Utf16ToUtf8(file.ReadAll(), big, name);
	    transcoded.emplace(request,
		    reinterpret_cast<const unsigned char *>(utf8.data()),
		    utf8.size());
	    transcoded->SetProgressSpan(0.5, 1);
	    source = &*transcoded;
	}

	ReadContext ctx{request, *source, *data, *info, name};
	std::string format = request.format;
	if (format.empty()) {
	    format = DetectFormat(source->Head(65536), source->Size(),
		    Extension(request.path));
	    if (format.empty()) {
		ctx.FailFile("not a spectrum file of a known format");
	    }
	    source->Rewind();
	    entry = FindFormat(format);
	}
	// Set before the reader runs, so that it is there for a reader that serves several formats.
	info->format = format;
	entry->read(ctx);

	// Only 1 and 2 restrict the result; with any other requested dimension, both kinds pass.
	if (info->dimension == 2 && request.dimension == 1) {
	    ctx.FailFile("holds " + Describe(*info)
		    + ", which needs a Wave2D {x y z}");
	}
	if (info->dimension == 1 && request.dimension == 2) {
	    ctx.FailFile("holds " + Describe(*info)
		    + ", which needs the vectors {x y ?sigma?}");
	}
	for (long n : info->channels) {
	    if (n > kMaxChannelsPerAxis) {
		ctx.FailFile("holds " + std::to_string(n)
			+ " channels along an axis, more than the limit of "
			+ std::to_string(kMaxChannelsPerAxis));
	    }
	    if (n < 1) {
		ctx.FailFile("holds no channels");
	    }
	}
	// Trimmed before counting, so zero terms at the end do not push a calibration over the limit.
	TrimCalibration(&info->calibration);
	if (info->calibration.size() > kMaxCalibrationTerms) {
	    ctx.FailFile("its energy calibration has "
		    + std::to_string(info->calibration.size())
		    + " terms; at most " + std::to_string(kMaxCalibrationTerms)
		    + " (degree " + std::to_string(kMaxCalibrationTerms - 1)
		    + ") can be read");
	}
	// Done last, when the sizes are final, to give back what growing by doubling left unused.
	for (DoubleArray &column : data->column) {
	    column.ShrinkToFit();
	}
	result.status = ReadStatus::Ok;
    } catch (const ReadFailure &failure) {
	result.message = failure.message;
    } catch (const ReadCancelled &) {
	result.status = ReadStatus::Cancelled;
    } catch (const std::bad_alloc &) {
	result.message = "not enough memory to read " + Quote(request.path);
    }
    return result;
}
