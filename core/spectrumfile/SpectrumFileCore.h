/*
 * SpectrumFileCore.h --
 *
 *	Reading and writing spectrum files on plain arrays, with no Tcl: the
 *	core of the SpectrumFile command. A read fills growable arrays that
 *	the caller can adopt without a copy (they come from malloc), so the
 *	peak memory of a read is about the size of what it produces.
 */

#ifndef VORLEN_SPECTRUMFILECORE_H
#define VORLEN_SPECTRUMFILECORE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Spectra.h"

/* Terms of a file's energy calibration: degree 5, the most a calibration takes. */
constexpr size_t kMaxCalibrationTerms = 6;

/*
 * A growable array of doubles in memory of Blocks(), so that a vector can
 * adopt it. Growth goes through its reallocate, which for large blocks
 * remaps pages instead of copying them, and capacity not yet written is
 * never touched. Throws std::bad_alloc when memory can't be had.
 */

class DoubleArray {
public:
    DoubleArray() = default;
    DoubleArray(const DoubleArray &) = delete;
    DoubleArray &operator=(const DoubleArray &) = delete;
    DoubleArray(DoubleArray &&other) noexcept;
    DoubleArray &operator=(DoubleArray &&other) noexcept;
    ~DoubleArray();

    void Reserve(size_t count);
    void Resize(size_t count);		/* New values are 0. */
    /* Count more values, not yet written: the caller writes them all. */
    double *Extend(size_t count);
    void Push(double value) {
	if (size_ == capacity_) {
	    Grow();
	}
	data_[size_++] = value;
    }
    void Truncate(size_t count) { if (count < size_) size_ = count; }
    void ShrinkToFit();
    /* Gives up the block, which the caller then frees with Blocks().release. */
    double *Release();

    double *data() { return data_; }
    const double *data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    double &operator[](size_t i) { return data_[i]; }
    double operator[](size_t i) const { return data_[i]; }

private:
    void Grow();
    double *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

/* What a file says about itself; unknown numbers are NaN. */
struct SpectrumInfo {
    std::string format;			/* The format's name, as listed. */
    int dimension = 0;			/* 1 or 2. */
    std::vector<long> channels;		/* Channel count of each axis. */
    double livetime;			/* Seconds, NaN when not given. */
    double realtime;			/* Seconds, NaN when not given. */
    std::string start;			/* ISO 8601 when unambiguous, else as written. */
    std::string title;
    std::vector<double> calibration;	/* E = sum c[k] x^k over the x values read. */
    SpectrumInfo();
};

/*
 * A read's arrays: a 1D spectrum fills x (channel or energy), y (counts)
 * and, when the file has them, sigma in column[2]; a 2D one fills x, y and
 * z with one element per channel.
 */

struct SpectrumData {
    DoubleArray column[3];
    bool hasThird = false;		/* 1D: the file gave sigma. */
};

enum class ByteOrder { Unknown, Little, Big };
enum class RawType { Int16, UInt16, Int32, UInt32, Float32, Float64 };

/* What the caller asks of a read. */
struct ReadRequest {
    std::string path;			/* For messages, the extension hint and libraries. */
    std::string format;			/* Empty: found from the content. */
    int dimension = 0;			/* 0: as the file says; 1 or 2: required. */
    bool skipZero = false;		/* 2D: leave out empty channels. */
    ByteOrder byteOrder = ByteOrder::Unknown;	/* Binary matrices; Unknown: guess. */
    long rawSize[2] = {0, 0};		/* raw: channels along x and y. */
    RawType rawType = RawType::Int32;	/* raw: element type. */
    long long rawOffset = 0;		/* raw: header bytes skipped. */
    /*
     * Called with the fraction read about every 1% of the file; returns
     * false to cancel. May be null.
     */
    bool (*progress)(void *clientData, double fraction) = nullptr;
    void *progressData = nullptr;
};

enum class ReadStatus { Ok, Failed, Cancelled };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    std::string message;		/* Failed: what went wrong, naming the file. */
};

/*
 * Reads the file request.path (or, when bytes is not null, the size bytes
 * given as its content) into data and info. On failure data may hold
 * partial arrays, which the caller discards.
 */

ReadResult ReadSpectrum(const ReadRequest &request, SpectrumData *data,
	SpectrumInfo *info, const unsigned char *bytes = nullptr,
	size_t size = 0);

/*
 * Writes a 1D spectrum (x, y, optional sigma) or a 2D one (x, y, z) of
 * count points to path in the named format, through a temporary file that
 * is renamed over path. Returns an empty string or the message.
 */

struct WriteRequest {
    std::string path;
    std::string format;
    int dimension = 1;
    const double *column[3] = {nullptr, nullptr, nullptr};
    size_t count = 0;
    SpectrumInfo info;			/* title, times, start, calibration written where the format can. */
};

std::string WriteSpectrum(const WriteRequest &request);

/* Format names, for listing and checking. */
const std::vector<std::string> &ReadableFormats();
const std::vector<std::string> &WritableFormats();

/* Each readable format's file extensions (lower case, with the dot),
 * in the order of the formats; a format known by none is left out. */
const std::vector<std::pair<std::string, std::vector<std::string>>> &ReadExtensions();

/* The dimension a writable format takes: 1, 2, 0 for either, -1 unknown. */
int WriteFormatDimension(const std::string &format);

#endif /* VORLEN_SPECTRUMFILECORE_H */
