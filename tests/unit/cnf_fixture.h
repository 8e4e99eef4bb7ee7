// cnf_fixture.h --
//
//	A small Canberra .cnf that xylib reads, made in memory so that the
//	tests of its entry table need no real file: the 112-byte head, a
//	table of three entries (acquisition, sample, data) and one whose flag
//	bytes end the library's walk, then the three sections. Its facts:
//	60 s real, 53.17 s live, E = 1.5 + 0.5 (k + 1) in the file's terms.

#ifndef VORLEN_TESTS_CNF_FIXTURE_H
#define VORLEN_TESTS_CNF_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cnf {

/* Where the fixture puts its table entries and sections. */
constexpr size_t kAcquisitionEntry = 112, kSampleEntry = 160, kDataEntry = 208,
	kEndEntry = 256;
constexpr size_t kAcquisition = 0x200, kSample = 0x400, kData = 0x600;
/* The acquisition's pointers to its times and calibration, as in the fixture. */
constexpr unsigned kCalibrationPointer = 10, kTimesPointer = 100;

inline void
PutLE(std::string &s, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++) {
	s[at + (size_t) i] = (char) (value >> (8 * i));
    }
}

/* A 48-byte entry: type, flags, the section's length and offset. */
inline void
PutEntry(std::string &s, size_t at, unsigned type, unsigned flag1,
	unsigned flag2, uint32_t length, uint32_t offset)
{
    s[at] = (char) type;
    s[at + 1] = (char) flag1;
    s[at + 2] = (char) flag2;
    s[at + 5] = 1;
    PutLE(s, at + 6, length, 4);
    PutLE(s, at + 10, offset, 4);
}

/* A DEC single: the IEEE bits of 4x with its two 16-bit words swapped. */
inline void
PutDecFloat(std::string &s, size_t at, float value)
{
    float scaled = value * 4;
    uint32_t bits;
    std::memcpy(&bits, &scaled, 4);
    PutLE(s, at, bits >> 16, 2);
    PutLE(s, at + 2, bits & 0xFFFF, 2);
}

/* Moves the entry that ends the library's walk from kEndEntry to slot. */
inline void
EndWalkAt(std::string &s, size_t slot)
{
    s[kEndEntry + 1] = s[kEndEntry + 2] = 0;
    s[slot + 1] = s[slot + 2] = (char) 0xFF;
}

/* counts.size() must be a multiple of 256, as the format counts channels. */
inline std::string
MakeCnf(const std::vector<uint32_t> &counts)
{
    std::string s(kData + 512 + 4 * counts.size(), '\0');
    s[0] = 0;
    s[1] = 4;
    PutEntry(s, kAcquisitionEntry, 0, 0x20, 0x01, 512, kAcquisition);
    PutEntry(s, kSampleEntry, 1, 0x20, 0x01, 512, kSample);
    PutEntry(s, kDataEntry, 5, 0x20, 0x01, (uint32_t) (512 + 4 * counts.size()),
	    kData);
    s[kEndEntry + 1] = s[kEndEntry + 2] = (char) 0xFF;

    size_t a = kAcquisition;
    s[a + 1] = 0x20;
    PutLE(s, a + 34, kCalibrationPointer, 2);
    PutLE(s, a + 36, kTimesPointer, 2);
    std::memcpy(&s[a + 176], "PHA", 3);
    PutLE(s, a + 186, counts.size() / 256, 2);
    size_t times = a + 48 + kTimesPointer + 1;
    PutLE(s, times, 48221858780150000ull, 8);	/* 2011-09-08 08:04:38 */
    PutLE(s, times + 8, (uint64_t) -600000000ll, 8);
    PutLE(s, times + 16, (uint64_t) -531700000ll, 8);
    size_t calibration = a + 48 + 32 + kCalibrationPointer + 36;
    PutDecFloat(s, calibration, 1.5f);
    PutDecFloat(s, calibration + 4, 0.5f);

    s[kSample] = 1;
    s[kSample + 1] = 0x20;
    /* Title and description, blank-padded as writers do (xylib drops a
     * NUL-padded one). */
    std::memset(&s[kSample + 48], ' ', 80);
    std::memcpy(&s[kSample + 80], "made in memory", 14);

    s[kData] = 5;
    s[kData + 1] = 0x20;
    for (size_t i = 0; i < counts.size(); i++) {
	PutLE(s, kData + 512 + 4 * i, counts[i], 4);
    }
    return s;
}

} // namespace cnf

#endif
