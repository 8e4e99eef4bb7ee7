// Spectrum file core: number scanning, every text and binary reader on
// small fixtures and on the shared real files, malformed input by class,
// limits, progress and cancel, and each writer read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SpectrumFileCore.h"
#include "SpectrumFileInternal.h"
#include "cnf_fixture.h"
#include "shared_data.h"

namespace {

// Opens in binary so that line ends and zero bytes come through unchanged. A path that cannot be
// opened gives an empty string rather than an error, so callers compare the text with something
// not empty or assert that it then reads Ok.
std::string
Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Holds what one ReadSpectrum call filled in. FromBytes and FromFile return it by value, so a test
// can keep two reads and compare them. The spectrum is meant to be looked at after the status has
// been checked; a failed read is judged by result.message.
struct Read {
    SpectrumData data;
    SpectrumInfo info;
    ReadResult result;
};

// Reads from memory through the ReadSpectrum overload that takes a buffer, so the path is a name
// and not a place on disk. Callers often pass a temporary string and look at the columns after it
// is gone, so the result must not point into the bytes.
Read
FromBytes(const std::string &bytes, ReadRequest request = {})
{
    if (request.path.empty()) {
	request.path = "sample.dat";
    }
    Read r;
    r.result = ReadSpectrum(request, &r.data, &r.info,
	    reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    return r;
}

// Uses the overload without a buffer, so ReadSpectrum opens and reads the path itself. The path
// argument replaces whatever request.path held, unlike in FromBytes. Tests run both helpers on the
// same content because reading in pieces and reading one buffer are different routes.
Read
FromFile(const std::string &path, ReadRequest request = {})
{
    request.path = path;
    Read r;
    r.result = ReadSpectrum(request, &r.data, &r.info);
    return r;
}

/*
 * A read in a child process, for input that once crashed the reader: the
 * outcome is "crashed" (with how) unless the child lived to report
 * "ok" or "failed: MESSAGE", and the channel count an Ok read gave.
 */
struct ChildRead {
    std::string outcome;
    // Stays 0 unless outcome is exactly "ok", so check outcome first.
    long channels = 0;
};

// Forks, lets the child run FromBytes and send one line of report through a pipe, then joins that
// report with the way the child ended. Crashing input therefore fails one expectation instead of
// ending the test program. The result is compared as text, so the report strings built here are
// part of what the tests expect.
ChildRead
ReadInChild(const std::string &bytes, const char *format = "")
{
    int fds[2];
    // The returned text equals none of the expected outcomes, so a test that cannot get a pipe
    // fails visibly instead of passing.
    if (pipe(fds) != 0) {
	return {"no pipe"};
    }
    pid_t pid = fork();
    if (pid == 0) {
	close(fds[0]);
	// The path is left empty, so FromBytes names the input "sample.dat" and messages from a child
	// read the same as those from a read in the test process.
	ReadRequest request;
	request.format = format;
	Read r = FromBytes(bytes, request);
	std::string report = r.result.status == ReadStatus::Ok
		? "ok " + std::to_string(r.info.channels.at(0))
		: "failed: " + r.result.message;
	// The report counts only if all of it was written; a short or failed write turns into exit
	// status 1, which the parent reports as a crash. _exit skips the exit handlers and stdio
	// buffers copied from the parent, which would otherwise run or be flushed a second time.
	ssize_t written = write(fds[1], report.data(), report.size());
	_exit(written == (ssize_t) report.size() ? 0 : 1);
    }
    // The parent must drop its own writing end before reading. While any copy of it is open, read
    // never returns 0 and the loop below would wait forever.
    close(fds[1]);
    std::string report;
    char buf[4096];
    ssize_t n;
    // The pipe is emptied before waitpid. In the other order a report larger than the pipe's
    // buffer would block the child in write while the parent waited for it to end.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
	report.append(buf, (size_t) n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRead result;
    // How the child ended outranks what it wrote. A signal, such as the one from an overflowed
    // stack, is looked for first, then a nonzero exit, which is how a sanitizer usually stops a
    // process. The report is believed only after a clean exit.
    if (WIFSIGNALED(status)) {
	result.outcome = "crashed by signal " + std::to_string(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
	result.outcome = "crashed with exit status " + std::to_string(WEXITSTATUS(status));
    } else if (report.compare(0, 3, "ok ") == 0) {
	result.outcome = "ok";
	result.channels = std::stol(report.substr(3));
    } else {
	result.outcome = report;
    }
    return result;
}

// Copies column c, 0 to 2, into a vector so that EXPECT_EQ can compare and print it. A column of
// size 0 gives an empty vector. What columns 1 and 2 mean depends on the read: counts and sigma in
// 1D, y and counts in 2D.
std::vector<double>
Column(const Read &r, int c)
{
    return std::vector<double>(r.data.column[c].data(),
	    r.data.column[c].data() + r.data.column[c].size());
}

// Only builds the name; nothing is created. The name is the same on every call, so a test has to
// write the file before reading it and remove it afterwards, or the next use would find old
// content. TempDir already ends in a separator.
std::string
TempPath(const char *name)
{
    return std::string(::testing::TempDir()) + "vorlen_sf_" + name;
}

// Stores v lowest byte first whatever the host's order is. The four bytes from at must already
// exist in s, since nothing grows it. For example 70000, which is 0x11170, is stored as 70 11 01
// 00.
void
PutLE32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
	s[at + i] = (char) (v >> (8 * i));
    }
}

/* A small valid ORTEC .Chn with a -102 trailer. */
std::string
MakeChn(const std::vector<int32_t> &counts)
{
    // The layout is a 32-byte header, four bytes per count and a 512-byte trailer, all zero until
    // filled: four counts make 32 + 16 + 512 = 560 bytes. Fields not set below stay 0, among them
    // the first channel number at byte 28, which another test overwrites.
    std::string s(32 + 4 * counts.size() + 512, '\0');
    // These two bytes are -1 as a 16-bit number, the mark by which the format is recognized;
    // without it the reader answers "no -1 at its start".
    s[0] = s[1] = (char) 0xFF;
    s[2] = 1;
    // The seconds of the start time are two digits stored apart from the date and the hour and
    // minute set below. The reader has to join the three: "05", "03Feb241" and "1402" come back as
    // 2024-02-03T14:02:05, the last character of the date selecting the century.
    s[6] = '0'; s[7] = '5';
    // Times are stored in steps of 20 ms, so 500 / 50 gives 10 s and 450 / 50 gives 9 s.
    PutLE32(s, 8, 500);			/* 10 s real */
    PutLE32(s, 12, 450);		/* 9 s live */
    std::memcpy(&s[16], "03Feb241", 8);
    std::memcpy(&s[24], "1402", 4);
    // The number of channels has only 16 bits here, low byte first, so the fixture can declare at
    // most 65535.
    s[30] = (char) (counts.size() & 0xFF);
    s[31] = (char) (counts.size() >> 8);
    for (size_t i = 0; i < counts.size(); i++) {
	PutLE32(s, 32 + 4 * i, (uint32_t) counts[i]);
    }
    size_t t = 32 + 4 * counts.size();
    s[t] = (char) 0x9A; s[t + 1] = (char) 0xFF;	/* -102 */
    // Offset, slope and a quadratic term of 0. The reader drops trailing zero terms, so this comes
    // back as the two terms 1.5 and 0.25.
    float c[3] = {1.5f, 0.25f, 0.0f};
    std::memcpy(&s[t + 4], c, 12);
    // The title is stored as a length byte followed by that many characters, so the 3 must match
    // "abc".
    s[t + 320] = 3;
    std::memcpy(&s[t + 321], "abc", 3);
    return s;
}

/* A small valid RadWare .spe. */
std::string
MakeRadwareSpe(const std::vector<float> &counts, bool big)
{
    // Two records, each enclosed by its length in bytes: 24 before and after the name and
    // dimensions, then 4 n before and after the counts. That makes 36 bytes ahead of the counts
    // and 4 behind them, 40 + 4 n in all. Two counts put the closing length at byte 44, which the
    // malformed-header test damages.
    std::string s(40 + 4 * counts.size(), '\0');
    // Writes a word at any offset in the chosen byte order. For big-endian the shifts run 24, 16,
    // 8, 0, otherwise 0, 8, 16, 24, so the same calls below produce both variants and only byte
    // order differs between them.
    auto put = [&](size_t at, uint32_t v) {
	for (int i = 0; i < 4; i++) {
	    s[at + i] = (char) (v >> (big ? 24 - 8 * i : 8 * i));
	}
    };
    put(0, 24);
    std::memcpy(&s[4], "name    ", 8);
    put(12, (uint32_t) counts.size());
    put(16, 1); put(20, 1); put(24, 1); put(28, 24);
    put(32, (uint32_t) (4 * counts.size()));
    for (size_t i = 0; i < counts.size(); i++) {
	uint32_t bits;
	// Copying the bits lets put treat a float like any other word and keeps a NaN exactly as
	// given, which the test of non-finite counts depends on.
	std::memcpy(&bits, &counts[i], 4);
	put(36 + 4 * i, bits);
    }
    put(36 + 4 * counts.size(), (uint32_t) (4 * counts.size()));
    return s;
}

/* Every line end made \n, then each \n made ending. */
std::string
WithLineEnds(std::string text, const std::string &ending)
{
    // The first pass brings the text to plain \n and the second puts the wanted ending in.
    // Replacing directly would turn the two characters of a \r\n into two line ends: "a\r\nb" with
    // ending \r has to become "a\rb", not "a\r\rb".
    std::string lf;
    for (size_t i = 0; i < text.size(); i++) {
	if (text[i] == '\r') {
	    lf.push_back('\n');
	    // Steps over the \n of a \r\n pair, adding 1 when there is one and 0 otherwise. The bound
	    // is tested first, so a \r at the very end of the text is fine.
	    i += i + 1 < text.size() && text[i + 1] == '\n';
	} else {
	    lf.push_back(text[i]);
	}
    }
    std::string out;
    for (char c : lf) {
	if (c == '\n') {
	    out += ending;
	} else {
	    out.push_back(c);
	}
    }
    return out;
}

/* UTF-8 text as UTF-16 in either byte order, with or without a mark. */
std::string
ToUtf16(const std::string &utf8, bool big, bool mark)
{
    // Collects 16-bit units first and cuts them into bytes only at the end, so byte order is
    // decided in one place. The input must be valid UTF-8: continuation bytes are read without a
    // check that they are there.
    std::vector<uint32_t> units;
    if (mark) {
	// The mark goes in as an ordinary unit and is swapped with the rest, so it comes out as FF FE
	// in little-endian text and FE FF in big-endian text.
	units.push_back(0xFEFF);
    }
    for (size_t i = 0; i < utf8.size();) {
	unsigned char c = (unsigned char) utf8[i];
	// The first byte tells how many continuation bytes follow, and the mask on the next line keeps
	// its payload bits: 0x1F for one, 0x0F for two, 0x07 for three. For C2 B5 that is 2, then 2 <<
	// 6 | 0x35, giving U+00B5.
	int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
	uint32_t cp = more == 0 ? c : c & (0x3F >> more);
	for (int k = 1; k <= more; k++) {
	    cp = cp << 6 | ((unsigned char) utf8[i + k] & 0x3F);
	}
	i += 1 + more;
	// Code points beyond 16 bits need a surrogate pair. The four bytes F0 9D 9B BE decode to
	// 0x1D6FE; less 0x10000 that is 0xD6FE, whose upper bits 0x35 and lower ten bits 0x2FE give
	// the units D835 DEFE.
	if (cp >= 0x10000) {
	    units.push_back(0xD800 + ((cp - 0x10000) >> 10));
	    units.push_back(0xDC00 + ((cp - 0x10000) & 0x3FF));
	} else {
	    units.push_back(cp);
	}
    }
    std::string out;
    for (uint32_t u : units) {
	char hi = (char) (u >> 8), lo = (char) u;
	out.push_back(big ? hi : lo);
	out.push_back(big ? lo : hi);
    }
    return out;
}

/* Records the fractions of a read's progress; cancels at cancelAt. */
struct Ticks {
    std::vector<double> fractions;
    // Progress fractions end at 1, so the default of 2 is never reached and the read runs to its
    // end.
    double cancelAt = 2;
};

// The progress callback given to ReadSpectrum, with a Ticks as its client data. Returning false
// asks the reader to stop. The fraction is stored before the decision, so after a cancel the last
// entry is the one that caused it.
bool
CountTicks(void *clientData, double fraction)
{
    Ticks *ticks = static_cast<Ticks *>(clientData);
    ticks->fractions.push_back(fraction);
    return fraction < ticks->cancelAt;
}

/* Two reads gave the same spectrum and the same facts. */
void
ExpectSameRead(const Read &got, const Read &want, const std::string &what)
{
    // A failed assertion here leaves only this helper; the calling test goes on with its next
    // case. It comes first because the comparisons below mean nothing for a read that did not
    // succeed.
    ASSERT_EQ(got.result.status, ReadStatus::Ok) << what << ": " << got.result.message;
    EXPECT_EQ(got.info.format, want.info.format) << what;
    EXPECT_EQ(got.info.channels, want.info.channels) << what;
    EXPECT_EQ(got.info.title, want.info.title) << what;
    EXPECT_EQ(got.info.start, want.info.start) << what;
    EXPECT_EQ(got.info.calibration, want.info.calibration) << what;
    // A missing livetime is NaN, and NaN is unequal to itself, so two reads that both lack it
    // would seem to differ. Mapping NaN to -1 on both sides makes absent equal to absent.
    EXPECT_EQ(std::isnan(got.info.livetime) ? -1 : got.info.livetime,
	    std::isnan(want.info.livetime) ? -1 : want.info.livetime) << what;
    for (int c = 0; c < 3; c++) {
	EXPECT_EQ(Column(got, c), Column(want, c)) << what << " column " << c;
    }
}

// --- Numbers ----------------------------------------------------------------

TEST(SpectrumNumbers, OnlyDecimalFormsAreNumbers)
{
    // The refused words include forms the C library's strtod would accept: hexadecimal, inf and
    // nan. A value too large for a double, such as 1e999, is refused as well instead of becoming
    // infinity. Leading zeros do not mean octal, so "0010" is 10, and "1,5" as a single word is
    // not 1.5.
    struct { const char *word; bool ok; double value; } cases[] = {
	{"0010", true, 10}, {"-0010", true, -10}, {"+7", true, 7},
	{"1e3", true, 1000}, {"2.5E-1", true, 0.25}, {".5", true, 0.5},
	{"123456789012345678901", true, 123456789012345678901.0},
	{"0x10", false, 0}, {"0X1p3", false, 0}, {"inf", false, 0},
	{"-infinity", false, 0}, {"nan", false, 0}, {"1e999", false, 0},
	{"1.5.3", false, 0}, {"", false, 0}, {"-", false, 0},
	{"12abc", false, 0}, {"1,5", false, 0},
    };
    for (const auto &c : cases) {
	double value = -1;
	EXPECT_EQ(ParseDecimal(c.word, &value), c.ok) << c.word;
	if (c.ok) {
	    EXPECT_EQ(value, c.value) << c.word;
	}
    }
}

TEST(SpectrumNumbers, ScanSplitsOnBlanksTabsCommasSemicolons)
{
    double v[8];
    std::string_view bad;
    // A run of mixed separators counts as one, so the line gives three numbers and no empty
    // fields.
    EXPECT_EQ(ScanNumbers(" 1,\t2 ;3  ", v, 8, &bad), 3u);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(v[2], 3);
    // Scanning stops at the first word that is no number: the result is how many numbers came
    // before it, and bad names the word so that a message can quote it.
    EXPECT_EQ(ScanNumbers("1 x 3", v, 8, &bad), 1u);
    EXPECT_EQ(bad, "x");
    // Only two values are stored, but all five are counted. A caller with a small array can thus
    // still say how many numbers a line really held.
    EXPECT_EQ(ScanNumbers("1 2 3 4 5", v, 2, &bad), 5u);	/* Counted beyond max. */
}

// --- Plain text ---------------------------------------------------------------

TEST(SpectrumText, ShapesFromTheFirstDataLine)
{
    // The number of values on a line decides most shapes. Three are ambiguous: a rising first
    // column means x, y and sigma, a repeated one means triplets, and "# matrix" overrides both.
    // In "0;5,5" the semicolon separates, so the comma is a decimal one. The byte order mark is a
    // literal of its own because the c of "channel" would otherwise be taken as another hex digit.
    struct { const char *text; const char *format; int dimension; size_t points; } cases[] = {
	{"5\n6\n7\n", "text-counts", 1, 3},
	{"\xEF\xBB\xBF" "channel,counts\r\n0,5\r\n1,6\r\n", "text-xy", 1, 2},
	{"0;5\n1;6\n", "text-xy", 1, 2},
	{"0;5,5\n1;6,25\n", "text-xy", 1, 2},
	{"# c\n0 5 2\n1 6 2.5\n2 7 3\n", "text-xysigma", 1, 3},
	{"0 0 5\n1 0 6\n0 1 7\n1 1 8\n", "text-triplets", 2, 4},
	{"1 2 3 4\n5 6 7 8\n", "text-matrix", 2, 8},
	{"# matrix\n1 2 3\n4 5 6\n", "text-matrix", 2, 6},
    };
    for (const auto &c : cases) {
	Read r = FromBytes(c.text);
	ASSERT_EQ(r.result.status, ReadStatus::Ok) << c.text << r.result.message;
	EXPECT_EQ(r.info.format, c.format) << c.text;
	EXPECT_EQ(r.info.dimension, c.dimension) << c.text;
	EXPECT_EQ(r.data.column[0].size(), c.points) << c.text;
    }
}

TEST(SpectrumText, DecimalCommasBesideSemicolons)
{
    // Were the comma a separator here too, "0,5;5,5" would hold four numbers and the text would
    // look like a matrix. The semicolon makes it the two values 0.5 and 5.5, and the line of words
    // above is passed over as a header.
    Read r = FromBytes("Energy;Data\n0,5;5,5\n1,5;6,25\n");
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(Column(r, 0), (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(Column(r, 1), (std::vector<double>{5.5, 6.25}));
}

TEST(SpectrumText, MatrixAndTripletsGiveTheSameChannels)
{
    // In a matrix, x is the position in the line and y the number of the data line, both from 0.
    // Without its zeros, "0 2 0" over "4 0 6" holds 2 at (1, 0), 4 at (0, 1) and 6 at (2, 1),
    // which are the three triplets, listed in the same row order.
    Read m = FromBytes("# matrix\n0 2 0\n4 0 6\n");
    Read t = FromBytes("1 0 2\n0 1 4\n2 1 6\n", ReadRequest{});
    ReadRequest skip;
    skip.skipZero = true;
    Read ms = FromBytes("# matrix\n0 2 0\n4 0 6\n", skip);
    ASSERT_EQ(ms.result.status, ReadStatus::Ok);
    EXPECT_EQ(Column(ms, 0), Column(t, 0));
    EXPECT_EQ(Column(ms, 1), Column(t, 1));
    EXPECT_EQ(Column(ms, 2), Column(t, 2));
    // Without skipZero the whole grid of 3 x 2 channels comes back, zeros included.
    EXPECT_EQ(m.info.channels, (std::vector<long>{3, 2}));
    EXPECT_EQ(Column(m, 2), (std::vector<double>{0, 2, 0, 4, 0, 6}));
}

TEST(SpectrumText, MatrixMarkerAfterTheRows)
{
    ReadRequest skip;
    skip.skipZero = true;
    // Up to the marker these lines look like three-column data, so the reader has to reinterpret
    // rows it has already taken in. Leaving out zeros must still work after that: the two zeros
    // disappear, and the other four values keep their places in the grid.
    Read r = FromBytes("1 0 3\n4 5 0\n# matrix\n", skip);
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(r.info.format, "text-matrix");
    EXPECT_EQ(r.info.channels, (std::vector<long>{3, 2}));
    EXPECT_EQ(Column(r, 0), (std::vector<double>{0, 2, 0, 1}));
    EXPECT_EQ(Column(r, 1), (std::vector<double>{0, 0, 1, 1}));
    EXPECT_EQ(Column(r, 2), (std::vector<double>{1, 3, 4, 5}));
    // A single column of counts turned into a matrix is one channel wide, so its two lines become
    // two rows.
    r = FromBytes("7\n8\n# matrix\n");
    EXPECT_EQ(r.info.channels, (std::vector<long>{1, 2}));
    EXPECT_EQ(Column(r, 2), (std::vector<double>{7, 8}));
}

/*
 * A first line of refused numbers is data, never a CSV header, and a
 * matrix has no header at all: taken as one, it would move every later
 * row down a channel.
 */
TEST(SpectrumText, RefusedNumbersAndMatrixRowsAreNoHeader)
{
    struct { const char *format, *text, *message; } cases[] = {
	{"", "# matrix\nNaN 1 2\n3 4 5\n", "\"sample.dat\": line 2: \"NaN\" is not a number"},
	{"", "# matrix\ninf 1 2\n3 4 5\n", "\"sample.dat\": line 2: \"inf\" is not a number"},
	{"", "# matrix\n-Infinity 1\n3 4\n", "\"sample.dat\": line 2: \"-Infinity\" is not a number"},
	{"", "# matrix\nrow col\n3 4\n", "\"sample.dat\": line 2: \"row\" is not a number"},
	{"", "NaN 1 2\n3 4 5\n# matrix\n", "\"sample.dat\": line 1: \"NaN\" is not a number"},
	{"text-matrix", "a b c\n1 2 3\n", "\"sample.dat\": line 1: \"a\" is not a number"},
	{"", "nan\n5\n6\n", "\"sample.dat\": line 1: \"nan\" is not a number"},
	{"", "+inf 5\n0 6\n", "\"sample.dat\": line 1: \"+inf\" is not a number"},
	{"", "0x10 5\n0 6\n", "\"sample.dat\": line 1: \"0x10\" is not a number"},
	{"", "nan(1),5\n0,6\n", "\"sample.dat\": line 1: \"nan(1)\" is not a number"},
    };
    for (const auto &c : cases) {
	ReadRequest request;
	request.format = c.format;
	Read r = FromBytes(c.text, request);
	EXPECT_EQ(r.result.status, ReadStatus::Failed) << c.text;
	EXPECT_EQ(r.result.message, c.message) << c.text;
    }
    /* Headers of words stay headers. */
    Read r = FromBytes("Energy, Data\n1.5, 7\n2.5, 8\n");
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(Column(r, 1), (std::vector<double>{7, 8}));
}

/* A lone \r ends a line as \n and \r\n do; never one line of everything. */
TEST(SpectrumText, EveryLineEndReadsAlike)
{
    struct { const char *name, *text; } cases[] = {
	{"xy", "0 5\n1 6\n2 7\n"},
	{"counts", "5\n6\n7\n8\n9\n10\n"},
	{"csv header", "channel,counts\n0,5\n1,6\n"},
	{"matrix", "# matrix\n# title: m\n1 2 3\n4 5 6\n"},
	{"late matrix", "1 0 3\n4 5 0\n# matrix\n"},
	{"triplets", "0 0 5\n1 0 6\n0 1 7\n"},
	{"ortec-spe", "$SPEC_ID:\nrun\n$MEAS_TIM:\n9 10\n$DATA:\n0 2\n1\n2\n3\n"
		"$MCA_CAL:\n2\n0.5 2\n"},
	{"amptek-mca", "<<PMCA SPECTRUM>>\nLIVE_TIME - 9\n<<CALIBRATION>>\n"
		"LABEL - Channel\n1 10\n3 30\n<<DATA>>\n4\n5\n<<END>>\n"},
	{"radware-text", "spec 3 1 1 1\n1 2\n3\n"},
    };
    for (const auto &c : cases) {
	Read lf = FromBytes(c.text);
	ASSERT_EQ(lf.result.status, ReadStatus::Ok) << c.name << lf.result.message;
	// Each variant goes through memory and through a file, since a file arrives in pieces and its
	// line ends are joined differently. The \n version read above serves as the reference for
	// both.
	for (const char *ending : {"\r", "\r\n"}) {
	    std::string text = WithLineEnds(c.text, ending);
	    ExpectSameRead(FromBytes(text), lf, std::string(c.name) + " in memory");
	    std::string path = TempPath("lineends.txt");
	    std::ofstream(path, std::ios::binary) << text;
	    ExpectSameRead(FromFile(path), lf, std::string(c.name) + " from a file");
	    std::remove(path.c_str());
	}
    }
    /* Lines are counted the same way: a bad word is found on its line. */
    Read r = FromBytes("0 1\r1 2\r\r2 x\r");
    EXPECT_EQ(r.result.message, "\"sample.dat\": line 4: \"x\" is not a number");
}

/*
 * A file is read a MiB at a time: a \r\n split between two reads is one
 * line end, a \r at the end of one read before another line is one too.
 */
TEST(SpectrumText, LineEndsAcrossTheReadChunks)
{
    const size_t chunk = 1 << 20;
    for (const char *ending : {"\r\n", "\r", "\r\r"}) {
	// One long comment line fills the first chunk up to its last byte, so what follows the \r is
	// seen only in the next read. With "\r\n" the \n must not count as another line; with "\r\r"
	// the second \r must.
	std::string text = "#";
	text.resize(chunk - 1, 'c');	/* Its \r is the chunk's last byte. */
	text += ending;
	for (int i = 0; i < 3; i++) {
	    text += std::to_string(i + 5) + ending;
	}
	text += "x";
	std::string path = TempPath("chunks.txt");
	std::ofstream(path, std::ios::binary) << text;
	Read r = FromFile(path);
	int lines = std::string(ending) == "\r\r" ? 9 : 5;
	EXPECT_EQ(r.result.message, "\"" + path + "\": line " + std::to_string(lines)
		+ ": \"x\" is not a number") << ending;
	// Without the x the same text must read well, which shows that the counts around the chunk
	// border arrive whole as well as being counted properly.
	text.pop_back();
	std::ofstream(path, std::ios::binary) << text;
	r = FromFile(path);
	ASSERT_EQ(r.result.status, ReadStatus::Ok) << ending << r.result.message;
	EXPECT_EQ(Column(r, 1), (std::vector<double>{5, 6, 7})) << ending;
	std::remove(path.c_str());
    }
}

/*
 * UTF-16 text (with a byte order mark or, told by its zero bytes, without)
 * reads as its UTF-8 twin, in every text format, N42 included.
 */
TEST(SpectrumText, Utf16ReadsAsItsUtf8Twin)
{
    struct { const char *name, *format, *text; } cases[] = {
	{"xy", "", "# title: \xC2\xB5-\xF0\x9D\x9B\xBE run\n0 5\r\n1 6\r\n"},
	{"matrix", "", "# matrix\n1 2 3\n4 5 6\n"},
	{"named", "text-xy", "0 5\n1 6\n"},
	{"ortec-spe", "", "$SPEC_ID:\nrun\n$DATA:\n0 1\n1\n2\n"},
	{"iec1455", "", "A004SYS\nA004 10.0 12.0 2\nA004\nA004\n"},
	{"n42", "", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
		"<RadInstrumentData xmlns=\"http://physics.nist.gov/N42/2011/N42\">"
		"<RadMeasurement><RealTimeDuration>PT10S</RealTimeDuration>"
		"<Spectrum><LiveTimeDuration>PT9.5S</LiveTimeDuration>"
		"<ChannelData>1 2 3</ChannelData></Spectrum></RadMeasurement>"
		"</RadInstrumentData>"},
    };
    for (const auto &c : cases) {
	ReadRequest request;
	request.format = c.format;
	std::string text = c.text;
	// The table holds records 1 to 4, the loop adds 5 to 58, and counts start with record 59. In
	// that record the first number is the channel and the next two are the counts that record 2
	// declares.
	if (std::string(c.name) == "iec1455") {
	    for (int rec = 5; rec <= 58; rec++) text += "A004\n";
	    text += "A004     0         7         8\n";
	}
	Read utf8 = FromBytes(text, request);
	ASSERT_EQ(utf8.result.status, ReadStatus::Ok) << c.name << utf8.result.message;
	// Forms 0 and 1 carry a mark and 2 and 3 do not; odd forms are big-endian. All four
	// combinations are therefore tried.
	for (int form = 0; form < 4; form++) {
	    bool big = form % 2 == 1, mark = form < 2;
	    std::string what = std::string(c.name) + (big ? " BE" : " LE")
		    + (mark ? " with a mark" : " without");
	    std::string utf16 = ToUtf16(text, big, mark);
	    ExpectSameRead(FromBytes(utf16, request), utf8, what);
	    std::string path = TempPath("utf16.txt");
	    std::ofstream(path, std::ios::binary) << utf16;
	    Ticks ticks;
	    // Progress is watched only for the read from a file. The pointer refers to a Ticks that
	    // lives for one pass of the loop, so the callback is cleared after the read; the in-memory
	    // read of the next form would otherwise write through a dead pointer.
	    request.progress = CountTicks;
	    request.progressData = &ticks;
	    ExpectSameRead(FromFile(path, request), utf8, what + " from a file");
	    request.progress = nullptr;
	    // The fractions must rise strictly across the whole read. If converting the text and
	    // reading it reported separately, the second part would start again from a low value and
	    // fail here.
	    for (size_t i = 1; i < ticks.fractions.size(); i++) {
		EXPECT_GT(ticks.fractions[i], ticks.fractions[i - 1]) << what;
	    }
	    ASSERT_FALSE(ticks.fractions.empty()) << what;
	    EXPECT_EQ(ticks.fractions.back(), 1.0) << what;
	    std::remove(path.c_str());
	}
    }
    // The length is given because the text contains zero bytes. Byte 0 holds the mark, 2 the
    // digit, 4 the newline and 6 the unit D800, which is followed by an ordinary "2" instead of
    // its second half. The position in the message counts in the UTF-16 bytes, mark included.
    Read r = FromBytes(std::string("\xFF\xFE" "1\0\n\0\x00\xD8" "2\0", 10));
    EXPECT_EQ(r.result.message, "\"sample.dat\": not valid UTF-16: an unpaired "
	    "surrogate at byte 6");
}

TEST(SpectrumText, ThreeColumnsFollowTheRequestedDimension)
{
    // The first column rises, so by itself this is x, y and sigma. Asking for two dimensions makes
    // the same three columns triplets. The request settles an ambiguous shape, but it does not
    // override a clear one, as the reads below show.
    const char *rising = "0 5 1\n1 6 1\n2 7 1\n";
    ReadRequest two;
    two.dimension = 2;
    EXPECT_EQ(FromBytes(rising).info.dimension, 1);
    EXPECT_EQ(FromBytes(rising, two).info.dimension, 2);

    /* Triplets repeat a coordinate: never a 1D spectrum. */
    ReadRequest one;
    one.dimension = 1;
    Read r = FromBytes("0 0 5\n1 0 6\n0 1 7\n", one);
    ASSERT_EQ(r.result.status, ReadStatus::Failed);
    EXPECT_EQ(r.result.message, "\"sample.dat\": holds a 2D spectrum of 2 x 2 "
	    "channels, which needs a Wave2D {x y z}");
    // The opposite mismatch: a single column of counts cannot become a 2D spectrum, and the
    // message names what the data would need instead.
    r = FromBytes("5\n6\n", two);
    EXPECT_EQ(r.result.message, "\"sample.dat\": holds a 1D spectrum of 2 "
	    "channels, which needs the vectors {x y ?sigma?}");
}

TEST(SpectrumText, CommentsCarryMetadata)
{
    // The calibration is given with three terms, but its last is 0 and is dropped, so two come
    // back.
    Read r = FromBytes("# title: run 7\n# livetime: 9.5\n# realtime: 10\n"
	    "# start: 2024-01-02T03:04:05\n# calibration: 1 0.5 0\n0 1\n1 2\n");
    ASSERT_EQ(r.result.status, ReadStatus::Ok);
    EXPECT_EQ(r.info.title, "run 7");
    EXPECT_EQ(r.info.livetime, 9.5);
    EXPECT_EQ(r.info.realtime, 10);
    EXPECT_EQ(r.info.start, "2024-01-02T03:04:05");
    EXPECT_EQ(r.info.calibration, (std::vector<double>{1, 0.5}));
}

TEST(SpectrumText, TkaTakesTheTimesFromItsFirstLines)
{
    // The extension chooses this format, in capitals too; the numbers alone would be a plain list
    // of counts. The first two values are the live and real time. Their channels stay in the
    // spectrum as zeros, so the third line is still channel 2.
    ReadRequest request;
    request.path = "run.TKA";
    Read r = FromBytes("100\n120\n5\n6\n", request);
    ASSERT_EQ(r.result.status, ReadStatus::Ok);
    EXPECT_EQ(r.info.format, "tka");
    EXPECT_EQ(r.info.livetime, 100);
    EXPECT_EQ(r.info.realtime, 120);
    EXPECT_EQ(Column(r, 1), (std::vector<double>{0, 0, 5, 6}));
}

/* Each class of bad text, with the exact message. */
TEST(SpectrumText, MalformedInputNamesFileAndLine)
{
    // Each case isolates one error, and the whole message is compared, so rewording one in a
    // reader means changing it here. Some numbers follow from the input: "0 3" after $DATA means
    // channels 0 to 3, hence 4 counts, and a CountedZeroes pair "0 70000" stands for 70000 empty
    // channels although the text is short.
    struct { const char *format; const char *text; const char *message; } cases[] = {
	{"", "0 1\n1 x\n", "\"sample.dat\": line 2: \"x\" is not a number"},
	{"", "0 1\n1 0x10\n", "\"sample.dat\": line 2: \"0x10\" is not a number"},
	{"", "0 1\n1 nan\n", "\"sample.dat\": line 2: \"nan\" is not a number"},
	{"", "0 1\n1 2 3\n", "\"sample.dat\": line 2: expected 2 numbers as on "
		"the first data line, found 3"},
	{"", "# only comments\n\n", "\"sample.dat\": holds no numbers"},
	{"", "head\nhead\n1\n", "\"sample.dat\": line 2: \"head\" is not a number"},
	{"", "0 0 1\n65536 0 1\n0 0 2\n", "\"sample.dat\": line 2: channel "
		"coordinates must lie in 0 to 65535"},
	{"", "0 -1 1\n0 0 1\n", "\"sample.dat\": line 1: channel coordinates "
		"must lie in 0 to 65535"},
	{"text-xy", "1 2 3\n", "\"sample.dat\": line 1: expected 2 numbers for "
		"text-xy, found 3"},
	{"ortec-spe", "$DATA:\n0 3\n1\n2\n", "\"sample.dat\": truncated: $DATA "
		"declares 4 counts, the file holds 2"},
	{"ortec-spe", "$DATA:\n0 1\n1\n2 3\n", "\"sample.dat\": line 4: more "
		"counts than $DATA declares"},
	{"ortec-spe", "$DATA:\n5 2\n", "\"sample.dat\": line 2: $DATA needs "
		"\"first last\" channel numbers"},
	{"ortec-spe", "$DATA:\n0 70000\n", "\"sample.dat\": line 2: more than "
		"65536 channels"},
	{"ortec-spe", "$SPEC_ID:\nx\n", "\"sample.dat\": no $DATA block with its "
		"channel range"},
	{"ortec-spe", "$MEAS_TIM:\n1\n", "\"sample.dat\": line 2: $MEAS_TIM needs "
		"\"live real\""},
	{"amptek-mca", "<<PMCA SPECTRUM>>\n<<DATA>>\n1\n2\n", "\"sample.dat\": "
		"truncated: <<DATA>> has no <<END>>"},
	{"amptek-mca", "<<PMCA SPECTRUM>>\nLIVE_TIME - abc\n", "\"sample.dat\": "
		"line 2: \"abc\" is not a number"},
	{"iec1455", "A004x\nA004 1 2 4\nB004\n", "\"sample.dat\": line 3: an IEC "
		"1455 record must start with A004"},
	{"iec1455", "A004x\nA004 1 2\n", "\"sample.dat\": line 2: record 2 needs "
		"\"live real channels\""},
	{"radware-text", "name 3 1 1 1\n1 2\n", "\"sample.dat\": truncated: the "
		"header declares 3 counts, the file holds 2"},
	{"n42", "<RadInstrumentData><RadMeasurement><Spectrum><ChannelData "
		"compressionCode=\"CountedZeroes\">1 0</ChannelData></Spectrum>"
		"</RadMeasurement></RadInstrumentData>", "\"sample.dat\": "
		"ChannelData: CountedZeroes ends with a 0 and no count"},
	{"n42", "<RadInstrumentData><RadMeasurement><Spectrum><ChannelData "
		"compressionCode=\"CountedZeroes\">0 70000</ChannelData></Spectrum>"
		"</RadMeasurement></RadInstrumentData>", "\"sample.dat\": more "
		"than 65536 channels"},
	{"n42", "<RadInstrumentData><RadMeasurement>", "\"sample.dat\": not "
		"well-formed XML at byte 34: Start-end tags mismatch"},
	{"n42", "<Other/>", "\"sample.dat\": an XML file whose root \"Other\" "
		"is not an N42 one"},
    };
    for (const auto &c : cases) {
	ReadRequest request;
	request.format = c.format;
	Read r = FromBytes(c.text, request);
	EXPECT_EQ(r.result.status, ReadStatus::Failed) << c.text;
	EXPECT_EQ(r.result.message, c.message) << c.text;
    }
}

TEST(SpectrumText, ChannelCountLimit)
{
    std::string lines;
    for (long i = 0; i < kMaxChannelsPerAxis; i++) {
	lines += "1\n";
    }
    EXPECT_EQ(FromBytes(lines).result.status, ReadStatus::Ok);
    lines += "1\n";
    Read r = FromBytes(lines);
    EXPECT_EQ(r.result.message, "\"sample.dat\": line 65537: more than 65536 channels");
}

TEST(SpectrumText, IecPackedExponentsAndPairs)
{
    // The all-zero coefficients of record 4 count as no calibration, so the line has to come from
    // the pairs in record 11: (10, 10) and (30, 30) give slope 1 and offset 0. The second line of
    // counts is filled up to five with zeros, and since record 2 declares 7 channels, only 6 and 7
    // are taken from it.
    std::string iec = "A004SYS\nA004 10.0 12.0 7\nA004\n"
	    "A004 0.00000000E+00 0.00000000E+00 0.00000000E+00 0.00000000E+00\n";
    for (int r = 5; r <= 10; r++) iec += "A004\n";
    iec += "A004 1.00000000E+01 1.00000000E+01 3.00000000E+01 3.00000000E+01\n";
    for (int r = 12; r <= 58; r++) iec += "A004\n";
    iec += "A004     0         1         2         3         4         5\n"
	    "A004     5         6         7         0         0         0\n";
    Read r = FromBytes(iec, ReadRequest{});
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(r.info.format, "iec1455");
    EXPECT_EQ(Column(r, 1), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(r.info.calibration.size(), 2u);
    EXPECT_NEAR(r.info.calibration[0], 0, 1e-12);	/* from pairs (10,10), (30,30) */
    EXPECT_NEAR(r.info.calibration[1], 1, 1e-12);

    double v[4];
    bool ok;
    // Fixed-width fields can touch when a number is negative. A minus sign right after the
    // exponent's digits starts the next number, while the one after the E belongs to the exponent,
    // so this text is 0.8 and -2.97939e-08.
    EXPECT_EQ(ScanPacked("8.00000000E-01-2.97939000E-08", v, 4, &ok), 2u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(v[1], -2.97939e-08);
}

TEST(SpectrumText, OrtecSpeVariants)
{
    struct { const char *text; std::vector<double> counts, calibration; const char *start; } cases[] = {
	/* Converter output: no term-count line in $MCA_CAL, PM time, CRLF. */
	{"$DATE_MEA:\r\n10/11/2013 3:12:28 PM\r\n$DATA:\r\n0 2\r\n1\r\n2\r\n3\r\n"
		"$MCA_CAL:\r\n-0.21 0.5 keV\r\n", {1, 2, 3}, {-0.21, 0.5},
		"2013-10-11T15:12:28"},
	/* All-zero calibration is none; $ENER_FIT stands in when $MCA_CAL is absent. */
	{"$DATA:\n0 1\n4 5\n$MCA_CAL:\n3\n0 0 0\n", {4, 5}, {}, ""},
	{"$ENER_FIT:\n0 1\n$DATA:\n0 1\n4\n5\n", {4, 5}, {0, 1}, ""},
	/* Vendor lines after the counts, and a block order of its own. */
	{"$DATA:\n0 1\n4\n5\nvendor text\n$SPEC_ID:\nx\n", {4, 5}, {}, ""},
    };
    // No format is requested, so each variant must also be recognized by its $ blocks, in
    // whichever order they come.
    for (const auto &c : cases) {
	Read r = FromBytes(c.text);
	ASSERT_EQ(r.result.status, ReadStatus::Ok) << c.text << r.result.message;
	EXPECT_EQ(r.info.format, "ortec-spe");
	EXPECT_EQ(Column(r, 1), c.counts) << c.text;
	EXPECT_EQ(r.info.calibration, c.calibration) << c.text;
	EXPECT_EQ(r.info.start, c.start) << c.text;
    }
    /* The channel range gives x. */
    Read r = FromBytes("$DATA:\n10 11\n4\n5\n");
    // The first number after $DATA is the channel of the first count; x does not restart at 0.
    EXPECT_EQ(Column(r, 0), (std::vector<double>{10, 11}));
}

TEST(SpectrumXml, N42EditionsAndCalibrations)
{
    // Only the first of the two spectra is read. Its width calibration stands ahead of the energy
    // one and has to be passed over, and the start time belongs to an enclosing element.
    // PT1H2M3.5S is 3600 + 120 + 3.5 = 3723.5 s, and the counted zeroes "3 0 2 4.5" expand to 3,
    // 0, 0, 4.5.
    const char *n42_2006 =
	"<?xml version=\"1.0\"?>\n"
	"<n42:N42InstrumentData xmlns:n42=\"http://physics.nist.gov/Divisions/Div846/Gp4/ANSIN4242/2005/ANSIN4242\">"
	"<n42:Measurement><n42:DetectorData><n42:StartTime>2020-05-06T07:08:09</n42:StartTime>"
	"<n42:DetectorMeasurement><n42:SpectrumMeasurement>"
	"<n42:Spectrum Detector=\"A\"><n42:LiveTime>PT1H2M3.5S</n42:LiveTime>"
	"<n42:RealTime>PT3725S</n42:RealTime>"
	"<n42:Calibration Type=\"FWHM\"><n42:Equation Model=\"Polynomial\"><n42:Coefficients>9 9</n42:Coefficients></n42:Equation></n42:Calibration>"
	"<n42:Calibration Type=\"Energy\"><n42:Equation Model=\"Polynomial\"><n42:Coefficients>1.5 2 0</n42:Coefficients></n42:Equation></n42:Calibration>"
	"<n42:ChannelData Compression=\"CountedZeroes\">3 0 2 4.5</n42:ChannelData>"
	"</n42:Spectrum><n42:Spectrum Detector=\"B\"><n42:ChannelData>7 7</n42:ChannelData></n42:Spectrum>"
	"</n42:SpectrumMeasurement></n42:DetectorMeasurement></n42:DetectorData></n42:Measurement>"
	"</n42:N42InstrumentData>";
    Read r = FromBytes(n42_2006);
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(r.info.format, "n42");
    EXPECT_EQ(Column(r, 1), (std::vector<double>{3, 0, 0, 4.5}));
    EXPECT_EQ(r.info.livetime, 3723.5);
    EXPECT_EQ(r.info.realtime, 3725);
    EXPECT_EQ(r.info.start, "2020-05-06T07:08:09");
    EXPECT_EQ(r.info.calibration, (std::vector<double>{1.5, 2}));

    /* 2012 with channel boundaries only: the line through the low edges. */
    const char *n42_2012 =
	"<RadInstrumentData xmlns=\"http://physics.nist.gov/N42/2011/N42\">"
	"<EnergyCalibration id=\"E\"><EnergyBoundaryValues>-1 1 3 5</EnergyBoundaryValues></EnergyCalibration>"
	"<RadMeasurement><RealTimeDuration>PT10S</RealTimeDuration>"
	"<Spectrum energyCalibrationReference=\"E\"><LiveTimeDuration>PT9.5S</LiveTimeDuration>"
	"<ChannelData>1 2 3</ChannelData></Spectrum></RadMeasurement></RadInstrumentData>";
    r = FromBytes(n42_2012);
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(r.info.realtime, 10);
    EXPECT_EQ(r.info.livetime, 9.5);
    ASSERT_EQ(r.info.calibration.size(), 2u);
    EXPECT_NEAR(r.info.calibration[0], 0, 1e-12);	/* E(k - 0.5) = -1 + 2k */
    EXPECT_NEAR(r.info.calibration[1], 2, 1e-12);

    // P1Y follows the ISO 8601 notation, yet it is refused here. A reference to a calibration that
    // does not exist is also an error, not a spectrum without a calibration.
    struct { const char *text, *message; } bad[] = {
	{"<RadInstrumentData><RadMeasurement><Spectrum energyCalibrationReference=\"X\">"
		"<ChannelData>1</ChannelData></Spectrum></RadMeasurement></RadInstrumentData>",
		"\"sample.dat\": energyCalibrationReference \"X\" names no EnergyCalibration"},
	{"<RadInstrumentData><RadMeasurement><Spectrum><LiveTimeDuration>P1Y</LiveTimeDuration>"
		"<ChannelData>1</ChannelData></Spectrum></RadMeasurement></RadInstrumentData>",
		"\"sample.dat\": LiveTimeDuration: \"P1Y\" is not a duration"},
	{"<RadInstrumentData><RadMeasurement><Spectrum><ChannelData>1 x</ChannelData>"
		"</Spectrum></RadMeasurement></RadInstrumentData>",
		"\"sample.dat\": ChannelData: \"x\" is not a number"},
	{"<RadInstrumentData/>", "\"sample.dat\": an N42 file with no spectrum"},
    };
    for (const auto &c : bad) {
	r = FromBytes(c.text);
	EXPECT_EQ(r.result.message, c.message) << c.text;
    }
}

/* Nesting far deeper than a call stack holds frames, read in a child. */
TEST(SpectrumXml, DeepNestingIsWalkedWithoutRecursion)
{
    // 300000 levels take about 2 MB of text. A walk that called itself once per level would run
    // out of stack and kill the process, which is why the reads below go through ReadInChild.
    const int depth = 300000;
    std::string open, close;
    for (int i = 0; i < depth; i++) {
	open += "<a>";
	close += "</a>";
    }
    std::string spectrum = "<Spectrum><ChannelData>4 5 6</ChannelData></Spectrum>";
    std::string found = "<RadInstrumentData>" + open + spectrum + close
	    + "</RadInstrumentData>";
    /* The spectrum after the deep branch: the walk climbs back out of it. */
    std::string after = "<RadInstrumentData>" + open + close + spectrum
	    + "</RadInstrumentData>";
    std::string none = "<RadInstrumentData>" + open + close + "</RadInstrumentData>";
    ChildRead r = ReadInChild(found);
    EXPECT_EQ(r.outcome, "ok");
    EXPECT_EQ(r.channels, 3);
    r = ReadInChild(after);
    EXPECT_EQ(r.outcome, "ok");
    EXPECT_EQ(r.channels, 3);
    // Without a spectrum the whole tree is searched before the reader gives up, so this covers the
    // complete way down and back.
    EXPECT_EQ(ReadInChild(none).outcome,
	    "failed: \"sample.dat\": an N42 file with no spectrum");

    /* Depth first, in document order: a nested spectrum before a later one. */
    Read first = FromBytes("<RadInstrumentData><M><Spectrum><Spectrum>"
	    "<ChannelData>1</ChannelData></Spectrum></Spectrum></M><Spectrum>"
	    "<ChannelData>2 3</ChannelData></Spectrum></RadInstrumentData>");
    // The outer Spectrum has no counts directly in it; the one nested inside is expected to win
    // over the later sibling, so the result has one channel, not two.
    EXPECT_EQ(Column(first, 1), std::vector<double>{1});
}

// --- Binary -------------------------------------------------------------------

TEST(SpectrumBinary, ChnFieldsAndTrailer)
{
    // Checks each field that MakeChn plants. The 0 among the counts must survive, because zeros
    // are left out only on request.
    Read r = FromBytes(MakeChn({3, 0, 7, 1}));
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(r.info.format, "ortec-chn");
    EXPECT_EQ(Column(r, 1), (std::vector<double>{3, 0, 7, 1}));
    EXPECT_EQ(r.info.realtime, 10);
    EXPECT_EQ(r.info.livetime, 9);
    EXPECT_EQ(r.info.start, "2024-02-03T14:02:05");
    EXPECT_EQ(r.info.calibration, (std::vector<double>{1.5, 0.25}));
    EXPECT_EQ(r.info.title, "abc");
}

TEST(SpectrumBinary, ChnOffsetShortTrailerAndNone)
{
    std::string chn = MakeChn({3, 4});
    // Byte 28 moves the x axis, not the counts: the two channels become 100 and 101. The trailer
    // of a two-count file starts at byte 32 + 8, where the type is changed.
    chn[28] = 100;			/* First stored channel 100. */
    chn[32 + 8] = (char) 0x9B;		/* -101: two calibration terms. */
    Read r = FromBytes(chn);
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(Column(r, 0), (std::vector<double>{100, 101}));
    EXPECT_EQ(r.info.calibration, (std::vector<double>{1.5, 0.25}));
    // The file may end right after its counts. A missing trailer is no error; it only leaves
    // calibration and title empty.
    r = FromBytes(chn.substr(0, 32 + 8));
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_TRUE(r.info.calibration.empty());
    EXPECT_EQ(r.info.title, "");
    // Channel 65535 itself is allowed, but the second count would fall on 65536.
    chn[28] = (char) 0xFF;			/* Offset 65535 with two channels. */
    chn[29] = (char) 0xFF;
    r = FromBytes(chn);
    EXPECT_EQ(r.result.message, "\"sample.dat\": channels beyond 65535");
}

TEST(SpectrumBinary, RadwareSpeEitherByteOrder)
{
    // The byte order is not part of the request, so the reader has to find it in the bytes. The
    // counts include a fraction that float32 holds exactly, which allows comparing for equality.
    // The name is padded to eight characters in the file and comes back without the blanks.
    for (bool big : {false, true}) {
	Read r = FromBytes(MakeRadwareSpe({1, 2.5f, 0, 4}, big));
	ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
	EXPECT_EQ(r.info.format, "radware-spe");
	EXPECT_EQ(r.info.title, "name");
	EXPECT_EQ(Column(r, 1), (std::vector<double>{1, 2.5, 0, 4}));
    }
}

TEST(SpectrumBinary, MalformedHeaders)
{
    std::string chn = MakeChn({1, 2});
    // 36 bytes hold the header and one of the two declared counts.
    std::string shortChn = chn.substr(0, 36);
    std::string bigSpe = MakeRadwareSpe({1, 2}, false);
    PutLE32(bigSpe, 12, 70000);
    std::string hugeSpe = MakeRadwareSpe({1, 2}, false);
    // Two dimensions of 4294967295 multiply to 18446744065119617025, just below 2 to the 64th. The
    // message shows the full product, so it must be formed in 64 unsigned bits; in 32 bits it
    // would wrap round to 1 and pass the limit.
    PutLE32(hugeSpe, 12, 0xFFFFFFFFu);
    PutLE32(hugeSpe, 16, 0xFFFFFFFFu);
    std::string badEnd = MakeRadwareSpe({1, 2}, false);
    // The closing length sits at 36 + 8 = 44 and should be 8 for two counts.
    PutLE32(badEnd, 36 + 8, 9);
    std::string nanSpe = MakeRadwareSpe({1, std::nanf("")}, false);
    struct { const char *format; std::string bytes; const char *message; } cases[] = {
	{"ortec-chn", shortChn, "\"sample.dat\": truncated: the header declares "
		"2 channels"},
	{"ortec-chn", chn.substr(0, 20), "\"sample.dat\": truncated in the header"},
	{"ortec-chn", std::string(40, 'a'), "\"sample.dat\": not an ORTEC .Chn "
		"file (no -1 at its start)"},
	{"radware-spe", bigSpe, "\"sample.dat\": declares 70000 channels; 1 to "
		"65536 can be read"},
	{"radware-spe", hugeSpe, "\"sample.dat\": declares 18446744065119617025 "
		"channels; 1 to 65536 can be read"},
	{"radware-spe", badEnd, "\"sample.dat\": damaged: the counts record does "
		"not end with its length"},
	{"radware-spe", nanSpe, "\"sample.dat\": channel 1 is not a finite number"},
	{"radware-m4b", std::string(100, '\0'), "\"sample.dat\": holds 100 bytes, "
		"not the 67108864 of a 4096 x 4096 .m4b"},
	{"", std::string("\x01\x00\x02", 3), "\"sample.dat\": not a spectrum file "
		"of a known format"},
    };
    for (const auto &c : cases) {
	ReadRequest request;
	request.format = c.format;
	Read r = FromBytes(c.bytes, request);
	EXPECT_EQ(r.result.status, ReadStatus::Failed) << c.message;
	EXPECT_EQ(r.result.message, c.message);
    }
}

TEST(SpectrumBinary, CnfFixtureReads)
{
    std::vector<uint32_t> counts(256);
    // The values 1, 4, 7 and so on are all different and none is 0, so a count shifted, swapped or
    // lost shows up in the comparison.
    for (size_t i = 0; i < counts.size(); i++) {
	counts[i] = (uint32_t) (i * 3 + 1);
    }
    Read r = FromBytes(cnf::MakeCnf(counts));
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(r.info.format, "canberra-cnf");
    std::vector<double> y = Column(r, 1);
    EXPECT_EQ(y, std::vector<double>(counts.begin(), counts.end()));
    EXPECT_NEAR(r.info.livetime, 53.17, 1e-9);
    EXPECT_NEAR(r.info.realtime, 60, 1e-9);
    EXPECT_EQ(r.info.start, "2011-09-08T08:04:38");
    /* The file's 1.5 + 0.5 (k + 1) in the index read. */
    EXPECT_EQ(r.info.calibration, (std::vector<double>{2, 0.5}));
    EXPECT_EQ(r.info.title, "made in memory");
}

/*
 * xylib steps through the 48-byte entries from byte 112 until one whose
 * flag bytes are both nonzero and not 20 01 (passing all-zero entries) or
 * until it has seen entries of types 0, 1, 2 and 5; it reads the first
 * acquisition entry with a nonzero offset, the last acquisition entry
 * (for the calibration) and the first sample entry with a nonzero offset,
 * whatever they point at, taking their offsets as signed, and tries data
 * entries until one points at a data section. Each case edits the
 * fixture and reads it in a child, since the unchecked ones crashed.
 */

TEST(SpectrumBinary, CnfEntriesAreCheckedAsTheLibraryWalksThem)
{
    using cnf::PutEntry;
    using cnf::PutLE;
    // Table entries lie 48 bytes apart: acquisition at 112, sample at 160, data at 208, the end at
    // 256. These positions appear in the expected messages. An entry's flags are its bytes 1 and
    // 2, and its offset starts at byte 10.
    const std::string fixture = cnf::MakeCnf(std::vector<uint32_t>(256, 7));
    const uint32_t size = (uint32_t) fixture.size();
    const std::string sampleOutside = "failed: \"sample.dat\": damaged: its "
	    "section table's sample entry at byte ";
    const std::string acquisitionOutside = "failed: \"sample.dat\": damaged: its "
	    "section table's acquisition entry at byte ";
    // One edit of a fresh copy of the fixture and the outcome it must lead to. The edit is a plain
    // function pointer, so the lambdas cannot capture anything; that is why the file's size is
    // handed to them.
    struct Case {
	const char *id;
	void (*edit)(std::string &s, uint32_t size);
	std::string expected;
    };
    const Case cases[] = {
	{"fixture", [](std::string &, uint32_t) {}, "ok"},
	{"sample offset 2^31", [](std::string &s, uint32_t) {
	    PutLE(s, cnf::kSampleEntry + 10, 0x80000000u, 4);
	}, sampleOutside + "160 points outside the file"},
	{"sample offset 2^31 flagged 00 00", [](std::string &s, uint32_t) {
	    PutEntry(s, cnf::kSampleEntry, 1, 0, 0, 512, 0x80000000u);
	}, sampleOutside + "160 points outside the file"},
	{"sample offset -256 flagged 40 00", [](std::string &s, uint32_t) {
	    PutEntry(s, cnf::kSampleEntry, 1, 0x40, 0, 512, 0xFFFFFF00u);
	}, sampleOutside + "160 points outside the file"},
	{"sample offset at the end", [](std::string &s, uint32_t size) {
	    PutLE(s, cnf::kSampleEntry + 10, size, 4);
	}, sampleOutside + "160 points outside the file"},
	{"sample section cut by the end", [](std::string &s, uint32_t size) {
	    // The section starts inside the file but has only 64 bytes left, so checking the start
	    // alone would let it through.
	    PutLE(s, cnf::kSampleEntry + 10, size - 64, 4);
	}, sampleOutside + "160 points outside the file"},
	{"sample past an all-zero entry", [](std::string &s, uint32_t) {
	    std::memset(&s[cnf::kSampleEntry], 0, 48);
	    // Moves the end of the walk one slot further, which frees the slot at 256 for an extra
	    // entry. Several cases below do the same, with 96 where two slots are needed.
	    cnf::EndWalkAt(s, cnf::kEndEntry + 48);
	    PutEntry(s, cnf::kEndEntry, 1, 0x20, 0x01, 512, 0x80000000u);
	}, sampleOutside + "256 points outside the file"},
	{"sample offset 0 passed over", [](std::string &s, uint32_t) {
	    PutLE(s, cnf::kSampleEntry + 10, 0, 4);
	    cnf::EndWalkAt(s, cnf::kEndEntry + 48);
	    PutEntry(s, cnf::kEndEntry, 1, 0, 0, 512, 0x80000000u);
	}, sampleOutside + "256 points outside the file"},
	{"a second sample entry is never read", [](std::string &s, uint32_t) {
	    // The fixture's own sample entry comes first and has a usable offset, so the bad one
	    // behind it is not looked at and must not cause a refusal.
	    cnf::EndWalkAt(s, cnf::kEndEntry + 48);
	    PutEntry(s, cnf::kEndEntry, 1, 0x20, 0x01, 512, 0x80000000u);
	}, "ok"},
	{"a sample entry past the walk's end is never read",
		[](std::string &s, uint32_t) {
	    // The bad entry sits behind the end at 256. With the real sample entry erased the file has
	    // none at all, and it still reads.
	    std::memset(&s[cnf::kSampleEntry], 0, 48);
	    PutEntry(s, cnf::kEndEntry + 48, 1, 0x20, 0x01, 512, 0x80000000u);
	}, "ok"},
	{"acquisition offset 2^31 flagged 00 00 ahead of the real one",
		[](std::string &s, uint32_t) {
	    cnf::EndWalkAt(s, cnf::kEndEntry + 48);
	    PutEntry(s, cnf::kEndEntry, 0, 0x20, 0x01, 512, cnf::kAcquisition);
	    PutEntry(s, cnf::kAcquisitionEntry, 0, 0, 0, 512, 0x80000000u);
	}, acquisitionOutside + "112 points outside the file"},
	{"acquisition offset -16", [](std::string &s, uint32_t) {
	    PutLE(s, cnf::kAcquisitionEntry + 10, 0xFFFFFFF0u, 4);
	}, acquisitionOutside + "112 points outside the file"},
	{"the last acquisition entry gives the calibration",
		[](std::string &s, uint32_t) {
	    // The first acquisition entry is good, but the last one supplies the calibration, so both
	    // have to lie in the file.
	    cnf::EndWalkAt(s, cnf::kEndEntry + 48);
	    PutEntry(s, cnf::kEndEntry, 0, 0, 0, 512, 0x80000000u);
	}, acquisitionOutside + "256 points outside the file"},
	{"the last acquisition entry near the end", [](std::string &s, uint32_t size) {
	    cnf::EndWalkAt(s, cnf::kEndEntry + 48);
	    PutEntry(s, cnf::kEndEntry, 0, 0x20, 0x01, 512, size - 200);
	}, acquisitionOutside + "256 points outside the file"},
	{"a last acquisition entry of offset 0 leaves it to the first",
		[](std::string &s, uint32_t) {
	    cnf::EndWalkAt(s, cnf::kEndEntry + 96);
	    // Of three acquisition entries only the first and the last matter. The bad one is in the
	    // middle, and the last has offset 0, so the first serves for the calibration as well.
	    PutEntry(s, cnf::kEndEntry, 0, 0x20, 0x01, 512, 0x80000000u);
	    PutEntry(s, cnf::kEndEntry + 48, 0, 0, 0, 0, 0);
	}, "ok"},
	{"the walk ends with all four kinds of entry", [](std::string &s, uint32_t) {
	    cnf::EndWalkAt(s, cnf::kEndEntry + 96);
	    // Types 0, 1 and 5 are already in the table; a type 2 entry at 256 completes the set and
	    // stops the walk before the bad entry at 304.
	    PutEntry(s, cnf::kEndEntry, 2, 0x20, 0x01, 512, cnf::kSample);
	    PutEntry(s, cnf::kEndEntry + 48, 0, 0x20, 0x01, 512, 0x80000000u);
	}, "ok"},
	{"a type-2 entry of offset 0 does not end it", [](std::string &s, uint32_t) {
	    cnf::EndWalkAt(s, cnf::kEndEntry + 96);
	    // The same table with offset 0 in the type 2 entry: the set is not complete, the walk goes
	    // on to 304, and the bad entry found there is reported.
	    PutEntry(s, cnf::kEndEntry, 2, 0x20, 0x01, 512, 0);
	    PutEntry(s, cnf::kEndEntry + 48, 0, 0x20, 0x01, 512, 0x80000000u);
	}, acquisitionOutside + "304 points outside the file"},
	{"acquisition entry pointing at the data", [](std::string &s, uint32_t) {
	    PutLE(s, cnf::kAcquisitionEntry + 10, cnf::kData, 4);
	}, "failed: \"sample.dat\": not a readable Canberra .cnf (its "
		"acquisition entry points at no acquisition section)"},
	{"no acquisition entry", [](std::string &s, uint32_t) {
	    std::memset(&s[cnf::kAcquisitionEntry], 0, 48);
	}, "failed: \"sample.dat\": not a readable Canberra .cnf (no "
		"acquisition section)"},
	{"a data entry beyond the file is passed over", [](std::string &s, uint32_t) {
	    cnf::EndWalkAt(s, cnf::kEndEntry + 48);
	    PutEntry(s, cnf::kEndEntry, 5, 0x20, 0x01, 512 + 1024, cnf::kData);
	    // An offset of 1 MiB is past the end, so this entry is skipped and the next data entry,
	    // which points at the real counts, is used.
	    PutLE(s, cnf::kDataEntry + 10, 1u << 20, 4);
	}, "ok"},
	{"a data entry of -1 tried first", [](std::string &s, uint32_t) {
	    cnf::EndWalkAt(s, cnf::kEndEntry + 48);
	    PutEntry(s, cnf::kEndEntry, 5, 0x20, 0x01, 512 + 1024, cnf::kData);
	    // As a signed number this offset is -1. Unlike one past the end, it is refused even though
	    // a good data entry follows.
	    PutLE(s, cnf::kDataEntry + 10, 0xFFFFFFFFu, 4);
	}, "failed: \"sample.dat\": damaged: its section table's data entry at "
		"byte 208 points outside the file"},
	{"the data entry flagged 20 00 is walked", [](std::string &s, uint32_t) {
	    // With the second flag byte 0 the flags are not both nonzero, so the walk continues
	    // through this entry.
	    s[cnf::kDataEntry + 2] = 0;
	}, "ok"},
	{"the data entry flagged 40 01 ends the walk", [](std::string &s, uint32_t) {
	    // Flags 40 01 are both nonzero and not 20 01, so the walk ends here and never reaches the
	    // counts.
	    s[cnf::kDataEntry + 1] = 0x40;
	}, "failed: \"sample.dat\": not a readable Canberra .cnf (no data "
		"section holding its 256 channels)"},
	{"counts cut by the end", [](std::string &s, uint32_t) {
	    // Only the last count is missing, yet no shortened spectrum is returned: the section has
	    // to hold all 256 channels.
	    s.resize(s.size() - 4);
	}, "failed: \"sample.dat\": not a readable Canberra .cnf (no data "
		"section holding its 256 channels)"},
    };
    for (const Case &c : cases) {
	std::string bytes = fixture;
	c.edit(bytes, size);
	ChildRead r = ReadInChild(bytes, "canberra-cnf");
	EXPECT_EQ(r.outcome, c.expected) << c.id;
	if (r.outcome == "ok") {
	    EXPECT_EQ(r.channels, 256) << c.id;
	}
    }
}

TEST(SpectrumBinary, RawMatrixTypesOrdersAndSize)
{
    /* 3 x 2 uint16 big-endian after a 4-byte header. */
    std::string raw("HDR!\x00\x01\x00\x00\x01\x00\x00\x00\x00\x05\xFF\xFF", 16);
    // The parts add up to the file: 4 bytes of header plus 3 x 2 elements of 2 bytes are the 16
    // bytes given. Raw data has no marks of its own, so the size must match exactly.
    ReadRequest request;
    request.format = "raw";
    request.rawSize[0] = 3;
    request.rawSize[1] = 2;
    request.rawType = RawType::UInt16;
    request.byteOrder = ByteOrder::Big;
    request.rawOffset = 4;
    Read r = FromBytes(raw, request);
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    // x runs fastest. The byte pairs 00 01, 01 00 and FF FF are 1, 256 and 65535 when the high
    // byte comes first.
    EXPECT_EQ(Column(r, 2), (std::vector<double>{1, 0, 256, 0, 5, 65535}));
    EXPECT_EQ(Column(r, 0), (std::vector<double>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(Column(r, 1), (std::vector<double>{0, 0, 0, 1, 1, 1}));
    request.skipZero = true;
    r = FromBytes(raw, request);
    EXPECT_EQ(Column(r, 2), (std::vector<double>{1, 256, 5, 65535}));

    /* From a file, past its header, with the byte order guessed. */
    std::string path = TempPath("raw.bin");
    std::ofstream(path, std::ios::binary) << raw;
    request.skipZero = false;
    // Read in the other order the same bytes would give 256, 0, 1, 0, 1280, 65535, so a wrong
    // guess shows in the comparison.
    request.byteOrder = ByteOrder::Unknown;
    r = FromFile(path, request);
    ASSERT_EQ(r.result.status, ReadStatus::Ok) << r.result.message;
    EXPECT_EQ(Column(r, 2), (std::vector<double>{1, 0, 256, 0, 5, 65535}));
    std::remove(path.c_str());

    // Six elements of 4 bytes after the header need 4 + 24 = 28 bytes, and the file has 16.
    request.rawType = RawType::Int32;
    r = FromBytes(raw, request);
    EXPECT_EQ(r.result.message, "\"sample.dat\": holds 16 bytes, not the 28 "
	    "that 3 x 2 elements of 4 bytes after 4 take");
    request.rawSize[0] = 70000;
    r = FromBytes(raw, request);
    EXPECT_EQ(r.result.message, "\"sample.dat\": a raw matrix needs -size "
	    "{nx ny} of 1 to 65536 channels each");
}

TEST(SpectrumBinary, MatrixByteOrderGuessedFromCounts)
{
    /* Small counts read in the wrong order turn huge: the guess keeps them small. */
    std::string le(4 * 4 * 4, '\0'), be(4 * 4 * 4, '\0');
    // The values are 0 to 4. With its bytes reversed a 1 becomes 16777216, which is what gives the
    // wrong order away.
    for (int i = 0; i < 16; i++) {
	uint32_t v = (uint32_t) (i % 5);
	PutLE32(le, 4 * i, v);
	for (int b = 0; b < 4; b++) be[4 * i + b] = (char) (v >> (24 - 8 * b));
    }
    ReadRequest request;
    request.format = "raw";
    request.rawSize[0] = request.rawSize[1] = 4;
    Read a = FromBytes(le, request), b = FromBytes(be, request);
    ASSERT_EQ(a.result.status, ReadStatus::Ok);
    EXPECT_EQ(Column(a, 2), Column(b, 2));
    // Two equal but equally wrong reads would pass the line above, so one value is pinned: element
    // 4 is 4 % 5 = 4.
    EXPECT_EQ(a.data.column[2][4], 4);
}

/* v as an element of the type in the byte order, at p. */
void
PutElement(unsigned char *p, RawType type, bool big, double v)
{
    // Builds the element in the host's own representation and then copies it out, reversed if
    // needed. The switch also sets w, the width, inside the memcpy calls; p must have room for
    // that many bytes.
    unsigned char bytes[8];
    size_t w;
    switch (type) {
    case RawType::Int16: case RawType::UInt16: {
	// Going through int first makes a negative value wrap as two's complement, so -2 is stored as
	// FFFE. Converting a negative double straight to an unsigned type is undefined. The 32-bit
	// case uses long long for the same reason.
	uint16_t u = (uint16_t) (int) v;
	std::memcpy(bytes, &u, w = 2);
	break;
    }
    case RawType::Int32: case RawType::UInt32: {
	uint32_t u = (uint32_t) (long long) v;
	std::memcpy(bytes, &u, w = 4);
	break;
    }
    case RawType::Float32: {
	float f = (float) v;
	std::memcpy(bytes, &f, w = 4);
	break;
    }
    default:
	std::memcpy(bytes, &v, w = 8);
	break;
    }
    uint16_t probe = 1;
    // On a little-endian host the first byte of 1 is 1, on a big-endian one it is 0. The bytes are
    // kept in order when host and wanted order agree and are reversed when they do not.
    bool hostBig = *reinterpret_cast<unsigned char *>(&probe) == 0;
    for (size_t b = 0; b < w; b++) {
	p[b] = bytes[big == hostBig ? b : w - 1 - b];
    }
}

/*
 * Leaving out the empty channels gives exactly the non-empty ones of the
 * whole read, for every element type and byte order, across chunks of
 * rows that are empty, full or mixed, from memory and from a file past
 * its header, with one rising progress.
 */
TEST(SpectrumBinary, SkipZeroKeepsEveryNonEmptyChannel)
{
    // A row of int16 takes 600 bytes, and 436 rows are 261600 bytes, just under 256 KiB. Rows 436
    // to 871 are empty below so that one complete chunk holds nothing at all.
    const long nx = 300, ny = 1000;	/* Chunks of 436 rows of int16. */
    for (RawType type : {RawType::Int16, RawType::UInt16, RawType::Int32,
		RawType::UInt32, RawType::Float32, RawType::Float64}) {
	bool floats = type == RawType::Float32 || type == RawType::Float64;
	bool signedType = type != RawType::UInt16 && type != RawType::UInt32;
	size_t w = type == RawType::Int16 || type == RawType::UInt16 ? 2
		: type == RawType::Float64 ? 8 : 4;
	for (bool big : {false, true}) {
	    // The 6-byte header puts the elements at offsets that are not multiples of 4 or 8, so wide
	    // types are read from unaligned places.
	    std::string raw(6 + (size_t) (nx * ny) * w, '\0');
	    for (long y = 0; y < ny; y++) {
		for (long x = 0; x < nx; x++) {
		    // Outside the empty rows the pattern repeats every five channels, one in five being
		    // zero. Signed types get -2 to 2 and unsigned ones 0 to 4; halving for floats gives -1
		    // to 1 with fractions.
		    double v = y >= 436 && y < 872 ? 0
			    : (double) ((x * 7 + y * 13) % 5 - (signedType ? 2 : 0));
		    if (floats) {
			v = v == 0 && x % 2 ? -0.0 : v * 0.5;	/* -0 is empty too. */
		    }
		    PutElement(reinterpret_cast<unsigned char *>(&raw[6 + (size_t) (y * nx + x) * w]),
			    type, big, v);
		}
	    }
	    std::string what = std::to_string((int) type) + (big ? " big" : " little");
	    std::string path = TempPath("skip.raw");
	    std::ofstream(path, std::ios::binary) << raw;
	    ReadRequest request;
	    request.format = "raw";
	    request.rawSize[0] = nx;
	    request.rawSize[1] = ny;
	    request.rawType = type;
	    request.byteOrder = big ? ByteOrder::Big : ByteOrder::Little;
	    request.rawOffset = 6;
	    // The complete read is the reference: its non-empty channels, in their order, are what
	    // both reads with skipZero must return.
	    Read all = FromBytes(raw, request);
	    ASSERT_EQ(all.result.status, ReadStatus::Ok) << what << all.result.message;
	    std::vector<double> want[3];
	    for (size_t i = 0; i < all.data.column[2].size(); i++) {
		// -0.0 compares equal to 0.0, so negative zeros are left out of the expectation too.
		if (all.data.column[2][i] != 0.0) {
		    for (int c = 0; c < 3; c++) {
			want[c].push_back(all.data.column[c][i]);
		    }
		}
	    }
	    // These two bounds keep the test meaningful: something must remain and something must have
	    // been dropped.
	    ASSERT_GT(want[0].size(), 0u) << what;
	    ASSERT_LT(want[0].size(), (size_t) (nx * ny)) << what;
	    // The smallest remaining value shows that negative counts are kept and that signed types
	    // are read as signed: -2 for integers, -1 for the halved floats, and 1 for unsigned types,
	    // whose zeros are gone.
	    EXPECT_EQ(*std::min_element(want[2].begin(), want[2].end()),
		    signedType ? (floats ? -1 : -2) : 1) << what;
	    request.skipZero = true;
	    Ticks ticks;
	    request.progress = CountTicks;
	    request.progressData = &ticks;
	    for (bool fromFile : {false, true}) {
		ticks.fractions.clear();
		Read r = fromFile ? FromFile(path, request) : FromBytes(raw, request);
		ASSERT_EQ(r.result.status, ReadStatus::Ok) << what << r.result.message;
		for (int c = 0; c < 3; c++) {
		    EXPECT_EQ(Column(r, c), want[c]) << what << fromFile << " column " << c;
		}
		// The size still describes the full grid, not the channels that were kept.
		EXPECT_EQ(r.info.channels, (std::vector<long>{nx, ny})) << what;
		for (size_t i = 1; i < ticks.fractions.size(); i++) {
		    EXPECT_GT(ticks.fractions[i], ticks.fractions[i - 1]) << what << fromFile;
		}
		ASSERT_FALSE(ticks.fractions.empty()) << what << fromFile;
		EXPECT_EQ(ticks.fractions.back(), 1.0) << what << fromFile;
	    }
	    std::remove(path.c_str());
	}
    }
}

// --- Real files --------------------------------------------------------------------

/* Facts of ../shared/spectra/truth.json for the core's own view. */
TEST(SpectrumRealFiles, CountsTimesCalibrationAndStart)
{
    SKIP_WITHOUT_SPECTRA();
    struct {
	// One row per file. NAN for live means that the file gives no times, and maxAt is the x of the
	// highest count, which catches an axis shifted by one even when the sum is right.
	const char *file, *format;
	long channels;
	double sum, live, real;
	const char *start;
	std::vector<double> calibration;
	long maxAt;
    } cases[] = {
	{"Mendocino_07-10-13_Acq-10-10-13.Spe", "ortec-spe", 8192, 2279915,
		595642, 595798, "2013-10-11T10:30:10", {0, 0.378444}, 3860},
	{"Mendocino_07-10-13_Acq-10-10-13.chn", "ortec-chn", 8192, 2279915,
		595642, 595798, "2013-10-11T10:30:10", {0, 0.378443986}, 3860},
	{"Mendocino_07-10-13_Acq-10-10-13.n42", "n42", 8192, 2279915,
		595642, 595798, "2013-10-11T10:30:10", {0, 0.378444}, 3860},
	{"SGM102432.csv", "text-xy", 4094, 166239, NAN, NAN, "", {}, 111},
	{"SGM102432.spe", "ortec-spe", 4094, 166239, 300, 300,
		"2018-07-11T00:00:00", {}, 111},
	/* The file's polynomial is in index + 1: c0 + c1 here is its c0. */
	{"SMP00011.CNF", "canberra-cnf", 8192, 430160, 53.17, 60,
		"2011-09-08T08:04:38", {0.0454341955 + 0.25, 0.25}, 2308},
	{"demo.spe", "radware-spe", 4096, 13069569, NAN, NAN, "", {}, 724},
	{"demo.txt", "radware-text", 4096, 13069569, NAN, NAN, "", {}, 724},
	{"detx_background.n42", "n42", 16384, 24794, 300, 300.865173,
		"2013-12-26T21:15:00Z", {-0.319999993, 0.488827527}, 489},
	{"hpge_dummy_test_01.iec", "iec1455", 2048, 74305419, 3564, 3600,
		"09/12/21 10:54:31", {-0.0155656, 0.8, -2.97939e-08}, 1466},
	{"minix_20kV_15uA_sdd.mca", "amptek-mca", 2048, 65028866, 8994.994673,
		9252.206, "2024-06-07T12:04:33", {-0.0551080608, 0.010779029}, 203},
    };
    for (const auto &c : cases) {
	Read r = FromFile(SpectraDir() + c.file);
	ASSERT_EQ(r.result.status, ReadStatus::Ok) << c.file << r.result.message;
	EXPECT_EQ(r.info.format, c.format) << c.file;
	EXPECT_EQ(r.info.channels, std::vector<long>{c.channels}) << c.file;
	std::vector<double> y = Column(r, 1), x = Column(r, 0);
	double sum = 0;
	size_t maxAt = 0;
	for (size_t i = 0; i < y.size(); i++) {
	    sum += y[i];
	    // The strict comparison keeps the first of equal maxima.
	    maxAt = y[i] > y[maxAt] ? i : maxAt;
	}
	// Whole-number counts of this size add up without rounding in a double, so the sum is compared
	// exactly.
	EXPECT_EQ(sum, c.sum) << c.file;
	EXPECT_EQ(x[maxAt], c.maxAt) << c.file;
	EXPECT_EQ(x.front(), 0) << c.file;
	if (std::isnan(c.live)) {
	    EXPECT_TRUE(std::isnan(r.info.livetime)) << c.file;
	} else {
	    EXPECT_NEAR(r.info.livetime, c.live, 0.01) << c.file;
	    EXPECT_NEAR(r.info.realtime, c.real, 0.01) << c.file;
	}
	EXPECT_EQ(r.info.start, c.start) << c.file;
	ASSERT_EQ(r.info.calibration.size(), c.calibration.size()) << c.file;
	for (size_t k = 0; k < c.calibration.size(); k++) {
	    // The tolerance is 1e-8, growing with the size of terms above 1.
	    EXPECT_NEAR(r.info.calibration[k], c.calibration[k],
		    1e-8 * std::max(1.0, std::fabs(c.calibration[k]))) << c.file << k;
	}
    }
}

// --- Limits ---------------------------------------------------------------------

/* IEC 1455 with the given first channel number and count of 1 counts. */
std::string
IecFile(const std::string &first, long channels)
{
    std::string iec = "A004SYS\nA004 10.0 12.0 " + std::to_string(channels) + "\n";
    for (int r = 3; r <= 58; r++) {
	iec += "A004\n";
    }
    // The first channel number is passed as text so that 1e18, -5 or 0.5 reaches the file exactly
    // as written. Later lines use the computed number, and each has five counts even if fewer
    // channels are declared.
    double start = std::stod(first);
    for (long k = 0; k < channels; k += 5) {
	iec += "A004 " + (k == 0 ? first : std::to_string((long) start + k))
		+ " 1 1 1 1 1\n";
    }
    return iec;
}

// The first terms are 1, 2, 3 and so on, none of them 0, so only the zeros asked for separately
// can be dropped by the reader.
std::string
N42WithCoefficients(int terms, int trailingZeros)
{
    std::string values;
    for (int k = 0; k < terms; k++) {
	values += std::to_string(k + 1) + " ";
    }
    for (int k = 0; k < trailingZeros; k++) {
	values += "0 ";
    }
    return "<RadInstrumentData><EnergyCalibration id=\"E\"><CoefficientValues>"
	    + values + "</CoefficientValues></EnergyCalibration><RadMeasurement>"
	    "<Spectrum energyCalibrationReference=\"E\"><ChannelData>1 2 3"
	    "</ChannelData></Spectrum></RadMeasurement></RadInstrumentData>";
}

/*
 * Every documented limit holds in the reader, so that nothing beyond it is
 * shown or offered: channel numbers in 0 to 65535, at least one channel,
 * calibrations of at most 6 terms (degree 5, the most the calibrations
 * take).
 */

TEST(SpectrumLimits, ReadersRefuseBeyondTheLimits)
{
    const char *iecRange = "\"sample.dat\": line 59: channel numbers from ";
    const std::string sevenTerms = "\"sample.dat\": its energy calibration has "
	    "7 terms; at most 6 (degree 5) can be read";
    // An empty expected text means that the read must succeed. Those cases sit right at the limit:
    // two channels from 65534 end at 65535, and six terms followed by twenty zeros count as six,
    // since trailing zeros are dropped before counting.
    struct { const char *id, *format; std::string bytes, expected; } cases[] = {
	{"iec from 1e18", "", IecFile("1000000000000000000", 5),
		"\"sample.dat\": line 59: channel number 1e+18 is not a channel "
		"(0 to 65535)"},
	{"iec from 60000 for 65536", "", IecFile("60000", 65536),
		iecRange + std::string("60000 for 65536 channels run past 65535")},
	{"iec from 65535 for 2", "", IecFile("65535", 2),
		iecRange + std::string("65535 for 2 channels run past 65535")},
	{"iec from 65534 for 2", "", IecFile("65534", 2), ""},
	{"iec from -5", "", IecFile("-5", 5), "\"sample.dat\": line 59: channel "
		"number -5 is not a channel (0 to 65535)"},
	{"iec from 0.5", "", IecFile("0.5", 5), "\"sample.dat\": line 59: channel "
		"number 0.5 is not a channel (0 to 65535)"},
	{"chn of no channels", "", MakeChn({}), "\"sample.dat\": holds no channels"},
	{"amptek of no counts", "", "<<PMCA SPECTRUM>>\n<<DATA>>\n<<END>>\n",
		"\"sample.dat\": holds no channels"},
	{"n42 of 65537 terms", "", N42WithCoefficients(65537, 0),
		"\"sample.dat\": its energy calibration has 65537 terms; at most 6 "
		"(degree 5) can be read"},
	{"n42 of 7 terms", "", N42WithCoefficients(7, 0), sevenTerms},
	{"n42 of 6 terms and zeros", "", N42WithCoefficients(6, 20), ""},
	{"ortec-spe of 7 terms", "", "$DATA:\n0 1\n4\n5\n$MCA_CAL:\n7\n"
		"1 2 3 4 5 6 7\n", sevenTerms},
	{"text of 7 terms", "", "# calibration: 1 2 3 4 5 6 7\n1\n2\n", sevenTerms},
    };
    for (const auto &c : cases) {
	ReadRequest request;
	request.format = c.format;
	Read r = FromBytes(c.bytes, request);
	if (c.expected.empty()) {
	    EXPECT_EQ(r.result.status, ReadStatus::Ok) << c.id << r.result.message;
	} else {
	    EXPECT_EQ(r.result.message, c.expected) << c.id;
	}
    }
}

/* Each real text file read again with other line ends and as UTF-16. */
TEST(SpectrumRealFiles, TextReadsAlikeInEveryLineEndAndEncoding)
{
    SKIP_WITHOUT_SPECTRA();
    for (const char *file : {"Mendocino_07-10-13_Acq-10-10-13.Spe",
		"Mendocino_07-10-13_Acq-10-10-13.n42", "SGM102432.csv",
		"SGM102432.spe", "demo.txt", "detx_background.n42",
		"hpge_dummy_test_01.iec", "minix_20kV_15uA_sdd.mca"}) {
	std::string text = Slurp(SpectraDir() + file);
	// Read from memory under the neutral name "sample.dat", so the format must be found from the
	// content, for this reference as for the converted forms.
	Read original = FromBytes(text);
	ASSERT_EQ(original.result.status, ReadStatus::Ok) << file;
	struct { const char *what; std::string bytes; } forms[] = {
	    {"CR", WithLineEnds(text, "\r")},
	    {"LF", WithLineEnds(text, "\n")},
	    {"UTF-16LE", ToUtf16(text, false, true)},
	    {"UTF-16BE without a mark", ToUtf16(WithLineEnds(text, "\r"), true, false)},
	};
	for (const auto &form : forms) {
	    ExpectSameRead(FromBytes(form.bytes), original,
		    std::string(file) + " " + form.what);
	}
    }
}

// --- Progress and cancel ------------------------------------------------------------

TEST(SpectrumProgress, AboutEveryPercentAndCancel)
{
    std::string text;
    // 200000 triplets on a grid 4096 wide. Their text is long enough for every percent of progress
    // to be a separate step.
    for (int i = 0; i < 200000; i++) {
	text += std::to_string(i % 4096) + " " + std::to_string(i / 4096) + " 1\n";
    }
    for (bool fromFile : {false, true}) {
	std::string path = TempPath("progress.txt");
	if (fromFile) {
	    std::ofstream(path, std::ios::binary) << text;
	}
	Ticks ticks;
	ReadRequest request;
	request.progress = CountTicks;
	request.progressData = &ticks;
	Read r = fromFile ? FromFile(path, request) : FromBytes(text, request);
	ASSERT_EQ(r.result.status, ReadStatus::Ok);
	// One call per percent gives about 100 calls; the upper bound of 101 allows for 0 and 100
	// percent both being reported.
	EXPECT_GE(ticks.fractions.size(), 95u);
	EXPECT_LE(ticks.fractions.size(), 101u);
	for (size_t i = 1; i < ticks.fractions.size(); i++) {
	    EXPECT_GT(ticks.fractions[i], ticks.fractions[i - 1]);
	}
	EXPECT_EQ(ticks.fractions.back(), 1.0);

	Ticks cancel;
	cancel.cancelAt = 0.5;
	request.progressData = &cancel;
	r = fromFile ? FromFile(path, request) : FromBytes(text, request);
	EXPECT_EQ(r.result.status, ReadStatus::Cancelled);
	// The callback refuses at the first fraction of 0.5 or more. That this is also the last one
	// recorded shows that the reader stopped soon after being asked.
	EXPECT_NEAR(cancel.fractions.back(), 0.5, 0.02);
	std::remove(path.c_str());
    }
}

// --- Writers read back ---------------------------------------------------------------

TEST(SpectrumWrite, EachWritableFormatReadsBack)
{
    // The values suit the narrowest format of each kind: 7.25 and 1e6 are exact in float32, and
    // the 2D counts up to 30000 fit 16 bits, including a negative one.
    std::vector<double> x1 = {0, 1, 2, 3}, y1 = {5, 0, 7.25, 1e6}, s1 = {1, 2, 3, 4};
    std::vector<double> x2 = {0, 9, 17, 3}, y2 = {0, 5, 2, 3},
	    z2 = {1, 30000, -3, 2};
    SpectrumInfo meta;
    // The line break tests that a title stays on one comment line. It comes back as a blank, since
    // the rest of the title would otherwise be read as data.
    meta.title = "run\n7";
    meta.livetime = 9.5;
    meta.realtime = 10.25;
    meta.start = "2024-01-02T03:04:05";
    meta.calibration = {0.5, 0.125};
    struct { const char *format; int dimension; bool sigma; const char *readAs; } cases[] = {
	{"text", 1, false, "text-xy"},
	{"text", 1, true, "text-xysigma"},
	{"text", 2, false, "text-triplets"},
	{"text-matrix", 2, false, "text-matrix"},
	{"radware-spe", 1, false, "radware-spe"},
	{"radware-m4b", 2, false, "radware-m4b"},
	{"radware-mat", 2, false, "radware-mat"},
    };
    for (const auto &c : cases) {
	WriteRequest w;
	w.path = TempPath("write.out");
	w.format = c.format;
	w.dimension = c.dimension;
	w.info = meta;
	bool two = c.dimension == 2;
	w.column[0] = two ? x2.data() : x1.data();
	w.column[1] = two ? y2.data() : y1.data();
	w.column[2] = two ? z2.data() : c.sigma ? s1.data() : nullptr;
	w.count = 4;
	std::string message = WriteSpectrum(w);
	ASSERT_EQ(message, "") << c.format;

	ReadRequest request;
	request.dimension = c.dimension;
	// Matrix formats store every channel of the grid. Leaving out the zeros reduces what comes
	// back to the four points written.
	request.skipZero = two;
	Read r = FromFile(w.path, request);
	ASSERT_EQ(r.result.status, ReadStatus::Ok) << c.format << r.result.message;
	EXPECT_EQ(r.info.format, c.readAs);
	if (!two) {
	    EXPECT_EQ(Column(r, 0), x1) << c.format;
	    EXPECT_EQ(Column(r, 1), y1) << c.format;
	    if (c.sigma) {
		EXPECT_EQ(Column(r, 2), s1);
	    }
	} else {
	    /* Channels come back in row order; compare as a set of points. */
	    std::vector<std::vector<double>> want, got;
	    for (size_t i = 0; i < 4; i++) {
		want.push_back({x2[i], y2[i], z2[i]});
	    }
	    for (size_t i = 0; i < r.data.column[0].size(); i++) {
		got.push_back({r.data.column[0][i], r.data.column[1][i],
			r.data.column[2][i]});
	    }
	    std::sort(want.begin(), want.end());
	    std::sort(got.begin(), got.end());
	    EXPECT_EQ(got, want) << c.format;
	}
	// Matches "text" and "text-matrix". The facts are checked only for these, which carry them in
	// their comments.
	if (std::string(c.format).rfind("text", 0) == 0) {
	    EXPECT_EQ(r.info.title, "run 7");
	    EXPECT_EQ(r.info.livetime, 9.5);
	    EXPECT_EQ(r.info.realtime, 10.25);
	    EXPECT_EQ(r.info.start, meta.start);
	    EXPECT_EQ(r.info.calibration, meta.calibration);
	}
	std::remove(w.path.c_str());
    }
}

TEST(SpectrumWrite, RefusalsLeaveTheOldFile)
{
    std::string path = TempPath("keep.out");
    std::ofstream(path) << "old\n";
    // Pairs of values, each wrong in one way. The two in halves fit a float32 singly, but both
    // fall on channel 3 and their sum, 6e38, does not; in the same way two of 1e308 sum to more
    // than a double holds.
    std::vector<double> x = {0, 1.5}, y = {1, 2}, z = {1, 40000}, bad = {1, NAN},
	    far = {0, 60000}, same = {3, 3}, huge = {1e308, 1e308},
	    beyond = {1, 1e39}, halves = {3e38, 3e38};
    // The message has three meanings: a text is the expected refusal, an empty one means that the
    // write must succeed, and a null pointer stands for the refusal of a 1D spectrum by a 2D
    // format, spelled out below.
    struct {
	const char *format;
	int dimension;
	const double *c0, *c1, *c2;
	const char *message;
	std::vector<double> calibration;
    } cases[] = {
	{"radware-spe", 1, x.data(), y.data(), nullptr,
		"x of point 1 is 1.5, not a channel of 0 to 65535", {}},
	{"radware-mat", 2, y.data(), y.data(), z.data(),
		"channel (2, 2) holds 40000, beyond the range of the format", {}},
	{"radware-m4b", 2, y.data(), z.data(), y.data(),
		"y of point 1 is 40000, not a channel of 0 to 4095", {}},
	{"text", 1, y.data(), bad.data(), nullptr,
		"element 1 of vector 2 is not a finite number", {}},
	{"radware-m4b", 1, y.data(), y.data(), nullptr, nullptr, {}},
	{"text-matrix", 2, far.data(), far.data(), y.data(),
		"a grid of 60001 x 60001 channels is too large to write whole", {}},
	/* Nothing is written that would not read back. */
	{"text-matrix", 2, same.data(), same.data(), huge.data(),
		"channel (3, 3) sums to more than a double holds", {}},
	{"radware-mat", 2, same.data(), same.data(), huge.data(),
		"channel (3, 3) sums to more than a double holds", {}},
	{"radware-spe", 1, y.data(), beyond.data(), nullptr,
		"channel 2 holds 1e+39, beyond the float32 counts of the format", {}},
	{"radware-spe", 1, same.data(), halves.data(), nullptr,
		"channel 3 holds 6e+38, beyond the float32 counts of the format", {}},
	{"text", 1, y.data(), y.data(), nullptr,
		"calibration term 1 is not a finite number", {0, INFINITY}},
	{"text-matrix", 2, y.data(), y.data(), y.data(),
		"calibration term 0 is not a finite number", {NAN}},
	/* A format that keeps no calibration writes none. */
	{"radware-spe", 1, y.data(), y.data(), nullptr, "", {INFINITY}},
    };
    for (const auto &c : cases) {
	WriteRequest w;
	w.path = path;
	w.format = c.format;
	w.dimension = c.dimension;
	w.column[0] = c.c0;
	w.column[1] = c.c1;
	w.column[2] = c.c2;
	w.count = 2;
	w.info.calibration = c.calibration;
	std::string message = WriteSpectrum(w);
	if (c.message != nullptr && *c.message == '\0') {
	    EXPECT_EQ(message, "") << c.format;
	    // This case really replaced the file, so the old content is put back for those that
	    // follow.
	    std::ofstream(path) << "old\n";
	    continue;
	}
	if (c.message != nullptr) {
	    EXPECT_EQ(message, "\"" + path + "\": " + c.message);
	} else {
	    EXPECT_EQ(message, "\"" + path + "\": radware-m4b holds a 2D "
		    "spectrum, not a 1D one");
	}
	EXPECT_EQ(Slurp(path), "old\n") << c.format;
    }
    std::remove(path.c_str());
}

/* A private directory for one test, removed with what it holds. */
class ScratchDir {
public:
    ScratchDir() {
	// mkdtemp writes the final name into its argument, so it needs a writable copy with its own
	// terminating zero. If it fails, path_ stays empty, and the tests assert on that before using
	// the directory.
	std::string pattern = std::string(::testing::TempDir()) + "vorlen_sf_XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (mkdtemp(name.data()) != nullptr) {
	    path_ = name.data();
	}
    }
    ~ScratchDir() {
	if (!path_.empty()) {
	    // The error_code form keeps the destructor from throwing when something cannot be removed.
	    std::error_code ec;
	    std::filesystem::remove_all(path_, ec);
	}
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    /* Names in the directory (or a directory in it), sorted. */
    std::vector<std::string> Names(const std::string &sub = "") const {
	std::vector<std::string> names;
	std::error_code ec;
	// A directory that cannot be opened gives an empty list and no exception, and an error while
	// stepping ends the loop.
	for (std::filesystem::directory_iterator it(sub.empty() ? path_ : *this / sub, ec), end;
		!ec && it != end; it.increment(ec)) {
	    names.push_back(it->path().filename().string());
	}
	std::sort(names.begin(), names.end());
	return names;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/* A small 1D write to path in format, or a 2D one; returns the message. */
std::string
WriteSmall(const std::string &path, const char *format, size_t count = 3)
{
    // The vectors are static only to keep their memory between calls; each call fills them anew.
    // The points run along rows of 4096 channels, so 65536 points cover 16 rows, and in 1D, where
    // y is not used, the same x values repeat. Every count is 7.
    static std::vector<double> x, y, z;
    x.resize(count);
    y.resize(count);
    z.assign(count, 7);
    for (size_t i = 0; i < count; i++) {
	x[i] = (double) (i % 4096);
	y[i] = (double) (i / 4096);
    }
    WriteRequest w;
    w.path = path;
    w.format = format;
    w.dimension = WriteFormatDimension(format) == 2 ? 2 : 1;
    w.column[0] = x.data();
    w.column[1] = w.dimension == 2 ? y.data() : z.data();
    w.column[2] = w.dimension == 2 ? z.data() : nullptr;
    w.count = count;
    return WriteSpectrum(w);
}

/*
 * Writing past a file-size limit (with SIGXFSZ ignored, as a full disk
 * fails) is an error, the old file stays and no temporary file is left.
 */
TEST(SpectrumWrite, AFailedWriteLeavesNoTemporaryFile)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process. Ignored, the write returns the error "File too
    // large" instead, which the writer can report.
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    for (const char *format : {"text", "text-matrix", "radware-spe",
		"radware-mat", "radware-m4b"}) {
	std::string path = dir / "out";
	// The old file has to be written before the limit is lowered, and the limit is raised again
	// before any result is checked, so the test's own output is not affected by it.
	std::ofstream(path) << "old\n";
	struct rlimit small = old;
	// Only the soft limit is lowered, so it may be raised again without privileges. 16384 bytes
	// are little enough for every format: a .spe of 4096 channels, laid out as in MakeRadwareSpe,
	// takes 16424.
	small.rlim_cur = 16384;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	std::string message = WriteSmall(path, format, 65536);
	setrlimit(RLIMIT_FSIZE, &old);
	EXPECT_EQ(message, "\"" + path + "\": cannot write: File too large") << format;
	EXPECT_EQ(Slurp(path), "old\n") << format;
	EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"}) << format;
    }
    signal(SIGXFSZ, handler);
}

/*
 * A target that is not a regular file is refused and stays what it was:
 * renaming over a FIFO or a device would replace the node itself.
 */
TEST(SpectrumWrite, NodesThatAreNoRegularFileAreRefused)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Each make returns 0 or sets errno and returns -1. A node that cannot be made, such as a
    // device without the privilege for it, is reported and left out instead of failing the test.
    struct { const char *name, *kind; int (*make)(const std::string &); } cases[] = {
	{"fifo", "a FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0600); }},
	{"null", "a character device", [](const std::string &p) {
	    return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)); }},
	{"dir", "a directory", [](const std::string &p) { return mkdir(p.c_str(), 0700); }},
	{"socket", "a socket", [](const std::string &p) {
	    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	    struct sockaddr_un addr = {};
	    addr.sun_family = AF_UNIX;
	    // A socket address holds only a short path, so a long temporary directory counts as a node
	    // that cannot be made here.
	    if (fd < 0 || p.size() >= sizeof(addr.sun_path)) {
		errno = ENAMETOOLONG;
		return -1;
	    }
	    std::strcpy(addr.sun_path, p.c_str());
	    int made = bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
	    // Closing the descriptor leaves the node made by bind in the directory, which is what the
	    // test needs.
	    close(fd);
	    return made; }},
    };
    for (const auto &c : cases) {
	std::string node = dir / c.name;
	if (c.make(node) != 0) {
	    std::printf("cannot make %s here (%s): not tested\n", c.kind,
		    std::strerror(errno));
	    continue;
	}
	struct stat before, after;
	ASSERT_EQ(lstat(node.c_str(), &before), 0);
	std::string link = dir / (std::string(c.name) + ".link");
	ASSERT_EQ(symlink(c.name, link.c_str()), 0);
	// The link is tried as well, so the kind of node has to be found behind it. The message still
	// names the path that was given.
	for (const std::string &path : {node, link}) {
	    for (const char *format : {"text", "radware-m4b"}) {
		EXPECT_EQ(WriteSmall(path, format), "\"" + path + "\": is "
			+ c.kind + ", not a regular file") << path << format;
	    }
	}
	ASSERT_EQ(lstat(node.c_str(), &after), 0) << c.name;
	EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
	EXPECT_EQ(after.st_rdev, before.st_rdev) << c.name;
	// The same inode shows that the node was not replaced; a file renamed over it would bring its
	// own.
	EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    }
    for (const std::string &name : dir.Names()) {
	EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

/*
 * A write through a symbolic link goes to the file it names, beside that
 * file, and the link stays a link; chains, absolute and dangling links
 * too; a loop is refused.
 */
TEST(SpectrumWrite, SymlinksAreWrittenThrough)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(mkdir((dir / "data").c_str(), 0700), 0);
    std::ofstream(dir / "data/target.txt") << "old\n";
    // A relative target counts from the directory of the link, not from the current one. "chain"
    // leads to data/inner, whose "target.txt" means data/target.txt, so each step has to be
    // resolved beside the link it came from.
    ASSERT_EQ(symlink("data/target.txt", (dir / "relative").c_str()), 0);
    ASSERT_EQ(symlink((dir / "relative").c_str(), (dir / "absolute").c_str()), 0);
    ASSERT_EQ(symlink("target.txt", (dir / "data/inner").c_str()), 0);
    ASSERT_EQ(symlink("data/inner", (dir / "chain").c_str()), 0);
    ASSERT_EQ(symlink("data/new.txt", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
    struct { const char *link, *file; } cases[] = {
	{"relative", "data/target.txt"},
	{"absolute", "data/target.txt"},
	{"chain", "data/target.txt"},
	{"dangling", "data/new.txt"},
    };
    for (const auto &c : cases) {
	// Restoring the old content makes each case prove its own write and not the one before it.
	std::ofstream(dir / "data/target.txt") << "old\n";
	ASSERT_EQ(WriteSmall(dir / c.link, "text"), "") << c.link;
	struct stat st;
	// lstat looks at the link itself; stat would follow it and could not show whether the link had
	// been replaced.
	ASSERT_EQ(lstat((dir / c.link).c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
	EXPECT_EQ(Slurp(dir / c.file), "0 7\n1 7\n2 7\n") << c.link;
    }
    EXPECT_EQ(WriteSmall(dir / "loop", "text"), "\"" + (dir / "loop")
	    + "\": cannot follow its link: " + std::strerror(ELOOP));
    // Complete lists, so a temporary file left behind in either directory would show. They also
    // show that writing through the dangling link created data/new.txt.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"absolute", "chain",
	    "dangling", "data", "loop", "relative"}));
    EXPECT_EQ(dir.Names("data"), (std::vector<std::string>{"inner", "new.txt",
	    "target.txt"}));
}

} // namespace
