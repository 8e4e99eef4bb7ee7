/*
 * SpectrumFileInternal.h --
 *
 *	Pieces the spectrum readers share: the byte source with progress, the
 *	failure exceptions (caught in ReadSpectrum, never beyond), decimal
 *	number scanning and the reader entry points.
 */

#ifndef VORLEN_SPECTRUMFILEINTERNAL_H
#define VORLEN_SPECTRUMFILEINTERNAL_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "SpectrumFileCore.h"

/* Thrown with the whole message; ReadSpectrum turns it into a status. */
struct ReadFailure {
    std::string message;
};
struct ReadCancelled {};

[[noreturn]] void Fail(const std::string &message);

/*
 * The file (or a block of memory) read in chunks, so that a read never
 * holds more of the file than a chunk or a line. Reports progress about
 * every 1% of the bytes and throws ReadCancelled when the callback says so.
 */

class ByteSource {
public:
    ByteSource(const ReadRequest &request, const unsigned char *bytes,
	    size_t size);
    ~ByteSource();
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;

    unsigned long long Size() const { return total_; }
    /* Up to count bytes from the start, without consuming anything. */
    std::string_view Head(size_t count);
    /* The next line without its end (\n, \r\n or a \r alone); false at the end. */
    bool NextLine(std::string_view *line);
    long LineNumber() const { return lineNumber_; }
    /* Exactly count bytes, or a failure naming what was cut short. */
    void ReadExact(void *to, size_t count, const char *what);
    /* All remaining bytes (for formats read whole by a library). */
    std::string ReadAll();
    void Skip(unsigned long long count, const char *what);
    void Rewind();
    /*
     * Progress reports from..to for this source's bytes, still about
     * every 1% of the whole, so that a file read twice (counted, then
     * read; or read raw, then transcoded) reports one rising fraction.
     */
    void SetProgressSpan(double from, double to);

private:
    bool Fill();			/* More bytes into the buffer; false at the end. */
    void Tick();

    const ReadRequest &request_;
    const unsigned char *memory_;	/* Non-null: read from here. */
    FILE *file_ = nullptr;
    unsigned long long total_ = 0;
    unsigned long long base_ = 0;	/* File offset of buf_[0]. */
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
    unsigned long long nextMark_ = 0, step_ = 0;
    bool endReported_ = false;
    long lineNumber_ = 0;
    double spanFrom_ = 0, spanTo_ = 1;
    /*
     * The next c at or after the position, as an index into the buffer
     * (end_ when the buffer holds none). The searches for \n and \r go on
     * where they stopped, as file offsets: the one found (kNone when none)
     * and how far the buffer is known to hold none. Each byte is looked at
     * once for either, however the lines end.
     */
    size_t Next(char c, unsigned long long *at, unsigned long long *clearTo);
    bool NextLineOfAny(std::string_view *line);	/* Past the \n-only fast path. */
    static constexpr unsigned long long kNone = ~0ull;
    unsigned long long newlineAt_ = kNone, noNewlineBefore_ = 0;
    unsigned long long returnAt_ = kNone, noReturnBefore_ = 0;
};

/* One reader's view of the request, the source and the outputs. */
struct ReadContext {
    const ReadRequest &request;
    ByteSource &source;
    SpectrumData &data;
    SpectrumInfo &info;
    std::string name;			/* The file as messages name it. */

    [[noreturn]] void FailHere(const std::string &what) const;	/* With the line. */
    [[noreturn]] void FailFile(const std::string &what) const;
};

/*
 * Scans decimal numbers separated by blanks, tabs, commas or semicolons.
 * Only decimal forms are numbers: no hex, no inf or nan; "0010" is 10.
 * Returns the count found (at most max); *bad is the first word that is
 * no number, empty when every word was one.
 */

size_t ScanNumbers(std::string_view line, double *out, size_t max,
	std::string_view *bad);
bool ParseDecimal(std::string_view word, double *value);
/* Numbers by their pattern, for fields whose exponents touch the next number. */
size_t ScanPacked(std::string_view text, double *out, size_t max, bool *ok);
std::string_view Trim(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
std::string Quote(std::string_view text);
std::string QuoteWord(std::string_view word);

/* Least-squares straight line through (x, y) points: {c0, c1}. */
std::vector<double> FitLine(const std::vector<double> &x,
	const std::vector<double> &y);
/* Drops trailing zero terms; all zero means uncalibrated. */
void TrimCalibration(std::vector<double> *coefficients);
/* mm/dd/yyyy hh:mm:ss (optionally AM/PM) into ISO 8601, or "" when not so. */
std::string UsDateToIso(std::string_view text);
std::string FormatDouble(double value);

/* Text formats. */
void ReadPlainText(ReadContext &ctx);
void ReadOrtecSpe(ReadContext &ctx);
void ReadAmptekMca(ReadContext &ctx);
void ReadIec1455(ReadContext &ctx);
void ReadRadwareText(ReadContext &ctx);
/* Binary formats. */
void ReadOrtecChn(ReadContext &ctx);
void ReadRadwareSpe(ReadContext &ctx);
void ReadRadwareMatrix(ReadContext &ctx);
void ReadRawMatrix(ReadContext &ctx);
/* Through libraries. */
void ReadN42(ReadContext &ctx);
void ReadCanberraCnf(ReadContext &ctx);

/* Sniffers on the first bytes and the size, for detection. */
bool LooksLikeChn(std::string_view head, unsigned long long size);
bool LooksLikeRadwareSpe(std::string_view head, unsigned long long size);
bool LooksLikeCnf(std::string_view head, unsigned long long size);
bool LooksLikeRadwareMatrix(std::string_view head, unsigned long long size,
	int width);
bool LooksLikeRadwareText(std::string_view head);

#endif /* VORLEN_SPECTRUMFILEINTERNAL_H */
